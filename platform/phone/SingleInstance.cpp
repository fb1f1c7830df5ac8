/*
 * Lets one agent own a device folder and carries small messages from later starts to it. Ownership
 * is a write lock on a file; the sender queries that lock before each connection attempt, so a
 * leftover socket file is not taken for a running agent. The server thread waits on the listening
 * socket and a wake pipe, checks the peer's user, reads one request and gives the handler a reply
 * object that owns the connection. The lock must be taken before the server starts, because Start
 * removes whatever socket file it finds.
 */
#include "SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace plx::phone {

namespace {

// Run and SendToRunningCopy both place the fields at offsets 0, 8 and 16 by hand; change them
// together with this size.
constexpr std::size_t kRequestBytes = 24;
// Bounds how long a client that connects but sends nothing can hold up the single server thread.
constexpr int kRequestReadMs = 2000;

using Clock = std::chrono::steady_clock;

void PutLe(std::uint8_t* p, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint64_t GetLe(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    // Widened before the shift, because a byte promoted to int could not be shifted by 32 bits or
    // more.
    for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        // Without MSG_NOSIGNAL, sending to a peer that has closed would raise SIGPIPE and by
        // default end the process.
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// 1 = read all, 0 = closed early, -1 = timed out or error.
int ReadAll(int fd, std::uint8_t* data, std::size_t size, Clock::time_point deadline) {
    while (size > 0) {
        // Worked out anew each round, so the deadline covers the whole message and a peer that
        // sends byte by byte cannot stretch it.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return -1;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return -1;
        ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // A receive error such as a reset counts as closed early, so the sender reports Failed
            // and not TimedOut.
            return 0;
        }
        if (n == 0) return 0;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 1;
}

// Socket paths are limited to 107 bytes; a deeper device folder is reached
// through its directory descriptor, which the kernel resolves like a path.
class SocketAddress {
public:
    explicit SocketAddress(const DeviceFolder& device) {
        std::memset(&m_addr, 0, sizeof m_addr);
        m_addr.sun_family = AF_UNIX;
        std::string path = InstanceSocketPath(device);
        if (path.size() >= sizeof m_addr.sun_path) {
            // The short form looks like "/proc/self/fd/7/PLX_Agent.sock". It works only while the
            // descriptor is open, so the object must live until bind or connect has returned. The
            // last part must match the file name in InstanceSocketPath.
            m_dirFd = ::open(device.Root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (m_dirFd < 0) return;
            path = "/proc/self/fd/" + std::to_string(m_dirFd) + "/" +
                   SanitizedFileName(kAgentWindowTitle) + ".sock";
        }
        std::memcpy(m_addr.sun_path, path.c_str(), path.size() + 1);
        m_ok = true;
    }
    ~SocketAddress() {
        if (m_dirFd >= 0) ::close(m_dirFd);
    }
    bool ok() const { return m_ok; }
    const sockaddr* addr() const { return reinterpret_cast<const sockaddr*>(&m_addr); }
    socklen_t size() const { return sizeof m_addr; }
    const char* path() const { return m_addr.sun_path; }

private:
    sockaddr_un m_addr;
    int m_dirFd = -1;
    bool m_ok = false;
};

}  // namespace

std::string SanitizedFileName(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
        // Works on bytes, so a two-byte UTF-8 letter becomes "__". Different names can end up the
        // same: "a b" and "a=b" both give "a_b".
        if (!keep) c = '_';
    }
    return out;
}

std::string InstanceLockPath(const DeviceFolder& device) {
    return device.Root() + "/" + SanitizedFileName(kAgentMutexName) + ".lock";
}

std::string InstanceSocketPath(const DeviceFolder& device) {
    return device.Root() + "/" + SanitizedFileName(kAgentWindowTitle) + ".sock";
}

SingleInstanceLock::~SingleInstanceLock() {
    if (m_fd >= 0) ::close(m_fd);  // closing releases the lock
}

namespace {

// Open-file-description locks: like flock they belong to the open file and
// vanish with their holder, and unlike flock they can be queried without
// taking them, so probing never makes a starting copy think it is second.
struct flock WholeFile(short type) {
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = 0;
    // Length 0 means up to the end of the file however long it is, so the empty lock file is
    // covered too.
    l.l_len = 0;
    return l;
}

}  // namespace

AcquireResult TryAcquireSingleInstance(const DeviceFolder& device,
                                       std::unique_ptr<SingleInstanceLock>& holder) {
    // A write lock needs a descriptor open for writing. O_CLOEXEC matters here: a program started
    // by the agent would otherwise inherit the open file and keep the lock after the agent has
    // gone.
    int fd = ::open(InstanceLockPath(device).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return AcquireResult::Failed;
    struct flock l = WholeFile(F_WRLCK);
    while (::fcntl(fd, F_OFD_SETLK, &l) != 0) {
        if (errno == EINTR) continue;
        // Saved because close may overwrite errno.
        int err = errno;
        ::close(fd);
        return err == EAGAIN || err == EACCES ? AcquireResult::AlreadyRunning
                                              : AcquireResult::Failed;
    }
    holder = std::make_unique<SingleInstanceLock>(fd);
    return AcquireResult::Acquired;
}

bool IsInstanceRunning(const DeviceFolder& device) {
    int fd = ::open(InstanceLockPath(device).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock l = WholeFile(F_WRLCK);
    int r;
    do {
        r = ::fcntl(fd, F_OFD_GETLK, &l);
    } while (r != 0 && errno == EINTR);
    ::close(fd);
    // F_OFD_GETLK replaces l with a conflicting lock, or sets F_UNLCK if a write lock could be
    // placed. The descriptor opened here is a separate open file, so the answer is true even
    // inside the process that holds the lock.
    return r == 0 && l.l_type != F_UNLCK;
}

struct InstanceReply::Connection {
    explicit Connection(int f) : fd(f) {}
    ~Connection() { ::close(fd); }
    int fd;
    std::atomic<bool> answered{false};
};

InstanceReply::InstanceReply(int fd) : m_connection(std::make_shared<Connection>(fd)) {}

void InstanceReply::Send(std::int64_t result) const {
    // exchange sets the flag and returns its old value in one step, so when two threads answer at
    // once just one of them writes. A default-constructed reply has no connection and does
    // nothing.
    if (!m_connection || m_connection->answered.exchange(true)) return;
    std::uint8_t bytes[8];
    PutLe(bytes, static_cast<std::uint64_t>(result), 8);
    WriteAll(m_connection->fd, bytes, sizeof bytes);
}

bool InstanceServer::Start(const DeviceFolder& device, Handler handler) {
    Stop();
    SocketAddress address(device);
    if (!address.ok()) return false;
    m_path = InstanceSocketPath(device);
    ::unlink(m_path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Peers are checked by their credentials as well, so the moment before
    // chmod does not open the socket to others.
    int bound = ::bind(fd, address.addr(), address.size());
    if (bound == 0) ::chmod(m_path.c_str(), 0600);
    if (bound != 0 || ::listen(fd, 8) != 0 || ::pipe2(m_wakeFds, O_CLOEXEC) != 0) {
        ::close(fd);
        if (bound == 0) ::unlink(m_path.c_str());
        // pipe2 is tried last, so whenever control gets here there is no pipe to close.
        m_wakeFds[0] = m_wakeFds[1] = -1;
        return false;
    }
    m_listenFd = fd;
    m_handler = std::move(handler);
    // The thread starts after the members it reads are set, and Stop changes them only after
    // joining it, so they need no mutex.
    m_thread = std::thread([this] { Run(); });
    return true;
}

void InstanceServer::Stop() {
    // m_listenFd doubles as the mark of a started server; Start sets it only once everything else
    // has succeeded.
    if (m_listenFd < 0) return;
    char b = 1;
    while (::write(m_wakeFds[1], &b, 1) < 0 && errno == EINTR) {
    }
    // Join before closing, since the thread still uses these descriptors. A request being read can
    // delay this by up to kRequestReadMs, plus the time the handler takes. Stop must not be called
    // from the handler, which would make the thread join itself.
    if (m_thread.joinable()) m_thread.join();
    ::close(m_listenFd);
    ::close(m_wakeFds[0]);
    ::close(m_wakeFds[1]);
    m_listenFd = m_wakeFds[0] = m_wakeFds[1] = -1;
    ::unlink(m_path.c_str());
    m_handler = nullptr;
}

void InstanceServer::Run() {
    for (;;) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakeFds[0], POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int conn = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) continue;
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
            cred.uid != ::getuid()) {
            ::close(conn);
            continue;
        }
        std::uint8_t req[kRequestBytes];
        if (ReadAll(conn, req, sizeof req,
                    Clock::now() + std::chrono::milliseconds(kRequestReadMs)) != 1) {
            ::close(conn);
            continue;
        }
        InstanceMessage m;
        m.msg = static_cast<std::uint32_t>(GetLe(req, 4));
        m.wParam = GetLe(req + 8, 8);
        m.lParam = static_cast<std::int64_t>(GetLe(req + 16, 8));
        // From here the reply owns conn, so this function no longer closes it. If the handler
        // keeps no copy, the connection closes at the end of this round.
        InstanceReply reply(conn);
        if (m_handler) m_handler(m, reply);
    }
}

SendResult SendToRunningCopy(const DeviceFolder& device, std::uint32_t msg, std::uint64_t wParam,
                             std::int64_t lParam, int timeoutMs, std::int64_t* result) {
    // One deadline covers connecting and waiting: with 1000 ms and a connection after 300 ms, 700
    // ms remain for the answer. With 0 or less, one attempt is still made and the request sent,
    // but the wait ends at once as TimedOut.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    int fd = -1;
    for (;;) {
        // Asked again in every round, so the retries end soon after a starting copy dies.
        if (!IsInstanceRunning(device)) return SendResult::NotRunning;
        SocketAddress address(device);
        if (!address.ok()) return SendResult::NotRunning;
        // Each attempt gets a new socket, because the state of one whose connect failed is
        // unspecified.
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return SendResult::Failed;
        if (::connect(fd, address.addr(), address.size()) == 0) break;
        ::close(fd);
        fd = -1;
        if (Clock::now() >= deadline) return SendResult::NotRunning;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::uint8_t req[kRequestBytes] = {};
    PutLe(req, msg, 4);
    PutLe(req + 8, wParam, 8);
    PutLe(req + 16, static_cast<std::uint64_t>(lParam), 8);
    if (!WriteAll(fd, req, sizeof req)) {
        ::close(fd);
        return SendResult::Failed;
    }
    std::uint8_t answer[8];
    int r = ReadAll(fd, answer, sizeof answer, deadline);
    ::close(fd);
    // The request has been sent by now, so the handler may still act on it after a time-out.
    if (r < 0) return SendResult::TimedOut;
    if (r == 0) return SendResult::Failed;
    if (result) *result = static_cast<std::int64_t>(GetLe(answer, 8));
    return SendResult::Handled;
}

}  // namespace plx::phone
