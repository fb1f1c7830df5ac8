// The link object's device watcher and RAPI members, with a copy of the link
// module in a folder of its own so that each group decides what lies beside
// it: nothing (RapiMissing), the RAPI libraries and a probe program as the
// agent file (RapiDocked), or the RAPI libraries and the real agent
// (RapiAgent, on port 9035). The phone is created, docked and undocked with
// phonesim. Each group runs in its own process (see CMakeLists.txt).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "ChildProcess.h"
#include "DeviceProfile.h"
#include "LinkTestSupport.h"
#include "Registry.h"
#include "SingleInstance.h"
#include "WideText.h"

namespace linktest {
namespace {

namespace fs = std::filesystem;
using plx::ComPtr;

constexpr char16_t kAgentKey[] = u"Software\\Vesk\\Vesk Palmlink";

using plx::test::ReadAll;
using plx::test::WriteAll;

// Runs a program to its end; its exit code.
int RunProgram(std::vector<std::string> args) {
    return plx::test::RunProgram(std::move(args)).code;
}

int Phonesim(const std::string& root, std::vector<std::string> args) {
    args.insert(args.begin(), std::string(PLX_BIN_DIR) + "/phonesim");
    args.push_back("--root");
    args.push_back(root);
    return RunProgram(args);
}

// What the probe program recorded of its starts: the arguments of each.
std::vector<std::vector<std::string>> ProbeStarts(const std::string& root) {
    std::vector<std::vector<std::string>> starts;
    std::istringstream in(ReadAll(root + "/probe.txt"));
    std::string line;
    std::vector<std::string> args;
    while (std::getline(in, line)) {
        if (line.rfind("start ", 0) == 0) args.clear();
        if (line.rfind("arg ", 0) == 0) args.push_back(line.substr(4));
        if (line == "end") starts.push_back(args);
    }
    return starts;
}

// The process-wide environment and the module copy of one group.
class RapiGroup : public ::testing::Test {
protected:
    // withRapi: put the RAPI libraries beside the module; agent: the file
    // placed beside it as "Tidewire.exe" (empty: none).
    static void SetUpGroup(bool withRapi, const std::string& agent) {
        s_env = new PrivateEnvironment;
        s_folder = s_env->Root() + "/module";
        fs::create_directories(s_folder);
        fs::copy_file(ModulePath(), s_folder + "/libveskmpc.so");
        if (withRapi) {
            for (const char* lib : {"librapi.so", "libceutil.so"})
                fs::copy_file(std::string(PLX_BIN_DIR) + "/" + lib, s_folder + "/" + lib);
        }
        if (!agent.empty()) fs::copy_file(agent, s_folder + "/Tidewire.exe");
        void* module = plx::LoadServerModule(s_folder + "/libveskmpc.so");
        ASSERT_NE(module, nullptr);
        auto reg = reinterpret_cast<DllRegisterServerFn>(dlsym(module, "DllRegisterServer"));
        ASSERT_NE(reg, nullptr);
        ASSERT_EQ(reg(), S_OK);
    }
    static void TearDownTestSuite() {
        delete s_env;
        s_env = nullptr;
    }

    void SetUp() override {
        // A phone of this test's own (no watcher of an earlier test runs).
        m_root = s_env->Root() + "/phone-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        setenv("PLX_DEVICE_ROOT", m_root.c_str(), 1);
        ASSERT_EQ(Phonesim(m_root, {"init"}), 0);
        ASSERT_EQ(plx::CreateInstance<ISMSAgent>(std::u16string_view(kSMSAgentViProgId), m_link),
                  S_OK);
        ComPtr<IConnectionPointContainer> container;
        ASSERT_EQ(m_link.As(container), S_OK);
        ASSERT_EQ(
            container->FindConnectionPoint(DIID__ISMSAgentEvents, m_point.ReleaseAndGetAddressOf()),
            S_OK);
        m_sink = plx::MakeComObject<RecordingSink>();
        ASSERT_EQ(m_point->Advise(static_cast<_ISMSAgentEvents*>(m_sink.Get()), &m_cookie), S_OK);
    }
    void TearDown() override {
        if (m_link) m_link->Stop();
        if (m_point) m_point->Unadvise(m_cookie);
        m_point.Reset();
        m_link.Reset();
    }

    void StartLink(int port = 0) { ASSERT_EQ(m_link->Start(port ? port : FreePort()), S_OK); }
    void Dock(bool docked = true) { ASSERT_EQ(Phonesim(m_root, {docked ? "dock" : "undock"}), 0); }
    // Docks and waits until the link has seen the device.
    void DockAndWait() {
        Dock();
        ASSERT_TRUE(m_sink->WaitFor("DeviceConnect", 1, 2000));
    }
    std::string Fs(const std::string& path = {}) const { return m_root + "/fs" + path; }
    plx::Registry& PhoneRegistry() {
        if (!m_registry) m_registry = std::make_unique<plx::Registry>(m_root + "/registry.db");
        return *m_registry;
    }
    std::int32_t SyncConnected() {
        std::int32_t v = -1;
        EXPECT_EQ(m_link->get_SyncConnected(&v), S_OK);
        return v;
    }

    // Every RAPI member fails with 104 and leaves the phone as it was.
    void ExpectEveryMemberFailsWith104() {
        const std::string source = s_env->Root() + "/source.txt";
        WriteAll(source, "data");
        WriteAll(Fs("/Windows/keep.txt"), "keep");
        std::int32_t flag = 7;
        std::u16string text = u"stale";
        const std::pair<const char*, std::function<HRESULT()>> calls[] = {
            {"RunDeviceApp", [&] { return m_link->RunDeviceApp(u"\\Windows\\keep.txt", u""); }},
            {"FileExistDevice", [&] { return m_link->FileExistDevice(u"\\Windows", &flag); }},
            {"CopyFileToDevice",
             [&] { return m_link->CopyFileToDevice(plx::Utf8ToWide(source), u"\\copied.txt"); }},
            {"DeleteDeviceFile", [&] { return m_link->DeleteDeviceFile(u"\\Windows\\keep.txt"); }},
            {"GetRegistryValue",
             [&] {
                 return m_link->GetRegistryValue(
                     plx::kHkeyLocalMachine, u"Software\\Vesk\\Tidewire", u"PartnerHost", &text);
             }},
            {"SetRegistryValue",
             [&] {
                 return m_link->SetRegistryValue(plx::kHkeyLocalMachine,
                                                 u"Software\\Vesk\\Tidewire", u"PartnerHost",
                                                 u"changed");
             }},
            {"StartDeviceAgent", [&] { return m_link->StartDeviceAgent(u"Tidewire.exe", &flag); }},
        };
        for (const auto& [name, call] : calls) {
            SCOPED_TRACE(name);
            EXPECT_EQ(call(), E_FAIL);
            EXPECT_EQ(TakeErrorText(), u"RAPI Init failed");
        }
        EXPECT_EQ(flag, 0);
        EXPECT_TRUE(text.empty());
        EXPECT_EQ(ReadAll(Fs("/Windows/keep.txt")), "keep");
        EXPECT_FALSE(fs::exists(Fs("/copied.txt")));
        EXPECT_FALSE(fs::exists(Fs("/Windows/Tidewire.exe")));
        EXPECT_EQ(
            PhoneRegistry().GetString(plx::Hive::HKLM, u"Software\\Vesk\\Tidewire", u"PartnerHost"),
            u"localhost");
    }

    static PrivateEnvironment* s_env;
    static std::string s_folder;

    std::string m_root;
    std::unique_ptr<plx::Registry> m_registry;
    ComPtr<ISMSAgent> m_link;
    ComPtr<IConnectionPoint> m_point;
    ComPtr<RecordingSink> m_sink;
    std::uint32_t m_cookie = 0;
};

PrivateEnvironment* RapiGroup::s_env = nullptr;
std::string RapiGroup::s_folder;

// ---------------------------------------------------------------------------
// Without the RAPI libraries beside the module

class RapiMissing : public RapiGroup {
protected:
    static void SetUpTestSuite() { SetUpGroup(false, PLX_RAPI_PROBE); }
};

TEST_F(RapiMissing, NoWatcherRunsAndEveryMemberFailsWith104) {
    // The libraries do exist in the build's bin folder, on the module's
    // library search path; only the module's own folder counts.
    ASSERT_TRUE(fs::exists(std::string(PLX_BIN_DIR) + "/librapi.so"));
    StartLink();
    Dock();
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(SyncConnected(), 0);
    EXPECT_EQ(m_sink->Count("DeviceConnect"), 0);
    ExpectEveryMemberFailsWith104();
}

// ---------------------------------------------------------------------------
// With the RAPI libraries and a probe program as the agent file

class RapiDocked : public RapiGroup {
protected:
    static void SetUpTestSuite() { SetUpGroup(true, PLX_RAPI_PROBE); }
};

TEST_F(RapiDocked, DockAndUndockRaiseTheDeviceEventsWithinASecond) {
    StartLink();
    std::this_thread::sleep_for(600ms);  // the watcher has polled at least once
    EXPECT_EQ(SyncConnected(), 0);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        Dock();
        EXPECT_TRUE(m_sink->WaitFor("DeviceConnect", round, 1000));
        EXPECT_EQ(SyncConnected(), 1);
        Dock(false);
        EXPECT_TRUE(m_sink->WaitFor("DeviceDisconnect", round, 1000));
        EXPECT_EQ(SyncConnected(), 0);
    }
    EXPECT_EQ(m_sink->Events(), (std::vector<std::string>{"DeviceConnect", "DeviceDisconnect",
                                                          "DeviceConnect", "DeviceDisconnect"}));
    // Stop ends the watcher: a dock after it goes unseen.
    ASSERT_EQ(m_link->Stop(), S_OK);
    Dock();
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(m_sink->Count("DeviceConnect"), 2);
}

TEST_F(RapiDocked, TcpWaitsForADockedPhoneAndUndockingDropsIt) {
    const std::uint16_t port = FreePort();
    StartLink(port);
    std::this_thread::sleep_for(600ms);  // the watcher has polled
    {
        SCOPED_TRACE("undocked: refused at once");
        ScriptedPeer early;
        ASSERT_TRUE(early.Connect(port));
        EXPECT_TRUE(WaitUntil([&] { return early.ClosedByLink(); }, 5000));
    }
    DockAndWait();
    ScriptedPeer peer;
    ASSERT_TRUE(peer.Connect(port, [](const LinkMessage& r, ScriptedPeer& p) { p.Echo(r); }));
    ASSERT_TRUE(m_sink->WaitFor("SocketConnect"));
    std::int32_t connected = 0;
    ASSERT_EQ(m_link->get_SocketConnected(&connected), S_OK);
    EXPECT_EQ(connected, 1);

    Dock(false);
    EXPECT_TRUE(m_sink->WaitFor("SocketDisconnect", 1, 5000));
    EXPECT_TRUE(WaitUntil([&] { return peer.ClosedByLink(); }, 5000));
    ASSERT_EQ(m_link->get_SocketConnected(&connected), S_OK);
    EXPECT_EQ(connected, 0);
    EXPECT_EQ(m_link->DeleteFolder(7), E_FAIL);
    EXPECT_EQ(TakeErrorText(), u"Phone is not connected");
    {
        SCOPED_TRACE("undocked again: refused again");
        ScriptedPeer late;
        ASSERT_TRUE(late.Connect(port));
        EXPECT_TRUE(WaitUntil([&] { return late.ClosedByLink(); }, 5000));
        EXPECT_EQ(m_sink->Count("SocketConnect"), 1);
    }
}

TEST_F(RapiDocked, AFailedStartLeavesNoWatcherRunning) {
    plx::net::Socket taken;
    ASSERT_EQ(plx::net::ListenTcp(TestAddress(), 0, 1, taken), plx::net::ListenStatus::kOk);
    EXPECT_EQ(m_link->Start(plx::net::LocalPort(taken.Fd())), E_FAIL);
    EXPECT_EQ(TakeErrorText(), u"Comm module init failed");
    Dock();
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(m_sink->Count("DeviceConnect"), 0);
    EXPECT_EQ(SyncConnected(), 0);
    // Started for real, it watches.
    taken.Close();
    StartLink();
    EXPECT_TRUE(m_sink->WaitFor("DeviceConnect", 1, 2000));
}

TEST_F(RapiDocked, MembersFailWith104WhileNoDeviceIsSeen) {
    {
        SCOPED_TRACE("docked, but not started: no watcher has seen it");
        Dock();
        ExpectEveryMemberFailsWith104();
    }
    {
        SCOPED_TRACE("started, nothing docked");
        Dock(false);
        StartLink();
        std::this_thread::sleep_for(600ms);
        ExpectEveryMemberFailsWith104();
    }
}

struct MappingCase {
    const char* name;
    const char16_t* startup;  // the profile's start-up folder; null: no profile to ask
    const char16_t* path;     // given to FileExistDevice
    const char* file;         // the only file below fs/
    bool found;
};

TEST_F(RapiDocked, StoragePathsMapToTheStartupFoldersFirstFolder) {
    StartLink();
    DockAndWait();
    const MappingCase cases[] = {
        {"start-up under Windows", u"\\Windows\\StartUp", u"\\Storage\\x.txt", "/Windows/x.txt",
         true},
        {"so the Storage folder is not looked at", u"\\Windows\\StartUp", u"\\Storage\\x.txt",
         "/Storage/x.txt", false},
        {"start-up under Storage: unchanged", u"\\Storage\\Windows\\StartUp", u"\\Storage\\x.txt",
         "/Storage/x.txt", true},
        {"prefix in any case", u"\\Windows\\StartUp", u"\\STORAGE\\x.txt", "/Windows/x.txt", true},
        {"deeper paths keep their rest", u"\\Windows\\StartUp", u"\\Storage\\a\\x.txt",
         "/Windows/a/x.txt", true},
        {"start-up folder of one part", u"\\Flash", u"\\Storage\\x.txt", "/Flash/x.txt", true},
        {"no backslash after Storage: unchanged", u"\\Windows\\StartUp", u"\\Storage", "/Storage",
         true},
        {"longer first part: unchanged", u"\\Windows\\StartUp", u"\\Storage2\\x.txt",
         "/Storage2/x.txt", true},
        {"other paths: unchanged", u"\\Windows\\StartUp", u"\\Windows\\x.txt", "/Windows/x.txt",
         true},
        {"no start-up folder to ask: unchanged", nullptr, u"\\Storage\\x.txt", "/Storage/x.txt",
         true},
    };
    const std::string profile = ReadAll(m_root + "/device.ini");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Fs());
        fs::create_directories(fs::path(Fs(c.file)).parent_path());
        WriteAll(Fs(c.file), "x");
        if (c.startup) {
            WriteAll(m_root + "/device.ini", profile);
            plx::phone::DeviceProfile p;
            ASSERT_TRUE(plx::phone::LoadDeviceProfile(m_root + "/device.ini", p));
            p.startupFolder = c.startup;
            ASSERT_TRUE(plx::phone::SaveDeviceProfile(m_root + "/device.ini", p));
        } else {
            fs::remove(m_root + "/device.ini");
        }
        std::int32_t found = -1;
        EXPECT_EQ(m_link->FileExistDevice(c.path, &found), S_OK);
        EXPECT_EQ(found, c.found ? 1 : 0);
    }
    WriteAll(m_root + "/device.ini", profile);
}

TEST_F(RapiDocked, FilesAreCopiedWholeDeletedAndKeptBelowFs) {
    StartLink();
    DockAndWait();
    // Not a multiple of the 32 768-byte chunks, with every byte value.
    std::string big(100000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 256);
    const std::string source = s_env->Root() + "/big.bin";
    WriteAll(source, big);
    ASSERT_EQ(m_link->CopyFileToDevice(plx::Utf8ToWide(source), u"\\Windows\\big.bin"), S_OK);
    EXPECT_EQ(ReadAll(Fs("/Windows/big.bin")), big);
    // Through the Storage rule (start-up folder under \Windows).
    ASSERT_EQ(m_link->CopyFileToDevice(plx::Utf8ToWide(source), u"\\Storage\\again.bin"), S_OK);
    EXPECT_EQ(ReadAll(Fs("/Windows/again.bin")), big);

    std::int32_t found = 0;
    EXPECT_EQ(m_link->FileExistDevice(u"\\Windows\\big.bin", &found), S_OK);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(m_link->DeleteDeviceFile(u"\\Windows\\big.bin"), S_OK);
    EXPECT_FALSE(fs::exists(Fs("/Windows/big.bin")));
    EXPECT_EQ(m_link->FileExistDevice(u"\\Windows\\big.bin", &found), S_OK);
    EXPECT_EQ(found, 0);
    // A plain failure carries no error text.
    EXPECT_EQ(m_link->DeleteDeviceFile(u"\\Windows\\big.bin"), E_FAIL);
    EXPECT_EQ(TakeErrorText(), u"(none)");

    // A missing source, a missing target folder: nothing is created.
    EXPECT_EQ(m_link->CopyFileToDevice(plx::Utf8ToWide(s_env->Root() + "/none"), u"\\n.bin"),
              E_FAIL);
    EXPECT_FALSE(fs::exists(Fs("/n.bin")));
    EXPECT_EQ(m_link->CopyFileToDevice(plx::Utf8ToWide(source), u"\\NoFolder\\n.bin"), E_FAIL);
    // A source that opens but cannot be read (a folder) is no copy, and no
    // cut-off file is left to pass for one.
    EXPECT_EQ(m_link->CopyFileToDevice(plx::Utf8ToWide(s_env->Root()), u"\\dir.bin"), E_FAIL);
    EXPECT_FALSE(fs::exists(Fs("/dir.bin")));
}

TEST_F(RapiDocked, PathsLeavingFsFailAndTouchNothingOutside) {
    StartLink();
    DockAndWait();
    const std::string outside = s_env->Root() + "/outside.txt";
    WriteAll(outside, "outside");
    fs::create_symlink(s_env->Root(), Fs("/out"));
    const std::string source = s_env->Root() + "/source.txt";
    WriteAll(source, "new");
    const std::u16string paths[] = {u"\\..\\..\\outside.txt", u"\\Windows\\..\\..\\outside.txt",
                                    u"\\out\\outside.txt", u"\\Storage\\..\\..\\outside.txt"};
    for (const auto& path : paths) {
        SCOPED_TRACE(plx::WideToUtf8(path));
        std::int32_t found = -1;
        EXPECT_EQ(m_link->FileExistDevice(path, &found), S_OK);
        EXPECT_EQ(found, 0);
        EXPECT_EQ(m_link->CopyFileToDevice(plx::Utf8ToWide(source), path), E_FAIL);
        EXPECT_EQ(m_link->DeleteDeviceFile(path), E_FAIL);
        EXPECT_EQ(m_link->RunDeviceApp(path, u""), E_FAIL);
    }
    EXPECT_EQ(ReadAll(outside), "outside");
}

TEST_F(RapiDocked, RegistryValuesOfExistingKeysOnly) {
    StartLink();
    DockAndWait();
    std::u16string value;
    ASSERT_EQ(m_link->GetRegistryValue(plx::kHkeyLocalMachine, u"Software\\Vesk\\Tidewire",
                                       u"PartnerHost", &value),
              S_OK);
    EXPECT_EQ(value, u"localhost");

    ASSERT_EQ(m_link->SetRegistryValue(plx::kHkeyLocalMachine, u"Software\\Vesk\\Tidewire",
                                       u"PartnerHost", u"127.0.0.9"),
              S_OK);
    auto stored =
        PhoneRegistry().GetValue(plx::Hive::HKLM, u"Software\\Vesk\\Tidewire", u"PartnerHost");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->type, plx::RegType::String);
    EXPECT_EQ(stored->data.size(), 18u);  // 2 x 9 characters, no zero

    // A missing key is not created.
    EXPECT_EQ(m_link->SetRegistryValue(plx::kHkeyCurrentUser, kAgentKey, u"Version", u"9.9.9.9"),
              E_FAIL);
    EXPECT_EQ(TakeErrorText(), u"(none)");
    EXPECT_FALSE(PhoneRegistry().KeyExists(plx::Hive::HKCU, u"Software\\Vesk"));
    EXPECT_EQ(m_link->GetRegistryValue(plx::kHkeyCurrentUser, kAgentKey, u"Version", &value),
              E_FAIL);
    EXPECT_TRUE(value.empty());

    // The 2048-byte buffer: 1024 characters fit, 1025 do not.
    const std::u16string fits(1024, u'a'), tooLong(1025, u'b');
    ASSERT_TRUE(PhoneRegistry().SetString(plx::Hive::HKCU, u"Big", u"Fits", fits));
    ASSERT_TRUE(PhoneRegistry().SetString(plx::Hive::HKCU, u"Big", u"TooLong", tooLong));
    EXPECT_EQ(m_link->GetRegistryValue(plx::kHkeyCurrentUser, u"Big", u"Fits", &value), S_OK);
    EXPECT_EQ(value, fits);
    EXPECT_EQ(m_link->GetRegistryValue(plx::kHkeyCurrentUser, u"Big", u"TooLong", &value), E_FAIL);
    EXPECT_TRUE(value.empty());
}

TEST_F(RapiDocked, RunDeviceAppStartsTheProgramWithItsParameter) {
    StartLink();
    DockAndWait();
    fs::copy_file(PLX_RAPI_PROBE, Fs("/Windows/probe.exe"));
    ASSERT_EQ(m_link->RunDeviceApp(u"\\Windows\\probe.exe", u"one two"), S_OK);
    ASSERT_EQ(m_link->RunDeviceApp(u"\\Storage\\probe.exe", u""), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return ProbeStarts(m_root).size() == 2; }));
    EXPECT_EQ(ProbeStarts(m_root), (std::vector<std::vector<std::string>>{{"one", "two"}, {}}));
    EXPECT_EQ(m_link->RunDeviceApp(u"\\Windows\\none.exe", u""), E_FAIL);
}

struct VersionCase {
    const char* name;
    const char16_t* deviceVersion;  // the phone's "Version" entry; null: none
    bool copied;
};

// The agent file beside the module is the probe, version 3.2.1.7; the phone
// holds the probe with a trailer, so a copy shows in its bytes.
TEST_F(RapiDocked, StartDeviceAgentCopiesAnOlderOrMissingAgentAndStartsIt) {
    StartLink();
    DockAndWait();
    const std::string local = ReadAll(s_folder + "/Tidewire.exe");
    const std::string deviceCopy = local + std::string("\0device copy", 12);
    const std::string device = Fs("/Windows/Tidewire.exe");

    {
        SCOPED_TRACE("missing on the phone: copied and started");
        std::int32_t started = 0;
        ASSERT_EQ(m_link->StartDeviceAgent(u"Tidewire.exe", &started), S_OK);
        EXPECT_EQ(started, 1);
        // The phone was told where this desktop listens.
        EXPECT_EQ(
            PhoneRegistry().GetString(plx::Hive::HKLM, u"Software\\Vesk\\Tidewire", u"PartnerHost"),
            plx::Utf8ToWide(TestAddress()));
        EXPECT_EQ(ReadAll(device), local);
        ASSERT_TRUE(WaitUntil([&] { return ProbeStarts(m_root).size() == 1; }));
        EXPECT_EQ(ProbeStarts(m_root)[0], std::vector<std::string>{"RemoteStart"});
    }

    const VersionCase cases[] = {
        {"same version", u"3.2.1.7", false},
        {"older on the desktop, low part", u"3.2.1.8", false},
        {"older on the desktop, high part", u"3.3.0.0", false},
        {"older on the desktop, major", u"4.0.0.0", false},
        {"newer on the desktop, high part", u"3.1.9.9", true},
        {"newer on the desktop, low part", u"3.2.1.6", true},
        {"low parts compare as build then revision", u"3.2.0.65535", true},
        {"no version entry counts as 0.0.0.0", nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The agent the last case started may still run from that file, which
        // cannot be written until it has ended (ETXTBSY).
        ASSERT_TRUE(WaitUntil([&] {
            WriteAll(device, deviceCopy);
            return ReadAll(device) == deviceCopy;
        }));
        fs::permissions(device, fs::perms::owner_all);
        PhoneRegistry().DeleteKey(plx::Hive::HKCU, kAgentKey);
        if (c.deviceVersion) {
            ASSERT_TRUE(
                PhoneRegistry().SetString(plx::Hive::HKCU, kAgentKey, u"Version", c.deviceVersion));
        }
        fs::remove(m_root + "/probe.txt");
        std::int32_t started = 0;
        ASSERT_EQ(m_link->StartDeviceAgent(u"Tidewire.exe", &started), S_OK);
        EXPECT_EQ(ReadAll(device), c.copied ? local : deviceCopy);
        EXPECT_EQ(started, 1);
        ASSERT_TRUE(WaitUntil([&] { return ProbeStarts(m_root).size() == 1; }));
        EXPECT_EQ(ProbeStarts(m_root)[0], std::vector<std::string>{"RemoteStart"});
    }
}

TEST_F(RapiDocked, StartDeviceAgentRetriesAnUpdateButCopiesAMissingAgentOnce) {
    StartLink();
    DockAndWait();
    using Clock = std::chrono::steady_clock;
    {
        SCOPED_TRACE("an update that cannot be written: six attempts, 500 ms apart");
        fs::create_directories(Fs("/Windows/Tidewire.exe"));  // there, but no file
        std::int32_t started = 1;
        const auto t0 = Clock::now();
        EXPECT_EQ(m_link->StartDeviceAgent(u"Tidewire.exe", &started), S_OK);
        EXPECT_GE(Clock::now() - t0, 2500ms);
        EXPECT_EQ(started, 0);  // nothing to start either; not reported
        fs::remove_all(Fs("/Windows/Tidewire.exe"));
    }
    {
        SCOPED_TRACE("a missing agent that cannot be written: one attempt");
        fs::remove_all(Fs("/Windows"));
        std::int32_t started = 1;
        const auto t0 = Clock::now();
        EXPECT_EQ(m_link->StartDeviceAgent(u"Tidewire.exe", &started), S_OK);
        EXPECT_LT(Clock::now() - t0, 2000ms);
        EXPECT_EQ(started, 0);
    }
    {
        SCOPED_TRACE("a name that is no plain file name");
        fs::create_directories(Fs("/Windows"));
        std::int32_t started = 1;
        EXPECT_EQ(m_link->StartDeviceAgent(u"../librapi.so", &started), E_INVALIDARG);
        EXPECT_EQ(started, 0);
        EXPECT_TRUE(fs::is_empty(Fs("/Windows")));
    }
}

// ---------------------------------------------------------------------------
// With the RAPI libraries and the real agent

class RapiAgent : public RapiGroup {
protected:
    static void SetUpTestSuite() {
        SetUpGroup(true, std::string(PLX_BIN_DIR) + "/Tidewire.exe");
        // The environment's address is this process's own: agents of other
        // tests (and other builds' tests on port 9035) never reach this link.
        s_address = TestAddress();
        // The agent started on the phone inherits these: it closes soon
        // after the link is gone.
        setenv("PLX_AGENT_IDLE_MS", "3000", 1);
        setenv("PLX_AGENT_TIMER_MS", "500", 1);
    }
    void TearDown() override {
        RapiGroup::TearDown();
        // Close the agent the link started, and wait for it to go.
        const plx::phone::DeviceFolder device(m_root);
        if (plx::phone::IsInstanceRunning(device)) RunProgram({Fs("/Windows/Tidewire.exe"), "1"});
        EXPECT_TRUE(WaitUntil([&] { return !plx::phone::IsInstanceRunning(device); }, 10000));
    }
    static std::string s_address;
};

std::string RapiAgent::s_address;

TEST_F(RapiAgent, StartDeviceAgentInstallsTheAgentWhichConnectsToTheLink) {
    // The phone still names "localhost": the link tells it its own address.
    StartLink(9035);
    DockAndWait();
    EXPECT_EQ(SyncConnected(), 1);
    std::int32_t connected = -1;
    ASSERT_EQ(m_link->get_SocketConnected(&connected), S_OK);
    EXPECT_EQ(connected, 0);

    std::int32_t started = 0;
    ASSERT_EQ(m_link->StartDeviceAgent(u"Tidewire.exe", &started), S_OK);
    EXPECT_EQ(started, 1);
    const std::string device = Fs("/Windows/Tidewire.exe");
    EXPECT_EQ(ReadAll(device), ReadAll(s_folder + "/Tidewire.exe"));
    ASSERT_TRUE(m_sink->WaitFor("SocketConnect", 1, 15000));
    ASSERT_EQ(m_link->get_SocketConnected(&connected), S_OK);
    EXPECT_EQ(connected, 1);
    // The agent wrote its version on the phone at its start.
    ASSERT_TRUE(WaitUntil([&] {
        return PhoneRegistry().GetString(plx::Hive::HKCU, kAgentKey, u"Version").has_value();
    }));

    // Closed, then started again: same version, so the phone's copy is left
    // alone, and the agent started from it connects again.
    const plx::phone::DeviceFolder phone(m_root);
    ASSERT_EQ(RunProgram({device, "1"}), 0);
    ASSERT_TRUE(WaitUntil([&] { return !plx::phone::IsInstanceRunning(phone); }, 10000));
    ASSERT_TRUE(m_sink->WaitFor("SocketDisconnect", 1, 10000));
    struct stat before {};
    ASSERT_EQ(::stat(device.c_str(), &before), 0);
    ASSERT_EQ(m_link->StartDeviceAgent(u"Tidewire.exe", &started), S_OK);
    EXPECT_EQ(started, 1);
    struct stat after {};
    ASSERT_EQ(::stat(device.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ino, before.st_ino);
    ASSERT_TRUE(m_sink->WaitFor("SocketConnect", 2, 15000));
    ASSERT_EQ(m_link->get_SocketConnected(&connected), S_OK);
    EXPECT_EQ(connected, 1);
}

}  // namespace
}  // namespace linktest
