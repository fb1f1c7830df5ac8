// The view form: one filed SMS that is not a pending new message (received,
// sent or saved), read-only, with Reply and Forward, which hand the item back
// to the add-in ($04C5, $04C4). Shown without a modal loop; several can be
// open; each frees itself when closed. User-interface thread.
#pragma once

#include <string>
#include <string_view>

#include "Outlook.h"
#include "mLanguageForm.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenuBar;
class QPlainTextEdit;
class QToolBar;

namespace plx {

inline constexpr std::uint32_t kViewFormForwardMessage = 0x04C4;
inline constexpr std::uint32_t kViewFormReplyMessage = 0x04C5;

class TViewSMSForm2 : public TOutlookForm {
    Q_OBJECT
public:
    explicit TViewSMSForm2(QWidget* parent = nullptr);
    ~TViewSMSForm2() override;

    // Keeps and shows item; false (the form stays hidden) for a null item or
    // one that is not a mail item.
    bool LoadItem(outlook::OutlookItem* item);

    outlook::OutlookItem* Item() const { return m_item.Get(); }
    const std::u16string& EntryID() const { return m_entryId; }

    void Reply();
    void Forward();

    QLabel& SenderLabel() const { return *m_senderLabel; }
    QLabel& ReceiverLabel() const { return *m_receiverLabel; }
    QLineEdit& Sender() const { return *m_sender; }
    QLineEdit& DateTime() const { return *m_dateTime; }
    QPlainTextEdit& Content() const { return *m_content; }
    QAction& Action(const char* name) const;

    // The open view of the item of entryId, or null.
    static TViewSMSForm2* FindByEntryID(std::u16string_view entryId);

protected:
    bool FormKeyDown(QKeyEvent& event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void HandOver(std::uint32_t msg);

    ComPtr<outlook::OutlookItem> m_item;
    std::u16string m_entryId;
    QMenuBar* m_menuBar;
    QToolBar* m_toolBar;
    QLabel* m_senderLabel;
    QLabel* m_receiverLabel;
    QLineEdit* m_sender;
    QLineEdit* m_dateTime;
    QPlainTextEdit* m_content;
};

// A new view form on item, shown when the item loads (it frees itself when
// closed); null when the item gives no window.
TViewSMSForm2* ShowSMSItem(outlook::OutlookItem* item);

}  // namespace plx
