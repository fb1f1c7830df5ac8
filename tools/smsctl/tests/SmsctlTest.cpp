// smsctl's own failures, run as a program against a temporary registry, and
// what it makes of answers that are not whole, from a scripted phone agent.
// The conversations with a real phone are in the end-to-end test of the driver.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "LinkMessage.h"
#include "LinkPayloads.h"
#include "TcpSocket.h"
#include "ToolProcess.h"

namespace {

// GoogleTest builds a new fixture for each test, so every test starts with its own world and must
// register the modules it needs itself.
class SmsctlTest : public ::testing::Test {
protected:
    plxtest::ToolResult Run(const std::string& program, const std::vector<std::string>& args) {
        return m_world.Run(program, args);
    }
    plxtest::ToolResult Smsctl(const std::vector<std::string>& args) {
        return m_world.Run(PLX_SMSCTL, args);
    }

    plxtest::ToolWorld m_world;
};

TEST_F(SmsctlTest, BadCommandLinesExitWithTwoBeforeReachingTheDriver) {
    // Nothing is registered in this test, so a command line that got past the parser would end
    // with 3, as in the next test. Exit code 2 therefore shows that the arguments were refused
    // first.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"dance"},
        {"list"},
        {"list", "0", "--report"},
        {"send", "", "hello"},
        {"send", "Bob <not a number>", "hello"},
        {"delete", "0", "XYZ"},
        {"list", "0", "--unread", "--since", "2005-07-01 00:00:00"},
        {"list", "0", "--since", "yesterday"},
        {"send", "+491234"},
        {"write", "4", "--to", "+491234"},
        {"delete", "0"},
        {"--wait", "soon", "folders"},
        {"--param", "=x", "folders"},
        {"--frobnicate", "folders"},
    };
    for (const auto& args : cases) {
        // The joined arguments serve only to name the failing case in the assertion output.
        std::string line;
        for (const auto& a : args) line += a + " ";
        plxtest::ToolResult r = Smsctl(args);
        EXPECT_EQ(r.code, 2) << line << r.err;
        EXPECT_NE(r.err.find("usage: smsctl"), std::string::npos) << line;
    }
    plxtest::ToolResult help = Smsctl({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("Usage: smsctl"), std::string::npos);
    plxtest::ToolResult sendHelp = Smsctl({"send", "--help"});
    EXPECT_EQ(sendHelp.code, 0);
    // rfind with position 0 can match only at the very start, so this checks a prefix: the help
    // text must open with the usage of the send command itself.
    EXPECT_EQ(sendHelp.out.rfind("Usage: smsctl [OPTIONS] send RECIPIENTS TEXT", 0), 0u)
        << sendHelp.out;
    EXPECT_EQ(Smsctl({"--version"}).out.rfind("smsctl ", 0), 0u);
}

TEST_F(SmsctlTest, UnregisteredDriverExitsWithThree) {
    plxtest::ToolResult r = Smsctl({"folders"});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.err.find("VWindowsMobile.WindowsMobile is not registered"), std::string::npos)
        << r.err;
}

// Only the driver is registered, not the link module it needs. The driver is found, so the exit
// code is 1 with the driver's own message, not the 3 of an unregistered driver.
TEST_F(SmsctlTest, DriverWithoutItsLinkReportsTheDriversMessage) {
    ASSERT_EQ(Run(PLX_REGSVR, {PLX_DRIVER_MODULE}).code, 0);
    plxtest::ToolResult r = Smsctl({"--wait", "1", "folders"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("smsctl: Class not registered: {626B6353-173B-4705-9CDB-DF81ACF03F87}"),
              std::string::npos)
        << r.err;
}

// With both modules registered and no agent started, the only thing left to fail is the wait for a
// phone, which has its own exit code.
TEST_F(SmsctlTest, NoPhoneWithinTheWaitExitsWithFour) {
    ASSERT_EQ(Run(PLX_REGSVR, {PLX_DRIVER_MODULE}).code, 0);
    ASSERT_EQ(Run(PLX_REGSVR, {PLX_LINK_MODULE}).code, 0);
    plxtest::ToolResult r = Smsctl({"--wait=1", "folders"});  // --opt=value is --opt value
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_NE(r.err.find("no phone connected within 1 s"), std::string::npos) << r.err;
}

TEST_F(SmsctlTest, AnAddressInUseIsNamedWithWhereItCameFrom) {
    const std::string address = plxtest::ProcessLoopback(3);
    m_world.SetEnv("PLX_LINK_LISTEN", address);
    // This socket has to stay in scope until smsctl has run, since it is what keeps the port
    // occupied.
    plx::net::Socket taken;
    ASSERT_EQ(plx::net::ListenTcp(address, 9035, 1, taken), plx::net::ListenStatus::kOk);
    ASSERT_EQ(Run(PLX_REGSVR, {PLX_DRIVER_MODULE}).code, 0);
    ASSERT_EQ(Run(PLX_REGSVR, {PLX_LINK_MODULE}).code, 0);
    plxtest::ToolResult r = Smsctl({"--wait", "1", "folders"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("smsctl: Comm module init failed: cannot listen on " + address +
                         ":9035: address in use (the address is set by PLX_LINK_LISTEN"),
              std::string::npos)
        << r.err;
}

namespace dl = plx::devlink;

// A phone agent that connects to the link and answers every request from a
// script, on a thread of its own, until it is dropped.
class ScriptedAgent {
public:
    using Script = std::function<void(const dl::LinkMessage& request, ScriptedAgent& agent)>;

    // The thread may call the script before the constructor returns, so everything the script
    // captures by reference must exist beforehand and outlive the agent.
    ScriptedAgent(std::string address, Script script)
        : m_address(std::move(address)), m_script(std::move(script)), m_thread([this] { Run(); }) {}
    // Joining lets a script call that is under way finish, so the destructor blocks until the
    // thread next looks at the flag.
    ~ScriptedAgent() {
        m_stop.store(true);
        m_thread.join();
    }

    // Scripts call this on the agent's own thread, the one that owns the socket. MSG_NOSIGNAL
    // matters because smsctl may already have gone: without it, writing to a closed connection
    // could raise SIGPIPE and end the whole test program.
    void Send(const dl::LinkMessage& message) {
        const dl::ByteBuffer frame = dl::MakeFrame(message.Write());
        ::send(m_socket.Fd(), frame.data(), frame.size(), MSG_NOSIGNAL);
    }
    // An id of 0 stands for the request's own id, so 0 itself cannot be sent as a foreign id. Code
    // and payload go back unchanged; only the result and, if given, the id differ.
    void Echo(const dl::LinkMessage& request, HRESULT result, std::int32_t id = 0) {
        Send(dl::LinkMessage{id ? id : request.id, request.code, result, request.payload});
    }
    // Shutting down instead of closing leaves the descriptor valid for the loop in Run, which then
    // reads the end of the stream, closes the socket and tries to connect again.
    void Drop() { ::shutdown(m_socket.Fd(), SHUT_RDWR); }

private:
    void Run() {
        while (!m_stop.load()) {
            m_socket = plx::net::ConnectTcp(m_address, dl::kLinkPort, 500);
            // The agent is started before smsctl, so the first attempts can find nobody listening;
            // it keeps trying until the link is up or the agent is dropped.
            if (!m_socket.Valid()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            dl::ByteBuffer buffer;
            std::uint8_t chunk[4096];
            while (!m_stop.load()) {
                // The short wait brings the loop back to the stop flag even when the link sends
                // nothing.
                if (plx::net::WaitReadable(m_socket.Fd(), 100) != plx::net::WaitResult::kReadable)
                    continue;
                const long got = plx::net::ReceiveSome(m_socket.Fd(), chunk);
                // End of stream and a read error are treated alike: this connection is over and
                // the outer loop makes a new one, with an empty buffer.
                if (got <= 0) break;
                buffer.insert(buffer.end(), chunk, chunk + got);
                // TCP keeps no message boundaries, so one read may bring part of a frame or
                // several frames. Every complete frame is handled here and the remainder waits for
                // the next read.
                while (buffer.size() >= 4) {
                    // The length prefix is little-endian and does not count its own four bytes: 05
                    // 00 00 00 gives n = 5, and the frame ends after byte 9. The top byte is
                    // widened before the shift so that a value of 0x80 or more does not run into
                    // the sign bit of an int.
                    const std::size_t n = buffer[0] | buffer[1] << 8 | buffer[2] << 16 |
                                          static_cast<std::size_t>(buffer[3]) << 24;
                    if (buffer.size() < 4 + n) break;
                    const dl::ByteBuffer body(buffer.begin() + 4, buffer.begin() + 4 + n);
                    // The frame is taken out before the script runs, which works on its own copy
                    // in body.
                    buffer.erase(buffer.begin(), buffer.begin() + 4 + n);
                    m_script(dl::LinkMessage::FromBody(body), *this);
                }
            }
            m_socket.Close();
        }
    }

    const std::string m_address;
    const Script m_script;
    std::atomic<bool> m_stop{false};
    plx::net::Socket m_socket;  // used by the thread only
    std::thread m_thread;       // last: starts once the rest exists
};

// One faulty conversation: the command to run, how the agent answers it, and the text that must
// appear on standard error.
struct PartialAnswerRow {
    const char* name;
    std::vector<std::string> args;
    ScriptedAgent::Script answer;  // for the request the command makes
    const char* reason;
};

// A list that is not whole, or a send result that is another request's, is
// never printed as the answer: smsctl exits 1 and says why.
TEST_F(SmsctlTest, AnAnswerThatIsNotWholeOrNotItsOwnExitsWithOneAndTheReason) {
    // Sends one list record under id -1 instead of the request's id. Its subject "part" is the
    // marker that the end of the test looks for in the output, to prove that a partial list was
    // not printed.
    const auto item = [](const dl::LinkMessage& request, ScriptedAgent& agent) {
        dl::SmsRecord part;
        part.subject = u"part";
        dl::LinkMessage notice{-1, dl::LM_SMS_ITEM, 0, {}};
        part.Write(notice.payload);
        agent.Send(notice);
        (void)request;
    };
    // The foreign ids are offsets from the real one: for request 7 the echo carries 107 and the
    // progress notice 57. In the send row the request's own echo succeeds and the notice names the
    // right recipient, so only its id shows that it belongs to another request.
    const std::vector<PartialAnswerRow> rows = {
        {"a listing whose echo reports a failure",
         {"list", "0"},
         [&](const dl::LinkMessage& r, ScriptedAgent& a) {
             item(r, a);
             a.Echo(r, E_FAIL);
         },
         "Read SMS failed"},
        {"a listing cut off",
         {"list", "0"},
         [&](const dl::LinkMessage& r, ScriptedAgent& a) {
             item(r, a);
             a.Drop();
         },
         "Phone is not connected"},
        {"a listing answered by another request's echo",
         {"--timeout", "1", "list", "0"},
         [&](const dl::LinkMessage& r, ScriptedAgent& a) {
             item(r, a);
             a.Echo(r, S_OK, r.id + 100);
         },
         "Read SMS failed"},
        {"a send confirmed by another request's progress",
         {"--wait", "2", "--json", "send", "+4917011", "hi"},
         [](const dl::LinkMessage& r, ScriptedAgent& a) {
             a.Echo(r, S_OK);
             dl::LinkMessage progress{r.id + 50, dl::LM_SEND_PROGRESS, S_OK, {}};
             dl::SendProgressNotice{1, 1, u"+4917011"}.Write(progress.payload);
             a.Send(progress);
         },
         "The phone did not confirm that it sent the SMS"},
    };
    const std::string address = plxtest::ProcessLoopback(2);  // no other run's agent comes here
    m_world.SetEnv("PLX_LINK_LISTEN", address);
    // A cradle with a phone in it, so that the link takes the scripted agent's
    // connection; the phone has no files, so no real agent is started on it.
    std::filesystem::create_directories(m_world.PhoneRoot());
    // The temporary stream creates an empty file and closes it at once; nothing is written to it.
    std::ofstream(m_world.PhoneRoot() + "/docked");
    ASSERT_EQ(Run(PLX_REGSVR, {PLX_DRIVER_MODULE}).code, 0);
    ASSERT_EQ(Run(PLX_REGSVR, {PLX_LINK_MODULE}).code, 0);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The last argument decides which request the row is about: "0" is the folder of the list
        // rows, anything else means a send. A new row has to keep to this.
        const std::uint32_t code = row.args.back() == "0" ? dl::LM_LIST_SMS : dl::LM_SEND_SMS;
        // Other requests get a plain success, so that smsctl reaches the one under test. The
        // lambda refers to row and code, which is sound because the agent is destroyed, and its
        // thread joined, at the end of each pass before they go.
        ScriptedAgent agent(address, [&](const dl::LinkMessage& r, ScriptedAgent& a) {
            if (r.code == code)
                row.answer(r, a);
            else
                a.Echo(r, S_OK);
        });
        std::vector<std::string> args{"--wait", "5"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        plxtest::ToolResult r = Smsctl(args);
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find(row.reason), std::string::npos) << r.err;
        // The first check catches a record from a cut-off list, the second a JSON result for a
        // send that was not confirmed.
        EXPECT_EQ(r.out.find("part"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("\"result\""), std::string::npos) << r.out;
    }
}

}  // namespace
