/*
 * Checks how a phone path is turned into a host path or an open descriptor without ever leaving
 * the fs folder below the device root. SetUp builds a small tree with a real file and links that
 * point inside fs, outside it and nowhere, and the table tests run phone paths against that tree.
 * Opening is tried twice, with openat2 and with a walk that replaces it, chosen through a
 * process-wide switch that each test must put back. A race test swaps a folder for a link while
 * files are created through it. The last tests cover a missing fs, the docked marker and the
 * default root.
 */
#include "DeviceFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "TempFolder.h"
#include "WideText.h"

namespace plx::phone {
namespace {

namespace fs = std::filesystem;

class DeviceFolderTest : public ::testing::Test {
protected:
    // The outside folder is a sibling of the phone folder and starts empty, so anything found in
    // it later got there through an escape.
    void SetUp() override {
        root = tmp.path() + "/phone";
        outside = tmp.path() + "/outside";
        fs::create_directories(root + "/fs/Windows");
        fs::create_directories(outside);
        std::ofstream(root + "/fs/Windows/a.txt") << "x";
        fs::create_symlink(outside, root + "/fs/out");
        fs::create_symlink("Windows", root + "/fs/in");
        // A relative link is resolved from the folder that holds it, so this one climbs from
        // fs/Windows to the phone folder, one level above fs.
        fs::create_symlink("../../outside", root + "/fs/Windows/up");
        fs::create_symlink(".", root + "/fs/self");
        fs::create_symlink(tmp.path() + "/nowhere", root + "/fs/dangling");
        // Mapped paths come back with links resolved. The expected prefix is made canonical too,
        // or a temporary folder that is itself reached through a link would fail every comparison.
        fsRoot = fs::canonical(root + "/fs").string();
    }
    test::TempFolder tmp;
    std::string root, outside, fsRoot;
};

struct MapCase {
    const char* name;
    std::u16string phonePath;
    // An empty string and nullptr mean different things: the empty string expects fs itself, as
    // for a lone backslash.
    const char* expected;  // below fs/, nullptr when the path must be refused
};

TEST_F(DeviceFolderTest, MapsPathsBelowFsAndRefusesEveryEscape) {
    // Mapping does not need the target to exist: neither Tidewire.exe nor PLX.log is ever created.
    // Dot-dot is refused even where the result would stay inside. The NUL case passes its length,
    // 8 characters for \Windows, one NUL and 2 for \x, which makes 11; built from the bare
    // literal, the string would end at the NUL and map as plain \Windows.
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
        // A refused path must leave the output as it was, so the marker text has to survive the
        // call.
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

// Holds two expectations per path, because the walk is stricter than openat2: it refuses even a
// link that stays inside fs.
struct OpenCase {
    const char* name;
    std::u16string phonePath;
    int flags;
    bool opens;        // with openat2
    bool opensByWalk;  // without: no link is followed at all
};

TEST_F(DeviceFolderTest, OpensBelowFsInOneStepWithAndWithoutOpenat2) {
    // The creating cases that must fail all name a new.txt behind a link or a dot-dot. The last
    // case uses O_PATH because that flag, joined with O_NOFOLLOW, can yield a descriptor for a
    // link itself, and that must not be handed out either.
    const OpenCase cases[] = {
        {"existing file", u"\\Windows\\a.txt", O_RDONLY, true, true},
        {"new file", u"\\Windows\\new.txt", O_WRONLY | O_CREAT, true, true},
        {"fs itself", u"\\", O_PATH | O_DIRECTORY, true, true},
        {"link inside fs", u"\\in\\a.txt", O_RDONLY, true, false},
        {"absolute link out", u"\\out\\new.txt", O_WRONLY | O_CREAT, false, false},
        {"relative link out", u"\\Windows\\up\\new.txt", O_WRONLY | O_CREAT, false, false},
        {"dangling link", u"\\dangling\\new.txt", O_WRONLY | O_CREAT, false, false},
        {"dot-dot", u"\\..\\outside\\new.txt", O_WRONLY | O_CREAT, false, false},
        {"the last part a link out", u"\\out", O_PATH, false, false},
    };
    DeviceFolder device(root);
    for (bool walk : {false, true}) {
        // The switch is static and so outlives this device object, which is why it is set back to
        // false after the loop.
        DeviceFolder::ForceWalkForTesting(walk);
        for (const OpenCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (walk ? " (walk)" : ""));
            const int fd = device.OpenBelow(c.phonePath, c.flags, 0644);
            EXPECT_EQ(fd >= 0, walk ? c.opensByWalk : c.opens);
            if (fd >= 0) ::close(fd);
        }
        std::string name;
        // The parent is opened and the last part is returned as a name; gone.txt itself does not
        // exist and need not. The root has no last part, so it is refused with EINVAL.
        const int folder = device.OpenParentBelow(u"\\Windows\\gone.txt", name);
        EXPECT_GE(folder, 0);
        EXPECT_EQ(name, "gone.txt");
        if (folder >= 0) ::close(folder);
        EXPECT_EQ(device.OpenParentBelow(u"\\", name), -1);
        EXPECT_EQ(errno, EINVAL);
        // Removed so that the second round creates the file anew instead of opening the one left
        // by the first.
        fs::remove(root + "/fs/Windows/new.txt");
    }
    DeviceFolder::ForceWalkForTesting(false);
    // A negative return alone would not show that nothing was created on the way, so the outside
    // folder is checked as well.
    EXPECT_TRUE(fs::is_empty(outside));
}

// A folder swapped for a link out and back while files are created through
// it: neither way of opening ever creates one outside.
TEST_F(DeviceFolderTest, AFolderSwappedForALinkOutNeverLetsACreateOut) {
    DeviceFolder device(root);
    fs::create_directories(root + "/fs/d");
    // Both names exist from the start, d as a folder and x as a link, because an exchange needs
    // two existing entries. Each swap is atomic, so d is at any moment either the folder or the
    // link and never absent.
    const std::string d = root + "/fs/d", x = root + "/fs/x";
    fs::create_symlink(outside, x);
    for (bool walk : {false, true}) {
        SCOPED_TRACE(walk ? "walk" : "openat2");
        DeviceFolder::ForceWalkForTesting(walk);
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            while (!stop.load())
                ::renameat2(AT_FDCWD, d.c_str(), AT_FDCWD, x.c_str(), RENAME_EXCHANGE);
        });
        int created = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        // Every round uses a new name, f0, f1 and so on, with O_EXCL, so a success is a real
        // creation. Time bounds the loop, one second for each way of opening.
        for (int i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
            const std::u16string name = u"\\d\\f" + Utf8ToWide(std::to_string(i));
            const int fd = device.OpenBelow(name, O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd >= 0) {
                ++created;
                ::close(fd);
            }
        }
        // The swapper must be joined before the loop body ends, since destroying a running
        // std::thread terminates the process. It may stop with d as the link; the next round can
        // start from either state.
        stop.store(true);
        swapper.join();
        EXPECT_GT(created, 0);  // the race ran with the folder in place too
        EXPECT_TRUE(fs::is_empty(outside));
    }
    DeviceFolder::ForceWalkForTesting(false);
}

// Constructing the object on a folder that does not exist is accepted; the refusal comes when a
// path is mapped.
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
    // The marker lies beside fs and not in it, so no phone path can reach it.
    EXPECT_TRUE(fs::exists(root + "/docked"));
    ASSERT_TRUE(device.SetDocked(false));
    EXPECT_FALSE(device.IsDocked());
    EXPECT_TRUE(device.SetDocked(false));  // undocking an undocked phone is fine
}

// Walks down the order of precedence by unsetting each variable before trying the next.
// PLX_DEVICE_ROOT is taken as the whole path, while XDG_DATA_HOME and HOME are only bases to which
// a subfolder is added.
TEST_F(DeviceFolderTest, DefaultRootFollowsTheEnvironment) {
    ::setenv("PLX_DEVICE_ROOT", "/some/phone", 1);
    EXPECT_EQ(DeviceFolder::DefaultRoot(), "/some/phone");
    ::unsetenv("PLX_DEVICE_ROOT");
    ::setenv("XDG_DATA_HOME", "/data", 1);
    EXPECT_EQ(DeviceFolder::DefaultRoot(), "/data/vesk-palmlink/phone");
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", "/home/u", 1);
    EXPECT_EQ(DeviceFolder::DefaultRoot(), "/home/u/.local/share/vesk-palmlink/phone");
    // A trailing slash is dropped, so that names can be appended to the root with a single
    // separator.
    EXPECT_EQ(DeviceFolder("/x/y/").Root(), "/x/y");
}

}  // namespace
}  // namespace plx::phone
