/*
 * Owns socket descriptors, waits on them and moves bytes through them. Moving a Socket hands over
 * both the descriptor and the bound path, so one object at a time is responsible for closing and
 * unlinking. The free functions work on plain descriptors and leave ownership with the caller,
 * except Accept, which returns a new Socket. A WakeEvent's descriptor can be given to WaitReadable
 * as wakeFd; after Signal it stays readable until Reset.
 */
#include "Socket.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>
#include <cerrno>

#include <array>

namespace plx::net {

Socket::Socket(Socket&& other) noexcept
    : m_fd(other.m_fd),
      m_ownedPath(std::move(other.m_ownedPath)),
      m_ownedInode(other.m_ownedInode) {
    // Without this the source's destructor would close the descriptor that now belongs here. The
    // path is cleared by hand because a moved-from string may hold anything.
    other.m_fd = -1;
    other.m_ownedPath.clear();
}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        // Releases what this object held before it is overwritten. The self-check above is needed
        // because Close would otherwise destroy the very thing being moved.
        Close();
        m_fd = other.m_fd;
        m_ownedPath = std::move(other.m_ownedPath);
        m_ownedInode = other.m_ownedInode;
        other.m_fd = -1;
        other.m_ownedPath.clear();
    }
    return *this;
}

// Can be called repeatedly: path and descriptor are reset once released, so the destructor has
// nothing left to do after an explicit Close.
void Socket::Close() {
    if (!m_ownedPath.empty()) {
        // Another listener may have replaced a file we left behind; leave theirs.
        struct stat st {};
        if (::lstat(m_ownedPath.c_str(), &st) == 0 && st.st_ino == m_ownedInode)
            ::unlink(m_ownedPath.c_str());
        m_ownedPath.clear();
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void Socket::Shutdown() {
    // The descriptor stays open, so its number cannot be given to another file while a thread is
    // still using it.
    if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
}

void Socket::SetOwnedPath(std::string path, ino_t inode) {
    m_ownedPath = std::move(path);
    m_ownedInode = inode;
}

WaitResult WaitReadable(int fd, int timeoutMs, int wakeFd) {
    // select() as the peers do, but over poll(): descriptors above
    // FD_SETSIZE are fine in a busy process.
    if (fd < 0) return WaitResult::kError;
    pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int n = ::poll(p, wakeFd >= 0 ? 2 : 1, timeoutMs);
    if (n > 0) {
        // The wake-up is tested first and wins when both are ready; unread data stays in the
        // socket for the next wait.
        if (wakeFd >= 0 && (p[1].revents & POLLIN)) return WaitResult::kWoken;
        if (p[0].revents & POLLNVAL) return WaitResult::kError;
        // Hang-up and errors read as readable: the receive then sees them.
        return WaitResult::kReadable;
    }
    if (n == 0) return WaitResult::kTimeout;
    // A signal cuts the wait short; the caller's loop waits again.
    return errno == EINTR ? WaitResult::kTimeout : WaitResult::kError;
}

// Non-blocking, so Reset on an unsignalled event returns at once. If eventfd fails, m_fd is -1 and
// Signal and Reset do nothing.
WakeEvent::WakeEvent() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeEvent::~WakeEvent() {
    if (m_fd >= 0) ::close(m_fd);
}

void WakeEvent::Signal() {
    const std::uint64_t one = 1;
    // A full counter is already signalled; nothing to do when write fails.
    if (m_fd >= 0 && ::write(m_fd, &one, sizeof(one)) < 0) return;
}

// One read takes the whole counter back to zero, so several signals need only one Reset.
void WakeEvent::Reset() {
    std::uint64_t value;
    if (m_fd >= 0 && ::read(m_fd, &value, sizeof(value)) < 0) return;
}

bool WakeEvent::WaitFor(int timeoutMs) {
    // Without a descriptor it still sleeps the full time, so a loop around it does not spin.
    if (m_fd < 0) {
        ::usleep(static_cast<useconds_t>(timeoutMs) * 1000);
        return false;
    }
    pollfd p{m_fd, POLLIN, 0};
    // The signal is not used up: further calls return true at once until Reset.
    return ::poll(&p, 1, timeoutMs) > 0;
}

long ReceiveSome(int fd, std::span<std::uint8_t> into) {
    for (;;) {
        const ssize_t n = ::recv(fd, into.data(), into.size(), 0);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) return -1;
    }
}

long ReceiveWaiting(int fd, std::span<std::uint8_t> into) {
    for (;;) {
        // MSG_DONTWAIT holds for this call alone; the descriptor itself stays in its blocking
        // mode.
        const ssize_t n = ::recv(fd, into.data(), into.size(), MSG_DONTWAIT);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EAGAIN || errno == EWOULDBLOCK) return kNothingWaiting;
        if (errno != EINTR) return -1;
    }
}

long SendPieces(int fd, std::span<const std::span<const std::uint8_t>> pieces) {
    std::array<iovec, kMaxSendPieces> iov{};
    std::size_t count = 0;
    // Empty pieces count towards this limit though they take no iovec slot, and the check must
    // come before the array is filled.
    if (pieces.size() > kMaxSendPieces) return -1;
    for (const auto& piece : pieces)
        if (!piece.empty())
            iov[count++] = iovec{const_cast<std::uint8_t*>(piece.data()), piece.size()};
    msghdr msg{};
    msg.msg_iov = iov.data();
    msg.msg_iovlen = count;
    for (;;) {
        // The count may be less than the sum of the pieces, and sending the rest is up to the
        // caller.
        const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) return -1;
    }
}

void SetSendTimeout(int fd, int timeoutMs) {
    timeval tv{};
    // 1500 ms splits into 1 s and 500000 microseconds; tv_usec must stay below a million.
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

Socket Accept(int listenFd) {
    for (;;) {
        // Close-on-exec is set in the same call, leaving no moment in which another thread's fork
        // and exec could inherit the descriptor.
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return Socket(fd);
        if (errno != EINTR) return Socket();
    }
}

}  // namespace plx::net
