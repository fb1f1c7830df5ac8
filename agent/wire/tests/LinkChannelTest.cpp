// LinkChannel over real loopback and local sockets, with the loop's real
// timings. Test suites are grouped by name prefix into separate CTest entries
// (see CMakeLists.txt) so that the slow groups run side by side; cases that
// only wait are run in parallel threads within one test.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "IrdaSocket.h"
#include "LinkChannel.h"
#include "TempFolder.h"

namespace plx::devlink {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using plx::net::Socket;

// --- Fixtures ---

struct Event {
    // One of the kLink event codes the channel passes to its callback.
    int kind;
    // Empty for events that carry no bytes, for an empty frame body, and for frames that were
    // handed to onData instead.
    ByteBuffer data;
    // The thread the callback ran on, kept so a test can prove that one worker raised every event.
    std::thread::id thread;
    Clock::time_point at;
};

// Records a channel's events; set as the channel's owner.
class Recorder {
public:
    // Static, so it can be passed to Start as a plain function. It finds its recorder through the
    // channel's owner, so Attach has to come before any event can be raised; only the tests whose
    // Start fails leave it out.
    static void Callback(LinkChannel* channel, int kind, const std::uint8_t* data,
                         std::uint32_t length) {
        static_cast<Recorder*>(channel->Owner())->Add(kind, data, length);
    }

    // The channel holds this object's address, so the recorder has to stay alive until the channel
    // has been stopped.
    void Attach(LinkChannel& channel) { channel.SetOwner(this); }

    // Runs on the channel's thread while the test thread reads the same list, hence the lock. The
    // lock is held across onData as well, so while that handler blocks, WaitFor, Count and Events
    // block too.
    void Add(int kind, const std::uint8_t* data, std::uint32_t length) {
        std::lock_guard<std::mutex> lock(m_lock);
        // Thread and time are taken inside the lock, so the order of the list is also the order of
        // the time stamps.
        Event e{kind, {}, std::this_thread::get_id(), Clock::now()};
        if (onData && kind == kLinkData)
            onData(ByteBuffer(data, data + length));
        else if (data)
            e.data.assign(data, data + length);
        // The event is stored even when onData took the bytes, so data events can still be
        // counted. It becomes visible only after onData has returned.
        m_events.push_back(std::move(e));
        m_changed.notify_all();
    }

    // Waits until at least count events of kind have arrived.
    bool WaitFor(int kind, std::size_t count, std::chrono::milliseconds timeout) {
        // The count is a total since the recorder was made, not since this call: waiting for a
        // second connection means asking for 2. Events that arrived earlier satisfy the wait at
        // once, and on a time-out the result is whatever the condition says at that moment.
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, timeout, [&] { return CountLocked(kind) >= count; });
    }

    std::size_t Count(int kind) {
        std::lock_guard<std::mutex> lock(m_lock);
        return CountLocked(kind);
    }

    // Returns a copy, so the caller can index and loop over it without the lock while the worker
    // goes on adding.
    std::vector<Event> Events() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_events;
    }

    // Connection events only, in order.
    std::vector<int> ConnectionKinds() {
        std::vector<int> kinds;
        for (const Event& e : Events())
            if (e.kind != kLinkData) kinds.push_back(e.kind);
        return kinds;
    }

    // Called under the recorder's lock on the worker thread; the data is
    // then not kept.
    std::function<void(const ByteBuffer&)> onData;

private:
    // The caller must already hold m_lock. Count and WaitFor both do, and the mutex is not
    // recursive, so locking again here would deadlock.
    std::size_t CountLocked(int kind) const {
        std::size_t n = 0;
        for (const Event& e : m_events) n += e.kind == kind;
        return n;
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

// Connected and disconnected alternate, start with connected and end with
// disconnected; every event came from one thread that is not the test's.
void ExpectPairsOnOneWorker(Recorder& recorder, std::size_t pairs) {
    // Call this once the channel has been stopped; before that the last disconnected event may
    // still be on its way and the size check would fail.
    const std::vector<int> kinds = recorder.ConnectionKinds();
    // The count is exact, so an unexpected reconnect fails here: one pair means 2 events, two
    // pairs mean 4. ASSERT leaves only this helper, and the calling test carries on.
    ASSERT_EQ(kinds.size(), 2 * pairs);
    for (std::size_t i = 0; i < kinds.size(); ++i)
        EXPECT_EQ(kinds[i], i % 2 == 0 ? kLinkConnected : kLinkDisconnected) << "event " << i;
    const std::vector<Event> events = recorder.Events();
    // Data events are checked here too, not just the connection events.
    for (const Event& e : events) {
        EXPECT_EQ(e.thread, events.front().thread);
        // Compares with the thread that calls this helper, which in the tests with parallel rows
        // is the row's own thread.
        EXPECT_NE(e.thread, std::this_thread::get_id());
    }
}

ByteBuffer Bytes(std::string_view text) {
    return ByteBuffer(text.begin(), text.end());
}

// A resolver whose answer the test changes while the channel runs.
struct Partner {
    // Atomic because the test changes it while the channel may be in the middle of a lookup.
    std::atomic<int> answer{0};  // 0 loopback, 1 no answer, 2 another address
    // Counts each call, also those for an unknown host or with no answer.
    std::atomic<int> lookups{0};
    // The returned function captures this object, so a Partner must outlive the channel that uses
    // it. The tests declare it before the agent channel, which is therefore destroyed first.
    plx::net::HostResolver Resolver() {
        return [this](const std::string& host) -> std::optional<std::string> {
            ++lookups;
            if (host != "desktop-partner") return std::nullopt;
            switch (answer.load()) {
                case 0:
                    return "127.0.0.1";
                case 2:
                    return "::1";
                default:
                    return std::nullopt;
            }
        };
    }
};

// The options refer to the partner through its resolver, so later changes to partner.answer reach
// a channel that is already running.
LinkChannelOptions AgentOptions(Partner& partner) {
    LinkChannelOptions o;
    o.partnerHost = "desktop-partner";
    o.resolver = partner.Resolver();
    return o;
}

// A folder of its own for one test's infrared "air".
using plx::test::TempFolder;

// Collects n bytes from a stream that may deliver them in pieces. If the peer closes or an error
// comes first, the result is shorter than n, so a comparison with the expected frame fails instead
// of matching zero padding.
ByteBuffer ReceiveExactly(int fd, std::size_t n) {
    ByteBuffer out(n);
    std::size_t got = 0;
    while (got < n) {
        // The span covers only the part still missing, so bytes of a following frame stay in the
        // socket for the next call.
        const long r = plx::net::ReceiveSome(fd, std::span(out.data() + got, n - got));
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
}

// Polls every 5 ms and returns the flag's final value, so a flag set just as the deadline passes
// still counts.
bool WaitUntilTrue(const std::atomic<bool>& flag, std::chrono::milliseconds within) {
    const auto deadline = Clock::now() + within;
    while (!flag.load() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    return flag.load();
}

// A closed peer shows up as a socket that becomes readable and then yields 0 bytes. Pending data
// also makes it readable, but then a byte is read and the answer is false, so use this only where
// no unread data is expected.
bool PeerClosed(int fd, std::chrono::milliseconds within) {
    if (plx::net::WaitReadable(fd, static_cast<int>(within.count())) !=
        plx::net::WaitResult::kReadable)
        return false;
    std::uint8_t b;
    return plx::net::ReceiveSome(fd, std::span(&b, 1)) == 0;
}

// --- Both roles of both transports ---

TEST(DesktopTcp, ListensAcceptsTheAgentAndExchangesFrames) {
    Partner partner;
    Recorder desktopEvents, agentEvents;
    // Port 0 lets the system pick a free port, so tests running side by side do not collide.
    // ListeningPort gives the real one after Start, which is why the desktop starts before the
    // agent is even built.
    LinkChannel desktop(LinkEnd::kDesktop, LinkTransport::kTcp, LinkMode::kListen, 0);
    desktopEvents.Attach(desktop);
    ASSERT_EQ(desktop.Start(&Recorder::Callback), kStartOk);
    ASSERT_NE(desktop.ListeningPort(), 0);
    LinkChannel agent(LinkEnd::kAgent, LinkTransport::kTcp, LinkMode::kConnect,
                      desktop.ListeningPort(), AgentOptions(partner));
    agentEvents.Attach(agent);
    // Taken before Start so that the time limit on the connected event below covers the whole
    // connection attempt.
    const auto started = Clock::now();
    ASSERT_EQ(agent.Start(&Recorder::Callback), kStartOk);

    ASSERT_TRUE(desktopEvents.WaitFor(kLinkConnected, 1, 3s));
    EXPECT_TRUE(desktop.IsConnected());
    // The agent holds its connected event back until a frame or its first wait ends...
    EXPECT_FALSE(agent.IsConnected());
    ASSERT_TRUE(desktop.Send(Bytes("request")));
    ASSERT_TRUE(agentEvents.WaitFor(kLinkData, 1, 3s));
    // ...and the frame brought it forward, ahead of the data.
    std::vector<Event> events = agentEvents.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, kLinkConnected);
    // The agent's quiet first wait lasts 2 seconds, so an event before 1900 ms can only have been
    // brought forward by the frame.
    EXPECT_LT(events[0].at - started, 1900ms);
    EXPECT_EQ(events[1].data, Bytes("request"));

    ASSERT_TRUE(agent.Send(Bytes("reply")));
    ASSERT_TRUE(agent.Send(ByteBuffer{}));  // an empty body is a frame too
    ASSERT_TRUE(desktopEvents.WaitFor(kLinkData, 2, 3s));
    events = desktopEvents.Events();
    EXPECT_EQ(events[1].data, Bytes("reply"));
    EXPECT_TRUE(events[2].data.empty());

    // The agent stops first, so the desktop has to notice the closed connection by itself; its
    // disconnected event is awaited before it is stopped.
    agent.Stop();
    EXPECT_FALSE(agent.IsConnected());
    ASSERT_TRUE(desktopEvents.WaitFor(kLinkDisconnected, 1, 3s));
    desktop.Stop();
    ExpectPairsOnOneWorker(desktopEvents, 1);
    ExpectPairsOnOneWorker(agentEvents, 1);
}

// The accept check runs on a listener that stays up throughout: one peer is turned away, the next
// is taken, and that connection is then ended without stopping the channel.
TEST(DesktopTcp, AcceptCheckRefusesAtOnceAndDropConnectionEndsOne) {
    std::atomic<int> asked{0};
    LinkChannelOptions options;
    // The first call raises asked to 1, and 1 > 1 is false, so that peer is refused; the second
    // raises it to 2 and is accepted.
    options.acceptPeer = [&](int fd) { return fd >= 0 && ++asked > 1; };  // the first is refused
    Recorder events;
    LinkChannel desktop(LinkEnd::kDesktop, LinkTransport::kTcp, LinkMode::kListen, 0, options);
    events.Attach(desktop);
    ASSERT_EQ(desktop.Start(&Recorder::Callback), kStartOk);
    const std::uint16_t port = desktop.ListeningPort();

    // The connect itself succeeds, because the kernel completes the handshake before the accept
    // check can see the socket. The refusal shows only as the close that follows.
    plx::net::Socket refused = plx::net::ConnectTcp("127.0.0.1", port, 2000);
    ASSERT_TRUE(refused.Valid());
    // Waiting for the close also makes sure the refusal is over before the event list is checked
    // to be empty.
    EXPECT_TRUE(PeerClosed(refused.Fd(), 2s));
    EXPECT_TRUE(events.Events().empty());

    // The listener went on at once: the next peer is taken without a pause.
    const auto second = Clock::now();
    plx::net::Socket taken = plx::net::ConnectTcp("127.0.0.1", port, 2000);
    ASSERT_TRUE(events.WaitFor(kLinkConnected, 1, 3s));
    // A bound on the time from the second connect to its event, so a pause after the refusal would
    // show up as a failure.
    EXPECT_LT(Clock::now() - second, 1500ms);
    EXPECT_EQ(asked.load(), 2);

    desktop.DropConnection();
    ASSERT_TRUE(events.WaitFor(kLinkDisconnected, 1, 3s));
    EXPECT_TRUE(PeerClosed(taken.Fd(), 2s));
    EXPECT_FALSE(desktop.IsConnected());
    desktop.DropConnection();  // none to drop: harmless
    desktop.Stop();
    ExpectPairsOnOneWorker(events, 1);
}

TEST(Infrared, AgentListensDesktopConnectsToTheFirstDevice) {
    TempFolder air;
    LinkChannelOptions options;
    // Both channels get the same folder; it is the only thing that lets them find each other, and
    // a folder per test keeps other tests' devices out of range.
    options.infraredFolder = air.path();
    Recorder desktopEvents, agentEvents;
    LinkChannel agent(LinkEnd::kAgent, LinkTransport::kInfrared, LinkMode::kListen, kLinkPort,
                      options);
    LinkChannel desktop(LinkEnd::kDesktop, LinkTransport::kInfrared, LinkMode::kConnect, kLinkPort,
                        options);
    agentEvents.Attach(agent);
    desktopEvents.Attach(desktop);
    ASSERT_EQ(agent.Start(&Recorder::Callback), kStartOk);
    // The listening agent is visible as a device as soon as Start has returned, so the desktop
    // started next can find it on its first look.
    EXPECT_EQ(plx::net::EnumerateIrdaDevices(air.path()), std::vector<std::string>{"9035"});
    ASSERT_EQ(desktop.Start(&Recorder::Callback), kStartOk);

    ASSERT_TRUE(agentEvents.WaitFor(kLinkConnected, 1, 3s));
    ASSERT_TRUE(desktopEvents.WaitFor(kLinkConnected, 1, 3s));
    ASSERT_TRUE(desktop.Send(Bytes("ping")));
    ASSERT_TRUE(agentEvents.WaitFor(kLinkData, 1, 3s));
    ASSERT_TRUE(agent.Send(Bytes("pong")));
    ASSERT_TRUE(desktopEvents.WaitFor(kLinkData, 1, 3s));
    // Index 0 holds the connected event, so the first frame is at index 1.
    EXPECT_EQ(agentEvents.Events()[1].data, Bytes("ping"));
    EXPECT_EQ(desktopEvents.Events()[1].data, Bytes("pong"));

    desktop.Stop();
    ASSERT_TRUE(agentEvents.WaitFor(kLinkDisconnected, 1, 3s));
    agent.Stop();
    // The listener's socket file goes with it: the device is out of range.
    EXPECT_EQ(plx::net::EnumerateIrdaDevices(air.path()), std::vector<std::string>{});
    ExpectPairsOnOneWorker(desktopEvents, 1);
    ExpectPairsOnOneWorker(agentEvents, 1);
}

TEST(Infrared, DesktopKeepsLookingUntilADeviceAppears) {
    TempFolder air;
    LinkChannelOptions options;
    options.infraredFolder = air.path();
    Recorder desktopEvents;
    LinkChannel desktop(LinkEnd::kDesktop, LinkTransport::kInfrared, LinkMode::kConnect, kLinkPort,
                        options);
    desktopEvents.Attach(desktop);
    ASSERT_EQ(desktop.Start(&Recorder::Callback), kStartOk);
    // Gives the desktop time to look at least once while the folder is empty; a failed look must
    // neither raise an event nor end the worker.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(desktopEvents.Count(kLinkConnected), 0u);
    Socket listener;
    // A bare listener is enough. Nothing here accepts the connection; it waits in the listener's
    // queue, and the desktop end reports connected all the same.
    ASSERT_EQ(plx::net::ListenIrda(air.path(), "9035", 1, listener), plx::net::ListenStatus::kOk);
    // Found on a later pass, after the pause.
    ASSERT_TRUE(desktopEvents.WaitFor(kLinkConnected, 1, 4s));
    desktop.Stop();
    ExpectPairsOnOneWorker(desktopEvents, 1);
}

// --- Start and stop ---

TEST(StartStop, StartReportsABindFailure) {
    // This socket holds the port for as long as the test runs, so the channel's own bind to the
    // same port has to fail.
    Socket taken;
    ASSERT_EQ(plx::net::ListenTcp("127.0.0.1", 0, 1, taken), plx::net::ListenStatus::kOk);
    LinkChannel tcp(LinkEnd::kDesktop, LinkTransport::kTcp, LinkMode::kListen,
                    plx::net::LocalPort(taken.Fd()));
    EXPECT_EQ(tcp.Start(&Recorder::Callback), kStartBindFailed);
    // After a failed Start there is no listening socket and the port reads 0.
    EXPECT_EQ(tcp.ListeningPort(), 0);

    TempFolder air;
    LinkChannelOptions options;
    options.infraredFolder = air.path();
    // The infrared counterpart: a listener already holds the device name the agent would use in
    // this folder.
    Socket irTaken;
    ASSERT_EQ(plx::net::ListenIrda(air.path(), "9035", 1, irTaken), plx::net::ListenStatus::kOk);
    LinkChannel ir(LinkEnd::kAgent, LinkTransport::kInfrared, LinkMode::kListen, kLinkPort,
                   options);
    EXPECT_EQ(ir.Start(&Recorder::Callback), kStartBindFailed);

    // An address that cannot be parsed is reported with the same code as a port in use, not with
    // one of its own.
    LinkChannelOptions bad;
    bad.listenAddress = "not-an-address";
    LinkChannel unparsable(LinkEnd::kDesktop, LinkTransport::kTcp, LinkMode::kListen, 0, bad);
    EXPECT_EQ(unparsable.Start(&Recorder::Callback), kStartBindFailed);
}

// Runs in a child process: exits with Start's result when no descriptor is
// left, so the listening socket cannot be created.
void StartWithoutDescriptors() {
    // With a limit of 0 no new descriptor can be opened, while those already open stay usable. The
    // process cannot raise the limit again, so this must not run in the test process itself.
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_NOFILE, &none);
    LinkChannel channel(LinkEnd::kDesktop, LinkTransport::kTcp, LinkMode::kListen, 0);
    // _Exit ends the child at once, without destructors or exit handlers, so nothing can replace
    // Start's result as the exit code.
    std::_Exit(channel.Start(&Recorder::Callback));
}

TEST(StartStop, StartReportsASocketFailure) {
    // The threadsafe style runs the test program afresh for the child instead of going on from a
    // bare fork, which is unreliable in a process that has other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(StartWithoutDescriptors(), ::testing::ExitedWithCode(kStartSocketFailed), "");
}

TEST(StartStop, StopEndsTheWorkerAndClosesBothSockets) {
    Recorder events;
    LinkChannel desktop(LinkEnd::kDesktop, LinkTransport::kTcp, LinkMode::kListen, 0);
    events.Attach(desktop);
    ASSERT_EQ(desktop.Start(&Recorder::Callback), kStartOk);
    const std::uint16_t port = desktop.ListeningPort();
    Socket client = plx::net::ConnectTcp("127.0.0.1", port, 2000);
    ASSERT_TRUE(client.Valid());
    // Without this wait Stop could come before the connection is accepted, and there would be no
    // data socket whose closing could be checked.
    ASSERT_TRUE(events.WaitFor(kLinkConnected, 1, 3s));

    desktop.Stop();
    EXPECT_FALSE(desktop.IsConnected());
    EXPECT_FALSE(desktop.Send(Bytes("x")));
    EXPECT_TRUE(PeerClosed(client.Fd(), 1s));  // the data socket is closed
    Socket again;
    // Binding the same port again works only if the channel has let go of it.
    EXPECT_EQ(plx::net::ListenTcp("127.0.0.1", port, 1, again), plx::net::ListenStatus::kOk)
        << "the listening socket is closed";
    // Closed again so that the late connection attempt below finds no listener at all.
    again.Close();
    // The worker has ended: nothing more arrives, whatever the peer does.
    const std::size_t before = events.Events().size();
    // The result is not checked, since this attempt is expected to fail; what matters is that it
    // adds no event.
    Socket late = plx::net::ConnectTcp("127.0.0.1", port, 500);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(events.Events().size(), before);
    ExpectPairsOnOneWorker(events, 1);
}

TEST(StartStop, StartAfterStopServesAgain) {
    Recorder first, second;
    LinkChannel desktop(LinkEnd::kDesktop, LinkTransport::kTcp, LinkMode::kListen, 0);
    first.Attach(desktop);
    ASSERT_EQ(desktop.Start(&Recorder::Callback), kStartOk);
    const std::uint16_t port = desktop.ListeningPort();
    {
        Socket client = plx::net::ConnectTcp("127.0.0.1", port, 2000);
        ASSERT_TRUE(first.WaitFor(kLinkConnected, 1, 3s));
        desktop.Stop();
    }
    ExpectPairsOnOneWorker(first, 1);

    // The owner is changed while the channel is stopped, so no event of the first run can land in
    // the second recorder.
    second.Attach(desktop);
    ASSERT_EQ(desktop.Start(&Recorder::Callback), kStartOk);
    // The channel was made with port 0, so the second run may listen on another port and it has to
    // be asked for again.
    Socket client = plx::net::ConnectTcp("127.0.0.1", desktop.ListeningPort(), 2000);
    ASSERT_TRUE(client.Valid());
    ASSERT_TRUE(second.WaitFor(kLinkConnected, 1, 3s));
    ASSERT_TRUE(desktop.Send(Bytes("again")));
    // 4 length bytes plus the 5 bytes of the body make 9.
    const ByteBuffer frame = ReceiveExactly(client.Fd(), 9);
    EXPECT_EQ(frame, MakeFrame(Bytes("again")));
    // Start on a running channel stops it first.
    ASSERT_EQ(desktop.Start(&Recorder::Callback), kStartOk);
    EXPECT_TRUE(PeerClosed(client.Fd(), 1s));
    desktop.Stop();
    // The pair is closed by the restart, which ends the connection. No peer connects after it, so
    // the final Stop adds nothing.
    ExpectPairsOnOneWorker(second, 1);
}

// --- The agent's TCP rules ---

struct EarlyEndRow {
    const char* name;
    std::chrono::milliseconds hold;  // how long the desktop side keeps the connection
    std::vector<int> expected;       // the agent's connection events
};

// Each row plays the desktop side with a bare listener, accepts the agent once and closes after
// the row's hold time. A connection that ends before the agent's 2-second first wait is over must
// leave no events at all, not even a disconnected one.
TEST(AgentEarlyEnd, OnlyConnectionsThatOutliveTheFirstWaitCount) {
    const std::vector<EarlyEndRow> rows = {
        {"EndsAtOnce", 0ms, {}},
        {"EndsWithinTheFirstWait", 1200ms, {}},
        {"OutlivesTheFirstWait", 2800ms, {kLinkConnected, kLinkDisconnected}},
    };
    // The rows spend their time sleeping, so they run in parallel and the test takes about as long
    // as its slowest row. The threads refer to the rows, which is why they are joined before the
    // table goes away.
    std::vector<std::thread> threads;
    for (const EarlyEndRow& row : rows)
        threads.emplace_back([&row] {
            SCOPED_TRACE(row.name);
            Socket listener;
            // ASSERT in a thread's lambda ends only that row; the others run on.
            ASSERT_EQ(plx::net::ListenTcp("127.0.0.1", 0, 1, listener),
                      plx::net::ListenStatus::kOk);
            Partner partner;
            Recorder events;
            LinkChannel agent(LinkEnd::kAgent, LinkTransport::kTcp, LinkMode::kConnect,
                              plx::net::LocalPort(listener.Fd()), AgentOptions(partner));
            events.Attach(agent);
            ASSERT_EQ(agent.Start(&Recorder::Callback), kStartOk);
            {
                Socket accepted = plx::net::Accept(listener.Fd());
                ASSERT_TRUE(accepted.Valid());
                listener.Close();  // later attempts are refused
                std::this_thread::sleep_for(row.hold);
            }
            // Past the agent's first wait and the close being seen.
            std::this_thread::sleep_for(row.hold < 2000ms ? 2500ms - row.hold : 500ms);
            // By now 2500 ms have passed since the accept in the rows holding 0 and 1200 ms, and
            // 3300 ms in the row holding 2800 ms. A connected event raised wrongly at the 2-second
            // mark would therefore already be recorded.
            agent.Stop();
            EXPECT_EQ(events.ConnectionKinds(), row.expected);
        });
    for (auto& t : threads) t.join();
}

struct PartnerRow {
    const char* name;
    int answerLater;  // Partner::answer after the connection is up
    // Whether the agent is expected to end the connection after the change.
    bool dropped;
};

// Each row connects an agent to a real desktop channel, changes what the partner's name resolves
// to and watches whether both ends see the connection go.
TEST(AgentPartner, DropsTheConnectionWhenThePartnerGoesOrMoves) {
    const std::vector<PartnerRow> rows = {
        {"StopsResolving", 1, true},
        {"ResolvesElsewhere", 2, true},
        {"KeepsResolving", 0, false},
    };
    std::vector<std::thread> threads;
    for (const PartnerRow& row : rows)
        threads.emplace_back([&row] {
            SCOPED_TRACE(row.name);
            Partner partner;
            Recorder desktopEvents, agentEvents;
            LinkChannel desktop(LinkEnd::kDesktop, LinkTransport::kTcp, LinkMode::kListen, 0);
            desktopEvents.Attach(desktop);
            ASSERT_EQ(desktop.Start(&Recorder::Callback), kStartOk);
            LinkChannel agent(LinkEnd::kAgent, LinkTransport::kTcp, LinkMode::kConnect,
                              desktop.ListeningPort(), AgentOptions(partner));
            agentEvents.Attach(agent);
            ASSERT_EQ(agent.Start(&Recorder::Callback), kStartOk);
            // Connected once the first 2-second wait has passed quietly.
            ASSERT_TRUE(agentEvents.WaitFor(kLinkConnected, 1, 4s));
            // Changed only after the connected event, so the first lookup still finds the loopback
            // address the connection is made to.
            partner.answer = row.answerLater;
            // The next time-out (at most 2 s away) looks the partner up again.
            EXPECT_EQ(agentEvents.WaitFor(kLinkDisconnected, 1, 3s), row.dropped);
            // The desktop must see the same outcome. In the row that stays connected both waits
            // run to their full time, which covers at least one more lookup.
            EXPECT_EQ(desktopEvents.WaitFor(kLinkDisconnected, 1, 1s), row.dropped);
            EXPECT_EQ(agent.IsConnected(), !row.dropped);
            agent.Stop();
            desktop.Stop();
            // One lookup to connect and at least one more at a later time-out; without the second,
            // the row that stays connected would prove nothing.
            EXPECT_GE(partner.lookups.load(), 2);
            // In the row that stays connected the disconnected event comes from Stop, so one pair
            // is right for all rows.
            ExpectPairsOnOneWorker(agentEvents, 1);
            ExpectPairsOnOneWorker(desktopEvents, 1);
        });
    for (auto& t : threads) t.join();
}

// --- Several senders on one channel ---

struct ConcurrentRow {
    const char* name;
    LinkTransport transport;
};

// Empty on purpose: it only gives the test below its transport parameter.
class Concurrent : public ::testing::TestWithParam<ConcurrentRow> {};

// Body: sender (1 byte), sequence (4), then a pattern only that frame has.
ByteBuffer TaggedBody(std::uint8_t sender, std::uint32_t seq) {
    // Mostly small frames; every 50th is large enough that the kernel takes
    // it in several pieces, where unguarded senders would interleave.
    const std::size_t size = seq % 50 == 7 ? 300000 : 5 + (seq * 37 + sender * 11) % 1500;
    // The size is never below 5, so the sender byte and the sequence always fit. Sender 1 with
    // sequence 2 gives 5 + (74 + 11) % 1500 = 90 bytes, while sequences 7, 57, 107 and so on give
    // 300000.
    ByteBuffer b(size);
    b[0] = sender;
    // Copied in the machine's own byte order, which is enough because the same process reads it
    // back the same way.
    std::memcpy(&b[1], &seq, 4);
    // Sender 1, sequence 2 puts 31 + 2 + 5 = 38 at index 5 and counts up from there, keeping the
    // low byte. Bytes from another frame or a shifted position break the run.
    for (std::size_t i = 5; i < size; ++i) b[i] = static_cast<std::uint8_t>(sender * 31 + seq + i);
    return b;
}

TEST_P(Concurrent, ManySendersFramesArriveWholeAndNoneLost) {
    constexpr int kSenders = 8;
    constexpr std::uint32_t kFrames = 1500;
    TempFolder air;
    LinkChannelOptions options;
    options.infraredFolder = air.path();
    const bool tcp = GetParam().transport == LinkTransport::kTcp;
    // The desktop end on both sides: connected is raised at once.
    LinkChannel reader(LinkEnd::kDesktop, GetParam().transport, LinkMode::kListen,
                       tcp ? 0 : kLinkPort, options);
    Recorder readerEvents, senderEvents;
    // The next sequence expected from each sender. It needs no lock of its own, because only
    // onData touches it, on the reader's worker.
    std::vector<std::uint32_t> next(kSenders, 0);
    std::atomic<int> bad{0};
    std::atomic<std::uint32_t> received{0};
    // Set before Start, so the worker never sees the handler change.
    readerEvents.onData = [&](const ByteBuffer& body) {
        std::uint32_t seq = 0;
        // Checked before anything is read: a shorter body has no full sequence, and a larger
        // sender number would index past the end of next.
        if (body.size() < 5 || body[0] >= kSenders) {
            ++bad;
            return;
        }
        std::memcpy(&seq, &body[1], 4);
        // The body is rebuilt from its own tag and compared whole, and its sequence must be the
        // next one of that sender. Frames of different senders may arrive in any order relative to
        // each other.
        if (body != TaggedBody(body[0], seq) || seq != next[body[0]]) ++bad;
        // Follows the sequence just seen, so a single lost frame counts as one fault and not as
        // one for every frame after it.
        next[body[0]] = seq + 1;
        ++received;
    };
    readerEvents.Attach(reader);
    ASSERT_EQ(reader.Start(&Recorder::Callback), kStartOk);
    LinkChannel sender(LinkEnd::kDesktop, GetParam().transport, LinkMode::kConnect,
                       tcp ? reader.ListeningPort() : kLinkPort, [&] {
                           // Same folder as the reader, plus a host name that only the TCP
                           // transport needs, so one set of options serves both rows.
                           LinkChannelOptions o = options;
                           o.partnerHost = "localhost";
                           return o;
                       }());
    senderEvents.Attach(sender);
    ASSERT_EQ(sender.Start(&Recorder::Callback), kStartOk);
    // Send fails without a connection, so the sender threads may start only after this.
    ASSERT_TRUE(senderEvents.WaitFor(kLinkConnected, 1, 4s));

    std::atomic<int> failedSends{0};
    std::vector<std::thread> threads;
    for (int s = 0; s < kSenders; ++s)
        threads.emplace_back([&, s] {
            for (std::uint32_t seq = 0; seq < kFrames; ++seq)
                if (!sender.Send(TaggedBody(static_cast<std::uint8_t>(s), seq))) ++failedSends;
        });
    for (auto& t : threads) t.join();
    // A finished Send does not mean the frame has been read at the other end. Stopping at once
    // could cut off frames still on their way, so the test waits for all of them, or for the first
    // bad one.
    const auto deadline = Clock::now() + 30s;
    while (received.load() < kSenders * kFrames && bad.load() == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    sender.Stop();
    reader.Stop();
    EXPECT_EQ(failedSends.load(), 0);
    EXPECT_EQ(bad.load(), 0);
    // 8 senders with 1500 frames each make 12000.
    EXPECT_EQ(received.load(), kSenders * kFrames);
    ExpectPairsOnOneWorker(readerEvents, 1);
}

INSTANTIATE_TEST_SUITE_P(Concurrent, Concurrent,
                         ::testing::Values(ConcurrentRow{"Tcp", LinkTransport::kTcp},
                                           ConcurrentRow{"Infrared", LinkTransport::kInfrared}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Frame limits and send rules ---

TEST(Limits, AnAllOnesLengthClosesTheConnectionAndTheChannelGoesOn) {
    Recorder events;
    LinkChannel desktop(LinkEnd::kDesktop, LinkTransport::kTcp, LinkMode::kListen, 0);
    events.Attach(desktop);
    ASSERT_EQ(desktop.Start(&Recorder::Callback), kStartOk);
    const std::uint16_t port = desktop.ListeningPort();

    Socket liar = plx::net::ConnectTcp("127.0.0.1", port, 2000);
    ASSERT_TRUE(events.WaitFor(kLinkConnected, 1, 3s));
    // Read as a length this is 4294967295, far above the maximum; the channel must give up on the
    // length alone, as no body follows.
    const std::uint8_t allOnes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    // Sent straight through the socket, since MakeFrame would put a true length in front.
    const std::array<std::span<const std::uint8_t>, 1> piece = {std::span(allOnes)};
    ASSERT_EQ(plx::net::SendPieces(liar.Fd(), piece), 4);
    ASSERT_TRUE(events.WaitFor(kLinkDisconnected, 1, 2s));
    EXPECT_TRUE(PeerClosed(liar.Fd(), 1s));

    // The next cycle accepts the next peer.
    Socket honest = plx::net::ConnectTcp("127.0.0.1", port, 2000);
    // The count includes the first connection, so 2 means that the second peer has been accepted.
    ASSERT_TRUE(events.WaitFor(kLinkConnected, 2, 4s));
    const ByteBuffer frame = MakeFrame(Bytes("fine"));
    const std::array<std::span<const std::uint8_t>, 1> good = {std::span(frame)};
    ASSERT_EQ(plx::net::SendPieces(honest.Fd(), good), static_cast<long>(frame.size()));
    ASSERT_TRUE(events.WaitFor(kLinkData, 1, 2s));
    desktop.Stop();
    EXPECT_EQ(events.Events()[3].data, Bytes("fine"));  // after connected, disconnected, connected
    // The first pair ends with the bad length, the second with Stop.
    ExpectPairsOnOneWorker(events, 2);
}

// Each refused or empty send must leave no trace on the wire, which the client checks at the end
// by reading exactly one frame and then nothing.
TEST(Limits, SendRules) {
    Recorder events;
    LinkChannel desktop(LinkEnd::kDesktop, LinkTransport::kTcp, LinkMode::kListen, 0);
    events.Attach(desktop);
    ASSERT_EQ(desktop.Start(&Recorder::Callback), kStartOk);
    EXPECT_FALSE(desktop.Send(Bytes("nobody there")));
    Socket client = plx::net::ConnectTcp("127.0.0.1", desktop.ListeningPort(), 2000);
    ASSERT_TRUE(events.WaitFor(kLinkConnected, 1, 3s));
    EXPECT_TRUE(desktop.Send(nullptr, 5));  // nothing to send is not a failure
    // One byte over the limit, the smallest body that has to be refused.
    const ByteBuffer huge(kMaxFrameLength + 1, 0);
    EXPECT_FALSE(desktop.Send(huge));  // the peer would drop it anyway
    ASSERT_TRUE(desktop.Send(Bytes("ok")));
    // Only the one frame went out.
    EXPECT_EQ(ReceiveExactly(client.Fd(), 6), MakeFrame(Bytes("ok")));
    // The wait has to run out: any byte left over from the calls above would make the socket
    // readable.
    EXPECT_EQ(plx::net::WaitReadable(client.Fd(), 200), plx::net::WaitResult::kTimeout);
    desktop.Stop();
}

// A batch is checked as a whole before anything is written, so one bad frame holds back the good
// ones before it.
TEST(Limits, SendFramesSendsThemAllInOrderOrNothing) {
    Recorder events;
    LinkChannel desktop(LinkEnd::kDesktop, LinkTransport::kTcp, LinkMode::kListen, 0);
    events.Attach(desktop);
    ASSERT_EQ(desktop.Start(&Recorder::Callback), kStartOk);
    EXPECT_FALSE(desktop.SendFrames({Bytes("nobody there")}));
    Socket client = plx::net::ConnectTcp("127.0.0.1", desktop.ListeningPort(), 2000);
    ASSERT_TRUE(events.WaitFor(kLinkConnected, 1, 3s));
    // An empty batch counts as sent.
    EXPECT_TRUE(desktop.SendFrames({}));
    // One too long: none of them goes, and the connection stays.
    EXPECT_FALSE(desktop.SendFrames({Bytes("first"), ByteBuffer(kMaxFrameLength + 1, 0)}));
    // On the wire this is 4 + 3, 4 + 0 and 4 + 5 bytes, 20 in all. The empty body in the middle
    // still takes its 4 length bytes.
    ASSERT_TRUE(desktop.SendFrames({Bytes("one"), ByteBuffer{}, Bytes("three")}));
    ByteBuffer expected;
    for (const ByteBuffer& frame :
         {MakeFrame(Bytes("one")), MakeFrame(ByteBuffer{}), MakeFrame(Bytes("three"))})
        expected.insert(expected.end(), frame.begin(), frame.end());
    // These are the first bytes the client receives, so this also shows that nothing of the
    // refused batch went out.
    EXPECT_EQ(ReceiveExactly(client.Fd(), expected.size()), expected);
    // The same frames written beforehand go out as they are.
    ASSERT_TRUE(desktop.SendFramed(expected));
    EXPECT_EQ(ReceiveExactly(client.Fd(), expected.size()), expected);
    EXPECT_EQ(plx::net::WaitReadable(client.Fd(), 200), plx::net::WaitResult::kTimeout);
    desktop.Stop();
}

// A peer with a tiny receive buffer that never reads.
Socket ConnectNonReader(std::uint16_t port) {
    // Made by hand because the receive buffer has to be set before connecting to limit the window
    // offered to the sender from the start.
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int tiny = 1024;
    ::setsockopt(s.Fd(), SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure an empty Socket is returned, which the callers catch with Valid().
    if (::connect(s.Fd(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return Socket();
    return s;
}

TEST(Limits, APeerThatStopsReadingFailsTheSendAndDropsTheConnection) {
    Recorder events;
    LinkChannelOptions options;
    // Short, so that the stalled send gives up well within the 5 seconds allowed below.
    options.sendStallMs = 300;
    LinkChannel desktop(LinkEnd::kDesktop, LinkTransport::kTcp, LinkMode::kListen, 0, options);
    events.Attach(desktop);
    ASSERT_EQ(desktop.Start(&Recorder::Callback), kStartOk);
    Socket stuck = ConnectNonReader(desktop.ListeningPort());
    ASSERT_TRUE(stuck.Valid());
    ASSERT_TRUE(events.WaitFor(kLinkConnected, 1, 3s));

    std::atomic<bool> failed{false};
    // Runs on its own thread, so that a send that never returns can be noticed here instead of
    // hanging the test.
    std::thread sender([&] {
        // Frames of 64 KiB fill the buffers on both sides after a limited number of sends; from
        // then on Send cannot make progress and has to return false.
        const ByteBuffer frame(64 * 1024, 'x');
        while (desktop.Send(frame)) {
        }
        failed.store(true);
    });
    const bool inTime = WaitUntilTrue(failed, 5s);
    if (!inTime) stuck.Close();  // unread data: a reset frees the send, and the test fails
    sender.join();
    EXPECT_TRUE(inTime);
    ASSERT_TRUE(events.WaitFor(kLinkDisconnected, 1, 3s));
    // The failed send cost the channel its connection, so a later one is refused.
    EXPECT_FALSE(desktop.Send(Bytes("after")));
    desktop.Stop();
    ExpectPairsOnOneWorker(events, 1);
}

TEST(Limits, StopReturnsWhileTheWorkerIsStuckSendingToAPeerThatStopsReading) {
    Recorder events;
    LinkChannelOptions options;
    options.sendStallMs = 0;  // no bound: only Stop can end the send
    // The variable is called agent, but the channel is a listening desktop end, which raises
    // connected without a first wait.
    LinkChannel agent(LinkEnd::kDesktop, LinkTransport::kTcp, LinkMode::kListen, 0, options);
    events.Attach(agent);
    // Answering a request from the worker, as a listing does.
    std::atomic<bool> answering{false};
    // This handler keeps the worker inside the callback and holds the recorder's lock. The test
    // must therefore watch the answering flag; waiting on the recorder would block as well.
    events.onData = [&](const ByteBuffer&) {
        answering.store(true);
        const ByteBuffer item(64 * 1024, 'i');
        while (agent.Send(item)) {
        }
    };
    ASSERT_EQ(agent.Start(&Recorder::Callback), kStartOk);
    Socket stuck = ConnectNonReader(agent.ListeningPort());
    ASSERT_TRUE(stuck.Valid());
    const ByteBuffer request = MakeFrame(Bytes("list"));
    const std::array<std::span<const std::uint8_t>, 1> piece = {std::span(request)};
    ASSERT_EQ(plx::net::SendPieces(stuck.Fd(), piece), static_cast<long>(request.size()));
    ASSERT_TRUE(WaitUntilTrue(answering, 3s));
    std::this_thread::sleep_for(200ms);  // the buffers fill and the send blocks

    std::atomic<bool> stopped{false};
    // Stop is called from a thread of its own, so if it hangs, the flag stays false and the test
    // can still free it and report the failure.
    std::thread stopper([&] {
        agent.Stop();
        stopped.store(true);
    });
    const bool inTime = WaitUntilTrue(stopped, 3s);
    if (!inTime) stuck.Close();  // unread data: a reset frees the send, and the test fails
    stopper.join();
    EXPECT_TRUE(inTime);
}

}  // namespace
}  // namespace plx::devlink
