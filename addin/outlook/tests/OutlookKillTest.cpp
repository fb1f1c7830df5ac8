// A mail client killed while it files a receive: started as a process of its
// own, killed with SIGKILL half way, then the receive runs again here. Each
// SMS must then lie in the SMS Inbox exactly once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "AppPublic.h"
#include "KillTestRows.h"
#include "OutlookContents.h"
#include "TempFolder.h"
#include "ToolProcess.h"
#include "mLanguage.h"

namespace plx::outlooktest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Enough that filing takes a good while longer than the kill takes to come.
constexpr int kCount = 40000;

class OutlookKill : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string& dir = m_world.Dir();
        for (const char* name : {"PLX_REGISTRY", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
            setenv(name, m_env.at(name).c_str(), 1);
        fs::create_directories(m_app);
        std::ofstream(m_app + "/PLX.ini", std::ios::binary) << "[system]\r\n";
        fs::copy_file(fs::path(PLX_SOURCE_DIR) / "data/English.ini", m_app + "/English.ini");
        fs::copy_file(fs::path(PLX_BIN_DIR) / "VeskPalmlink.pst", m_app + "/VeskPalmlink.pst");
        InitializeAppPublic(m_app + "/");
        LoadLanguage(m_app + "/English.ini");
        ASSERT_TRUE(SetDataFileFolder(Utf8ToWide(dir + "/My SMS")));
        OpenMail();
        GetSMSRootFolder();  // first start: attaches the data file
        ASSERT_TRUE(GetSMSRootFolder());
        InitSMSRootFolder();
        std::ofstream(ReceiveFilePath(), std::ios::binary) << "Inbox=2011-12-31 00:00:00.000\r\n";
    }
    void TearDown() override {
        CloseMail();
        UnloadLanguage();
        FinalizeAppPublic();
    }
    void OpenMail() {
        m_mail = outlook::OpenApplication(m_profile);
        SetOutlookApplication(m_mail);
        LoadFolderCaptions();
        ReloadFolderNames();
    }
    void CloseMail() {
        SetOutlookApplication(nullptr);
        if (m_mail) m_mail->Quit();
        m_mail = nullptr;
    }
    std::string ChildOutput() { return test::ReadAll(m_world.Dir() + "/bg.out"); }

    plxtest::ToolWorld m_world;
    // The world's environment, as the child gets it.
    const std::map<std::string, std::string> m_env = {
        {"PLX_REGISTRY", m_world.Dir() + "/registry.db"},
        {"HOME", m_world.Dir() + "/home"},
        {"XDG_CONFIG_HOME", m_world.Dir() + "/config"},
        {"XDG_DATA_HOME", m_world.Dir() + "/data"}};
    const std::string m_app = m_world.Dir() + "/app";
    const std::string m_profile = m_world.Dir() + "/profile";
    ComPtr<outlook::Application> m_mail;
};

TEST_F(OutlookKill, AReceiveKilledHalfWayIsFetchedAgainAndFilesEachSMSOnce) {
    CloseMail();
    ASSERT_TRUE(m_world.Start(PLX_RECEIVE_CHILD, {m_app, m_profile, std::to_string(kCount)}));
    for (int i = 0; i < 2000 && ChildOutput().find("filing") == std::string::npos; ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_NE(ChildOutput().find("filing"), std::string::npos);
    std::this_thread::sleep_for(20ms);
    m_world.StopAll();  // SIGKILL
    ASSERT_EQ(ChildOutput().find("done"), std::string::npos) << "the child finished first";
    EXPECT_EQ(test::ReadAll(ReceiveFilePath()), "Inbox=2011-12-31 00:00:00.000\r\n");

    // The mail client starts again and receives: nothing is skipped, nothing
    // is filed twice.
    OpenMail();
    EXPECT_LT(GetSMSFolder(u"Inbox")->Items()->Count(), kCount);
    TOutlookSMSCollection again(0);
    again.FolderPath = u"Inbox";
    again.OutlookFolder = ForceSMSFolderPath(u"Inbox");
    again.LoadStartTime();
    again.SetResult(KillTestRows(kCount));
    ComPtr<outlook::Items> items = GetSMSFolder(u"Inbox")->Items();
    ASSERT_EQ(items->Count(), kCount);
    std::set<std::u16string> subjects;
    for (int i = 1; i <= items->Count(); ++i) subjects.insert(items->Item(i)->Subject());
    EXPECT_EQ(subjects.size(), std::size_t(kCount));
    EXPECT_EQ(test::ReadAll(ReceiveFilePath()), "Inbox=2012-01-28 18:39:00.000\r\n");
}

}  // namespace
}  // namespace plx::outlooktest
