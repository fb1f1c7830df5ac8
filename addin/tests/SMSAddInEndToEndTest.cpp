// The add-in in the mail client, end to end: mailhost runs headless with the
// real libPLX.so (from a copy of the add-in folder) against an emulated
// phone whose device agent talks to the real link and driver over loopback.
// Two Send/Receive commands bring the phone's SMS into the SMS Inbox and
// send what waits in the SMS Outbox; mailhost then finishes the add-in and
// ends.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <fstream>
#include <thread>

#include "AppPublic.h"
#include "OutlookU.h"
#include "ToolProcess.h"
#include "WideText.h"
#include "WorkTestSupport.h"
#include "mLanguage.h"

namespace plx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace plx::outlook;

const std::string kBin = PLX_BIN_DIR;
// A loopback address of this test's own.
const std::string kAddress = "127.0.0.119";

class SMSAddInEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        worktest::EnsureApp();
        const std::string& dir = m_world.Dir();
        m_world.SetEnv("PLX_LINK_LISTEN", kAddress);
        m_world.SetEnv("PLX_MAIL_PROFILE", dir + "/mail");
        for (auto [name, value] :
             {std::pair<const char*, std::string>{"PLX_REGISTRY", dir + "/registry.db"},
              {"HOME", dir + "/home"},
              {"XDG_CONFIG_HOME", dir + "/config"},
              {"XDG_DATA_HOME", dir + "/data"},
              {"XDG_RUNTIME_DIR", dir + "/runtime"}})
            setenv(name, value.c_str(), 1);

        // The add-in folder: a copy of the build's, so its settings and logs
        // are the test's own.
        fs::copy(kBin, m_app, fs::copy_options::recursive);
        std::ofstream(m_app + "/PLX.ini", std::ios::binary)
            << "[system]\r\nMobileAgent=VWindowsMobile.WindowsMobile\r\nfirstrun=1\r\n"
               "[Option]\r\nbCheckInbox=True\r\nbCheckOnConnect=False\r\n"
               "bSetReadAfertDownload=False\r\nbTrayIcon=False\r\n";
        for (const char* module : {"libveskmpc.so", "libVWindowsMobile.so", "libPLX.so"})
            ASSERT_EQ(Tool("regsvr", {m_app + "/" + module}).code, 0) << module;

        ASSERT_EQ(Tool("phonesim", {"init", "--owner", "Ann", "--own-number", "+15550100"}).code,
                  0);
        ASSERT_EQ(Tool("phonesim", {"registry", "set", "HKLM", "Software\\Vesk\\Tidewire",
                                    "PartnerHost", kAddress})
                      .code,
                  0);
        ASSERT_EQ(Tool("phonesim", {"dock"}).code, 0);
        const std::string agent = m_world.PhoneRoot() + "/fs/Windows/Tidewire.exe";
        fs::create_directories(m_world.PhoneRoot() + "/fs/Windows");
        fs::copy_file(kBin + "/Tidewire.exe", agent, fs::copy_options::overwrite_existing);
        ASSERT_TRUE(m_world.Start(agent, {"RemoteStart"}));
    }

    // The SMS folders of the add-in's data file, opened here as the add-in
    // opens them.
    template <class F>
    void WithSMSFolders(F body) {
        InitializeAppPublic(m_app + "/");
        LoadLanguage(m_app + "/English.ini");
        setenv("PLX_MAIL_PROFILE", (m_world.Dir() + "/mail").c_str(), 1);
        {
            ComPtr<Application> mail = OpenApplication(m_world.Dir() + "/mail");
            SetOutlookApplication(mail);
            LoadFolderCaptions();
            ReloadFolderNames();
            GetSMSRootFolder();
            InitSMSRootFolder();
            body();
            SetOutlookApplication(nullptr);
            mail->Quit();
        }
        UnloadLanguage();
        FinalizeAppPublic();
    }
    std::vector<std::u16string> Subjects(int type) {
        std::vector<std::u16string> subjects;
        ComPtr<Items> items = GetSMSFolder(GetSMSFolderName(type))->Items();
        for (int i = 1; i <= items->Count(); ++i) subjects.push_back(items->Item(i)->Subject());
        return subjects;
    }
    plxtest::ToolResult Tool(const std::string& name, const std::vector<std::string>& args) {
        return m_world.Run(m_app + "/" + name, args);
    }

    plxtest::ToolWorld m_world;
    const std::string m_app = m_world.Dir() + "/addin";
};

TEST_F(SMSAddInEndToEnd, SendReceiveFromTheMailClientFilesAndSends) {
    WithSMSFolders([&] {
        ASSERT_TRUE(WriteNewSMSItem(GetSMSFolderName(1), u"+15550113", u"Yes, see you.", NowOle()));
    });
    ASSERT_EQ(Tool("phonesim", {"receive", "--from", "Bob <+15550111>", "--text", "Lunch at noon?",
                                "--time", "2026-01-05 12:00:00"})
                  .code,
              0);

    plxtest::ToolResult run =
        Tool("mailhost", {"--headless", "--command", "ReceiveSMS", "--command", "ReceiveSMS",
                          "--exit-when-idle", "--timeout", "120"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err.find("box"), std::string::npos) << run.err;

    plxtest::ToolResult radio = Tool("phonesim", {"sent", "--json"});
    ASSERT_EQ(radio.code, 0) << radio.err;
    QJsonArray records = QJsonDocument::fromJson(QByteArray::fromStdString(radio.out)).array();
    ASSERT_EQ(records.size(), 1) << radio.out;
    EXPECT_EQ(records[0].toObject()["address"].toString().toStdString(), "+15550113");
    EXPECT_EQ(records[0].toObject()["text"].toString().toStdString(), "Yes, see you.");

    WithSMSFolders([&] {
        EXPECT_EQ(Subjects(0), (std::vector<std::u16string>{u"Lunch at noon?"}));
        EXPECT_TRUE(Subjects(1).empty());
        EXPECT_EQ(Subjects(2), (std::vector<std::u16string>{u"Yes, see you."}));
    });
}

}  // namespace
}  // namespace plx
