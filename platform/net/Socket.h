// Stream sockets over POSIX, the part both transports share. A Socket owns
// one descriptor and closes it when destroyed; it may also own the file a
// local listener is bound to, which it removes on close (only while the
// file is still the one it bound).
//
// The functions here retry on EINTR and never raise SIGPIPE.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace plx::net {

class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : m_fd(fd) {}
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { Close(); }

    bool Valid() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    void Close();
    // Ends both directions without closing: a thread blocked in send or
    // receive on this socket returns at once.
    void Shutdown();

    // For local listeners: the bound path, unlinked by Close.
    void SetOwnedPath(std::string path, ino_t inode);

private:
    int m_fd = -1;
    std::string m_ownedPath;
    ino_t m_ownedInode = 0;
};

enum class WaitResult { kReadable, kTimeout, kError, kWoken };

// select() for readability with a time-out in milliseconds. When wakeFd is
// given and becomes readable first, the wait ends early with kWoken.
WaitResult WaitReadable(int fd, int timeoutMs, int wakeFd = -1);

// A descriptor other threads make readable to cut waits short (an eventfd).
class WakeEvent {
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;
    int Fd() const { return m_fd; }
    void Signal();  // any thread
    void Reset();
    // Sleeps up to timeoutMs; true when signalled.
    bool WaitFor(int timeoutMs);

private:
    int m_fd;
};

// One recv: the count, 0 when the peer has closed, -1 on error.
long ReceiveSome(int fd, std::span<std::uint8_t> into);
// One recv that does not wait: as ReceiveSome, or kNothingWaiting when no
// byte has arrived.
constexpr long kNothingWaiting = -2;
long ReceiveWaiting(int fd, std::span<std::uint8_t> into);

// One sendmsg of at most kMaxSendPieces pieces in order (gathered, not
// copied); the count of bytes the socket accepted, or -1. Blocks until the
// kernel takes them, or (with SetSendTimeout) returns what it took by then:
// -1 with errno EAGAIN when that was nothing.
constexpr std::size_t kMaxSendPieces = 4;
long SendPieces(int fd, std::span<const std::span<const std::uint8_t>> pieces);
// Bounds how long one send call waits for the peer to take data (0: no bound).
void SetSendTimeout(int fd, int timeoutMs);

// Accepts one pending connection; invalid on failure.
Socket Accept(int listenFd);

}  // namespace plx::net
