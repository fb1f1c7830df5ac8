// Renders the real forms offscreen, with the shipped English texts and phrase
// list beside the program (build/bin), and writes PNGs of them.
// Usage: forms_screenshots OUTPUT_FOLDER
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <cstdio>
#include <cstdlib>

#include "AppPublic.h"
#include "DateTime.h"
#include "MainForm.h"
#include "OptionFrm.h"
#include "Outlook.h"
#include "OutlookContacts.h"
#include "OutlookU.h"
#include "RemoteManagerFrm.h"
#include "SMSFormsHost.h"
#include "SelectSMSLibFrm.h"
#include "SendSMSForm2.h"
#include "UserSelectFrm.h"
#include "ViewSMSForm2.h"
#include "eMobileContent.h"
#include "mLanguage.h"
#include "processFrmView.h"

using namespace plx;

namespace {

// Draws the widget into a pixmap, so no screen capture is involved; the image format follows from
// the suffix of the path. The printed line names the picture that failed, and the result ends up
// in the exit code.
bool Save(QWidget& w, const QString& path) {
    const bool ok = w.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// Lets timers (the animation) and layouts run for a while.
void Settle(int ms) {
    // Sleeping would not do, because timers and repaints are served by this very thread. Each pass
    // handles events for at most about 10 ms, so the wait can run slightly over the time asked
    // for.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The second entry is made current before the window shows, so the picture has a selection in it.
// The list must hold at least two entries for that.
bool PhrasePicker(const QString& path) {
    TSelectSMSLibForm form;
    form.List().setCurrentItem(form.List().topLevelItem(1));
    form.show();
    Settle(100);
    return Save(form, path);
}

// The view is never shown or filled directly: it is built over the state object, and everything it
// displays goes through Show and UpdateView of that object.
bool ProgressWindow(const QString& path) {
    TProcessForm state;
    TProcessFormView view(state);
    state.Show();
    state.UpdateView(Translate(u"M_SMS_Send"), FormatMsg(u"M_SMS_sending", u"+44 7700 900123"), 100,
                     45);
    Settle(400);
    return Save(view, path);
}

// The saved folder map's tree and a few Inbox messages, as a phone shows them.
bool RemoteManager(const QString& path) {
    // The form lives on the stack, so Qt must not delete it when it closes; hence the attribute is
    // switched off.
    TRemoteManagerForm form(nullptr);
    form.setAttribute(Qt::WA_DeleteOnClose, false);
    TSMSFolder* inbox = form.FolderCollection(0);
    const struct {
        const char16_t* number;
        const char16_t* text;
        double time;
    } messages[] = {
        {u"+44 7700 900123", u"Running ten minutes late, start without me", 46023.35},
        {u"+44 7700 900456", u"Lunch on Friday? The usual place at one.", 46023.52},
        {u"+44 7700 900789", u"Your parcel will arrive tomorrow between 9 and 12", 46024.40}};
    for (const auto& m : messages) {
        TSMSItem* sms = inbox->AppendSMS();
        sms->Mobile = m.number;
        sms->Content = m.text;
        // An OLE date counts days, with the time of day as the fraction: 46023.35 is 1 January
        // 2026, 0.35 * 24 = 8.4 hours, so 08:24.
        sms->DateTime = m.time;
    }
    inbox->SMS(0)->Flag = 2;
    form.show();
    QTreeWidgetItem* root = form.TreeView1->topLevelItem(0);
    // The folder is made current before a message is selected, since the row is used unchecked:
    // topLevelItem(0) gives null while the list is empty.
    form.TreeView1->setCurrentItem(root->child(0));
    form.ListView1->topLevelItem(0)->setSelected(true);
    Settle(100);
    return Save(form, path);
}

bool Options(const QString& path) {
    TOptionForm form;
    form.show();
    Settle(100);
    return Save(form, path);
}

// The send form's picture shows a connected phone.
class TConnectedHost final : public TSMSFormsHost {
public:
    bool Connected() override { return true; }
    void PostToAddin(std::uint32_t) override {}
    void HoldItem(outlook::OutlookItem*) override {}
};

// Add gives a general item; As asks that item for its contact interface, through which the fields
// are set. Save comes last so that it covers both of them.
void AddContact(outlook::MAPIFolder* folder, std::u16string_view name, std::u16string_view mobile) {
    ComPtr<outlook::OutlookItem> item = folder->Items()->Add(outlook::olContactItem);
    ComPtr<outlook::ContactItem> contact = item.As<outlook::ContactItem>();
    contact->SetFullName(name);
    contact->SetMobileTelephoneNumber(mobile);
    item->Save();
}

bool SendForm(const QString& path) {
    TConnectedHost host;
    // The previous host is put back before returning, because this one is a local. The form is
    // declared after the host and is therefore destroyed before it.
    TSMSFormsHost* previous = SetSMSFormsHost(&host);
    TSendSMSForm2 form;
    form.LoadNew(u"", u"\"Ann Lee\" <+44 7700 900123>;\"Bob Marsh\" <+44 7700 900456>", u"");
    form.Content().setPlainText(QStringLiteral(
        "Hi both, the train is running late, so we will be at the station around 7:40 "
        "instead of 7:15. If you get there first, wait for us by the ticket office - the cafe "
        "closes at 7. See you soon, and thanks again for picking us up!"));
    form.show();
    Settle(100);
    const bool ok = Save(form, path);
    SetSMSFormsHost(previous);
    return ok;
}

bool RecipientPicker(const QString& path, TContactManager& contacts) {
    CreateRecipientPicker();
    TUserSelectForm& picker = *plx::RecipientPicker();
    QElapsedTimer clock;
    clock.start();
    // Events are pumped until the picker's source has entries. After 5 seconds the wait is given
    // up and the picture is taken with whatever is there.
    while (picker.Source().count() == 0 && clock.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    (void)contacts;
    // The name in brackets is the distribution list that SMSForms creates, the other entry one of
    // its contacts. Of the names stored there, only "Bob Marsh" contains the text searched for
    // below.
    picker.LoadChosenList(u"\"Ann Lee\" <+44 7700 900123>;[Friends]");
    picker.show();
    picker.Search().setText(QStringLiteral("bo"));
    Settle(100);
    const bool ok = Save(picker, path);
    // The reference taken above refers to the shared picker, so it must not be used after this
    // call.
    FreeRecipientPicker();
    return ok;
}

bool ViewForm(const QString& path, outlook::MAPIFolder* inbox) {
    SystemTime t;
    t.wYear = 2026;
    t.wMonth = 12;
    t.wDay = 22;
    t.wHour = 18;
    t.wMinute = 5;
    // With the fields above, this becomes about 46378.7535: day 46378 is 22 December 2026, and
    // 18:05 is 0.7535 of a day.
    OleDate when = 0;
    SystemTimeToOleDate(t, when);
    ComPtr<outlook::OutlookItem> item =
        WritePhoneSMSItem(inbox, kFolderInbox, u"Ann Lee", u"",
                          u"Landed! Baggage is taking ages, I will call you from the taxi.", when);
    TViewSMSForm2* view = ShowSMSItem(item.Get());
    if (!view) return false;
    Settle(100);
    const bool ok = Save(*view, path);
    view->close();
    return ok;
}

// The send, recipient and view forms over a mail profile of their own with
// a few contacts and one received SMS.
bool SMSForms(const QString& out) {
    QTemporaryDir dir;
    // Set before the mail profile is opened, and overwriting a value already there (the 1). The
    // directory is the first local, so it is removed only after the objects using it are gone.
    setenv("PLX_REGISTRY", (dir.path() + "/registry.db").toLocal8Bit().constData(), 1);
    ComPtr<outlook::Application> mail =
        outlook::OpenApplication((dir.path() + "/profile").toStdString());
    SetOutlookApplication(mail);
    ComPtr<outlook::MAPIFolder> folder =
        mail->GetNamespace(u"MAPI")->GetDefaultFolder(outlook::olFolderContacts);
    AddContact(folder.Get(), u"Ann Lee", u"+44 7700 900123");
    AddContact(folder.Get(), u"Bob Marsh", u"+44 7700 900456");
    AddContact(folder.Get(), u"Chen Wei", u"+44 7700 900789");
    AddContact(folder.Get(), u"Dana Cruz", u"+44 7700 900321");
    ComPtr<outlook::OutlookItem> list = folder->Items()->Add(outlook::olDistributionListItem);
    ComPtr<outlook::DistListItem> friends = list.As<outlook::DistListItem>();
    friends->SetDLName(u"Friends");
    friends->AddMember(u"Ann Lee", u"+44 7700 900123");
    list->Save();
    bool ok = false;
    {
        // The inner scope ends the contact manager before the application is withdrawn and told to
        // quit below.
        TContactManager contacts;
        ok = SendForm(out + "/send-form.png");
        // The call stands to the left of && so that a picture that failed earlier does not keep
        // this one from being made. The same order is used in main.
        ok = RecipientPicker(out + "/recipient-picker.png", contacts) && ok;
        ok =
            ViewForm(out + "/view-form.png",
                     mail->GetNamespace(u"MAPI")->GetDefaultFolder(outlook::olFolderInbox).Get()) &&
            ok;
    }
    SetOutlookApplication(nullptr);
    mail->Quit();
    return ok;
}

// A connected phone of the agent family, with its device information.
class ScreenshotHost final : public TMainFormHost {
public:
    bool Connected() override { return true; }
    void Run(TCommand) override {}
    TAlertTexts AlertTexts() override { return {}; }
    std::u16string DeviceInfo() override {
        return u"DeviceType=PocketPC\r\nOwnerName=Ann Example\r\nVersionNumber=5.1.1700\r\n"
               u"CPU=ARM\r\nOSLanguage=English\r\n";
    }
};

bool TrayMenu(const QString& path) {
    ScreenshotHost host;
    TMainForm form(host, true, false, 1);
    QMenu& menu = form.PopupMenu();
    // popup returns at once, where exec would wait for a choice, so the menu is still open when it
    // is grabbed.
    menu.popup(QPoint(40, 40));
    Settle(150);
    return Save(menu, path);
}

bool DeviceInformation(const QString& path) {
    ScreenshotHost host;
    TMobileInfoForm form;
    form.Fill(host);
    form.show();
    Settle(100);
    return Save(form, path);
}

}  // namespace

// Returns 0 when every picture was written, 1 when one failed and 2 for a wrong argument count.
// The language is loaded before the first form is built and unloaded after the last one is gone.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: forms_screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    InitializeAppPublic(QCoreApplication::applicationDirPath().toStdString());
    LoadLanguage(LanguageFilePath());
    bool ok = PhrasePicker(out + "/phrase-picker.png");
    ok = ProgressWindow(out + "/progress-window.png") && ok;
    ok = SMSForms(out) && ok;
    LoadFolderCaptions();
    ok = RemoteManager(out + "/remote-manager.png") && ok;
    ok = Options(out + "/options.png") && ok;
    ok = TrayMenu(out + "/tray-menu.png") && ok;
    ok = DeviceInformation(out + "/device-information.png") && ok;
    UnloadLanguage();
    return ok ? 0 : 1;
}
