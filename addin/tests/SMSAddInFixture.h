// The add-in module as the mail client loads it, for the add-in's tests:
// libPLX.so registered with regsvr into a registry of the test's own and
// connected by the host's add-in manager, over a real mail profile, with the
// scripted phone driver and forms that record what they are asked. The
// test's main thread is Outlook's thread.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include <filesystem>
#include <fstream>
#include <set>

#include "AddIn.h"
#include "AddinForms.h"
#include "AppPublic.h"
#include "ClassRegistry.h"
#include "MobileAgentU.h"
#include "OutlookU.h"
#include "Presenter.h"
#include "ScriptedMobile.h"
#include "ToolProcess.h"
#include "WideText.h"
#include "WorkTestSupport.h"
#include "mLanguage.h"
#include "sms_add_in_IMPL.h"

namespace plx::addintest {

// The module's forms are widgets.
inline void EnsureWidgetsApp() {
    // The application object keeps a reference to argc and to the argv array for its whole life,
    // so all three are static and outlive this call.
    static int argc = 1;
    static char name[] = "plxaddin_tests";
    static char* argv[] = {name, nullptr};
    // Qt allows one application object per process, so an existing one is kept and this function
    // may be called for each test. The object is never deleted, which lets it outlast the
    // fixtures.
    if (!QCoreApplication::instance()) new QApplication(argc, argv);
}

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace plx::outlook;
using plxtest::ScriptedMobile;
using worktest::RunUntil;

inline const std::string kBin = PLX_BIN_DIR;

// Forms that record each request; open forms are kept by EntryID.
class RecordingForms final : public IAddinForms {
public:
    // The views are copied into strings, because the test reads the record after this call has
    // returned and the caller's text may be gone.
    void ShowSendSMSForm(std::u16string_view caption, std::u16string_view recipients,
                         std::u16string_view text) override {
        sends.push_back(
            {std::u16string(caption), std::u16string(recipients), std::u16string(text)});
    }
    // The id is remembered so that a later BringSendFormForward for the same item succeeds.
    // Nothing takes ids out again, so a form counts as open until the test ends.
    void EditSMSItem(OutlookItem* item) override {
        log.push_back("edit");
        openSend.insert(item->EntryID());
    }
    // A false return writes nothing to the log, so a first open shows as "edit" alone and a second
    // one as "send to front".
    bool BringSendFormForward(std::u16string_view id) override {
        if (!openSend.count(std::u16string(id))) return false;
        log.push_back("send to front");
        return true;
    }
    void OpenViewForm(OutlookItem* item) override {
        log.push_back("view");
        openView.insert(item->EntryID());
    }
    bool BringViewFormForward(std::u16string_view id) override {
        if (!openView.count(std::u16string(id))) return false;
        log.push_back("view to front");
        return true;
    }
    void PostToSendForms(std::uint32_t msg) override { posts.push_back(msg); }
    // The folder is written even when pickOk is false, so a caller has to go by the return value.
    bool PickPhoneFolder(int& folderId) override {
        log.push_back("pick folder");
        folderId = pickedFolder;
        return pickOk;
    }
    void OpenRemoteManager() override { log.push_back("remote manager"); }
    void OpenContactManager() override { log.push_back("contact manager"); }
    bool ShowOptions() override { return optionsOk; }
    void ShowAbout() override { log.push_back("about"); }
    void OpenSymbianWizard() override {}
    void CreateRecipientPicker() override {}
    void CreateNotificationForm(bool) override {}
    void FreeNotificationForm() override {}
    THandleComponent* NotificationComponent() override { return nullptr; }
    void RefreshNotificationState() override {}
    void SetConnectedState(bool) override {}
    void ApplyTheme(const TFormsTheme& t) override { theme = t.Name; }

    struct Send {
        std::u16string caption, recipients, text;
    };
    std::vector<Send> sends;
    std::vector<std::string> log;
    std::vector<std::uint32_t> posts;
    std::set<std::u16string> openSend, openView;
    int pickedFolder = 0;
    bool pickOk = true;
    bool optionsOk = false;
    std::u16string theme;
};

// Fixture whose tests call Start themselves, after setting whatever must be in place at load time,
// such as m_firstRun or a profile setting. Helpers that go through m_sms, m_mail or m_explorer
// need Start to have run, and Select also needs its explorer argument to be true.
class SMSAddIn : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureWidgetsApp();
        const std::string& dir = m_world.Dir();
        // The environment has to be changed before the two registrations below, so that they and
        // the lookups made later by the tests use the same registry file.
        for (auto [name, value] :
             {std::pair<const char*, std::string>{"PLX_REGISTRY", dir + "/registry.db"},
              {"HOME", dir + "/home"},
              {"XDG_CONFIG_HOME", dir + "/config"},
              {"XDG_DATA_HOME", dir + "/data"},
              {"XDG_RUNTIME_DIR", dir + "/runtime"}})
            setenv(name, value.c_str(), 1);
        ASSERT_EQ(plxtest::RegisterScriptedMobile(), S_OK);
        ASSERT_EQ(m_world.Run(kBin + "/regsvr", {kBin + "/libPLX.so"}).code, 0);

        fs::create_directories(m_app);
        fs::copy_file(fs::path(PLX_SOURCE_DIR) / "data/English.ini", m_app + "/English.ini");
        fs::copy_file(kBin + "/VeskPalmlink.pst", m_app + "/VeskPalmlink.pst");
    }
    // The add-in is finished first, while the forms, the mail application and the language it uses
    // still exist. A test may call this itself between two starts, so the steps have to bear a
    // repeat: Finish checks m_manager, and Quit is skipped once m_mail is null.
    void TearDown() override {
        Finish();
        SetAddinForms(nullptr);
        if (m_mail) m_mail->Quit();
        UnloadLanguage();
        FinalizeAppPublic();
    }

    // Loads the add-in with these [Option] lines and driver.
    void Start(const std::string& options = "",
               const std::string& driver = "PlxTest.ScriptedMobile", bool explorer = true) {
        // The caller's options come last, inside [Option], so each needs its own line end, as in
        // "ed_Signature=Ann\r\n". The temporary stream closes at the end of this statement, which
        // puts the settings on disk before InitializeAppPublic runs.
        std::ofstream(m_app + "/PLX.ini", std::ios::binary)
            << "[system]\r\nMobileAgent=" << driver << "\r\nfirstrun=" << m_firstRun
            << "\r\nBugURL=https://bugs.example.org/report\r\n[Option]\r\n"
            << "bCheckInbox=True\r\n"
            << options;
        InitializeAppPublic(m_app + "/");
        LoadLanguage(m_app + "/English.ini");
        ASSERT_TRUE(SetDataFileFolder(Utf8ToWide(m_world.Dir() + "/My SMS")));
        m_mail = OpenApplication(m_world.Dir() + "/mail");
        // The window is opened before the add-in loads, so the add-in finds one at connection.
        // Passing false leaves it to start with no window at all.
        if (explorer) {
            m_explorer = m_mail->Explorers()->Add(Inbox().Get());
            m_explorer->Activate();
        }
        // The recorder must be in place before LoadAll, because the add-in already applies its
        // theme while it is being connected.
        SetAddinForms(&m_forms);
        m_manager = std::make_unique<AddInManager>(m_mail);
        m_manager->LoadAll([&](const std::u16string& id, const std::u16string& message) {
            m_reports.push_back(WideToUtf8(id + u": " + message));
        });
        m_sms = TSMS::Instance();
        ASSERT_TRUE(m_sms) << (m_reports.empty() ? "" : m_reports[0]);
    }
    // A second call does nothing harmful, since the manager is gone by then. The m_sms pointer
    // owns nothing, so it is cleared together with the add-in it pointed to.
    void Finish() {
        if (m_manager) m_manager->FinishAll();
        m_manager.reset();
        m_sms = nullptr;
    }
    ComPtr<MAPIFolder> Inbox() {
        return m_mail->GetNamespace(u"MAPI")->GetDefaultFolder(olFolderInbox);
    }

    // The cast is unchecked, so this may be used only when Start was given the scripted driver.
    ScriptedMobile* Driver() {
        return static_cast<ScriptedMobile*>(m_sms->Agent()->Mobile().Get());
    }
    // The sink call only hands the event over. The add-in's state changes when events run, hence
    // the wait of up to five seconds.
    void Connect() {
        Driver()->Sink()->Connected();
        ASSERT_TRUE(RunUntil([&] { return m_sms->Connected(); }, 5s));
    }
    bool Idle() {
        // Busy starts as true, so a call that leaves the flag unwritten counts as still working
        // and not as idle.
        return RunUntil([&] {
            bool busy = true;
            m_sms->IsBusy(&busy);
            return !busy;
        });
    }
    std::vector<std::string> DriverCalls() { return Driver()->Snapshot().calls; }
    // Matches from the start of the recorded line, so "ReadSMSByTime" also finds "ReadSMSByTime
    // 0". The calls are those recorded so far, so a check that something was not called should
    // follow Idle.
    bool Called(const std::string& prefix) {
        for (const std::string& c : DriverCalls())
            if (c.rfind(prefix, 0) == 0) return true;
        return false;
    }
    // Hands the tag straight to the manager without looking up a control, so commands that have no
    // button here, such as EditSMS, can be run as well.
    void Click(std::u16string_view tag) {
        m_manager->ExecuteCommand(tag, u"", [&](const std::u16string& id, const std::u16string& m) {
            m_reports.push_back(WideToUtf8(id + u": " + m));
        });
    }
    ComPtr<CommandBarControl> Control(std::u16string_view tag) {
        return m_mail->CommandBars()->FindControl(tag);
    }
    // These collections count from 1, as Outlook's do, and the tags come back in bar order.
    std::vector<std::u16string> Tags(CommandBarControls* controls) {
        std::vector<std::u16string> tags;
        for (int i = 1; i <= controls->Count(); ++i) tags.push_back(controls->Item(i)->Tag());
        return tags;
    }
    ComPtr<OutlookItem> ReceivedSMS(std::u16string_view sender, std::u16string_view text) {
        return WritePhoneSMSItem(GetSMSFolder(GetSMSFolderName(0)).Get(), 0, sender, u"", text,
                                 NowOle());
    }
    // The name goes into both the full and the last name. An empty mobile gives a contact that
    // cannot be sent an SMS.
    ComPtr<OutlookItem> Contact(std::u16string_view name, std::u16string_view mobile) {
        ComPtr<OutlookItem> item = m_mail->GetNamespace(u"MAPI")
                                       ->GetDefaultFolder(olFolderContacts)
                                       ->Items()
                                       ->Add(olContactItem);
        auto contact = item.As<ContactItem>();
        contact->SetFullName(name);
        contact->SetLastName(name);
        contact->SetMobileTelephoneNumber(mobile);
        item->Save();
        return item;
    }
    void Select(std::vector<ComPtr<OutlookItem>> items) { m_explorer->SetSelection(items); }
    std::vector<MessageBoxRequest> Boxes() { return m_presenter->Boxes(); }

    // Members are initialised in this order: m_app needs m_world, and m_scoped needs m_presenter.
    // Destruction runs backwards, so the manager goes before the explorer, the mail application
    // and the forms.
    plxtest::ToolWorld m_world;
    const std::string m_app = m_world.Dir() + "/addin";
    std::shared_ptr<RecordingPresenter> m_presenter = std::make_shared<RecordingPresenter>();
    ScopedPresenter m_scoped{m_presenter};
    RecordingForms m_forms;
    ComPtr<Application> m_mail;
    ComPtr<Explorer> m_explorer;
    std::unique_ptr<AddInManager> m_manager;
    TSMS* m_sms = nullptr;
    std::vector<std::string> m_reports;
    std::string m_firstRun = "1";
};

}  // namespace plx::addintest
