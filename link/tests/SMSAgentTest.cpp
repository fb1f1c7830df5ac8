// The SMSAgent object as its clients see it: the registered module, the
// object created by ProgID, and a scripted peer playing the agent over
// loopback TCP.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <set>

#include "LinkTestSupport.h"
#include "WideText.h"
#include "WireVectors.h"

namespace linktest {
namespace {

using namespace plx::devlink;
using plx::ComPtr;

// UTF-8 lets the expected texts be plain literals and makes a failed comparison print readable
// characters.
std::string U8(std::u16string_view s) {
    return plx::WideToUtf8(s);
}

// Returns a copy, so a caller may change or move the bytes without touching the shared fixture
// that the other tests compare against.
ByteBuffer Vector(const std::string& name) {
    return plx::devlink::test::WireVectors().at(name);
}

// A body vector's payload (the vectors carry id 0; replies need the request's id).
ByteBuffer PayloadOfBody(const std::string& name) {
    return LinkMessage::FromBody(Vector(name)).payload;
}

// The record's bytes alone, without code, result or id: ScriptedPeer::Notice takes those
// separately and puts the message together.
ByteBuffer Payload(const SmsRecord& r) {
    ByteBuffer out;
    r.Write(out);
    return out;
}

// Answers every request as a well-behaved agent with empty stores would,
// except that the folder table, a new folder and the device records are the
// shared fixtures.
void AnswerAll(const LinkMessage& request, ScriptedPeer& peer) {
    // The default branch also ends a listing: an echo with result 0 and no LM_SMS_ITEM before it
    // is an empty list. A test that needs one request treated differently handles that code itself
    // and passes the rest here, which keeps Sync's DeleteFolder answered.
    switch (request.code) {
        case LM_GET_FOLDERS:
            peer.Reply(request, 0, Vector("payload.folder_list"));
            break;
        case LM_CREATE_FOLDER:
            peer.Reply(request, 0, Vector("payload.create_folder_reply"));
            break;
        case LM_DEVICE_INFO:
            peer.Reply(request, 0, Vector("payload.device_info_record"));
            break;
        case LM_DEVICE_ID:
            peer.Reply(request, 0, PayloadOfBody("body.device_id_reply"));
            break;
        default:
            peer.Echo(request, 0);
            break;
    }
}

// Every test gets a link of its own, registered, created and subscribed to but not yet started, so
// that a test can look at the unstarted state or choose its port and address. Connect brings up
// the usual state of one peer connected; Sync and RequestsBeforeSync then tell what was sent.
class SMSAgentTest : public ::testing::Test {
protected:
    // The sink is subscribed before any Start, so that no event of the first connection can be
    // missed. If an ASSERT_ fails here the test body is skipped but TearDown still runs, with some
    // of the pointers perhaps still empty.
    void SetUp() override {
        ASSERT_EQ(RegisterModule(), S_OK);
        ASSERT_EQ(plx::CreateInstance<ISMSAgent>(std::u16string_view(kSMSAgentViProgId), m_agent),
                  S_OK);
        ComPtr<IConnectionPointContainer> container;
        ASSERT_EQ(m_agent.As(container), S_OK);
        ASSERT_EQ(
            container->FindConnectionPoint(DIID__ISMSAgentEvents, m_point.ReleaseAndGetAddressOf()),
            S_OK);
        m_sink = plx::MakeComObject<RecordingSink>();
        // The recording sink implements two event interfaces; the cast picks the one this
        // connection point calls. EventsOnSendDoneNamesTheRequestAndItsFirstFailure subscribes the
        // same sink a second time through the other.
        ASSERT_EQ(m_point->Advise(static_cast<_ISMSAgentEvents*>(m_sink.Get()), &m_cookie), S_OK);
    }
    // The sink is taken off before Stop, so what stopping raises is no longer recorded. The null
    // checks serve a SetUp that ended early and the test that releases the agent itself.
    void TearDown() override {
        m_peer.Close();
        if (m_point) m_point->Unadvise(m_cookie);
        if (m_agent) m_agent->Stop();
    }

    // Starts the link on a free port and connects the peer to it.
    void Connect(ScriptedPeer::Handler handler = AnswerAll) {
        // The ASSERT_ macros below leave this helper, not the calling test. A test that calls
        // Connect twice must stop the link and close the peer in between, because a Start on a
        // running link keeps the first port.
        m_port = FreePort();
        ASSERT_EQ(m_agent->Start(m_port), S_OK);
        ASSERT_TRUE(m_peer.Connect(m_port, std::move(handler)));
        // The peer's connect can succeed as soon as the system has queued it, before the link has
        // accepted it. Without this wait the test's first call could still fail with "Phone is not
        // connected".
        ASSERT_TRUE(WaitUntil([&] { return SocketConnected() == 1; }));
    }
    std::int32_t SocketConnected() {
        // -7 is no answer the getter gives, so a call that returned S_OK without writing its
        // result would show up in the comparison. EXPECT_ is used because ASSERT_ cannot stand in
        // a function that returns a value.
        std::int32_t v = -7;
        EXPECT_EQ(m_agent->get_SocketConnected(&v), S_OK);
        return v;
    }
    // Another request, answered, so every request before it has been seen.
    void Sync() {
        // Works because the requests travel in order over one connection: once the DeleteFolder is
        // recorded, anything sent earlier is recorded too. The peer's handler has to answer
        // LM_DELETE_FOLDER with success, or the call itself fails.
        const std::size_t before = m_peer.Requests().size();
        ASSERT_EQ(m_agent->DeleteFolder(9), S_OK);
        ASSERT_TRUE(m_peer.WaitRequests(before + 1));
    }
    // Must follow Sync directly, as it drops the last request on the assumption that it is Sync's
    // own. Three written messages and a Sync make four recorded requests, of which three are
    // returned. The check for an empty list keeps pop_back from undefined behaviour.
    std::vector<LinkMessage> RequestsBeforeSync() {
        auto r = m_peer.Requests();
        EXPECT_FALSE(r.empty());
        if (!r.empty()) r.pop_back();
        return r;
    }

    // Declared first, so it is built before the link and the peer and destroyed after them;
    // members go in reverse order of declaration.
    PrivateEnvironment m_env;
    ComPtr<ISMSAgent> m_agent;
    ComPtr<IConnectionPoint> m_point;
    ComPtr<RecordingSink> m_sink;
    std::uint32_t m_cookie = 0;
    std::uint16_t m_port = 0;
    ScriptedPeer m_peer;
};

// --- the object -------------------------------------------------------------

TEST_F(SMSAgentTest, ObjectRegistrationWritesClassAndTypeLibraryKeys) {
    // The checks follow a client's way through the registry: the version-independent name leads to
    // the current ProgID, that to the class id, and the class key to the module's path, threading
    // model and type library.
    auto& r = plx::Registry::Desktop();
    const std::u16string clsid = plx::GuidToRegistryStringW(CLSID_SMSAgent);
    EXPECT_EQ(r.GetString(plx::Hive::HKCR, u"VeskMobile.SMSAgent\\CurVer", u""),
              u"VeskMobile.SMSAgent.1");
    EXPECT_EQ(r.GetString(plx::Hive::HKCR, u"VeskMobile.SMSAgent.1\\CLSID", u""), clsid);
    EXPECT_EQ(r.GetString(plx::Hive::HKCR, u"CLSID\\" + clsid, u""), u"SMSAgent Class");
    EXPECT_EQ(
        r.GetString(plx::Hive::HKCR, u"CLSID\\" + clsid + u"\\InprocServer32", u"ThreadingModel"),
        u"Apartment");
    // Both paths are made canonical because the registered spelling may differ from the test's, by
    // a symbolic link or a dot segment, and still name the same file.
    EXPECT_EQ(std::filesystem::canonical(plx::InprocServerPath(CLSID_SMSAgent)),
              std::filesystem::canonical(ModuleWithoutRapiPath()));
    EXPECT_TRUE(r.KeyExists(plx::Hive::HKCR, u"CLSID\\" + clsid + u"\\Programmable"));
    const std::u16string lib = plx::GuidToRegistryStringW(LIBID_VESKMOBILELib);
    EXPECT_EQ(r.GetString(plx::Hive::HKCR, u"CLSID\\" + clsid + u"\\TypeLib", u""), lib);
    EXPECT_EQ(r.GetString(plx::Hive::HKCR, u"TypeLib\\" + lib + u"\\1.0", u""), u"VESKMOBILELib");
    EXPECT_EQ(
        r.GetString(plx::Hive::HKCR,
                    u"Interface\\" + plx::GuidToRegistryStringW(IID_ISMSAgent) + u"\\TypeLib", u""),
        lib);
    EXPECT_TRUE(r.KeyExists(plx::Hive::HKCR,
                            u"Interface\\" + plx::GuidToRegistryStringW(DIID__ISMSAgentEvents)));

    // COM clients ask this interface whether the error object describes a failure of ISMSAgent
    // before they use its text, which the failure tests further down read.
    ComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(m_agent.As(support), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_ISMSAgent), S_OK);

    // Unregistering removes what was written.
    auto unreg = reinterpret_cast<DllUnregisterServerFn>(
        dlsym(plx::LoadServerModule(ModulePath()), "DllUnregisterServer"));
    ASSERT_NE(unreg, nullptr);
    EXPECT_EQ(unreg(), S_OK);
    // With the ProgID gone the lookup fails before any class id is found, so the value in found is
    // not looked at.
    CLSID found;
    EXPECT_EQ(plx::CLSIDFromProgID(kSMSAgentViProgId, found), CO_E_CLASSSTRING);
    EXPECT_FALSE(r.KeyExists(plx::Hive::HKCR, u"TypeLib\\" + lib));
}

TEST_F(SMSAgentTest, ObjectStartTwiceKeepsTheFirstPort) {
    const std::uint16_t first = FreePort();
    const std::uint16_t second = FreePort();
    // Were both numbers the same, the check that nothing listens on the second port would
    // contradict the one that the first port answers.
    ASSERT_NE(first, second);
    EXPECT_EQ(m_agent->Start(first), S_OK);
    // The second Start reports success and changes nothing. Moving to another port takes a Stop
    // first, as the next test does.
    EXPECT_EQ(m_agent->Start(second), S_OK);
    EXPECT_FALSE(plx::net::ConnectTcp(TestAddress(), second, 500).Valid());
    EXPECT_TRUE(m_peer.Connect(first));
}

TEST_F(SMSAgentTest, ObjectSocketConnectedFollowsStartAndStop) {
    EXPECT_EQ(SocketConnected(), 0);
    EXPECT_EQ(m_agent->Stop(), S_OK);  // harmless before Start
    Connect();
    EXPECT_EQ(SocketConnected(), 1);
    EXPECT_EQ(m_agent->Stop(), S_OK);
    EXPECT_EQ(SocketConnected(), 0);
    // Stop has returned by now, but the peer learns of the closed connection in its own time,
    // hence a wait and not a plain check.
    EXPECT_TRUE(WaitUntil([&] { return m_peer.ClosedByLink(); }));
    // The same ScriptedPeer object is used for the second connection, so its old socket is closed
    // before Connect uses it again.
    m_peer.Close();

    // Stop then Start again works, on another port as well.
    Connect();
    std::u16string folders;
    EXPECT_EQ(m_agent->GetFolderList(&folders), S_OK);
    EXPECT_FALSE(folders.empty());
}

TEST_F(SMSAgentTest, ObjectSyncConnectedIsZeroWithoutADeviceWatcher) {
    // A phone connected over TCP is not a docked one: the two states are reported separately, and
    // this one stays 0 while SocketConnected is 1.
    Connect();
    std::int32_t sync = -7;
    EXPECT_EQ(m_agent->get_SyncConnected(&sync), S_OK);
    EXPECT_EQ(sync, 0);
}

TEST_F(SMSAgentTest, ObjectReleasedWhileStartedStopsItsChannels) {
    Connect();
    // The subscription and the connection point go first, since either may keep the link object
    // alive. Setting m_agent to null is then the release that ends it, with no Stop called
    // beforehand.
    m_point->Unadvise(m_cookie);
    m_point = nullptr;
    m_agent = nullptr;  // the last reference
    EXPECT_TRUE(WaitUntil([&] { return m_peer.ClosedByLink(); }));
    // The closed connection shows that the channel to the peer ended; this shows that the
    // listening socket went as well.
    EXPECT_FALSE(plx::net::ConnectTcp(TestAddress(), m_port, 500).Valid());
}

TEST_F(SMSAgentTest, ObjectListensOnTheUsersOwnLoopbackAddressByDefault) {
    unsetenv(kSMSAgentListenEnv);
    const unsigned uid = ::geteuid();
    const std::string own = "127." + std::to_string(1 + (uid >> 16) % 127) + "." +
                            std::to_string((uid >> 8) & 255) + "." + std::to_string(uid & 255);
    plx::net::Socket probe;
    // Port 0 lets the system choose a port that is free on this very address. The probe has to be
    // closed before Start, or the link would find the address in use.
    ASSERT_EQ(plx::net::ListenTcp(own, 0, 1, probe), plx::net::ListenStatus::kOk);
    m_port = plx::net::LocalPort(probe.Fd());
    probe.Close();
    ASSERT_EQ(m_agent->Start(m_port), S_OK);
    EXPECT_TRUE(m_peer.Connect(m_port, AnswerAll, own));
    EXPECT_TRUE(WaitUntil([&] { return SocketConnected() == 1; }));
    EXPECT_FALSE(plx::net::ConnectTcp("127.0.0.1", m_port, 500).Valid());
}

// Gives the text of the last Start's failure, empty after a Start that succeeded. The text starts
// as "(none)" so that a call that leaves it alone is not taken for an empty answer.
std::string StartFailure(ISMSAgent* agent) {
    ComPtr<ISMSAgentDiagnostics> diagnostics;
    EXPECT_EQ(ComPtr<ISMSAgent>(agent).As(diagnostics), S_OK);
    std::u16string text = u"(none)";
    if (diagnostics) {
        EXPECT_EQ(diagnostics->GetStartFailure(&text), S_OK);
    }
    return U8(text);
}

TEST_F(SMSAgentTest, ObjectListenAddressFromEnvironmentThenRegistry) {
    // Two addresses besides the usual test address, one for each source, so that the address that
    // answers tells which setting the link used.
    const std::string fromRegistry = plxtest::ProcessLoopback(1);
    const std::string fromEnvironment = plxtest::ProcessLoopback(2);
    unsetenv(kSMSAgentListenEnv);
    auto& r = plx::Registry::Desktop();
    ASSERT_TRUE(r.SetString(plx::Hive::HKCU, kSMSAgentSettingsKey, kSMSAgentListenValue,
                            plx::Utf8ToWide(fromRegistry)));
    m_port = FreePort();
    ASSERT_EQ(m_agent->Start(m_port), S_OK);
    EXPECT_EQ(StartFailure(m_agent.Get()), "");
    EXPECT_TRUE(m_peer.Connect(m_port, AnswerAll, fromRegistry));
    EXPECT_FALSE(plx::net::ConnectTcp(TestAddress(), m_port, 500).Valid());
    m_peer.Close();
    // Needed before the next Start, which would otherwise be ignored and leave the link on the
    // registry's address.
    m_agent->Stop();

    // The registry value is still in place, so this round shows that the environment goes first
    // and not merely that it is read.
    setenv(kSMSAgentListenEnv, fromEnvironment.c_str(), 1);
    m_port = FreePort();
    ASSERT_EQ(m_agent->Start(m_port), S_OK);
    EXPECT_TRUE(m_peer.Connect(m_port, AnswerAll, fromEnvironment));
    EXPECT_FALSE(plx::net::ConnectTcp(fromRegistry, m_port, 500).Valid());
    m_peer.Close();
    m_agent->Stop();

    // The registry still holds a usable address, yet Start has to fail: a bad value in the
    // environment does not fall back to the next source.
    setenv(kSMSAgentListenEnv, "not-an-address", 1);
    EXPECT_EQ(m_agent->Start(1234), E_FAIL);
    EXPECT_EQ(U8(TakeErrorText()), "Comm module init failed");
    const std::string notNumeric = StartFailure(m_agent.Get());
    // rfind with position 0 asks whether the text starts with the given words. The rest of the
    // message is left open, apart from the names of the two settings checked next.
    EXPECT_EQ(notNumeric.rfind("cannot listen on not-an-address:1234: not a numeric address", 0),
              0u)
        << notNumeric;
    // The message has to name both places where the address can be set, so that whoever reads it
    // knows what to change.
    EXPECT_NE(notNumeric.find("PLX_LINK_LISTEN"), std::string::npos) << notNumeric;
    EXPECT_NE(notNumeric.find("Software\\Vesk\\veskmpc ListenAddress"), std::string::npos)
        << notNumeric;

    // The registry's address, taken by someone else.
    unsetenv(kSMSAgentListenEnv);
    // This socket holds the address and port that Start is about to ask for. The expected text
    // then blames the registry value, because the environment variable has just been unset.
    plx::net::Socket taken;
    ASSERT_EQ(plx::net::ListenTcp(fromRegistry, 0, 1, taken), plx::net::ListenStatus::kOk);
    const std::uint16_t busy = plx::net::LocalPort(taken.Fd());
    EXPECT_EQ(m_agent->Start(busy), E_FAIL);
    const std::string inUse = StartFailure(m_agent.Get());
    EXPECT_EQ(inUse.rfind("cannot listen on " + fromRegistry + ":" + std::to_string(busy) +
                              ": address in use (the address is set by the desktop registry value",
                          0),
              0u)
        << inUse;

    // The failed Start left nothing behind: the next one listens.
    r.DeleteValue(plx::Hive::HKCU, kSMSAgentSettingsKey, kSMSAgentListenValue);
    // The variable was unset above and the registry value is now deleted. Without it the link
    // would listen on the user's own address, where Connect's peer does not look.
    setenv(kSMSAgentListenEnv, TestAddress().c_str(), 1);
    Connect();
    // A Start that succeeds also clears the text of the failure before it.
    EXPECT_EQ(StartFailure(m_agent.Get()), "");
}

// A process of another user connects to the link (a child that switches to
// nobody) and reports whether the link closed the connection at once.
int AnotherUsersConnectionIsClosed(std::uint16_t port) {
    const std::string address = TestAddress();  // of this process, not the child's
    const pid_t child = ::fork();
    // The child reports through its exit code: 0 when the link closed the connection, 1 when it
    // stayed open for 3 seconds or did anything but close in order, 3 when the user could not be
    // switched, 4 when the connect failed. _exit skips the parent's exit handlers and buffers,
    // which the fork copied.
    if (child == 0) {
        // The group is changed first; once the user id is given up, the process no longer has the
        // right to change its group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        plx::net::Socket s = plx::net::ConnectTcp(address, port, 2000);
        if (!s.Valid()) ::_exit(4);
        std::uint8_t byte = 0;
        // A closed connection counts as readable, and the recv that follows then returns 0. A link
        // that keeps the connection open sends nothing, so the wait runs out instead.
        if (plx::net::WaitReadable(s.Fd(), 3000) != plx::net::WaitResult::kReadable) ::_exit(1);
        ::_exit(::recv(s.Fd(), &byte, 1, 0) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal has no exit code; -1 keeps that apart from the codes it can
    // return.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;  // 0: closed by the link
}

TEST_F(SMSAgentTest, FailuresAnotherUsersConnectionIsRefusedAndTheLinkGoesOnListening) {
    if (::geteuid() != 0) GTEST_SKIP() << "switching user needs root";
    m_port = FreePort();
    ASSERT_EQ(m_agent->Start(m_port), S_OK);
    EXPECT_EQ(AnotherUsersConnectionIsClosed(m_port), 0);
    // A refused connection must leave no trace for clients: the state stays 0 and no SocketConnect
    // is raised, not even one followed by SocketDisconnect.
    EXPECT_EQ(SocketConnected(), 0);
    EXPECT_TRUE(m_sink->Events().empty());
    // Our own agent is still welcome.
    ASSERT_TRUE(m_peer.Connect(m_port, AnswerAll));
    ASSERT_TRUE(WaitUntil([&] { return SocketConnected() == 1; }));
    std::u16string folders;
    EXPECT_EQ(m_agent->GetFolderList(&folders), S_OK);
}

// --- time-out ---------------------------------------------------------------

TEST_F(SMSAgentTest, TimeoutGivesUpAfterItsSecondsAndMinusOneWaits) {
    // Shows three stages of the value: 0 on a fresh object, -1 once a phone has connected, and
    // then whatever put_Timeout sets. As connecting changes it, the tests set their time-out after
    // Connect.
    std::int16_t t = 7;
    EXPECT_EQ(m_agent->get_Timeout(&t), S_OK);
    EXPECT_EQ(t, 0);
    // The peer answers only the second delete, and that one late.
    std::atomic<int> deletes{0};
    Connect([&](const LinkMessage& request, ScriptedPeer& peer) {
        if (request.code != LM_DELETE_SMS) return AnswerAll(request, peer);
        // The count is atomic because the handler runs while the test's thread is waiting inside
        // DeleteSMS, so on another thread.
        if (++deletes == 1) return;
        // Longer than the 5 seconds set below. The same delay would fail under that time-out, so
        // the second delete can succeed only because -1 waits without a limit.
        std::this_thread::sleep_for(6s);
        peer.Echo(request, 0);
    });
    EXPECT_EQ(m_agent->get_Timeout(&t), S_OK);
    EXPECT_EQ(t, -1);

    EXPECT_EQ(m_agent->put_Timeout(5), S_OK);
    EXPECT_EQ(m_agent->get_Timeout(&t), S_OK);
    EXPECT_EQ(t, 5);
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(m_agent->DeleteSMS(0, u"0100000001"), E_FAIL);
    auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(U8(TakeErrorText()), "Delete failed");
    // A tenth of a second is allowed for rounding of timers. The upper bound shows that the call
    // gave up by itself shortly after the 5 seconds.
    EXPECT_GE(took, 4900ms);
    EXPECT_LT(took, 7s);

    EXPECT_EQ(m_agent->put_Timeout(-1), S_OK);
    EXPECT_EQ(m_agent->get_Timeout(&t), S_OK);
    EXPECT_EQ(t, -1);
    begin = std::chrono::steady_clock::now();
    EXPECT_EQ(m_agent->DeleteSMS(0, u"0100000001"), S_OK);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 5900ms);
}

// --- requests on the wire ------------------------------------------------------

TEST_F(SMSAgentTest, OperationsSendTheirRequests) {
    Connect();
    plx::OleDate start = 0;
    // The 250 ms are there to be lost: the link sends whole seconds, and the expected payload
    // holds none of them.
    ASSERT_TRUE(plx::SystemTimeToOleDate(plx::SystemTime{2024, 3, 0, 5, 14, 7, 9, 250}, start));
    std::u16string text;
    std::int16_t index = 0;
    struct Case {
        const char* name;
        std::function<HRESULT()> call;
        std::uint32_t code;
        ByteBuffer payload;
    };
    // The order matters to the end of the test, which picks GetFolderList by its index 8 and
    // GetDeviceInfo as the last request. A new case belongs between those two, or the index has to
    // move with it.
    const Case cases[] = {
        // As payload.list_sms_by_time, but all messages and whole seconds.
        {"ReadSMSByTime", [&] { return m_agent->ReadSMSByTime(0, start, 50, &text); }, LM_LIST_SMS,
         Hex("30 00 31 00 30 00 31 36 00 00 e8 07 03 00 02 00 05 00 0e 00 07 00 09 00 00 00 35 30 "
             "00 00")},
        {"ReadFolderSMS all", [&] { return m_agent->ReadFolderSMS(4, 0, &text); }, LM_LIST_SMS,
         Hex("34 00 30 00 30 00 30 00 2d 31 00 00")},
        {"ReadFolderSMS newest 10", [&] { return m_agent->ReadFolderSMS(4, 10, &text); },
         LM_LIST_SMS, Hex("34 00 30 00 30 00 2d 31 30 00 2d 31 00 00")},
        {"ReadUnReadSMS", [&] { return m_agent->ReadUnReadSMS(0, &text); }, LM_LIST_SMS,
         Hex("30 00 30 00 31 00 30 00 2d 31 00 00")},
        // payload.delete_sms_no_flag with the flag 0 the link always sends.
        {"DeleteSMS", [&] { return m_agent->DeleteSMS(3, u"020000000A0B"); }, LM_DELETE_SMS,
         Hex("33 00 32 00 0a 0b 30 00")},
        {"DeleteFolderSMS", [&] { return m_agent->DeleteFolderSMS(-2); }, LM_DELETE_FOLDER_SMS,
         Hex("2d 32 00 00")},
        {"SetReadFlag", [&] { return m_agent->SetReadFlag(u"0100000001", 5); }, LM_SET_READ_FLAG,
         Hex("31 00 01 00 31 00")},
        {"CopySMS", [&] { return m_agent->CopySMS(0, 5, u"010000000A", -1); }, LM_COPY_SMS,
         Vector("payload.copy_sms_move")},
        {"GetFolderList", [&] { return m_agent->GetFolderList(&text); }, LM_GET_FOLDERS, {}},
        {"CreateFolder", [&] { return m_agent->CreateFolder(-1, u"Ab", &index, &text); },
         LM_CREATE_FOLDER, Hex("2d 31 00 00 41 00 62 00 00 00")},
        {"RenameFolder", [&] { return m_agent->RenameFolder(6, u"Ab"); }, LM_RENAME_FOLDER,
         Hex("36 00 41 00 62 00 00 00")},
        {"DeleteFolder", [&] { return m_agent->DeleteFolder(6); }, LM_DELETE_FOLDER, Hex("36 00")},
        {"GetDeviceID", [&] { return m_agent->GetDeviceID(&text); }, LM_DEVICE_ID, {}},
        {"GetDeviceInfo", [&] { return m_agent->GetDeviceInfo(&text); }, LM_DEVICE_INFO, {}},
    };
    std::int32_t lastId = 0;
    for (const auto& c : cases) {
        // Each call has to send exactly one request. The count before it plus one is what is
        // waited for, and back() is then the request of this case.
        const std::size_t before = m_peer.Requests().size();
        EXPECT_EQ(c.call(), S_OK) << c.name;
        ASSERT_TRUE(m_peer.WaitRequests(before + 1)) << c.name;
        const LinkMessage sent = m_peer.Requests().back();
        EXPECT_EQ(sent.code, c.code) << c.name;
        EXPECT_EQ(sent.result, 0) << c.name;
        // The handler answers with success whatever the payload holds, so a wrong encoding shows
        // here and not in the call's result.
        EXPECT_EQ(sent.payload, c.payload) << c.name;
        // The link numbers its requests; the agent copies the id back.
        EXPECT_GT(sent.id, lastId) << c.name;
        lastId = sent.id;
    }
    // Apart from the id, the empty-payload requests are the shared vectors.
    LinkMessage folders = m_peer.Requests()[8];
    folders.id = 0;
    // Compares the whole frame, while the device information request below is compared as a body
    // without its frame.
    EXPECT_EQ(MakeFrame(folders.Write()), Vector("frame.get_folders_request"));
    LinkMessage info = m_peer.Requests().back();
    info.id = 0;
    EXPECT_EQ(info.Write(), Vector("body.device_info_request"));
}

TEST_F(SMSAgentTest, OperationsSendSMSWithoutWaiting) {
    // Connecting leaves the time-out at -1, so a SendSMS that waited for a reply would hang here
    // and never return.
    Connect([](const LinkMessage&, ScriptedPeer&) {});  // answers nothing
    // The recipients arrive tidied: the blank after the first semicolon and the empty entries at
    // the end are dropped, which leaves two recipients with a single semicolon between them.
    EXPECT_EQ(m_agent->SendSMS(u"+1555; \"Bo\" <+1556>;;", u"Hi\r\nthere", 1, 0), S_OK);
    ASSERT_TRUE(m_peer.WaitRequests(1));
    // Here the other flag is set: 0 asks for no status report, and 7 counts as yes for keeping a
    // copy, like any value that is not 0 would in a C condition.
    EXPECT_EQ(m_agent->SendSMS(u"+1557", u"x", 0, 7), S_OK);
    ASSERT_TRUE(m_peer.WaitRequests(2));
    const auto requests = m_peer.Requests();
    EXPECT_EQ(requests[0].code, LM_SEND_SMS);
    const SmsRecord first = SmsRecord::FromPayload(requests[0].payload);
    EXPECT_EQ(first.recipients, u"+1555;\"Bo\" <+1556>");
    EXPECT_EQ(first.subject, u"Hi\r\nthere");
    EXPECT_EQ(first.flags, kSendFlagStatusReport);
    EXPECT_EQ(first.folder, 0);
    EXPECT_EQ(first.messageClass, u"");
    EXPECT_TRUE(first.entryId.empty());
    EXPECT_EQ(SmsRecord::FromPayload(requests[1].payload).flags, kSendFlagKeepCopy);
}

// --- result texts ---------------------------------------------------------------

SmsRecord TextRecord(std::u16string subject, std::u16string body = {}) {
    // Shared by the listing tests. The modification time stays unset, to show how a zero time is
    // written, and the entry id has a zero byte in the middle, which would cut it short if it were
    // handled as a string.
    SmsRecord r;
    r.sender = u"+1";
    r.recipients = u"+2";
    r.subject = std::move(subject);
    r.body = std::move(body);
    r.deliveryTime = plx::SystemTime{2005, 7, 5, 1, 14, 3, 59, 250};
    r.entryId = {0x0A, 0x00, 0xFF};
    return r;
}

TEST_F(SMSAgentTest, OperationsSmsListTextByteForByte) {
    // The items arrive as notices ahead of the echo, and that echo ends the listing. The notices
    // use negative ids, which cannot be mistaken for the link's own request numbers, as those are
    // positive.
    Connect([](const LinkMessage& request, ScriptedPeer& peer) {
        if (request.code != LM_LIST_SMS) return AnswerAll(request, peer);
        peer.Notice(LM_SMS_ITEM, 0, Vector("payload.sms_record"), -1);
        peer.Notice(LM_SMS_ITEM, 0, Payload(TextRecord(u"a\r\nb")), -2);
        // An item's own failure does not keep it out of the list.
        peer.Notice(LM_SMS_ITEM, E_FAIL, Payload(TextRecord(u"S", u"B")), -3);
        peer.Echo(request, 0);
    });
    std::u16string text;
    ASSERT_EQ(m_agent->ReadFolderSMS(0, 0, &text), S_OK);
    // Each block holds the entry id, sender, recipients, delivery time, modification time, flags
    // and text on lines of their own, then "~". Line breaks inside the text become \b\t, so they
    // cannot be taken for the end of a line. A record with a body gives the subject, a blank, two
    // such breaks and the body.
    EXPECT_EQ(
        text,
        u"050000000123456789\n\"Ann Lee\" <+15550100>\n+15550101;\"Bo\" <+15550102>\n"
        u"2024-03-05 14:07:09.250\n2024-03-05 14:08:00.000\n33\nHi \u00ff\u20ac\n~\n"
        u"030000000A00FF\n+1\n+2\n2005-07-01 14:03:59.250\n   0-00-00 00:00:00.000\n0\na\b\tb\n~\n"
        u"030000000A00FF\n+1\n+2\n2005-07-01 14:03:59.250\n   0-00-00 00:00:00.000\n0\n"
        u"S \b\t\b\tB\n~\n");

    // Writing the a CR LF b block back restores CR LF.
    const std::size_t second = text.find(u"030000000A00FF");
    // The search for "~" starts at the block itself, as the first block has one too. The + 2 takes
    // in the "~" and its line end, and taking off second turns the position into a length.
    const std::u16string block = text.substr(second, text.find(u"~\n", second) + 2 - second);
    ASSERT_EQ(m_agent->WriteSMSToDevice(block, 2), S_OK);
    // WriteSMSToDevice returns after the peer's answer, so its request is already the last one
    // recorded and no Sync is needed.
    EXPECT_EQ(SmsRecord::FromPayload(m_peer.Requests().back().payload).subject, u"a\r\nb");
}

TEST_F(SMSAgentTest, OperationsEmptyListsAreEmptyTexts) {
    Connect([](const LinkMessage& request, ScriptedPeer& peer) {
        // AnswerAll would send the folder table of the fixtures, so this test has its own empty
        // reply. The texts start as "stale" to show that an empty result replaces what the caller
        // passed in.
        if (request.code == LM_GET_FOLDERS) return peer.Reply(request, 0, {});
        peer.Echo(request, 0);
    });
    std::u16string text = u"stale";
    EXPECT_EQ(m_agent->ReadUnReadSMS(0, &text), S_OK);
    EXPECT_EQ(text, u"");
    text = u"stale";
    EXPECT_EQ(m_agent->GetFolderList(&text), S_OK);
    EXPECT_EQ(text, u"");
}

TEST_F(SMSAgentTest, OperationsFolderListAndCreateFolder) {
    Connect();
    std::u16string text;
    ASSERT_EQ(m_agent->GetFolderList(&text), S_OK);
    // Four lines a folder: entry id, number, name and the parent's number. Sub ends in 5, the
    // number of Work, and Work itself ends in -1.
    EXPECT_EQ(U8(text), "04000000AABBCCDD\n5\nWork\n-1\n0100000010\n6\nSub\n5\n");
    std::int16_t index = 0;
    std::u16string entry;
    ASSERT_EQ(m_agent->CreateFolder(5, u"New", &index, &entry), S_OK);
    // The number and the entry id come from the peer's reply, not from the arguments; the parent
    // given was 5.
    EXPECT_EQ(index, 7);
    EXPECT_EQ(U8(entry), "03000000010203");
}

TEST_F(SMSAgentTest, OperationsDeviceInformationAndId) {
    auto& r = plx::Registry::Desktop();
    const std::u16string ce = u"Software\\Microsoft\\Windows CE Services";
    Connect([](const LinkMessage& request, ScriptedPeer& peer) {
        // Static, so that the count lasts from one call of the handler to the next. Requests one
        // and three are answered and the second is not.
        static int infos = 0;
        // The second information request gets no answer.
        if (request.code == LM_DEVICE_INFO && ++infos == 2) return;
        AnswerAll(request, peer);
    });
    const std::string lines =
        "OwnerName=Ann\r\nVersionNumber=4.21.1088\r\nCPU=2577\r\n"
        "DeviceGUID=00000000-0000-0000-0000-000000000000\r\nOSLanguage=1033\r\nUILanguage=1031\r\n";
    std::u16string text;
    ASSERT_EQ(m_agent->GetDeviceInfo(&text), S_OK);
    // The first line is made on the desktop from its registry, the others come from the phone.
    // With nothing recorded on the desktop, the DeviceType line is still there but empty.
    EXPECT_EQ(U8(text), "DeviceType=\r\n" + lines);  // no desktop record of the device

    ASSERT_TRUE(r.SetString(plx::Hive::HKCU, ce, u"DeviceType", u"PocketPC"));
    ASSERT_TRUE(r.SetString(plx::Hive::HKCU, ce, u"DeviceOemInfo", u"HTC Wizard"));
    // The next request goes unanswered and the time-out is still -1 from connecting. One second
    // keeps the call from waiting for ever, and it then succeeds with the desktop's line alone.
    ASSERT_EQ(m_agent->put_Timeout(1), S_OK);
    ASSERT_EQ(m_agent->GetDeviceInfo(&text), S_OK);
    EXPECT_EQ(U8(text), "DeviceType=PocketPC HTC Wizard\r\n");  // timed out

    ASSERT_TRUE(r.DeleteValue(plx::Hive::HKCU, ce, u"DeviceOemInfo"));
    ASSERT_EQ(m_agent->GetDeviceInfo(&text), S_OK);
    EXPECT_EQ(U8(text), "DeviceType=PocketPC\r\n" + lines);

    ASSERT_EQ(m_agent->GetDeviceID(&text), S_OK);
    EXPECT_EQ(U8(text), "00000000-0000-0000-0000-000000000000");
    // 32 hexadecimal digits and 4 hyphens: no braces, and no closing zero counted in the length.
    EXPECT_EQ(text.size(), 36u);
}

// --- WriteSMSToDevice --------------------------------------------------------------

TEST_F(SMSAgentTest, WriteSMSWritesEachBlockInOrder) {
    Connect();
    // Three blocks with the odd cases: a "~" inside a line does not end the text, the first text
    // line may itself be "~", and the last "~" may come without a line end. An empty first line
    // stands for a message without an id.
    const std::u16string text =
        u"030000000A00FF\n\"Ann\" <+1555>\n+1556;+1557\n2024-03-05 14:07:09.250\n"
        u"2024-03-05 14:08:00.000\n1\none\b\ttwo ~ three\n~\n"
        u"\n+1558\n+1558\n2005-07-01 14:03:59.000\n\n\n~\n~\n"  // new message; its text is "~"
        u"0100000001\n+1559\n\n\n\n3\nlast\n~";
    ASSERT_EQ(m_agent->WriteSMSToDevice(text, 5), S_OK);
    Sync();
    const auto requests = RequestsBeforeSync();
    ASSERT_EQ(requests.size(), 3u);
    std::vector<SmsRecord> written;
    for (const auto& q : requests) {
        EXPECT_EQ(q.code, LM_WRITE_SMS);
        written.push_back(SmsRecord::FromPayload(q.payload));
    }
    // The expected record is built in full and compared as a whole, so a field that the block
    // should have left alone is checked too. The day of the week stays 0, because the text form
    // does not carry it.
    SmsRecord first;
    first.folder = 5;
    first.entryId = {0x0A, 0x00, 0xFF};
    first.sender = u"\"Ann\" <+1555>";
    first.recipients = u"+1556;+1557";
    first.deliveryTime = plx::SystemTime{2024, 3, 0, 5, 14, 7, 9, 250};
    first.modificationTime = plx::SystemTime{2024, 3, 0, 5, 14, 8, 0, 0};
    first.flags = 1;
    first.subject = u"one\r\ntwo ~ three";
    EXPECT_EQ(written[0], first);
    EXPECT_TRUE(written[1].entryId.empty());
    EXPECT_EQ(written[1].subject, u"~");
    EXPECT_EQ(written[1].folder, 5);
    EXPECT_EQ(written[1].deliveryTime, (plx::SystemTime{2005, 7, 0, 1, 14, 3, 59, 0}));
    // The text id 0100000001 is a length of 1 in eight digits followed by that one byte, 01.
    EXPECT_EQ(written[2].entryId, ByteBuffer{0x01});
    EXPECT_EQ(written[2].subject, u"last");
    EXPECT_EQ(written[2].flags, 3);
}

TEST_F(SMSAgentTest, WriteSMSEmptyTextSendsNothing) {
    Connect();
    EXPECT_EQ(m_agent->WriteSMSToDevice(u"", 0), S_OK);
    Sync();
    // Sync's own request has been taken off by now, so an empty list means that the empty text
    // sent nothing at all.
    EXPECT_TRUE(RequestsBeforeSync().empty());
}

// In each block the id, both times and the flags are left empty; only sender, recipients and text
// are filled. The texts one, two and three let a handler choose the block it fails.
const std::u16string kThreeBlocks =
    u"\n+1\n+1\n\n\n\none\n~\n\n+2\n+2\n\n\n\ntwo\n~\n\n+3\n+3\n\n\n\nthree\n~\n";

TEST_F(SMSAgentTest, WriteSMSStopsAtAFailedBlock) {
    Connect([](const LinkMessage& request, ScriptedPeer& peer) {
        const bool second = request.code == LM_WRITE_SMS &&
                            SmsRecord::FromPayload(request.payload).subject == u"two";
        peer.Echo(request, second ? MAPI_E_NOT_FOUND : 0);
    });
    EXPECT_EQ(m_agent->WriteSMSToDevice(kThreeBlocks, 0), E_FAIL);
    EXPECT_EQ(U8(TakeErrorText()), "Create SMS failed");
    Sync();
    // The failed block and the one before it were sent, and the third was not. What has been
    // written before a failure is not taken back.
    EXPECT_EQ(RequestsBeforeSync().size(), 2u);
}

TEST_F(SMSAgentTest, WriteSMSLostConnectionIsNotConnected) {
    Connect([](const LinkMessage& request, ScriptedPeer& peer) {
        // No reply is sent for the second block, and the time-out is still -1, so it is the lost
        // connection that ends the wait. The error then names the connection and not the message
        // being written.
        if (SmsRecord::FromPayload(request.payload).subject == u"two") return peer.Drop();
        peer.Echo(request, 0);
    });
    EXPECT_EQ(m_agent->WriteSMSToDevice(kThreeBlocks, 0), E_FAIL);
    EXPECT_EQ(U8(TakeErrorText()), "Phone is not connected");
    // No Sync here: there is no longer a connection to send its request over.
    EXPECT_EQ(m_peer.Requests().size(), 2u);
}

// --- events ------------------------------------------------------------------------

TEST_F(SMSAgentTest, EventsSocketConnectAndDisconnect) {
    Connect();
    // Waiting for the first event before the peer closes keeps the two apart, so the order
    // compared at the end is certain.
    ASSERT_TRUE(m_sink->WaitFor("SocketConnect"));
    m_peer.Close();
    ASSERT_TRUE(m_sink->WaitFor("SocketDisconnect"));
    EXPECT_TRUE(WaitUntil([&] { return SocketConnected() == 0; }));
    EXPECT_EQ(m_sink->Events(), (std::vector<std::string>{"SocketConnect", "SocketDisconnect"}));
}

TEST_F(SMSAgentTest, EventsInfraredWhileTcpIsConnectedRaisesNeither) {
    Connect();
    ASSERT_TRUE(m_sink->WaitFor("SocketConnect"));
    // The infrared channel finds this listener and connects to it.
    plx::net::Socket listener;
    // The listener's service name is the link's port number, which is how the infrared channel
    // finds it. The folder belongs to this test's environment, so links of other tests do not come
    // here.
    ASSERT_EQ(plx::net::ListenIrda(m_env.IrdaFolder(), std::to_string(m_port), 1, listener),
              plx::net::ListenStatus::kOk);
    ASSERT_EQ(plx::net::WaitReadable(listener.Fd(), 8000), plx::net::WaitResult::kReadable);
    plx::net::Socket infrared = plx::net::Accept(listener.Fd());
    ASSERT_TRUE(infrared.Valid());
    // Gives the link time to raise a wrong SocketConnect. An event that must not come cannot be
    // waited for, so the test lets time pass and compares the full list afterwards.
    std::this_thread::sleep_for(700ms);
    infrared.Close();
    listener.Close();
    std::this_thread::sleep_for(1200ms);  // the link's next receive sees it gone
    EXPECT_EQ(m_sink->Events(), std::vector<std::string>{"SocketConnect"});
    EXPECT_EQ(SocketConnected(), 1);
}

TEST_F(SMSAgentTest, EventsOnSMSSentOnceWithTheLastRecipientsResult) {
    Connect([](const LinkMessage& request, ScriptedPeer& peer) {
        if (request.code != LM_SEND_SMS) return AnswerAll(request, peer);
        peer.Echo(request, 0);
        ByteBuffer p;
        // Another request's last notice confirms nothing of this one.
        SendProgressNotice{1, 1, u"+9"}.Write(p);
        peer.Notice(LM_SEND_PROGRESS, 0, p, request.id + 50);
        p.clear();
        SendProgressNotice{1, 2, u"+1"}.Write(p);
        // Recipient 1 of 2 has failed, but the send is not over, so no event comes yet. The event
        // follows the second notice and carries that one's result, E_FAIL.
        peer.Notice(LM_SEND_PROGRESS, MAPI_E_NOT_FOUND, p, request.id);
        p.clear();
        SendProgressNotice{2, 2, u"+2"}.Write(p);
        peer.Notice(LM_SEND_PROGRESS, E_FAIL, p, request.id);
    });
    ASSERT_EQ(m_agent->SendSMS(u"+1;+2", u"x"), S_OK);
    ASSERT_TRUE(m_sink->WaitFor("SMSSent:" + std::to_string(E_FAIL)));
    // Its reply travels behind the notices on the same connection, so the link has read them all
    // by the time the events are counted.
    Sync();
    int sent = 0;
    for (const auto& e : m_sink->Events()) sent += e.rfind("SMSSent:", 0) == 0;
    EXPECT_EQ(sent, 1);
}

// OnSMSSent carries neither the request nor a failure before the last
// recipient; OnSendDone carries both.
TEST_F(SMSAgentTest, EventsOnSendDoneNamesTheRequestAndItsFirstFailure) {
    struct Case {
        const char* name;
        std::u16string text;
        std::vector<HRESULT> results;  // one a recipient, in order
        HRESULT done;                  // OnSendDone's
        HRESULT sent;                  // OnSMSSent's: the last recipient's
    };
    // In the last case recipient 1 succeeds, 2 is not found and 3 fails otherwise: OnSendDone
    // gives the result of 2, the first failure, and OnSMSSent that of 3, the last recipient.
    const std::vector<Case> cases = {
        {"all sent", u"a", {0, 0, 0}, 0, 0},
        {"the first failed", u"b", {E_FAIL, 0, 0}, E_FAIL, 0},
        {"two failed", u"c", {0, MAPI_E_NOT_FOUND, E_FAIL}, MAPI_E_NOT_FOUND, E_FAIL},
    };
    Connect([&cases](const LinkMessage& request, ScriptedPeer& peer) {
        if (request.code != LM_SEND_SMS) return AnswerAll(request, peer);
        peer.Echo(request, 0);
        // The handler sees nothing but the request, so the message text, different in each case,
        // tells it which results to play.
        const std::u16string text = SmsRecord::FromPayload(request.payload).subject;
        for (const Case& c : cases) {
            if (c.text != text) continue;
            const auto total = static_cast<std::int32_t>(c.results.size());
            for (std::int32_t i = 0; i < total; ++i) {
                ByteBuffer p;
                SendProgressNotice{i + 1, total, u"+" + std::u16string(1, u'1' + i)}.Write(p);
                peer.Notice(LM_SEND_PROGRESS, c.results[i], p, request.id);
            }
        }
    });
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(m_agent.As(container), S_OK);
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(
        container->FindConnectionPoint(DIID__ISMSAgentSendEvents, point.ReleaseAndGetAddressOf()),
        S_OK);
    std::uint32_t cookie = 0;
    // The same sink takes both kinds of event, so they land in one list and their order can be
    // compared.
    ASSERT_EQ(point->Advise(static_cast<_ISMSAgentSendEvents*>(m_sink.Get()), &cookie), S_OK);
    ComPtr<ISMSAgentSends> sends;
    ASSERT_EQ(m_agent.As(sends), S_OK);
    std::set<std::int32_t> ids;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        std::int32_t id = 0;
        ASSERT_EQ(sends->SendSMSWithId(u"+1;+2;+3", c.text, 0, 1, &id), S_OK);
        // insert reports false for a number seen before, so this checks that no two sends share an
        // id.
        EXPECT_TRUE(ids.insert(id).second) << id;
        // Each send ends once: its send event first, then OnSMSSent.
        ASSERT_TRUE(WaitUntil([&] { return m_sink->Events().size() >= 2 * (i + 1) + 1; }));
        const auto events = m_sink->Events();
        ASSERT_EQ(events.size(), 2 * (i + 1) + 1);  // after the first, SocketConnect
        EXPECT_EQ(events[events.size() - 2],
                  "SendDone:" + std::to_string(id) + ":" + std::to_string(c.done));
        EXPECT_EQ(events.back(), "SMSSent:" + std::to_string(c.sent));
    }
    point->Unadvise(cookie);
}

TEST_F(SMSAgentTest, EventsOnSMSChangesNoList) {
    Connect([](const LinkMessage& request, ScriptedPeer& peer) {
        if (request.code != LM_LIST_SMS) return AnswerAll(request, peer);
        peer.Notice(LM_SMS_ITEM, 0, Payload(TextRecord(u"A")), -1);
        // Sent between two items of a running listing, with a record of the same form. The link
        // has to tell them apart by the code and raise OnSMS for this one.
        peer.Notice(LM_NEW_SMS, 0, Payload(TextRecord(u"new")), -2);
        peer.Notice(LM_SMS_ITEM, 0, Payload(TextRecord(u"C")), -3);
        peer.Echo(request, 0);
    });
    std::u16string text;
    ASSERT_EQ(m_agent->ReadFolderSMS(0, 0, &text), S_OK);
    // Every block ends in one "~" and none of the texts used here contains another, so the count
    // is the number of messages listed.
    const auto blocks = std::count(text.begin(), text.end(), u'~');
    EXPECT_EQ(blocks, 2);
    EXPECT_EQ(text.find(u"new"), std::u16string::npos);
    EXPECT_TRUE(m_sink->WaitFor("SMS"));
    EXPECT_EQ(m_sink->Count("SMS"), 1);
}

// Calls back into the link from OnSocketConnect, on the channel's thread.
class ReenteringSink final : public plx::ComObject<_ISMSAgentEvents> {
public:
    explicit ReenteringSink(ISMSAgent* link) : m_link(link) {}
    HRESULT OnDeviceConnect() override { return S_OK; }
    HRESULT OnDeviceDisconnect() override { return S_OK; }
    HRESULT OnSMSSent(std::int32_t) override { return S_OK; }
    // The calls are made on the thread that serves the connection. A call that waited here for the
    // phone, or for the channel to stop, would wait for this same thread, so the link refuses it
    // with E_UNEXPECTED. Reading the state needs no wait and is allowed.
    HRESULT OnSocketConnect() override {
        std::int32_t connected = 0;
        m_link->get_SocketConnected(&connected);
        // The calls in a braced list run from left to right, so the results stand in the order
        // written, with the connection state as the fifth.
        m_results = {m_link->DeleteFolder(5), m_link->SendSMS(u"+1", u"x"), m_link->Stop(),
                     m_link->Start(1), connected};
        // Set last: the test's thread reads m_results once it sees this flag, and the atomic store
        // makes the finished vector visible to it.
        m_done = true;
        return S_OK;
    }
    HRESULT OnSocketDisconnect() override { return S_OK; }
    HRESULT OnSMS() override { return S_OK; }
    std::atomic<bool> m_done{false};
    std::vector<HRESULT> m_results;

private:
    // A counted reference would form a ring, the link holding the sink and the sink the link, and
    // neither would be freed.
    ISMSAgent* m_link;  // not held: the test owns the link
};

TEST_F(SMSAgentTest, EventsHandlersMayNotWaitForThePhone) {
    auto sink = plx::MakeComObject<ReenteringSink>(m_agent.Get());
    std::uint32_t cookie = 0;
    // A second subscription on the same point, with its own cookie; the recording sink from SetUp
    // stays subscribed beside it.
    ASSERT_EQ(m_point->Advise(static_cast<_ISMSAgentEvents*>(sink.Get()), &cookie), S_OK);
    Connect();
    ASSERT_TRUE(WaitUntil([&] { return sink->m_done.load(); }));
    EXPECT_EQ(sink->m_results,
              (std::vector<HRESULT>{E_UNEXPECTED, E_UNEXPECTED, E_UNEXPECTED, E_UNEXPECTED, 1}));
    m_point->Unadvise(cookie);
    // The link carries on.
    std::u16string folders;
    EXPECT_EQ(m_agent->GetFolderList(&folders), S_OK);
    EXPECT_FALSE(folders.empty());
}

// --- failures -------------------------------------------------------------------------

struct Member {
    const char* name;
    std::function<HRESULT(ISMSAgent*)> call;
    const char* error;  // when the phone reports failure or does not answer in time
};

// A listing's call that checks it leaves no text, whatever its outcome.
HRESULT ListingLeavesNoText(const std::function<HRESULT(std::u16string*)>& list) {
    // Starts with text in it, so a listing that failed and left the caller's string alone would be
    // noticed as well as one that handed out part of a list.
    std::u16string text = u"stale";
    const HRESULT hr = list(&text);
    EXPECT_EQ(text, u"");
    return hr;
}

// Shared by the tests for a refusing phone, a silent phone and no phone at all. SendSMS and
// GetDeviceInfo are not here, because the first does not wait for a reply and the second still
// succeeds with the desktop's line when none comes.
std::vector<Member> FailingMembers() {
    return {
        {"DeleteSMS", [](ISMSAgent* a) { return a->DeleteSMS(0, u"0100000001"); }, "Delete failed"},
        {"DeleteFolderSMS", [](ISMSAgent* a) { return a->DeleteFolderSMS(0); }, "Delete failed"},
        {"SetReadFlag", [](ISMSAgent* a) { return a->SetReadFlag(u"0100000001", 1); },
         "Set read flag failed"},
        {"CopySMS", [](ISMSAgent* a) { return a->CopySMS(0, 1, u"0100000001", 0); },
         "Copy SMS failed"},
        {"WriteSMSToDevice",
         [](ISMSAgent* a) { return a->WriteSMSToDevice(u"\n\n\n\n\n\nx\n~\n", 0); },
         "Create SMS failed"},
        {"GetFolderList",
         [](ISMSAgent* a) {
             std::u16string t;
             return a->GetFolderList(&t);
         },
         "Get Folders failed"},
        {"CreateFolder",
         [](ISMSAgent* a) {
             // Both results start with other values to show that a failed CreateFolder resets
             // them.
             std::int16_t i = 3;
             std::u16string e = u"x";
             const HRESULT hr = a->CreateFolder(-1, u"n", &i, &e);
             EXPECT_EQ(i, 0);
             EXPECT_EQ(e, u"");
             return hr;
         },
         "Create folder failed"},
        {"RenameFolder", [](ISMSAgent* a) { return a->RenameFolder(5, u"n"); },
         "Rename folder failed"},
        {"DeleteFolder", [](ISMSAgent* a) { return a->DeleteFolder(5); }, "Delete folder failed"},
        {"GetDeviceID",
         [](ISMSAgent* a) {
             std::u16string t;
             return a->GetDeviceID(&t);
         },
         "Get deviceid failed"},
        // What arrived of a listing that did not end well is not the list.
        {"ReadFolderSMS",
         [](ISMSAgent* a) {
             return ListingLeavesNoText(
                 [a](std::u16string* t) { return a->ReadFolderSMS(0, 0, t); });
         },
         "Read SMS failed"},
        {"ReadUnReadSMS",
         [](ISMSAgent* a) {
             return ListingLeavesNoText([a](std::u16string* t) { return a->ReadUnReadSMS(0, t); });
         },
         "Read SMS failed"},
        {"ReadSMSByTime",
         [](ISMSAgent* a) {
             return ListingLeavesNoText(
                 [a](std::u16string* t) { return a->ReadSMSByTime(0, 40000, 0, t); });
         },
         "Read SMS failed"},
    };
}

TEST_F(SMSAgentTest, FailuresCarryTheNumberedTexts) {
    // Items before the failing echo are not handed out.
    Connect([](const LinkMessage& request, ScriptedPeer& peer) {
        if (request.code == LM_LIST_SMS)
            peer.Notice(LM_SMS_ITEM, 0, Payload(TextRecord(u"part")), -1);
        // Every request is refused, listings included, where the refusal comes after an item that
        // was itself in order.
        peer.Echo(request, MAPI_E_NOT_FOUND);
    });
    for (const auto& m : FailingMembers()) {
        EXPECT_EQ(m.call(m_agent.Get()), E_FAIL) << m.name;
        plx::ErrorInfo info;
        ASSERT_TRUE(plx::GetErrorInfo(info)) << m.name;
        EXPECT_EQ(U8(info.description), m.error) << m.name;
        // The source is the ProgID with its version, though a client may have created the object
        // by the shorter name.
        EXPECT_EQ(info.source, u"VeskMobile.SMSAgent.1") << m.name;
        EXPECT_EQ(info.iid, GUID_NULL) << m.name;
    }
}

TEST_F(SMSAgentTest, FailuresTimedOutRequestsFailWithTheirTexts) {
    Connect([](const LinkMessage&, ScriptedPeer&) {});
    // With 0 the calls give up without waiting, so the whole list runs quickly. It has to come
    // after Connect, which leaves the time-out at -1.
    ASSERT_EQ(m_agent->put_Timeout(0), S_OK);
    for (const auto& m : FailingMembers()) {
        EXPECT_EQ(m.call(m_agent.Get()), E_FAIL) << m.name;
        EXPECT_EQ(U8(TakeErrorText()), m.error) << m.name;
    }
}

TEST_F(SMSAgentTest, FailuresWithoutAConnectionAreNotConnected) {
    auto members = FailingMembers();
    // These two fail only for want of a connection. Their error text stays empty because this test
    // compares with one fixed text and does not read the field.
    members.push_back({"SendSMS", [](ISMSAgent* a) { return a->SendSMS(u"+1", u"x"); }, ""});
    members.push_back({"GetDeviceInfo",
                       [](ISMSAgent* a) {
                           std::u16string t;
                           return a->GetDeviceInfo(&t);
                       },
                       ""});
    // The first round runs on a link that was never started, the second on one that listens but
    // has no phone. Clients get the same error for both.
    for (int started = 0; started < 2; ++started) {
        if (started) {
            ASSERT_EQ(m_agent->Start(FreePort()), S_OK);
        }
        for (const auto& m : members) {
            EXPECT_EQ(m.call(m_agent.Get()), E_FAIL) << m.name;
            EXPECT_EQ(U8(TakeErrorText()), "Phone is not connected") << m.name;
        }
    }
}

TEST_F(SMSAgentTest, FailuresDeviceServicesNeedASession) {
    std::int32_t flag = 9;
    std::u16string value = u"x";
    const std::pair<const char*, std::function<HRESULT()>> members[] = {
        {"RunDeviceApp", [&] { return m_agent->RunDeviceApp(u"\\Windows\\a.exe"); }},
        {"FileExistDevice", [&] { return m_agent->FileExistDevice(u"\\a", &flag); }},
        {"CopyFileToDevice", [&] { return m_agent->CopyFileToDevice(u"/tmp/a", u"\\a"); }},
        {"DeleteDeviceFile", [&] { return m_agent->DeleteDeviceFile(u"\\a"); }},
        {"GetRegistryValue",
         [&] { return m_agent->GetRegistryValue(0x80000001, u"k", u"v", &value); }},
        {"SetRegistryValue",
         [&] { return m_agent->SetRegistryValue(0x80000001, u"k", u"v", u"x"); }},
        {"StartDeviceAgent", [&] { return m_agent->StartDeviceAgent(u"Tidewire.exe", &flag); }},
    };
    ASSERT_EQ(m_agent->Start(FreePort()), S_OK);
    // No phone is connected over TCP either, yet the error is the one for RAPI: these members do
    // not depend on the socket connection.
    for (const auto& [name, call] : members) {
        EXPECT_EQ(call(), E_FAIL) << name;
        EXPECT_EQ(U8(TakeErrorText()), "RAPI Init failed") << name;
    }
}

// --- faults mended -------------------------------------------------------------------

TEST_F(SMSAgentTest, FaultsALateReplyCompletesNoLaterRequest) {
    // Filled and read by the peer's handler under the lock. The unanswered delete is kept so that
    // its reply can be sent after the caller has given up.
    std::vector<LinkMessage> unanswered;
    std::mutex lock;
    Connect([&](const LinkMessage& request, ScriptedPeer& peer) {
        if (request.code == LM_DELETE_SMS) {
            std::lock_guard<std::mutex> l(lock);
            unanswered.push_back(request);
            return;
        }
        // First the late reply to the delete and a reply with a foreign id,
        // then, a little later, the real answer: a failure.
        LinkMessage old;
        {
            std::lock_guard<std::mutex> l(lock);
            old = unanswered.at(0);
        }
        // Both messages report success and must be passed over: this one has the id of the request
        // that timed out, the next has the right code but an id that was never given out.
        peer.Echo(old, 0);
        peer.Send(LinkMessage{request.id + 100, request.code, 0, request.payload});
        // Time for the link to complete the call wrongly. If it took either message for the
        // answer, DeleteFolder would return S_OK before the real failure arrived.
        std::this_thread::sleep_for(300ms);
        peer.Echo(request, MAPI_E_NOT_FOUND);
    });
    ASSERT_EQ(m_agent->put_Timeout(1), S_OK);
    EXPECT_EQ(m_agent->DeleteSMS(0, u"0100000001"), E_FAIL);
    EXPECT_EQ(U8(TakeErrorText()), "Delete failed");
    // Five seconds leave ample room for the 300 ms delay, so the call ends with the peer's answer
    // and not with the time-out.
    ASSERT_EQ(m_agent->put_Timeout(5), S_OK);
    EXPECT_EQ(m_agent->DeleteFolder(6), E_FAIL);
    EXPECT_EQ(U8(TakeErrorText()), "Delete folder failed");
}

TEST_F(SMSAgentTest, FaultsItemsOfAStaleListingStayOut) {
    std::atomic<int> listings{0};
    std::optional<LinkMessage> first;
    Connect([&](const LinkMessage& request, ScriptedPeer& peer) {
        if (request.code != LM_LIST_SMS) return AnswerAll(request, peer);
        if (++listings == 1) {
            first = request;
            return;  // answered only after the second listing came
        }
        // Items carry no id of their listing, so their place decides: what comes before the echo
        // of the first request belongs to that stale listing, what comes after it to the one being
        // waited for.
        peer.Notice(LM_SMS_ITEM, 0, Payload(TextRecord(u"old")), -1);
        peer.Echo(*first, 0);
        peer.Notice(LM_SMS_ITEM, 0, Payload(TextRecord(u"new")), -2);
        peer.Echo(request, 0);
    });
    ASSERT_EQ(m_agent->put_Timeout(1), S_OK);
    std::u16string text;
    EXPECT_EQ(m_agent->ReadFolderSMS(0, 0, &text), E_FAIL);
    EXPECT_EQ(U8(TakeErrorText()), "Read SMS failed");
    EXPECT_EQ(text, u"");
    ASSERT_EQ(m_agent->put_Timeout(5), S_OK);
    ASSERT_EQ(m_agent->ReadFolderSMS(0, 0, &text), S_OK);
    EXPECT_EQ(text.find(u"old"), std::u16string::npos);
    EXPECT_NE(text.find(u"\nnew\n~\n"), std::u16string::npos);
}

TEST_F(SMSAgentTest, FaultsALostConnectionFailsTheWait) {
    Connect([](const LinkMessage& request, ScriptedPeer& peer) {
        if (request.code == LM_LIST_SMS) {
            peer.Notice(LM_SMS_ITEM, 0, Payload(TextRecord(u"before")), -1);
            // Leaves the link time to take in the item, so that the loss comes while part of a
            // list has been gathered.
            std::this_thread::sleep_for(200ms);
        }
        peer.Drop();
    });
    std::u16string text;
    // What arrived before the loss is not the list.
    EXPECT_EQ(m_agent->ReadFolderSMS(0, 0, &text), E_FAIL);
    EXPECT_EQ(U8(TakeErrorText()), "Phone is not connected");
    EXPECT_EQ(text, u"");
    m_peer.Close();
    // The old connection must be seen as gone first. Otherwise the wait for 1 after the new
    // connect could be met by the old one.
    ASSERT_TRUE(WaitUntil([&] { return SocketConnected() == 0; }));
    // The same port is used without another Start: losing a phone does not end the listening.
    ASSERT_TRUE(
        m_peer.Connect(m_port, [](const LinkMessage&, ScriptedPeer& peer) { peer.Drop(); }));
    ASSERT_TRUE(WaitUntil([&] { return SocketConnected() == 1; }));
    // The last message received reported success; the delete still fails.
    EXPECT_EQ(m_agent->DeleteSMS(0, u"0100000001"), E_FAIL);
    EXPECT_EQ(U8(TakeErrorText()), "Phone is not connected");
}

TEST_F(SMSAgentTest, FaultsStopWakesAWaitingCaller) {
    Connect([](const LinkMessage&, ScriptedPeer&) {});
    // Starts as success so that a call that never set it would fail the test. It is read only
    // after the join, so the two threads do not touch it at the same time.
    HRESULT hr = S_OK;
    std::thread caller([&] { hr = m_agent->DeleteFolder(5); });
    // Stop must come when the request has been sent. With a silent peer and a time-out of -1,
    // nothing but Stop can then end the call.
    ASSERT_TRUE(m_peer.WaitRequests(1));
    EXPECT_EQ(m_agent->Stop(), S_OK);
    caller.join();
    EXPECT_EQ(hr, E_FAIL);
}

TEST_F(SMSAgentTest, EntryIdsLongerThan32BytesTravelWhole) {
    ByteBuffer longId(40);
    // Bytes from 0xC0 to 0xE7, all different, so a shortened or shifted id cannot compare equal.
    for (std::size_t i = 0; i < longId.size(); ++i) longId[i] = static_cast<std::uint8_t>(0xC0 + i);
    Connect([&](const LinkMessage& request, ScriptedPeer& peer) {
        if (request.code != LM_LIST_SMS) return AnswerAll(request, peer);
        SmsRecord r = TextRecord(u"long");
        r.entryId = longId;
        peer.Notice(LM_SMS_ITEM, 0, Payload(r));
        peer.Echo(request, 0);
    });
    std::u16string text;
    ASSERT_EQ(m_agent->ReadFolderSMS(0, 0, &text), S_OK);
    const std::u16string id = text.substr(0, text.find(u'\n'));
    // Eight digits for the length and two for each of the 40 bytes: 8 + 80 = 88.
    EXPECT_EQ(id.size(), 88u);
    ASSERT_EQ(m_agent->DeleteSMS(0, id), S_OK);
    EXPECT_EQ(DeleteSmsRequest::Read(m_peer.Requests().back().payload).entryId, longId);

    // A text that names no id is refused before anything is sent.
    const std::size_t before = m_peer.Requests().size();
    // The text still says 40 bytes but now holds 41. The next call passes something that is not
    // hexadecimal, and the last one says 2 bytes and holds 4.
    EXPECT_EQ(m_agent->DeleteSMS(0, id + u"01"), E_INVALIDARG);
    EXPECT_EQ(m_agent->SetReadFlag(u"xyz", 1), E_INVALIDARG);
    EXPECT_EQ(m_agent->CopySMS(0, 1, u"0200000001020304", 0), E_INVALIDARG);
    Sync();
    // The one request added is Sync's, so none of the three refused calls reached the phone.
    EXPECT_EQ(m_peer.Requests().size(), before + 1);
}

}  // namespace
}  // namespace linktest
