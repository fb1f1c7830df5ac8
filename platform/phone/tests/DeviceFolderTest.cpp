#include "DeviceFolder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "TempFolder.h"

namespace plx::phone {
namespace {

namespace fs = std::filesystem;

class DeviceFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = tmp.path() + "/phone";
        outside = tmp.path() + "/outside";
        fs::create_directories(root + "/fs/Windows");
        fs::create_directories(outside);
        std::ofstream(root + "/fs/Windows/a.txt") << "x";
        fs::create_symlink(outside, root + "/fs/out");
        fs::create_symlink("Windows", root + "/fs/in");
        fs::create_symlink("../../outside", root + "/fs/Windows/up");
        fs::create_symlink(".", root + "/fs/self");
        fs::create_symlink(tmp.path() + "/nowhere", root + "/fs/dangling");
        fsRoot = fs::canonical(root + "/fs").string();
    }
    test::TempFolder tmp;
    std::string root, outside, fsRoot;
};

struct MapCase {
    const char* name;
    std::u16string phonePath;
    const char* expected;  // below fs/, nullptr when the path must be refused
};

TEST_F(DeviceFolderTest, MapsPathsBelowFsAndRefusesEveryEscape) {
    const MapCase cases[] = {
        {"agent file", u"\\Windows\\Tidewire.exe", "/Windows/Tidewire.exe"},
        {"log in the root", u"\\PLX.log", "/PLX.log"},
        {"root itself", u"\\", ""},
        {"no leading separator", u"Windows\\x", "/Windows/x"},
        {"doubled and dot parts", u"\\\\.\\Windows\\\\a.txt", "/Windows/a.txt"},
        {"below a file stays below fs", u"\\Windows\\a.txt\\more", "/Windows/a.txt/more"},
        {"link inside fs is resolved", u"\\in\\a.txt", "/Windows/a.txt"},
        {"link to fs itself", u"\\self\\PLX.log", "/PLX.log"},
        {"dot-dot at the start", u"\\..\\secret", nullptr},
        {"dot-dot deeper", u"\\Windows\\..\\..\\x", nullptr},
        {"dot-dot that would stay inside", u"\\Windows\\..\\PLX.log", nullptr},
        {"slash separators", u"/../etc/passwd", nullptr},
        {"mixed separators", u"\\Windows/../../x", nullptr},
        {"absolute link outside", u"\\out\\passwd", nullptr},
        {"the outside link itself", u"\\out", nullptr},
        {"relative link outside", u"\\Windows\\up\\x", nullptr},
        {"dangling link", u"\\dangling\\x", nullptr},
        {"empty path", u"", nullptr},
        {"embedded NUL", std::u16string(u"\\Windows\0\\x", 11), nullptr},
    };
    DeviceFolder device(root);
    for (const MapCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string host = "untouched";
        bool ok = device.MapPath(c.phonePath, host);
        if (c.expected) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(host, fsRoot + c.expected);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(host, "untouched");
        }
    }
}

TEST_F(DeviceFolderTest, RefusesWhenFsIsMissing) {
    DeviceFolder device(tmp.path() + "/nophone");
    std::string host;
    EXPECT_FALSE(device.MapPath(u"\\PLX.log", host));
}

TEST_F(DeviceFolderTest, DockedMarkerFollowsSetDocked) {
    DeviceFolder device(root);
    EXPECT_FALSE(device.IsDocked());
    ASSERT_TRUE(device.SetDocked(true));
    EXPECT_TRUE(device.IsDocked());
    EXPECT_TRUE(fs::exists(root + "/docked"));
    ASSERT_TRUE(device.SetDocked(false));
    EXPECT_FALSE(device.IsDocked());
    EXPECT_TRUE(device.SetDocked(false));  // undocking an undocked phone is fine
}

TEST_F(DeviceFolderTest, DefaultRootFollowsTheEnvironment) {
    ::setenv("PLX_DEVICE_ROOT", "/some/phone", 1);
    EXPECT_EQ(DeviceFolder::DefaultRoot(), "/some/phone");
    ::unsetenv("PLX_DEVICE_ROOT");
    ::setenv("XDG_DATA_HOME", "/data", 1);
    EXPECT_EQ(DeviceFolder::DefaultRoot(), "/data/vesk-palmlink/phone");
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", "/home/u", 1);
    EXPECT_EQ(DeviceFolder::DefaultRoot(), "/home/u/.local/share/vesk-palmlink/phone");
    EXPECT_EQ(DeviceFolder("/x/y/").Root(), "/x/y");
}

}  // namespace
}  // namespace plx::phone
