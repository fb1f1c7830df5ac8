// One agent per phone, and messages from a second start to the running copy.
//
// The named mutex is a lock on a file in the device folder (an open file
// description lock, so it is free again the moment its holder dies); the window found by its title
// is a local stream socket in the device folder. File names come from the mutex name and the window
// title with every character other than letters, digits, '.', '-' and '_' replaced by '_':
// "0NPPbhIHSIkcGXxcPB9H-B__.lock", "PLX_Agent.sock".
//
// On the socket a request is 24 bytes (message number as 32 bits, 4 zero
// bytes, wParam and lParam as 64 bits, all little-endian) and the answer is
// the handler's 64-bit result. Only processes of the same user are served.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "DeviceFolder.h"

namespace plx::phone {

inline constexpr char kAgentMutexName[] = "0NPPbhIHSIkcGXxcPB9H-B==";
inline constexpr char kAgentWindowTitle[] = "PLX Agent";

// Messages a second start sends to the running copy.
constexpr std::uint32_t kMsgConnect = 0x228C;
constexpr std::uint32_t kMsgDisconnect = 0x228D;
constexpr std::uint32_t kMsgClose = 0x0010;  // WM_CLOSE

std::string SanitizedFileName(const std::string& name);
std::string InstanceLockPath(const DeviceFolder& device);
std::string InstanceSocketPath(const DeviceFolder& device);

// Holds the lock until destroyed.
class SingleInstanceLock {
public:
    explicit SingleInstanceLock(int fd) : m_fd(fd) {}
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

private:
    int m_fd;
};

enum class AcquireResult {
    Acquired,
    AlreadyRunning,  // another process holds the lock
    Failed,          // the lock file cannot be created (the mutex could not be made)
};

// On Acquired, holder owns the lock.
AcquireResult TryAcquireSingleInstance(const DeviceFolder& device,
                                       std::unique_ptr<SingleInstanceLock>& holder);

// True when some process holds the lock (the agent runs on this phone).
bool IsInstanceRunning(const DeviceFolder& device);

struct InstanceMessage {
    std::uint32_t msg = 0;
    std::uint64_t wParam = 0;
    std::int64_t lParam = 0;
};

// The answer to one received message. Copies share one connection; the first
// Send answers, later ones do nothing. When the last copy goes away unanswered
// the sender sees a failure. Send may be called from any thread, also after
// the server has stopped.
class InstanceReply {
public:
    InstanceReply() = default;
    explicit InstanceReply(int fd);
    void Send(std::int64_t result) const;

private:
    struct Connection;
    std::shared_ptr<Connection> m_connection;
};

// The running copy's side. The handler runs on the server's own thread, one
// message at a time; it must not block on a thread that may stop the server
// (post the message to the window thread and answer from there).
class InstanceServer {
public:
    using Handler = std::function<void(const InstanceMessage&, InstanceReply)>;

    InstanceServer() = default;
    ~InstanceServer() { Stop(); }
    InstanceServer(const InstanceServer&) = delete;
    InstanceServer& operator=(const InstanceServer&) = delete;

    // Call while holding the single-instance lock: a stale socket file left by
    // a dead copy is replaced. False when the socket cannot be made.
    bool Start(const DeviceFolder& device, Handler handler);
    // Closes the socket and joins the thread; idempotent.
    void Stop();

private:
    void Run();

    Handler m_handler;
    std::string m_path;
    int m_listenFd = -1;
    int m_wakeFds[2] = {-1, -1};
    std::thread m_thread;
};

enum class SendResult {
    Handled,     // result holds the handler's answer
    NotRunning,  // no copy holds the lock, or none answers on the socket
    TimedOut,    // no answer within the time-out
    Failed,      // the copy closed the connection without answering
};

// Sends a message to the running copy and waits until it was handled. While
// the lock is held but the socket is not there yet (the copy is starting),
// connecting is retried until the time-out.
SendResult SendToRunningCopy(const DeviceFolder& device, std::uint32_t msg, std::uint64_t wParam,
                             std::int64_t lParam, int timeoutMs, std::int64_t* result = nullptr);

}  // namespace plx::phone
