/*
 * Checks folder lookup, per-user strings, the browser setting, program launches and folder
 * browsing against a throwaway home directory. The base fixture points the environment into its
 * temporary folder and then initializes the application layer, which TearDown finalizes while that
 * folder still exists. The derived fixture installs a recording presenter on top, so the launch
 * tests compare the program and argument lists it collected, in call order.
 */
#include "eShellAPI.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "AppPublic.h"
#include "Presenter.h"
#include "TempFolder.h"
#include "eTntClasses.h"

namespace plx {
namespace {

using test::TempFolder;

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        // setenv changes the whole process, so these variables are set again for each test and
        // before InitializeAppPublic; whatever is looked up through them then lands in m_dir.
        setenv("HOME", m_dir.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", m_dir.file("config").c_str(), 1);
        setenv("XDG_DATA_HOME", m_dir.file("data").c_str(), 1);
        setenv("PLX_REGISTRY", m_dir.file("registry.db").c_str(), 1);
        InitializeAppPublic(m_dir.path());
    }
    void TearDown() override { FinalizeAppPublic(); }
    TempFolder m_dir;
};

TEST_F(ShellTest, SpecialFoldersFollowTheUserDirs) {
    EXPECT_EQ(MyDocumentsPath(), m_dir.file("Documents"));  // no user-dirs.dirs yet
    EXPECT_EQ(SpecialFolderPath(CSIDL_APPDATA), m_dir.file("config"));
    EXPECT_EQ(SpecialFolderPath(CSIDL_LOCAL_APPDATA), m_dir.file("data"));
    // An unknown folder id gives an empty string, not an error.
    EXPECT_EQ(SpecialFolderPath(0x7777), "");

    std::filesystem::create_directories(m_dir.file("config"));
    // Written after the first lookups on purpose: the same calls below must now give other
    // results, so an answer may not be kept from the first call.
    test::WriteAll(m_dir.file("config/user-dirs.dirs"),
                   "# written by xdg-user-dirs-update\n"
                   "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                   "XDG_DOCUMENTS_DIR=\"/srv/docs/\"\n"
                   "XDG_MUSIC_DIR=\"relative/ignored\"\n");
    // The trailing slash is dropped.
    EXPECT_EQ(MyDocumentsPath(), "/srv/docs");
    // $HOME inside the quotes is replaced by the home directory set in SetUp.
    EXPECT_EQ(SpecialFolderPath(CSIDL_DESKTOPDIRECTORY), m_dir.file("Schreibtisch"));
    // A relative entry is ignored, so the music folder falls back to Music under the home
    // directory.
    EXPECT_EQ(SpecialFolderPath(CSIDL_MYMUSIC), m_dir.file("Music"));
}

TEST_F(ShellTest, UserStrings) {
    EXPECT_EQ(ReadUserString(u"Software\\Vesk\\PLX", u"PST_PATH"), u"");
    EXPECT_TRUE(WriteUserString(u"Software\\Vesk\\PLX", u"PST_PATH", u"/home/ann/My SMS"));
    // Key path and value name are both matched without regard to case.
    EXPECT_EQ(ReadUserString(u"software\\vesk\\plx", u"pst_path"), u"/home/ann/My SMS");
    EXPECT_EQ(ReadUserString(u"Software\\Vesk\\Other", u"PST_PATH"), u"");
}

TEST_F(ShellTest, BrowserCommandSetting) {
    EXPECT_EQ(BrowserCommand(), u"xdg-open");
    // The new setting must show in the next call, without initializing again.
    SettingsFile().WriteStringW(u"system", u"Browser", u"firefox --new-tab");
    EXPECT_EQ(BrowserCommand(), u"firefox --new-tab");
}

}  // namespace
}  // namespace plx

namespace plx {
namespace {

class ShellLaunchTest : public ShellTest {
protected:
    // Declared before m_scope, which is built from it; members are initialized in declaration
    // order and destroyed in reverse.
    std::shared_ptr<RecordingPresenter> m_presenter = std::make_shared<RecordingPresenter>();
    ScopedPresenter m_scope{m_presenter};
};

TEST_F(ShellLaunchTest, OpenDocumentAndBrowser) {
    OpenDocument("");
    EXPECT_TRUE(m_presenter->Launches().empty());
    // Blanks, the semicolon and $(id) must reach the program inside one argument, with no shell
    // splitting or expanding them.
    OpenDocument("/home/ann/My SMS/VeskPalmlink.chm; rm -rf ~");
    OpenInBrowser(u"http://127.0.0.1/help?a=1&b=$(id)");
    // The setting is split at runs of blanks: the first word is the program, the rest are
    // arguments, and the address is added last.
    SettingsFile().WriteStringW(u"system", u"Browser", u"  firefox   --new-tab ");
    OpenInBrowser(u"http://127.0.0.1/");
    // An empty address still starts the browser, with just the arguments from the setting.
    OpenInBrowser(u"");

    auto launches = m_presenter->Launches();
    ASSERT_EQ(launches.size(), 4u);
    EXPECT_EQ(launches[0].program, "xdg-open");
    EXPECT_EQ(launches[0].args,
              std::vector<std::string>{"/home/ann/My SMS/VeskPalmlink.chm; rm -rf ~"});
    EXPECT_EQ(launches[1].program, "xdg-open");
    EXPECT_EQ(launches[1].args, std::vector<std::string>{"http://127.0.0.1/help?a=1&b=$(id)"});
    EXPECT_EQ(launches[2].program, "firefox");
    EXPECT_EQ(launches[2].args, (std::vector<std::string>{"--new-tab", "http://127.0.0.1/"}));
    EXPECT_EQ(launches[3].program, "firefox");
    EXPECT_EQ(launches[3].args, std::vector<std::string>{"--new-tab"});
}

TEST_F(ShellLaunchTest, BrowseFolderAsksThePresenter) {
    m_presenter->QueueFolder(u"/home/ann/\u77ed\u4fe1");
    // The queued wide path comes back as UTF-8: the two ideographs become six bytes.
    EXPECT_EQ(BrowseFolder(u"Data folder", "/home/ann"), "/home/ann/\xE7\x9F\xAD\xE4\xBF\xA1");
    EXPECT_EQ(BrowseFolder(u"Again", ""), "");  // nothing queued: cancelled
    // The cancelled request is recorded too, hence two entries.
    auto requests = m_presenter->FolderRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].title, u"Data folder");
    EXPECT_EQ(requests[0].initialFolder, u"/home/ann");
    EXPECT_EQ(requests[1].initialFolder, u"");
}

}  // namespace
}  // namespace plx
