// An inspector window on one item: a read view of a mail item (with Reply
// and Forward), an editable contact form with Save, or a distribution list
// with its members. Closing the window closes the object model's inspector,
// whose Close event an add-in may cancel (the window then stays).
#pragma once

#include <QWidget>

#include <map>
#include <string>

#include "Outlook.h"

class QLineEdit;
class QListWidget;
class QLabel;

namespace mailhost {

class MailHost;

class InspectorWindow : public QWidget {
    Q_OBJECT
public:
    InspectorWindow(MailHost& host, plx::ComPtr<plx::outlook::Inspector> inspector);

    plx::outlook::Inspector* Inspector() const { return m_inspector.Get(); }
    // The edit of a contact field, by member name ("FullName", "MobileTelephoneNumber").
    QLineEdit* Field(const std::string& name) const;
    QListWidget* Members() const { return m_members; }
    // Writes the form into the item and saves it; false (and a box) on failure.
    bool Save();
    // Closes the window without asking the inspector again (it is closed).
    void CloseFromModel();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildMail(plx::outlook::OutlookItem* item);
    void BuildContact(plx::outlook::ContactItem* contact);
    void BuildList(plx::outlook::DistListItem* list);
    void FillMembers();

    MailHost& m_host;
    plx::ComPtr<plx::outlook::Inspector> m_inspector;
    plx::ComPtr<plx::outlook::OutlookItem> m_item;
    std::map<std::string, QLineEdit*> m_fields;
    QListWidget* m_members = nullptr;
    bool m_closedByModel = false;
};

}  // namespace mailhost
