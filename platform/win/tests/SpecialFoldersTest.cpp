/*
 * Checks how CSIDL folder ids map to Linux paths, first with a user-dirs.dirs file and then
 * without one. The fixture points HOME and XDG_CONFIG_HOME at known values, so results do not
 * depend on the account that runs the tests.
 */
#include "SpecialFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace plx {
namespace {

class SpecialFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/plxfoldersXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        setenv("HOME", "/home/ann", 1);
        setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);
        // Must be unset, or the local application data path would follow it instead of falling
        // back to .local/share under HOME.
        unsetenv("XDG_DATA_HOME");
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    void UserDirs(const std::string& text) { std::ofstream(m_dir + "/user-dirs.dirs") << text; }

    std::string m_dir;
};

TEST_F(SpecialFoldersTest, UserDirsFileIsRead) {
    UserDirs(
        "# written by xdg-user-dirs-update\n"
        "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
        "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente/\"\n"
        "XDG_PICTURES_DIR=\"/srv/pictures \\\"x\\\"\"\n"
        "XDG_MUSIC_DIR=\"relative/not/allowed\"\n"
        "XDG_VIDEOS_DIR=\"$HOMEVIDEOS\"\n");
    // The slash at the end of the value in the file is cut off.
    EXPECT_EQ(SpecialFolderPath(CSIDL_PERSONAL), "/home/ann/Dokumente");
    EXPECT_EQ(SpecialFolderPath(CSIDL_DESKTOPDIRECTORY), "/home/ann/Schreibtisch");
    EXPECT_EQ(SpecialFolderPath(CSIDL_MYPICTURES), "/srv/pictures \"x\"");
    // Values that are not absolute fall back as if unset.
    EXPECT_EQ(SpecialFolderPath(CSIDL_MYMUSIC), "/home/ann");
    // $HOME counts only as a whole name. Replacing just the prefix of "$HOMEVIDEOS" would give
    // "/home/annVIDEOS"; instead the value is treated as not absolute.
    EXPECT_EQ(SpecialFolderPath(CSIDL_MYVIDEO), "/home/ann");
}

TEST_F(SpecialFoldersTest, FallbacksWithoutUserDirs) {
    EXPECT_EQ(SpecialFolderPath(CSIDL_PERSONAL), "/home/ann");
    EXPECT_EQ(SpecialFolderPath(CSIDL_DESKTOPDIRECTORY), "/home/ann/Desktop");
    EXPECT_EQ(SpecialFolderPath(CSIDL_APPDATA), m_dir);
    EXPECT_EQ(SpecialFolderPath(CSIDL_LOCAL_APPDATA), "/home/ann/.local/share");
    EXPECT_EQ(SpecialFolderPath(CSIDL_PROFILE), "/home/ann");
    // An unknown id gives an empty string, not the home folder.
    EXPECT_EQ(SpecialFolderPath(0x7777), "");
}

}  // namespace
}  // namespace plx
