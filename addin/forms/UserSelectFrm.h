// The recipient picker of the send form: the contact manager's lists (the
// "sources"), a type-ahead search and the list of chosen recipients. One
// instance lives while the add-in is loaded (CreateRecipientPicker at the
// add-in's start); the send form refills and shows it each time.
// User-interface thread (the mail client's thread, which owns the contact
// manager).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "mLanguageForm.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace plx {

class THandleComponent;

class TUserSelectForm : public TOutlookForm {
    Q_OBJECT
public:
    // Registers for the contact manager's lists-ready notice ($069A) and asks
    // it to load the contacts (without forcing a reload).
    explicit TUserSelectForm(QWidget* parent = nullptr);
    ~TUserSelectForm() override;

    // Rows of SplitList(recipients, ";") into the chosen list.
    void LoadChosenList(std::u16string_view recipients);
    // The chosen rows joined by ";".
    std::u16string ChosenListText() const;

    // The lists-ready notice: refills the sources and the contact list.
    void ContactsReady();
    void RefillContacts();
    void TypeAhead(const QString& text);
    void AddSelected();
    void RemoveSelected();
    void Refresh();

    QComboBox& Source() const { return *m_source; }
    QLineEdit& Search() const { return *m_value; }
    QTreeWidget& Contacts() const { return *m_contacts; }
    QTreeWidget& Chosen() const { return *m_chosen; }
    QPushButton& RefreshButton() const { return *m_refresh; }
    QPushButton& AddButton() const { return *m_add; }
    QPushButton& RemoveButton() const { return *m_remove; }
    QPushButton& OkButton() const { return *m_ok; }
    // The window the lists-ready notice is posted to.
    THandleComponent& Notices() const { return *m_notices; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool SearchKey(QKeyEvent& event);

    std::unique_ptr<THandleComponent> m_notices;
    QComboBox* m_source;
    QLineEdit* m_value;
    QTreeWidget* m_contacts;
    QTreeWidget* m_chosen;
    QPushButton* m_add;
    QPushButton* m_remove;
    QPushButton* m_refresh;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};

// The shared picker: created by CreateRecipientPicker, null before and after
// FreeRecipientPicker.
TUserSelectForm* RecipientPicker();
void CreateRecipientPicker();
void FreeRecipientPicker();

}  // namespace plx
