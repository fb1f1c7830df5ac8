// The send form: the window in which the user writes a new SMS or edits one
// waiting in the drafts. Sending files the message in the SMS Outbox and asks
// the add-in to run its send queue ($048D); it never talks to the phone.
// User-interface thread.
#pragma once

#include <QString>

#include <string>
#include <string_view>

#include "Outlook.h"
#include "SMSCounter.h"
#include "mLanguageForm.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QToolBar;

namespace plx {

// Posted to every open send form when the phone connects or disconnects.
inline constexpr std::uint32_t kSendFormPhoneStateMessage = 0x05F4;
// Posted to the add-in after a send: run the send queue.
inline constexpr std::uint32_t kSendPendingSMSRequest = 0x048D;
// The close query's "No" result.
inline constexpr int kSendFormResultNo = 7;

class TSendSMSForm2 : public TOutlookForm {
    Q_OBJECT
public:
    explicit TSendSMSForm2(QWidget* parent = nullptr);
    ~TSendSMSForm2() override;

    // A new message; the caption replaces the form's own when not empty.
    void LoadNew(std::u16string_view caption, std::u16string_view recipients,
                 std::u16string_view body);
    // False (nothing loaded) for a null item or one that is not a mail item.
    bool LoadItem(outlook::OutlookItem* item);

    bool IsNew() const { return m_isNew; }
    bool Modified() const { return m_modified; }
    const std::u16string& EntryID() const { return m_entryId; }
    outlook::OutlookItem* Item() const { return m_item.Get(); }
    const SMSCount& Count() const { return m_count; }

    // The actions' handlers.
    void btnSendClick();
    void btnSaveClick();
    void btnCheckClick();
    void btnAddressBookClick();
    void SelectSMSLibExecute();
    void UpdateCounter();
    void UpdateConnectionLabels();
    void UpdateActions();

    QLineEdit& To() const { return *m_to; }
    QPlainTextEdit& Content() const { return *m_content; }
    QLabel& States() const { return *m_states; }
    QLabel& Connected() const { return *m_connected; }
    QLabel& NotConnected() const { return *m_notConnected; }
    QAction& Action(const char* name) const;

    // Every open send form gets msg (zero parameters); the phone state
    // message re-runs UpdateConnectionLabels.
    static void PostToAll(std::uint32_t msg);
    // The open form editing the item of entryId, or null.
    static TSendSMSForm2* FindByEntryID(std::u16string_view entryId);

protected:
    bool FormKeyDown(QKeyEvent& event) override;
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAction* AddAction(const char* name, const char* caption, const char* hint);
    void SaveDraft();
    // The item's recipients and text, saved (existing item) or filed anew.
    void StoreItem(std::u16string_view folderCaptionKey, bool move);
    // Runs an Outlook step; a failure is shown and keeps the form open.
    template <class F>
    bool Guarded(F&& step);

    bool m_isNew = true;
    bool m_modified = false;
    bool m_loading = false;
    ComPtr<outlook::OutlookItem> m_item;
    std::u16string m_entryId;
    std::u16string m_countFormatAnsi;
    std::u16string m_countFormatUnicode;
    SMSCount m_count;

    QMenuBar* m_menuBar;
    QToolBar* m_toolBar;
    QMenu* m_popup;
    QLineEdit* m_to;
    QPushButton* m_selectContract;
    QPlainTextEdit* m_content;
    QLabel* m_states;
    QLabel* m_hint;
    QLabel* m_connected;
    QLabel* m_notConnected;
};

// A new form for a new message, shown modally; it frees itself when closed.
// The dialog's result (QDialog::Accepted after Send or Save, kSendFormResultNo
// when the user left it without saving, else Rejected).
int ShowSendSMSForm(std::u16string_view caption, std::u16string_view recipients,
                    std::u16string_view body, QWidget* parent = nullptr);
// The same editing item; -1 (no form) for a null item or one that is not a
// mail item.
int EditSMSItem(outlook::OutlookItem* item, QWidget* parent = nullptr);

}  // namespace plx
