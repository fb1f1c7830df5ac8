/*
 * Edits one SMS, new or stored, and files it as a mail item through Outlook. LoadNew or LoadItem
 * fills the fields, edits set m_modified, and closing passes through done, which asks about
 * unsaved changes. Send and Save both end in StoreItem, run inside Guarded so that a failure
 * leaves the form open with its text. Open forms are kept in a static list, through which
 * PostToAll broadcasts messages and FindByEntryID finds the form that holds an item.
 */
#include "SendSMSForm2.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include "DateTime.h"
#include "OutlookContacts.h"
#include "OutlookMapi.h"
#include "OutlookU.h"
#include "Presenter.h"
#include "QtWideText.h"
#include "SMSFormsHost.h"
#include "SelectSMSLibFrm.h"
#include "UserSelectFrm.h"
#include "WideText.h"
#include "eTntSysUtils.h"
#include "mLanguage.h"

namespace plx {
namespace {

namespace ol = plx::outlook;

// A message posted to a send form.
class TFormMessage : public QEvent {
public:
    static QEvent::Type Kind() {
        // registerEventType hands out a new number at each call; the static keeps one number for
        // posting and for the comparison in event().
        static const int kind = QEvent::registerEventType();
        return static_cast<QEvent::Type>(kind);
    }
    explicit TFormMessage(std::uint32_t msg) : QEvent(Kind()), Msg(msg) {}
    const std::uint32_t Msg;
};

// The pointers do not own the forms. The constructor adds each form and the destructor takes it
// out, so the list holds live forms only.
std::vector<TSendSMSForm2*>& OpenForms() {
    static std::vector<TSendSMSForm2*> forms;
    return forms;
}

// A failing Class() call counts as "not a mail item", so callers get a plain false and no
// exception.
bool IsMailItem(ol::OutlookItem* item) {
    if (!item) return false;
    try {
        return item->Class() == ol::olMail;
    } catch (const ComError&) {
        return false;
    }
}

// A number that is not a group token: blanks, brackets, "+", "-" and digits.
bool ValidNumber(std::u16string_view number) {
    // An empty string passes, since all_of is true for an empty range; btnCheckClick skips empty
    // numbers before it asks. "+1 (20) 30-40" passes, "12a" fails.
    return std::all_of(number.begin(), number.end(), [](char16_t c) {
        return c == u' ' || c == u'(' || c == u')' || c == u'+' || c == u'-' ||
               (c >= u'0' && c <= u'9');
    });
}

}  // namespace

TSendSMSForm2::TSendSMSForm2(QWidget* parent) : TOutlookForm(parent) {
    setObjectName(QStringLiteral("SendSMSForm2"));
    setWindowTitle(QStringLiteral("发送短信"));
    resize(570, 407);
    setMinimumSize(360, 200);
    setSizeGripEnabled(true);
    OpenForms().push_back(this);

    m_countFormatAnsi = Translate(u"M_SMS_CountANSI");
    m_countFormatUnicode = Translate(u"M_SMS_CountUnicode");

    QStyle* st = style();
    // The actions are created before the menus, the toolbar and the connections, because those
    // look them up by name through Action().
    AddAction("A_Send", "发送(&S)", "立即发送短信")
        ->setIcon(AddinPicture("SendSMS", st->standardIcon(QStyle::SP_DialogApplyButton)));
    QAction* save = AddAction("A_Save", "保存", "保存");
    save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    save->setIcon(st->standardIcon(QStyle::SP_DialogSaveButton));
    AddAction("A_AddressBook", "地址本", "地址本")
        ->setIcon(st->standardIcon(QStyle::SP_DirHomeIcon));
    AddAction("A_CheckMobileNo", "检查号码", "检查手机号码")
        ->setIcon(st->standardIcon(QStyle::SP_DialogYesButton));
    AddAction("A_SelectSMSLib", "短语", "插入短语")
        ->setIcon(st->standardIcon(QStyle::SP_FileDialogContentsView));
    AddAction("A_Close", "关闭", "");
    for (const char* name : {"A_Cut", "A_Copy", "A_Paste", "A_Clear", "A_SelectAll"})
        AddAction(name, name + 2, "");
    Action("A_SelectAll").setText(QStringLiteral("Select All"));

    m_menuBar = new QMenuBar(this);
    m_menuBar->setObjectName(QStringLiteral("plxMenuBar"));
    QMenu* file = m_menuBar->addMenu(QStringLiteral("文件(&F)"));
    file->setObjectName(QStringLiteral("mnFile"));
    file->addAction(&Action("A_Send"));
    file->addAction(&Action("A_Save"));
    file->addSeparator();
    file->addAction(&Action("A_SelectSMSLib"));
    file->addSeparator();
    file->addAction(&Action("A_Close"));

    m_toolBar = new QToolBar(this);
    m_toolBar->setObjectName(QStringLiteral("plxToolBar"));
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_toolBar->addAction(&Action("A_Send"));
    m_toolBar->addAction(&Action("A_Save"));
    m_toolBar->addSeparator();
    m_toolBar->addAction(&Action("A_AddressBook"));
    m_toolBar->addAction(&Action("A_CheckMobileNo"));
    m_toolBar->addSeparator();
    m_toolBar->addAction(&Action("A_SelectSMSLib"));

    m_selectContract = new QPushButton(QStringLiteral("收件人..."), this);
    m_selectContract->setObjectName(QStringLiteral("B_SelectContract"));
    m_to = new QLineEdit(this);
    m_to->setObjectName(QStringLiteral("V_To"));
    auto* contentLabel = new QLabel(QStringLiteral("短信内容："), this);
    contentLabel->setObjectName(QStringLiteral("lb_sms_Content"));
    m_states = new QLabel(QStringLiteral("lb_States"), this);
    m_states->setObjectName(QStringLiteral("lb_States"));
    m_states->setAlignment(Qt::AlignCenter);
    m_states->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_states->setMinimumWidth(220);
    m_content = new QPlainTextEdit(this);
    m_content->setObjectName(QStringLiteral("V_Content"));
    // With this policy a right click emits customContextMenuRequested, and the form shows m_popup
    // instead of the editor's standard menu.
    m_content->setContextMenuPolicy(Qt::CustomContextMenu);
    m_hint = new QLabel(QStringLiteral("短信支持70个中文或者160个英文字符,超过将自动分为多条短信"),
                        this);
    m_hint->setObjectName(QStringLiteral("lb_ts"));
    m_hint->setWordWrap(true);
    // A label has no double-click signal, so eventFilter watches for one on the hint.
    m_hint->installEventFilter(this);
    m_connected = new QLabel(QStringLiteral("Connected"), this);
    m_connected->setObjectName(QStringLiteral("lbConnected"));
    m_notConnected = new QLabel(QStringLiteral("Not Connect"), this);
    m_notConnected->setObjectName(QStringLiteral("lbNotConnected"));

    m_popup = new QMenu(this);
    m_popup->setObjectName(QStringLiteral("PopupMenu1"));
    m_popup->addAction(&Action("A_Cut"));
    m_popup->addAction(&Action("A_Copy"));
    m_popup->addAction(&Action("A_Paste"));
    m_popup->addSeparator();
    m_popup->addAction(&Action("A_SelectAll"));
    m_popup->addSeparator();
    m_popup->addAction(&Action("A_SelectSMSLib"));

    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(m_menuBar);
    layout->addWidget(m_toolBar);
    auto* toRow = new QHBoxLayout;
    toRow->addWidget(m_selectContract);
    toRow->addWidget(m_to, 1);
    layout->addLayout(toRow);
    auto* contentRow = new QHBoxLayout;
    contentRow->addWidget(contentLabel);
    contentRow->addStretch(1);
    contentRow->addWidget(m_states);
    layout->addLayout(contentRow);
    layout->addWidget(m_content, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_hint, 1);
    bottom->addWidget(m_connected);
    bottom->addWidget(m_notConnected);
    layout->addLayout(bottom);

    connect(&Action("A_Send"), &QAction::triggered, this, &TSendSMSForm2::btnSendClick);
    connect(&Action("A_Save"), &QAction::triggered, this, &TSendSMSForm2::btnSaveClick);
    connect(&Action("A_AddressBook"), &QAction::triggered, this,
            &TSendSMSForm2::btnAddressBookClick);
    connect(m_selectContract, &QPushButton::clicked, this, &TSendSMSForm2::btnAddressBookClick);
    connect(&Action("A_CheckMobileNo"), &QAction::triggered, this, &TSendSMSForm2::btnCheckClick);
    connect(&Action("A_SelectSMSLib"), &QAction::triggered, this,
            &TSendSMSForm2::SelectSMSLibExecute);
    connect(&Action("A_Close"), &QAction::triggered, this, &QDialog::close);
    connect(&Action("A_Cut"), &QAction::triggered, m_content, &QPlainTextEdit::cut);
    connect(&Action("A_Copy"), &QAction::triggered, m_content, &QPlainTextEdit::copy);
    connect(&Action("A_Paste"), &QAction::triggered, m_content, &QPlainTextEdit::paste);
    // Removes the selected text only; without a selection nothing changes.
    connect(&Action("A_Clear"), &QAction::triggered, m_content,
            [this] { m_content->textCursor().removeSelectedText(); });
    connect(&Action("A_SelectAll"), &QAction::triggered, m_content, &QPlainTextEdit::selectAll);
    connect(m_content, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // Brings Cut, Copy and Paste up to date just before the menu is shown.
        UpdateActions();
        m_popup->exec(m_content->mapToGlobal(at));
    });

    connect(m_to, &QLineEdit::textChanged, this, [this] {
        // Text set by LoadNew and LoadItem also arrives here. m_loading keeps it from counting as
        // an edit, which would raise the save question on an untouched form.
        if (!m_loading) m_modified = true;
    });
    connect(m_content, &QPlainTextEdit::textChanged, this, [this] {
        // The counter follows each text change, including those made while loading.
        UpdateCounter();
        if (!m_loading) m_modified = true;
    });
    connect(m_content, &QPlainTextEdit::selectionChanged, this, &TSendSMSForm2::UpdateActions);
    connect(QApplication::clipboard(), &QClipboard::dataChanged, this,
            &TSendSMSForm2::UpdateActions);

    UpdateActions();
    Loaded();
}

TSendSMSForm2::~TSendSMSForm2() {
    auto& forms = OpenForms();
    // Without this, PostToAll and FindByEntryID would reach a destroyed form.
    forms.erase(std::remove(forms.begin(), forms.end(), this), forms.end());
}

// The form becomes the action's parent, which is where Action() searches, and addAction on the
// form makes shortcuts such as Ctrl+S work in its window. The hint must not be null; an empty one
// leaves Qt's default tool tip, taken from the caption.
QAction* TSendSMSForm2::AddAction(const char* name, const char* caption, const char* hint) {
    auto* action = new QAction(QString::fromUtf8(caption), this);
    action->setObjectName(QString::fromLatin1(name));
    if (*hint) {
        action->setToolTip(QString::fromUtf8(hint));
        action->setStatusTip(QString::fromUtf8(hint));
    }
    addAction(action);
    return action;
}

// The result is dereferenced without a test, so the name must be one already given to AddAction,
// spelled the same way.
QAction& TSendSMSForm2::Action(const char* name) const {
    return *findChild<QAction*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
}

// Both fields are filled under m_loading, and m_modified is cleared last, so a prefilled message
// can be closed without a question until the user changes it. m_entryId stays empty until the
// message is filed.
void TSendSMSForm2::LoadNew(std::u16string_view caption, std::u16string_view recipients,
                            std::u16string_view body) {
    m_loading = true;
    m_isNew = true;
    if (!caption.empty()) setWindowTitle(ToQString(caption));
    m_to->setText(ToQString(NormalizeRecipients(recipients)));
    m_content->setPlainText(ToQString(body));
    m_loading = false;
    m_modified = false;
    UpdateCounter();
}

// The item test comes before any change, so a refused item leaves the form as it was. Clearing
// m_isNew makes later saves write back to this item, and the stored entry ID lets FindByEntryID
// find the form.
bool TSendSMSForm2::LoadItem(ol::OutlookItem* item) {
    if (!IsMailItem(item)) return false;
    m_loading = true;
    m_isNew = false;
    m_item = item;
    m_entryId = item->EntryID();
    m_to->setText(ToQString(GetItemPropText(item, ol::PR_DISPLAY_TO_W)));
    m_content->setPlainText(ToQString(item->Body()));
    m_loading = false;
    m_modified = false;
    UpdateCounter();
    return true;
}

// Recounts the whole text, keeps the result in m_count for Count(), and rewrites the label. It
// also replaces the placeholder caption the label was created with.
void TSendSMSForm2::UpdateCounter() {
    m_count = CountSMS(ToWide(m_content->toPlainText()));
    m_states->setText(
        ToQString(SMSCounterCaption(m_count, m_countFormatAnsi, m_countFormatUnicode)));
    QPalette palette = m_states->palette();
    palette.setColor(QPalette::WindowText,
                     m_count.Highlighted() ? QColor(Qt::blue)
                                           : QApplication::palette().color(QPalette::WindowText));
    m_states->setPalette(palette);
}

// The connection state is asked for at each call and not stored here. It runs when the form is
// shown and on each kSendFormPhoneStateMessage.
void TSendSMSForm2::UpdateConnectionLabels() {
    const bool connected = SMSFormsHost().Connected();
    m_connected->setVisible(connected);
    m_notConnected->setVisible(!connected);
}

void TSendSMSForm2::UpdateActions() {
    const bool selection = m_content->textCursor().hasSelection();
    Action("A_Cut").setEnabled(selection);
    Action("A_Copy").setEnabled(selection);
    // canPaste is asked only once the editor widget has been created. The constructor calls this
    // method earlier than that, and showEvent calls it again.
    if (m_content->testAttribute(Qt::WA_WState_Created))
        Action("A_Paste").setEnabled(m_content->canPaste());
}

void TSendSMSForm2::showEvent(QShowEvent* event) {
    TOutlookForm::showEvent(event);
    UpdateCounter();
    // With recipients already filled in, typing can start in the message text. Blanks alone do not
    // count as a recipient.
    if (!Trim(ToWide(m_to->text())).empty() && m_content->focusPolicy() != Qt::NoFocus)
        m_content->setFocus();
    UpdateConnectionLabels();
    UpdateActions();
    ApplyLook2003(*m_menuBar, *m_toolBar);
}

bool TSendSMSForm2::event(QEvent* event) {
    // The type is registered for TFormMessage alone, which is what makes the cast below valid. A
    // message with another Msg value is consumed without effect.
    if (event->type() == TFormMessage::Kind()) {
        if (static_cast<TFormMessage*>(event)->Msg == kSendFormPhoneStateMessage)
            UpdateConnectionLabels();
        return true;
    }
    return TOutlookForm::event(event);
}

bool TSendSMSForm2::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_hint && event->type() == QEvent::MouseButtonDblClick) {
        std::u16string version;
        try {
            // Without a running application object, or when the call fails, version stays empty
            // and the box is still shown.
            if (ComPtr<ol::Application> app = OutlookApplication()) version = app->Version();
        } catch (const ComError&) {
        }
        ShowMessageBox(u"Outlool version:" + version, u"", MB_OK);
        return true;
    }
    return TOutlookForm::eventFilter(watched, event);
}

// Returns true only when the step ran to its end. A ComError or standard exception is turned into
// a warning box and false, which btnSendClick, btnSaveClick and done take as the sign to leave the
// form open. Exceptions of other types pass through.
template <class F>
bool TSendSMSForm2::Guarded(F&& step) {
    try {
        step();
        return true;
    } catch (const ComError& e) {
        ShowMessageBox(e.Description(), Translate(u"M_Title"), MB_OK | MB_ICONWARNING);
    } catch (const std::exception& e) {
        ShowMessageBox(Utf8ToWide(e.what()), Translate(u"M_Title"), MB_OK | MB_ICONWARNING);
    }
    return false;
}

// Files a new message in folderName, or writes the fields back to the item being edited. For an
// existing item the folder matters only when move is true: Send moves it, while saving a draft
// leaves it where it is. Failures leave as exceptions, so callers run this inside Guarded.
void TSendSMSForm2::StoreItem(std::u16string_view folderName, bool move) {
    const std::u16string recipients = NormalizeRecipients(ToWide(m_to->text()));
    const std::u16string text = ToWide(m_content->toPlainText());
    if (m_isNew) {
        ComPtr<ol::OutlookItem> item = WriteNewSMSItem(folderName, recipients, text, NowOle());
        // The writer swallows the mail client's failures; an item that has no
        // EntryID was never filed, and the user must not be told otherwise.
        if (!item || item->EntryID().empty())
            throw ComError(
                E_FAIL, u"The SMS could not be filed in \"" + std::u16string(folderName) + u"\".");
        m_item = item;
        m_entryId = item->EntryID();
        // From here on the form edits the filed item. If a later step of the same send fails and
        // the user tries again, this item is updated and no second one is created. No move is
        // needed, since the item was written to folderName directly.
        m_isNew = false;
        return;
    }
    // The recipients are set through the MailItem interface, which the generic item has to be
    // queried for.
    ComPtr<ol::MailItem> mail = m_item.As<ol::MailItem>();
    if (!mail) throw ComError(E_NOINTERFACE, u"The edited item is not a mail item.");
    mail->SetTo(recipients);
    // The SMS text goes into the subject as well as the body, so both have to be kept in step.
    m_item->SetSubject(text);
    m_item->SetBody(text);
    // Saving comes before the move, so that the item in the target folder carries the edited text.
    m_item->Save();
    if (move) {
        // Move returns the item in its new place, and its entry ID can differ from the old one.
        // Both are taken over, so that FindByEntryID keeps matching; a null result leaves the old
        // item in use.
        ComPtr<ol::OutlookItem> moved = m_item->Move(GetSMSFolder(folderName).Get());
        if (moved) m_item = moved;
        m_entryId = m_item->EntryID();
    }
}

void TSendSMSForm2::btnSendClick() {
    // Blanks and separators alone name nobody either: an SMS without a
    // recipient must not wait in the Outbox.
    if (NormalizeRecipients(ToWide(m_to->text())).empty()) {
        WarnBox(u"E_NoContacts");
        return;
    }
    // The item is filed before the add-in is asked to run its queue, so the request finds the
    // message already there. m_modified is cleared only after filing has succeeded.
    const bool sent = Guarded([this] {
        StoreItem(GetSMSFolderName(kFolderOutbox), true);
        m_modified = false;
        SMSFormsHost().PostToAddin(kSendPendingSMSRequest);
    });
    // m_modified is false by now, so done closes without asking. After a failure the form stays
    // open.
    if (sent) done(QDialog::Accepted);
}

// A new message with nothing but blanks is not stored, yet counts as saved, so the form can close
// and no empty draft is left behind. An existing item is written back even when its fields were
// emptied.
void TSendSMSForm2::SaveDraft() {
    if (m_isNew && Trim(ToWide(m_to->text())).empty() &&
        Trim(ToWide(m_content->toPlainText())).empty()) {
        m_modified = false;
        return;
    }
    StoreItem(GetSMSFolderName(kFolderDrafts), false);
    m_modified = false;
}

// Saving also closes the form; after an error it stays open with the user's text.
void TSendSMSForm2::btnSaveClick() {
    if (Guarded([this] { SaveDraft(); })) done(QDialog::Accepted);
}

// Accept, reject and the window's close button all end here, so the save question has one place.
// Yes saves and gives Accepted, No gives kSendFormResultNo, and an unmodified form keeps the
// result passed in.
void TSendSMSForm2::done(int result) {
    if (m_modified) {
        const int answer = ShowMessageBox(Translate(u"Q_Save"), ToWide(windowTitle()),
                                          MB_YESNOCANCEL | MB_ICONQUESTION);
        // Returning without the base call keeps the dialog open; a failed save below does the
        // same.
        if (answer == IDCANCEL) return;
        if (answer == IDYES) {
            if (!Guarded([this] { SaveDraft(); })) return;
            result = QDialog::Accepted;
        } else {
            result = kSendFormResultNo;
            // Cleared so that another call of done for the same close does not ask again.
            m_modified = false;
        }
    }
    TOutlookForm::done(result);
}

bool TSendSMSForm2::FormKeyDown(QKeyEvent& event) {
    bool swallowed = false;
    if (event.key() == Qt::Key_Escape && event.modifiers() == Qt::NoModifier) {
        // Escape goes through close(), and so through the save question in done.
        close();
        swallowed = true;
    } else if ((event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) &&
               focusWidget() == m_to) {
        // Enter in the recipient field moves on to the next field.
        focusNextChild();
        swallowed = true;
    }
    // The base handler stands first in the expression, so it sees the key even when it was already
    // handled here; the other order would skip it.
    return TmLanguageForm::FormKeyDown(event) || swallowed;
}

// Checks the entries in order and stops at the first bad one, which is named in the warning. If
// all pass, the expanded recipient list is shown. The recipient field itself is not changed.
void TSendSMSForm2::btnCheckClick() {
    std::u16string failure;
    for (const std::u16string& entry : SplitList(ToWide(m_to->text()), u";")) {
        const std::u16string number = Trim(SplitRecipient(entry).number);
        if (number.empty()) continue;
        // A leading "[" marks a group: "[Team]" is stripped to "Team" and looked up. Without a
        // contact manager no group can be confirmed, so the entry counts as wrong.
        if (number.front() == u'[') {
            TContactManager* contacts = ContactManager();
            if (!contacts || !contacts->FindGroup(StripChars(number, u"()[]{}<>"))) {
                failure = Translate(u"E_ErrorGroupName") + u":" + number;
                break;
            }
        } else if (!ValidNumber(number)) {
            failure = Translate(u"E_ErrorMobile") + u":" + number;
            break;
        }
    }
    if (!failure.empty()) {
        ShowMessageBox(failure, ApplicationTitle(), MB_OK | MB_ICONWARNING);
        return;
    }
    const std::u16string to = ToWide(m_to->text());
    // Groups can be expanded only by the contact manager; without one the normalized entries are
    // listed.
    std::u16string expanded =
        ContactManager() ? ContactManager()->ExpandRecipients(to) : NormalizeRecipients(to);
    std::u16string list;
    for (char16_t c : expanded) {
        // Each separator becomes a line break, so "1;2" is shown as two lines.
        if (c == u';')
            list += u"\r\n";
        else
            list += c;
    }
    ShowMessageBox(Translate(u"M_CheckMobile_ok") + u"\r\n" + list,
                   ToWide(Action("A_CheckMobileNo").text()), MB_OK | MB_ICONINFORMATION);
}

void TSendSMSForm2::btnAddressBookClick() {
    TUserSelectForm* picker = RecipientPicker();
    // The shared picker exists only between CreateRecipientPicker and FreeRecipientPicker; outside
    // that time the button does nothing.
    if (!picker) return;
    if (picker->Source().count() > 0) {
        picker->Source().setCurrentIndex(0);
        // setCurrentIndex(0) sends no signal when the index is 0 already, so the list is refilled
        // explicitly.
        picker->RefillContacts();
    }
    // The picker is reused and LoadChosenList appends, so the rows of the previous use are cleared
    // with an empty string first.
    picker->LoadChosenList(u"");
    if (!m_to->text().isEmpty()) picker->LoadChosenList(ToWide(m_to->text()));
    if (picker->exec() == QDialog::Accepted) {
        m_to->setText(ToQString(NormalizeRecipients(picker->ChosenListText())));
        // An accepted picker counts as an edit even when the resulting text is the same and
        // textChanged stays silent.
        m_modified = true;
    }
}

void TSendSMSForm2::SelectSMSLibExecute() {
    std::u16string phrase;
    // The phrase goes in at the cursor and replaces a selection. The editor's textChanged then
    // updates the counter and sets m_modified.
    if (PickPhrase(phrase, this) == IDOK) m_content->insertPlainText(ToQString(phrase));
}

void TSendSMSForm2::PostToAll(std::uint32_t msg) {
    // postEvent takes ownership of the event, so each form needs its own. Delivery happens later,
    // from the event loop.
    for (TSendSMSForm2* form : OpenForms())
        QCoreApplication::postEvent(form, new TFormMessage(msg));
}

TSendSMSForm2* TSendSMSForm2::FindByEntryID(std::u16string_view entryId) {
    // Forms with an unfiled message have an empty m_entryId, so an empty argument would wrongly
    // match one of them.
    if (entryId.empty()) return nullptr;
    for (TSendSMSForm2* form : OpenForms())
        if (form->m_entryId == entryId) return form;
    return nullptr;
}

int ShowSendSMSForm(std::u16string_view caption, std::u16string_view recipients,
                    std::u16string_view body, QWidget* parent) {
    auto* form = new TSendSMSForm2(parent);
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->LoadNew(caption, recipients, body);
    // exec() deletes a form that has WA_DeleteOnClose before it returns, so the pointer must not
    // be used afterwards; only the result is passed on.
    return form->exec();
}

int EditSMSItem(ol::OutlookItem* item, QWidget* parent) {
    // Tested before the form is created, so a refused item shows no window. -1 differs from
    // Rejected (0), Accepted (1) and kSendFormResultNo (7).
    if (!IsMailItem(item)) return -1;
    auto* form = new TSendSMSForm2(parent);
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->LoadItem(item);
    return form->exec();
}

}  // namespace plx
