// librapi.so and libceutil.so loaded by name as their callers load them, on
// an emulated phone in a temporary device folder.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CeRapi.h"
#include "DeviceFolder.h"
#include "DeviceProfile.h"
#include "Registry.h"
#include "TempFolder.h"
#include "WideText.h"

namespace {

namespace fs = std::filesystem;
using namespace plx::rapi;
using namespace std::chrono_literals;

// The two libraries and their functions, looked up by name.
struct Rapi {
    // RTLD_NOW resolves every symbol while loading, so a library with a missing dependency gives
    // null here instead of failing at some later call. SetUp checks for the null.
    static void* Load(const char* name) {
        return dlopen((std::string(PLX_BIN_DIR) + "/" + name).c_str(), RTLD_NOW);
    }
    // A library that did not load gives a null entry without asking dlsym: glibc takes a null
    // handle as RTLD_DEFAULT and would search the whole process for the name.
    template <class F>
    F Get(void* lib, const char* name) {
        return reinterpret_cast<F>(lib ? dlsym(lib, name) : nullptr);
    }
    // Declared first: the entries below are looked up as they are initialised.
    void* rapi = Load(kRapiLibraryName);
    void* ceutil = Load(kCeUtilLibraryName);
#define RAPI_FN(name) name##Fn name = Get<name##Fn>(rapi, #name)
    // Written out because the macro above looks only in rapi, and this function is looked up in
    // the other library.
    CeGetDeviceIdFn CeGetDeviceId = Get<CeGetDeviceIdFn>(ceutil, "CeGetDeviceId");
    RAPI_FN(CeRapiInit);
    RAPI_FN(CeRapiInitEx);
    RAPI_FN(CeRapiUninit);
    RAPI_FN(CeCreateFile);
    RAPI_FN(CeWriteFile);
    RAPI_FN(CeCloseHandle);
    RAPI_FN(CeDeleteFile);
    RAPI_FN(CeGetFileAttributes);
    RAPI_FN(CeGetSpecialFolderPath);
    RAPI_FN(CeGetTempPath);
    RAPI_FN(CeRegOpenKeyEx);
    RAPI_FN(CeRegQueryValueEx);
    RAPI_FN(CeRegSetValueEx);
    RAPI_FN(CeRegCloseKey);
    RAPI_FN(CeCreateProcess);
    RAPI_FN(CeGetVersionEx);
    RAPI_FN(CeGetSystemInfo);
    RAPI_FN(CeGetLastError);
    RAPI_FN(CeRapiGetError);
#undef RAPI_FN
};

// Loaded on first use and shared by all tests in the process. Nothing unloads the libraries, so a
// session left open would carry over into the next test; TearDown ends it.
Rapi& Lib() {
    static Rapi lib;
    return lib;
}

std::string ReadFile(const std::string& path) {
    return plx::test::ReadAll(path);
}

// Gives each test its own phone folder, with a sibling folder "outside" that stands for everything
// a phone path must not reach. Tests act through the loaded functions and then check the result
// directly on disk or in the registry file.
class RapiTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = base + "/phone";
        fs::create_directories(root + "/fs/Windows");
        fs::create_directories(base + "/outside");
        // The startup folder, service pack and page size set here are the values the system
        // information test expects to read back.
        plx::phone::DeviceProfile profile = plx::phone::MakeDefaultProfile(u"PocketPC", 5);
        profile.startupFolder = u"\\Storage\\Windows\\StartUp";
        profile.version.servicePack = u"AKU 2";
        profile.system.pageSize = 8192;
        ASSERT_TRUE(plx::phone::SaveDeviceProfile(root + "/device.ini", profile));
        // Must come before the first library call. It overwrites whatever value an earlier test
        // left, such as the missing folder at the end of the device id test.
        setenv("PLX_DEVICE_ROOT", root.c_str(), 1);
        // Resolved through any links in the temporary path, because the probe reports its working
        // folder from getcwd, which is resolved too.
        fsRoot = fs::canonical(root + "/fs").string();
        ASSERT_TRUE(Lib().rapi && Lib().ceutil) << dlerror();
    }
    // The result is ignored: tests that have no session by now get E_FAIL here.
    void TearDown() override { Lib().CeRapiUninit(); }
    plx::phone::DeviceFolder Device() const { return plx::phone::DeviceFolder(root); }
    void Dock(bool docked = true) { ASSERT_TRUE(Device().SetDocked(docked)); }
    // Docks and opens a session.
    void Open() {
        // Docking comes first, since CeRapiInit refuses an undocked phone.
        Dock();
        ASSERT_EQ(Lib().CeRapiInit(), S_OK);
    }
    // Opens the phone's registry file on first use, apart from the library's own access. A value
    // seen on both sides has therefore really passed through the file.
    plx::Registry& PhoneRegistry() {
        if (!registry) registry = std::make_unique<plx::Registry>(root + "/registry.db");
        return *registry;
    }
    CEHANDLE Create(const char16_t* path, std::uint32_t creation = kCreateAlways) {
        return Lib().CeCreateFile(path, kGenericWrite, 0, nullptr, creation, kFileAttributeNormal,
                                  nullptr);
    }
    // Success needs both a true result and a full count, so a short write reported as success
    // still fails the test.
    bool Write(CEHANDLE h, const std::string& bytes) {
        std::uint32_t written = 0;
        return Lib().CeWriteFile(h, bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                 &written, nullptr) &&
               written == bytes.size();
    }

    // Order matters: base is initialised from m_tmp, and the registry, declared last, is destroyed
    // first, while the folder object still exists.
    plx::test::TempFolder m_tmp;
    std::string base = m_tmp.path(), root, fsRoot;
    std::unique_ptr<plx::Registry> registry;
};

// ---------------------------------------------------------------------------
// Device id and session

TEST_F(RapiTest, DeviceIdFollowsTheDockedMarkerOfTheConfiguredPhone) {
    auto& r = Lib();
    EXPECT_EQ(r.CeGetDeviceId(), 0u);
    Dock();
    // The id is not tied to a fixed value, only to being nonzero, the same on a repeated call and
    // different for another phone.
    const std::uint32_t id = r.CeGetDeviceId();
    EXPECT_NE(id, 0u);
    EXPECT_EQ(r.CeGetDeviceId(), id);
    Dock(false);
    EXPECT_EQ(r.CeGetDeviceId(), 0u);

    // Another phone, docked, is not the configured one until named.
    const std::string other = base + "/other";
    // This phone gets no profile, yet once docked and named it must have an id.
    fs::create_directories(other);
    ASSERT_TRUE(plx::phone::DeviceFolder(other).SetDocked(true));
    EXPECT_EQ(r.CeGetDeviceId(), 0u);
    setenv("PLX_DEVICE_ROOT", other.c_str(), 1);
    EXPECT_NE(r.CeGetDeviceId(), 0u);
    EXPECT_NE(r.CeGetDeviceId(), id);
    // A folder that does not exist counts as an undocked phone and is no error of its own.
    setenv("PLX_DEVICE_ROOT", (base + "/missing").c_str(), 1);
    EXPECT_EQ(r.CeGetDeviceId(), 0u);
}

TEST_F(RapiTest, InitExSignalsItsEventWithTheResult) {
    auto& r = Lib();
    // The event starts as -1 and the result as E_UNEXPECTED, so the checks below can pass only if
    // the call has filled in both.
    CeRapiInitRecord init{sizeof(CeRapiInitRecord), -1, E_UNEXPECTED};
    // Undocked: the start completes, failed.
    ASSERT_EQ(r.CeRapiInitEx(&init), S_OK);
    pollfd p{init.heRapiInit, POLLIN, 0};
    // The result may be read only once the event is readable. poll skips negative descriptors, so
    // an event left at -1 would run into the one second timeout and give 0, not 1.
    ASSERT_EQ(::poll(&p, 1, 1000), 1);
    EXPECT_EQ(init.hrRapiInit, kRapiDeviceNotConnected);
    // After the failed start a call reports the same cause through both error functions, each in
    // its own code.
    EXPECT_EQ(r.CeGetFileAttributes(u"\\Windows"), kInvalidFileAttributes);
    EXPECT_EQ(r.CeRapiGetError(), kRapiDeviceNotConnected);
    EXPECT_EQ(r.CeGetLastError(), kErrorDeviceNotConnected);

    Dock();
    init = {sizeof(CeRapiInitRecord), -1, E_UNEXPECTED};
    // Starts again straight after the failed attempt, with no CeRapiUninit between them.
    ASSERT_EQ(r.CeRapiInitEx(&init), S_OK);
    p = {init.heRapiInit, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 1000), 1);
    EXPECT_EQ(init.hrRapiInit, S_OK);
    EXPECT_EQ(r.CeGetFileAttributes(u"\\Windows"), kFileAttributeDirectory);
    EXPECT_EQ(r.CeRapiGetError(), S_OK);

    // Undocked while the session is open: calls fail from then on.
    Dock(false);
    EXPECT_EQ(r.CeGetFileAttributes(u"\\Windows"), kInvalidFileAttributes);
    EXPECT_EQ(r.CeRapiGetError(), kRapiDeviceNotConnected);

    // Losing the dock makes calls fail but does not close the session, so the first CeRapiUninit
    // still succeeds and only the second finds nothing to end.
    EXPECT_EQ(r.CeRapiUninit(), S_OK);
    EXPECT_EQ(r.CeRapiUninit(), E_FAIL);
    // The event belonged to the session.
    EXPECT_EQ(::fcntl(init.heRapiInit, F_GETFD), -1);

    // The first field must hold the record's own size; any other size is refused, as is a null
    // record.
    CeRapiInitRecord wrong{16, -1, S_OK};
    EXPECT_EQ(r.CeRapiInitEx(&wrong), E_INVALIDARG);
    EXPECT_EQ(r.CeRapiInitEx(nullptr), E_INVALIDARG);
}

TEST_F(RapiTest, NothingWorksWithoutASession) {
    auto& r = Lib();
    // Docked on purpose, so that the missing session is the only reason left for the calls below
    // to fail.
    Dock();
    EXPECT_EQ(Create(u"\\a.txt"), kCeInvalidHandle);
    EXPECT_FALSE(fs::exists(fsRoot + "/a.txt"));
    EXPECT_EQ(r.CeGetFileAttributes(u"\\Windows"), kInvalidFileAttributes);
    EXPECT_EQ(r.CeRapiGetError(), kRapiDeviceNotConnected);
    CEHKEY key = 0;
    EXPECT_NE(r.CeRegOpenKeyEx(plx::kHkeyCurrentUser, u"", 0, 0, &key), 0);
    char16_t buf[64];
    EXPECT_EQ(r.CeGetSpecialFolderPath(kCsidlStartup, 64, buf), 0);
    // An undocked phone opens no session either.
    Dock(false);
    // CeRapiInit returns the failure itself, whereas CeRapiInitEx returns S_OK and puts it in the
    // record. The E_FAIL after it shows that the failed start left no session behind.
    EXPECT_EQ(r.CeRapiInit(), kRapiDeviceNotConnected);
    EXPECT_EQ(r.CeRapiUninit(), E_FAIL);
}

// ---------------------------------------------------------------------------
// Files

TEST_F(RapiTest, CreatesWritesAndDeletesFilesBelowFs) {
    auto& r = Lib();
    Open();
    CEHANDLE h = Create(u"\\Windows\\Tidewire.exe");
    ASSERT_NE(h, kCeInvalidHandle);
    EXPECT_TRUE(Write(h, "first part,"));
    // The length is given because the text holds a zero byte: 6 + 1 + 4 = 11. Without it the
    // string would end after "second".
    EXPECT_TRUE(Write(h, std::string("second\0part", 11)));
    EXPECT_TRUE(r.CeCloseHandle(h));
    // The first close retires the handle, so a second one must be refused as unknown.
    EXPECT_FALSE(r.CeCloseHandle(h));
    EXPECT_EQ(r.CeGetLastError(), ERROR_INVALID_HANDLE);
    // Two writes of 11 bytes each land one after the other, 22 in all, with the zero byte kept.
    EXPECT_EQ(ReadFile(fsRoot + "/Windows/Tidewire.exe"),
              std::string("first part,second\0part", 22));
    EXPECT_EQ(r.CeGetFileAttributes(u"\\Windows\\Tidewire.exe"), kFileAttributeArchive);
    // Shortened as plain text this path would be \Windows, which exists; the call must fail all
    // the same.
    EXPECT_EQ(r.CeGetFileAttributes(u"/windows/../Windows"), kInvalidFileAttributes);

    // CREATE_ALWAYS replaces, CREATE_NEW refuses an existing file.
    h = Create(u"\\Windows\\Tidewire.exe");
    ASSERT_NE(h, kCeInvalidHandle);
    EXPECT_TRUE(Write(h, "new"));
    EXPECT_TRUE(r.CeCloseHandle(h));
    // Three bytes are left of what were 22, so the old content was cut off and not just
    // overwritten from the start.
    EXPECT_EQ(ReadFile(fsRoot + "/Windows/Tidewire.exe"), "new");
    EXPECT_EQ(Create(u"\\Windows\\Tidewire.exe", kCreateNew), kCeInvalidHandle);
    EXPECT_EQ(r.CeGetLastError(), 80u);

    // A read-only handle cannot write; a directory cannot be opened.
    h = r.CeCreateFile(u"\\Windows\\Tidewire.exe", kGenericRead, kFileShareRead, nullptr,
                       kOpenExisting, 0, nullptr);
    ASSERT_NE(h, kCeInvalidHandle);
    EXPECT_FALSE(Write(h, "x"));
    EXPECT_TRUE(r.CeCloseHandle(h));
    // A directory is reported as access denied, not as missing, even though creation was asked
    // for.
    EXPECT_EQ(Create(u"\\Windows"), kCeInvalidHandle);
    EXPECT_EQ(r.CeGetLastError(), ERROR_ACCESS_DENIED);

    EXPECT_EQ(
        r.CeCreateFile(u"\\Windows\\none", kGenericRead, 0, nullptr, kOpenExisting, 0, nullptr),
        kCeInvalidHandle);
    EXPECT_EQ(r.CeGetLastError(), ERROR_FILE_NOT_FOUND);
    // Missing parent folders are not created along the way.
    EXPECT_EQ(Create(u"\\NoFolder\\x"), kCeInvalidHandle);

    EXPECT_TRUE(r.CeDeleteFile(u"\\Windows\\Tidewire.exe"));
    EXPECT_FALSE(fs::exists(fsRoot + "/Windows/Tidewire.exe"));
    EXPECT_FALSE(r.CeDeleteFile(u"\\Windows\\Tidewire.exe"));
    EXPECT_EQ(r.CeGetLastError(), ERROR_FILE_NOT_FOUND);
    // Deleting works on files only; a folder must survive the attempt.
    EXPECT_FALSE(r.CeDeleteFile(u"\\Windows"));
    EXPECT_TRUE(fs::is_directory(fsRoot + "/Windows"));
}

TEST_F(RapiTest, HandlesEndWithTheSession) {
    auto& r = Lib();
    Open();
    CEHANDLE h = Create(u"\\a.txt");
    ASSERT_NE(h, kCeInvalidHandle);
    ASSERT_EQ(r.CeRapiInit(), S_OK);  // a new session ends the old one
    // The handle came from the ended session, so the new one must not accept it for writing or
    // closing.
    EXPECT_FALSE(Write(h, "x"));
    EXPECT_FALSE(r.CeCloseHandle(h));
    // A value no call ever returned. Handles must be looked up, not followed as pointers, or this
    // would crash.
    EXPECT_FALSE(r.CeCloseHandle(reinterpret_cast<CEHANDLE>(0x12345)));
    EXPECT_FALSE(r.CeCloseHandle(kCeInvalidHandle));
}

struct EscapeCase {
    const char* name;
    const char16_t* path;
};

// Every call that takes a phone path treats one that leaves fs/ as missing
// and touches nothing outside.
TEST_F(RapiTest, PathsThatLeaveFsFailAsMissingFiles) {
    auto& r = Lib();
    // The text is compared after the loop, so a changed or deleted victim shows up.
    std::ofstream(base + "/outside/victim") << "keep";
    std::ofstream(base + "/victim") << "keep";
    fs::create_symlink(base + "/outside", root + "/fs/out");
    fs::create_symlink("../../outside", root + "/fs/Windows/up");
    Open();
    const EscapeCase cases[] = {
        {"dot-dot", u"\\..\\victim"},
        {"dot-dot deeper", u"\\Windows\\..\\..\\victim"},
        {"forward slashes", u"/../victim"},
        {"absolute link out", u"\\out\\victim"},
        {"relative link out", u"\\Windows\\up\\victim"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Leaving fs/ gives the same error as a missing file, so a caller cannot tell from it
        // whether something exists outside.
        EXPECT_EQ(r.CeGetFileAttributes(c.path), kInvalidFileAttributes);
        EXPECT_EQ(r.CeGetLastError(), ERROR_FILE_NOT_FOUND);
        // Create asks for kCreateAlways by default, so a call that followed a link out would empty
        // the victim, and the comparison with "keep" below would catch it.
        EXPECT_EQ(Create(c.path), kCeInvalidHandle);
        EXPECT_EQ(r.CeGetLastError(), ERROR_FILE_NOT_FOUND);
        EXPECT_FALSE(r.CeDeleteFile(c.path));
        CeProcessInformation pi{};
        EXPECT_FALSE(
            r.CeCreateProcess(c.path, u"", nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, &pi));
    }
    EXPECT_EQ(ReadFile(base + "/outside/victim"), "keep");
    EXPECT_EQ(ReadFile(base + "/victim"), "keep");
    // A link that stays inside fs/ is followed.
    fs::create_symlink("Windows", root + "/fs/in");
    CEHANDLE h = Create(u"\\in\\via-link.txt");
    ASSERT_NE(h, kCeInvalidHandle);
    EXPECT_TRUE(r.CeCloseHandle(h));
    // The file must appear in the real folder the link names.
    EXPECT_TRUE(fs::exists(fsRoot + "/Windows/via-link.txt"));
}

// A folder of fs/ swapped for a link to outside and back, over and over,
// while every call that takes a path runs through it: none ever reaches out.
TEST_F(RapiTest, AFolderSwappedForALinkOutMidCallNeverLetsACallOut) {
    auto& r = Lib();
    std::ofstream(base + "/outside/victim") << "keep";
    // A real program, so that a start which got outside would succeed and be counted.
    fs::copy_file(PLX_RAPI_PROBE, base + "/outside/run.exe");
    fs::create_directories(root + "/fs/d");
    fs::create_symlink(base + "/outside", root + "/fs/x");
    Open();
    // RENAME_EXCHANGE swaps the two names in one atomic step: both exist at every moment, and \d
    // is either an empty real folder or the link to outside.
    const std::string d = root + "/fs/d", x = root + "/fs/x";
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop.load()) ::renameat2(AT_FDCWD, d.c_str(), AT_FDCWD, x.c_str(), RENAME_EXCHANGE);
    });
    int escapes = 0;
    // The race is run for a fixed time, since how often a swap falls inside a call depends on
    // scheduling.
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    for (int i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
        // A fresh name each round, f0, f1 and so on, because kCreateNew refuses a name that
        // already exists.
        const std::u16string name = u"\\d\\f" + plx::Utf8ToWide(std::to_string(i));
        CEHANDLE h = Create(name.c_str(), kCreateNew);
        // Success is no escape by itself, as \d may be the real folder just then. A file created
        // outside is found by the listing at the end.
        if (h != kCeInvalidHandle) r.CeCloseHandle(h);
        // The real folder never holds victim or run.exe, so success of this call or the next two
        // means it went through the link.
        escapes += r.CeGetFileAttributes(u"\\d\\victim") != kInvalidFileAttributes;
        escapes += r.CeDeleteFile(u"\\d\\victim") != 0;
        escapes += r.CeCreateProcess(u"\\d\\run.exe", u"", nullptr, nullptr, 0, 0, nullptr, nullptr,
                                     nullptr, nullptr) != 0;
    }
    // The thread uses d, x and stop by reference, so it has to be joined before they go out of
    // scope.
    stop.store(true);
    swapper.join();
    EXPECT_EQ(escapes, 0);
    std::vector<std::string> outside;
    for (const auto& e : fs::directory_iterator(base + "/outside"))
        outside.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before comparing. An extra
    // name is a file created outside, a missing one a file deleted there.
    std::sort(outside.begin(), outside.end());
    EXPECT_EQ(outside, (std::vector<std::string>{"run.exe", "victim"}));
}

// ---------------------------------------------------------------------------
// Folders and system information

TEST_F(RapiTest, FoldersAndSystemInformationComeFromTheProfile) {
    auto& r = Lib();
    Open();
    char16_t buf[260];
    const std::u16string startup = u"\\Storage\\Windows\\StartUp";
    // On success the length excludes the closing zero: 24 here. With room for only 5 the call
    // below gives 25, so a result larger than the buffer means nothing usable was returned.
    EXPECT_EQ(r.CeGetSpecialFolderPath(kCsidlStartup, 260, buf), std::int32_t(startup.size()));
    EXPECT_EQ(std::u16string(buf), startup);
    // Too small: the size needed, with its zero.
    EXPECT_EQ(r.CeGetSpecialFolderPath(kCsidlStartup, 5, buf), std::int32_t(startup.size() + 1));
    EXPECT_EQ(r.CeGetSpecialFolderPath(5, 260, buf), 0);
    // Six characters: the trailing backslash counts, the closing zero does not.
    EXPECT_EQ(r.CeGetTempPath(260, buf), 6u);
    EXPECT_EQ(std::u16string(buf), u"\\Temp\\");

    CeOsVersionInfo version{};
    // The size field is still zero, so the call is refused; the caller has to set it first.
    EXPECT_FALSE(r.CeGetVersionEx(&version));
    version.dwOSVersionInfoSize = sizeof version;
    ASSERT_TRUE(r.CeGetVersionEx(&version));
    EXPECT_EQ(version.dwMajorVersion, 5u);
    EXPECT_EQ(version.dwPlatformId, plx::phone::kPlatformIdWindowsCe);
    EXPECT_EQ(std::u16string(version.szCSDVersion), u"AKU 2");
    CeSystemInfo system{};
    r.CeGetSystemInfo(&system);
    EXPECT_EQ(system.dwPageSize, 8192u);
    EXPECT_EQ(system.wProcessorArchitecture, plx::phone::kProcessorArchitectureArm);

    // An edited profile is seen at once.
    plx::phone::DeviceProfile profile;
    // Loaded whole before one field is changed, so that saving keeps the other settings.
    ASSERT_TRUE(plx::phone::LoadDeviceProfile(root + "/device.ini", profile));
    profile.startupFolder = u"\\Windows\\StartUp";
    ASSERT_TRUE(plx::phone::SaveDeviceProfile(root + "/device.ini", profile));
    // The same session now gives the new folder, 8 + 8 = 16 characters, so the profile cannot have
    // been fixed when the session opened.
    EXPECT_EQ(r.CeGetSpecialFolderPath(kCsidlStartup, 260, buf), 16);
    EXPECT_EQ(std::u16string(buf), u"\\Windows\\StartUp");
}

// ---------------------------------------------------------------------------
// Registry

TEST_F(RapiTest, RegistryOpensOnlyExistingKeysAndSizesValues) {
    auto& r = Lib();
    const std::u16string key = u"Software\\Vesk\\Vesk Palmlink";
    ASSERT_TRUE(PhoneRegistry().SetString(plx::Hive::HKCU, key, u"Version", u"2.5.0.121"));
    Open();
    CEHKEY k = 0;
    EXPECT_EQ(
        r.CeRegOpenKeyEx(plx::kHkeyCurrentUser, u"Software\\Vesk\\Missing", 0, kKeyAllAccess, &k),
        std::int32_t(ERROR_FILE_NOT_FOUND));
    // The failed open must not have created the key.
    EXPECT_FALSE(PhoneRegistry().KeyExists(plx::Hive::HKCU, u"Software\\Vesk\\Missing"));
    EXPECT_EQ(r.CeRegOpenKeyEx(0x12345678u, u"Software", 0, 0, &k),
              std::int32_t(ERROR_INVALID_HANDLE));

    // Through a parent key opened first, in another spelling.
    CEHKEY parent = 0;
    // Key names match regardless of case.
    ASSERT_EQ(r.CeRegOpenKeyEx(plx::kHkeyCurrentUser, u"software\\vesk", 0, 0, &parent), 0);
    ASSERT_EQ(r.CeRegOpenKeyEx(parent, u"Vesk Palmlink", 0, 0, &k), 0);
    // Closed early on purpose: k must go on working without its parent.
    EXPECT_EQ(r.CeRegCloseKey(parent), 0);

    std::uint32_t type = 0, size = 0;
    // With no data buffer the call only reports the type and the size needed.
    ASSERT_EQ(r.CeRegQueryValueEx(k, u"Version", nullptr, &type, nullptr, &size), 0);
    EXPECT_EQ(type, std::uint32_t(plx::RegType::String));
    EXPECT_EQ(size, 18u);  // nine characters, no zero stored
    std::vector<std::uint8_t> data(17, 0xEE);
    // One byte short of the 18 needed.
    size = 17;
    EXPECT_EQ(r.CeRegQueryValueEx(k, u"Version", nullptr, &type, data.data(), &size),
              std::int32_t(ERROR_MORE_DATA));
    EXPECT_EQ(size, 18u);
    EXPECT_EQ(data[0], 0xEE);  // nothing copied
    data.assign(18, 0);
    // size still holds the 18 reported by the failed call and serves as the buffer's capacity
    // here.
    ASSERT_EQ(r.CeRegQueryValueEx(k, u"Version", nullptr, &type, data.data(), &size), 0);
    // The length 9 is given because no closing zero is stored; reading up to a zero would run past
    // the buffer.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(data.data()), 9), u"2.5.0.121");
    EXPECT_EQ(r.CeRegQueryValueEx(k, u"None", nullptr, &type, data.data(), &size),
              std::int32_t(ERROR_FILE_NOT_FOUND));

    const std::u16string text = u"Jo";
    // Four bytes are the two characters of "Jo", without a closing zero.
    EXPECT_EQ(
        r.CeRegSetValueEx(k, u"Owner", 0, 1, reinterpret_cast<const std::uint8_t*>(text.data()), 4),
        0);
    EXPECT_EQ(PhoneRegistry().GetString(plx::Hive::HKCU, key, u"Owner"), u"Jo");

    // A key deleted after it was opened is not brought back.
    ASSERT_TRUE(PhoneRegistry().DeleteKey(plx::Hive::HKCU, key));
    EXPECT_EQ(
        r.CeRegSetValueEx(k, u"Owner", 0, 1, reinterpret_cast<const std::uint8_t*>(text.data()), 4),
        std::int32_t(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(PhoneRegistry().KeyExists(plx::Hive::HKCU, key));
    // A handle outlives its deleted key and still has to be closed, once.
    EXPECT_EQ(r.CeRegCloseKey(k), 0);
    EXPECT_EQ(r.CeRegCloseKey(k), std::int32_t(ERROR_INVALID_HANDLE));

    // The roots take values themselves.
    const std::uint8_t dword[4] = {1, 0, 0, 0};
    EXPECT_EQ(r.CeRegSetValueEx(plx::kHkeyLocalMachine, u"Flag", 0, 4, dword, 4), 0);
    // The bytes 1, 0, 0, 0 are read lowest first, which makes 1.
    EXPECT_EQ(PhoneRegistry().GetDword(plx::Hive::HKLM, u"", u"Flag"), 1u);
}

// ---------------------------------------------------------------------------
// Programs

struct ProbeRecord {
    std::vector<std::string> args, fds;
    std::string root, cwd;
    long pid = 0, ppid = 0, sid = 0;
};

// The records the probe appended, oldest first.
std::vector<ProbeRecord> ReadProbe(const std::string& path) {
    std::vector<ProbeRecord> records;
    std::istringstream in(ReadFile(path));
    std::string line;
    ProbeRecord current;
    while (std::getline(in, line)) {
        // Split at the first space only, so "arg two words" gives the word "arg" and the rest "two
        // words". A line without a space, such as "end", is all word.
        const auto space = line.find(' ');
        const std::string word = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (word == "start")
            current = ProbeRecord{{}, {}, {}, {}, std::stol(rest)};
        else if (word == "arg")
            current.args.push_back(rest);
        else if (word == "fd")
            current.fds.push_back(rest);
        else if (word == "root")
            current.root = rest;
        else if (word == "cwd")
            current.cwd = rest;
        else if (word == "ppid")
            current.ppid = std::stol(rest);
        else if (word == "sid")
            current.sid = std::stol(rest);
        else if (word == "end")
            records.push_back(current);
    }
    // A record is added only at its "end" line, so one still being written is left out.
    return records;
}

// The program is detached and cannot be waited for, so the file is read up to 500 times, 10 ms
// apart, about five seconds. On timeout it returns what is there, and the caller's count check
// fails.
std::vector<ProbeRecord> WaitForProbe(const std::string& path, std::size_t n) {
    for (int i = 0; i < 500; ++i) {
        auto records = ReadProbe(path);
        if (records.size() >= n) return records;
        std::this_thread::sleep_for(10ms);
    }
    return ReadProbe(path);
}

TEST_F(RapiTest, StartsAPhoneProgramDetachedWithThePhoneInItsEnvironment) {
    auto& r = Lib();
    fs::copy_file(PLX_RAPI_PROBE, root + "/fs/Windows/probe.exe");
    // Descriptors of the caller that a careless start would hand on.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    // Names the same phone by a detour: for a base of /tmp/t1 this is /tmp/t1/../t1/phone.
    setenv("PLX_DEVICE_ROOT",
           (base + "/../" + fs::path(base).filename().string() + "/phone").c_str(), 1);
    Open();
    CeProcessInformation pi{};
    ASSERT_TRUE(r.CeCreateProcess(u"\\Windows\\probe.exe", u"RemoteStart \"two words\"", nullptr,
                                  nullptr, 0, 0, nullptr, nullptr, nullptr, &pi))
        << r.CeGetLastError();
    EXPECT_NE(pi.dwProcessId, 0u);
    // Both handles belong to the caller and are closed separately; closing them does not stop the
    // program.
    EXPECT_TRUE(r.CeCloseHandle(pi.hProcess));
    EXPECT_TRUE(r.CeCloseHandle(pi.hThread));
    ::close(leaked);

    const auto records = WaitForProbe(root + "/probe.txt", 1);
    ASSERT_EQ(records.size(), 1u);
    const ProbeRecord& p = records[0];
    // The id returned is that of the program itself, not of some helper process that started it.
    EXPECT_EQ(p.pid, long(pi.dwProcessId));
    EXPECT_EQ(p.args, (std::vector<std::string>{"RemoteStart", "two words"}));
    EXPECT_EQ(p.root, fs::canonical(root).string());  // absolute, whatever the caller named
    EXPECT_EQ(p.cwd, fsRoot);
    EXPECT_EQ(p.fds, (std::vector<std::string>{"0", "1", "2"}));
    // The program must be neither a child of the caller nor in its session.
    EXPECT_NE(p.ppid, long(::getpid()));
    EXPECT_NE(p.sid, long(::getsid(0)));

    // No command line: no arguments.
    ASSERT_TRUE(r.CeCreateProcess(u"\\Windows\\probe.exe", nullptr, nullptr, nullptr, 0, 0, nullptr,
                                  nullptr, nullptr, nullptr));
    // The probe appends to its file, so the second start is the second record.
    const auto again = WaitForProbe(root + "/probe.txt", 2);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_TRUE(again[1].args.empty());
}

TEST_F(RapiTest, StartFailsForWhatIsNoProgram) {
    auto& r = Lib();
    std::ofstream(root + "/fs/Windows/text.txt") << "not a program";
    // Without execute permission the file exists but is no program.
    fs::permissions(root + "/fs/Windows/text.txt", fs::perms::owner_read | fs::perms::owner_write);
    {
        // The inner block closes the stream, so the line is written out before the file is
        // started.
        std::ofstream bad(root + "/fs/Windows/bad.exe");
        bad << "#!/nonexistent/interpreter\n";
    }
    // Executable, so a permission check passes and only the missing interpreter makes the start
    // fail.
    fs::permissions(root + "/fs/Windows/bad.exe", fs::perms::owner_all);
    Open();
    CeProcessInformation pi{};
    EXPECT_FALSE(r.CeCreateProcess(u"\\Windows\\none.exe", u"", nullptr, nullptr, 0, 0, nullptr,
                                   nullptr, nullptr, &pi));
    EXPECT_EQ(r.CeGetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(r.CeCreateProcess(u"\\Windows", u"", nullptr, nullptr, 0, 0, nullptr, nullptr,
                                   nullptr, &pi));
    EXPECT_FALSE(r.CeCreateProcess(u"\\Windows\\text.txt", u"", nullptr, nullptr, 0, 0, nullptr,
                                   nullptr, nullptr, &pi));
    // The exec itself fails: reported, not hidden behind a pid.
    EXPECT_FALSE(r.CeCreateProcess(u"\\Windows\\bad.exe", u"", nullptr, nullptr, 0, 0, nullptr,
                                   nullptr, nullptr, &pi));
    // After all the failed starts no process handle has been handed out.
    EXPECT_EQ(pi.hProcess, nullptr);
}

}  // namespace
