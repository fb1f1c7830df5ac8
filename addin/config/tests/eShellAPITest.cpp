#include "eShellAPI.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "AppPublic.h"
#include "TempFolder.h"
#include "eTntClasses.h"

namespace plx {
namespace {

using test::TempFolder;

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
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
    EXPECT_EQ(SpecialFolderPath(0x7777), "");

    std::filesystem::create_directories(m_dir.file("config"));
    test::WriteAll(m_dir.file("config/user-dirs.dirs"),
                   "# written by xdg-user-dirs-update\n"
                   "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                   "XDG_DOCUMENTS_DIR=\"/srv/docs/\"\n"
                   "XDG_MUSIC_DIR=\"relative/ignored\"\n");
    EXPECT_EQ(MyDocumentsPath(), "/srv/docs");
    EXPECT_EQ(SpecialFolderPath(CSIDL_DESKTOPDIRECTORY), m_dir.file("Schreibtisch"));
    EXPECT_EQ(SpecialFolderPath(CSIDL_MYMUSIC), m_dir.file("Music"));
}

TEST_F(ShellTest, UserStrings) {
    EXPECT_EQ(ReadUserString(u"Software\\Vesk\\PLX", u"PST_PATH"), u"");
    EXPECT_TRUE(WriteUserString(u"Software\\Vesk\\PLX", u"PST_PATH", u"/home/ann/My SMS"));
    EXPECT_EQ(ReadUserString(u"software\\vesk\\plx", u"pst_path"), u"/home/ann/My SMS");
    EXPECT_EQ(ReadUserString(u"Software\\Vesk\\Other", u"PST_PATH"), u"");
}

TEST_F(ShellTest, BrowserCommandSetting) {
    EXPECT_EQ(BrowserCommand(), u"xdg-open");
    SettingsFile().WriteStringW(u"system", u"Browser", u"firefox --new-tab");
    EXPECT_EQ(BrowserCommand(), u"firefox --new-tab");
}

}  // namespace
}  // namespace plx
