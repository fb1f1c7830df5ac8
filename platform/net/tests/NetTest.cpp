// The socket stand-ins: TCP listen/connect on loopback, the resolver, and the
// infrared emulation's folder, device list and stale listeners.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "IrdaSocket.h"
#include "Socket.h"
#include "TcpSocket.h"
#include "TempFolder.h"

namespace plx::net {
namespace {

using plx::test::TempFolder;

TEST(Tcp, ListenConnectAndGatheredSend) {
    Socket listener;
    ASSERT_EQ(ListenTcp("127.0.0.1", 0, 1, listener), ListenStatus::kOk);
    // The listener asked for port 0, so the number the kernel picked has to be read back before a
    // client can be pointed at it.
    const std::uint16_t port = LocalPort(listener.Fd());
    ASSERT_NE(port, 0);
    Socket client = ConnectTcp("127.0.0.1", port, 2000);
    ASSERT_TRUE(client.Valid());
    // Accept is called once a connection is known to be pending, and one that never arrives ends
    // the test after a second.
    ASSERT_EQ(WaitReadable(listener.Fd(), 1000), WaitResult::kReadable);
    Socket server = Accept(listener.Fd());
    ASSERT_TRUE(server.Valid());

    const std::uint8_t head[] = {1, 2};
    const std::uint8_t tail[] = {3, 4, 5};
    // The pieces of 2 and 3 bytes go out in one call that returns their sum, 5. TCP keeps no
    // boundary between them, so the other end reads one run 1 to 5.
    const std::array<std::span<const std::uint8_t>, 2> pieces = {std::span(head), std::span(tail)};
    EXPECT_EQ(SendPieces(client.Fd(), pieces), 5);
    std::uint8_t got[8] = {};
    ASSERT_EQ(WaitReadable(server.Fd(), 1000), WaitResult::kReadable);
    EXPECT_EQ(ReceiveSome(server.Fd(), got), 5);
    EXPECT_EQ(std::memcmp(got, "\1\2\3\4\5", 5), 0);
    // Without a wait: nothing yet, then what came, on a socket still blocking.
    EXPECT_EQ(ReceiveWaiting(server.Fd(), got), kNothingWaiting);
    // The same 5 bytes are now read in two parts. The span of 3 caps the first read, which leaves
    // 5 - 3 = 2 for the second even though its buffer has room for 8.
    EXPECT_EQ(SendPieces(client.Fd(), pieces), 5);
    ASSERT_EQ(WaitReadable(server.Fd(), 1000), WaitResult::kReadable);
    EXPECT_EQ(ReceiveWaiting(server.Fd(), std::span(got, 3)), 3);
    EXPECT_EQ(ReceiveWaiting(server.Fd(), got), 2);

    // Closing ends the stream, which both receive calls report as 0. That must stay distinct from
    // kNothingWaiting, the answer for a connection that is open but silent.
    client.Close();
    EXPECT_EQ(ReceiveSome(server.Fd(), got), 0);  // the peer closed
    EXPECT_EQ(ReceiveWaiting(server.Fd(), got), 0);
}

TEST(Tcp, ListenFailures) {
    Socket first, second;
    int error = 0;
    ASSERT_EQ(ListenTcp("127.0.0.1", 0, 1, first, &error), ListenStatus::kOk);
    EXPECT_EQ(error, 0);
    // The first listener still holds its port here. Address reuse, which ListenTcp sets, does not
    // let a second socket listen on the same address and port.
    EXPECT_EQ(ListenTcp("127.0.0.1", LocalPort(first.Fd()), 1, second, &error),
              ListenStatus::kBindFailed);
    EXPECT_EQ(error, EADDRINUSE);
    EXPECT_FALSE(second.Valid());
    EXPECT_EQ(ListenTcp("localhost", 0, 1, second, &error), ListenStatus::kBindFailed);
    EXPECT_EQ(error, EINVAL);  // not numeric
    EXPECT_FALSE(IsNumericAddress("localhost"));
    EXPECT_TRUE(IsNumericAddress("127.1.2.3"));
    EXPECT_TRUE(IsNumericAddress("::1"));
}

// Accepts one connection made by connect (run in a child when it must be
// another user's) and returns the owner the kernel reports for its peer.
std::optional<unsigned> PeerUidOfConnectionFrom(uid_t childUid) {
    // A failed set-up returns 12345678 rather than nullopt. The caller expects 65534, so the
    // number makes the test fail and cannot be mistaken for a lookup that found no owner.
    Socket listener;
    if (ListenTcp("127.0.0.1", 0, 1, listener) != ListenStatus::kOk) return 12345678;
    const std::uint16_t port = LocalPort(listener.Fd());
    // The pipe puts the two processes in order: the child writes one byte after ConnectTcp has
    // returned, and the parent's read blocks until then, so the connection is already waiting when
    // Accept runs.
    int ready[2];
    if (::pipe(ready) != 0) return 12345678;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        // The group goes first, because a process that has given up root through setuid may no
        // longer change its group. _exit ends the child without running the test program's own
        // exit handlers a second time.
        if (::setgid(childUid) != 0 || ::setuid(childUid) != 0) ::_exit(3);
        // The socket is created after the switch of user, since the kernel records as its owner
        // the user who creates it.
        Socket client = ConnectTcp("127.0.0.1", port, 2000);
        char done = 1;
        (void)!::write(ready[1], &done, 1);
        // Stays connected until the parent has looked and kills it.
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char done = 0;
    (void)!::read(ready[0], &done, 1);
    Socket server = Accept(listener.Fd());
    std::optional<unsigned> uid = server.Valid() ? LoopbackPeerUid(server.Fd()) : 12345678;
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return uid;
}

TEST(Tcp, LoopbackPeerOwnerComesFromTheKernel) {
    Socket listener;
    ASSERT_EQ(ListenTcp("127.0.0.1", 0, 1, listener), ListenStatus::kOk);
    Socket client = ConnectTcp("127.0.0.1", LocalPort(listener.Fd()), 2000);
    Socket server = Accept(listener.Fd());
    ASSERT_TRUE(server.Valid());
    // Both ends belong to this process, so the owner of the peer is the user running the test.
    EXPECT_EQ(LoopbackPeerUid(server.Fd()), ::geteuid());
    EXPECT_EQ(LoopbackPeerUid(client.Fd()), ::geteuid());  // either end
    client.Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The peer is gone (closed; its socket may linger in a closing state,
    // still owned by the same user, or be freed): never another user's id.
    const auto after = LoopbackPeerUid(server.Fd());
    EXPECT_TRUE(!after || *after == ::geteuid());
    EXPECT_EQ(LoopbackPeerUid(listener.Fd()), std::nullopt);  // no peer at all
}

TEST(Tcp, LoopbackPeerOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "switching user needs root";
    // The test runs as root here, whose id is 0. A lookup that returned the caller's own id
    // instead of the peer's would therefore not pass.
    EXPECT_EQ(PeerUidOfConnectionFrom(65534), 65534u);
}

TEST(Tcp, ConnectFailsFastWhenNobodyListens) {
    Socket listener;
    ASSERT_EQ(ListenTcp("127.0.0.1", 0, 1, listener), ListenStatus::kOk);
    // Taking the port from a listener that is then closed gives a number nobody is listening on,
    // so the connection is refused instead of running into the 2000 ms limit.
    const std::uint16_t port = LocalPort(listener.Fd());
    listener.Close();
    EXPECT_FALSE(ConnectTcp("127.0.0.1", port, 2000).Valid());
    EXPECT_FALSE(ConnectTcp("not an address", port, 2000).Valid());
}

TEST(Tcp, SystemResolverGivesIPv4) {
    EXPECT_EQ(ResolveHostIPv4("localhost"), "127.0.0.1");
    EXPECT_EQ(ResolveHostIPv4("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(ResolveHostIPv4(""), std::nullopt);
}

TEST(Wait, WakeEventCutsAWaitShort) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    Socket a(pair[0]), b(pair[1]);
    WakeEvent wake;
    // The socket has no data and the event is not set, so the wait lasts its full 50 ms.
    EXPECT_EQ(WaitReadable(a.Fd(), 50, wake.Fd()), WaitResult::kTimeout);
    wake.Signal();
    // The signal came before this wait began and still ends it, so a wake-up sent between two
    // waits is not lost.
    EXPECT_EQ(WaitReadable(a.Fd(), 5000, wake.Fd()), WaitResult::kWoken);
    // Being woken does not use the signal up. The event stays set until Reset, after which the
    // next wait times out.
    EXPECT_TRUE(wake.WaitFor(5000));
    wake.Reset();
    EXPECT_FALSE(wake.WaitFor(10));
    EXPECT_EQ(WaitReadable(-1, 10), WaitResult::kError);
}

// Each variable is removed before the next case so that the fallback shows. PLX_IRDA_DIR is taken
// as it stands, XDG_RUNTIME_DIR gets a subfolder, and with neither set the path under /tmp carries
// the user id, which keeps users apart.
TEST(Infrared, FolderComesFromTheEnvironment) {
    ::setenv("PLX_IRDA_DIR", "/some/air", 1);
    EXPECT_EQ(DefaultIrdaFolder(), "/some/air");
    ::unsetenv("PLX_IRDA_DIR");
    ::setenv("XDG_RUNTIME_DIR", "/run/user/42", 1);
    EXPECT_EQ(DefaultIrdaFolder(), "/run/user/42/vesk-palmlink/irda");
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(DefaultIrdaFolder(), "/tmp/vesk-palmlink-" + std::to_string(::getuid()) + "/irda");
}

TEST(Infrared, ListenersAreTheDeviceList) {
    TempFolder temp;
    const std::string air = temp.path() + "/deep/air";  // created on demand
    // A folder that does not exist yet gives nullopt, not an empty list.
    EXPECT_EQ(EnumerateIrdaDevices(air), std::nullopt);
    Socket phoneB, phoneA;
    // The names are registered in descending order, so the ascending list expected below shows
    // that the result is sorted.
    ASSERT_EQ(ListenIrda(air, "9036", 1, phoneB), ListenStatus::kOk);
    ASSERT_EQ(ListenIrda(air, "9035", 1, phoneA), ListenStatus::kOk);
    struct stat st {};
    ASSERT_EQ(::stat(air.c_str(), &st), 0);
    // The folder made on demand is open to its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(EnumerateIrdaDevices(air), (std::vector<std::string>{"9035", "9036"}));

    Socket client = ConnectIrda(air, "9035", "9035");
    ASSERT_TRUE(client.Valid());
    ASSERT_EQ(WaitReadable(phoneA.Fd(), 1000), WaitResult::kReadable);
    EXPECT_TRUE(Accept(phoneA.Fd()).Valid());
    // A device offers only the service it is named after.
    EXPECT_FALSE(ConnectIrda(air, "9036", "9035").Valid());

    // Closing the listener also takes its name off the device list, with no separate call to
    // remove it.
    phoneA.Close();
    EXPECT_EQ(EnumerateIrdaDevices(air), std::vector<std::string>{"9036"});
}

TEST(Infrared, ListenRefusesALiveNameAndReplacesAStaleOne) {
    TempFolder air;
    Socket live, second;
    ASSERT_EQ(ListenIrda(air.path(), "9035", 1, live), ListenStatus::kOk);
    EXPECT_EQ(ListenIrda(air.path(), "9035", 1, second), ListenStatus::kBindFailed);
    live.Close();

    // A listener that died without cleaning up leaves its file behind.
    const std::string path = air.path() + "/9035";
    // This socket is bound by hand, because a Socket from ListenIrda would take its file away on
    // Close. Closing a plain Unix socket leaves the bound path in the file system.
    const int dead = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strcpy(sa.sun_path, path.c_str());
    ASSERT_EQ(::bind(dead, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
    ::close(dead);
    ASSERT_TRUE(std::filesystem::exists(path));
    ASSERT_EQ(ListenIrda(air.path(), "9035", 1, second), ListenStatus::kOk);
    // A successful connection shows that the path now leads to the new listener and not to the
    // leftover file.
    EXPECT_TRUE(ConnectIrda(air.path(), "9035", "9035").Valid());
}

TEST(Infrared, NamesCannotLeaveTheFolder) {
    TempFolder air;
    Socket s;
    // A device name becomes a file name inside the folder, so a name with a slash, an empty one or
    // one with a leading dot is refused as a bind failure.
    for (const char* name : {"../escape", "a/b", "", ".hidden"})
        EXPECT_EQ(ListenIrda(air.path(), name, 1, s), ListenStatus::kBindFailed) << name;
    EXPECT_FALSE(ConnectIrda(air.path(), "../x", "../x").Valid());
}

}  // namespace
}  // namespace plx::net
