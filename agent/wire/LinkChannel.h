// LinkChannel: one transport of the device link at one end, run by its own
// worker thread.
//
// Roles are fixed per end and transport:
//   desktop, TCP      listen   on options.listenAddress (loopback by default), port
//   desktop, infrared connect  to the first infrared device, service = port text
//   agent,   TCP      connect  to options.partnerHost, port
//   agent,   infrared listen   service = port text
// Other combinations also work (the end only sets the timings and the agent's
// TCP rules below).
//
// The worker loops: wait for or make a connection, read frames until the
// connection ends, close it, pause about 2 s, again, until Stop. It raises
// every event on itself through the callback: kLinkConnected (1),
// kLinkData (2, one frame body, valid only during the call) and
// kLinkDisconnected (0, only for a connection that raised kLinkConnected).
// The callback must return promptly: nothing is read meanwhile.
//
// The agent's TCP channel raises connected only once the connection has
// lived through its first wait (2 s) or brought a frame, and on every 2 s
// time-out resolves the partner again: a name that no longer resolves, or
// resolves to another address, ends the connection.
//
// Threads: Start, Stop and the destructor belong to the owner's thread and
// must not be called from the callback. Send may be called from any thread
// at any time; one lock per channel keeps frames from interleaving.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "LinkMessage.h"
#include "ReceiveBuffer.h"
#include "Socket.h"
#include "TcpSocket.h"

namespace plx::devlink {

class LinkChannel;

constexpr int kLinkDisconnected = 0;
constexpr int kLinkConnected = 1;
constexpr int kLinkData = 2;

// (channel, kind, data, N): data and N only for kLinkData.
using LinkCallback = void (*)(LinkChannel* channel, int kind, const std::uint8_t* data,
                              std::uint32_t length);

enum class LinkEnd { kDesktop, kAgent };
enum class LinkTransport { kTcp, kInfrared };
enum class LinkMode { kListen, kConnect };

// Start's results.
constexpr int kStartOk = 0;
constexpr int kStartSocketFailed = 1;
constexpr int kStartBindFailed = 2;
constexpr int kStartListenFailed = 3;

// Timings of the connection loop, in milliseconds.
constexpr int kListenWaitMs = 1000;
constexpr int kAgentDataWaitMs = 2000;
constexpr int kDesktopDataWaitMs = 500;
// What one receive from the socket takes at most, ahead of the receive buffer.
constexpr std::size_t kReceiveAheadBytes = 64 * 1024;
constexpr int kPauseSlices = 4;
constexpr int kPauseSliceMs = 500;
constexpr int kConnectTimeoutMs = 2000;
// A send that makes no progress for this long fails and drops the connection,
// so that a peer which stops reading cannot hold a sender (and Stop) for ever.
constexpr int kSendStallMs = 10000;

struct LinkChannelOptions {
    // TCP listen: the numeric address to bind. Loopback, so that no other
    // host can pose as the phone; "0.0.0.0" listens on every address.
    std::string listenAddress = "127.0.0.1";
    // TCP connect: the partner's host name, resolved on every attempt (and,
    // at the agent, on every time-out) through resolver, or the system's
    // IPv4 resolver when empty.
    std::string partnerHost = "localhost";
    plx::net::HostResolver resolver;
    // Infrared: the folder standing in for the air; empty = the default.
    std::string infraredFolder;
    // TCP listen: asked on the worker thread about each accepted connection
    // (its descriptor) before it counts; false closes it at once and the
    // listener goes on waiting. Empty = every connection counts.
    std::function<bool(int fd)> acceptPeer;
    // How long a send may make no progress (tests shorten it).
    int sendStallMs = kSendStallMs;
};

class LinkChannel {
public:
    // Created stopped: no sockets, no thread, not connected.
    LinkChannel(LinkEnd end, LinkTransport transport, LinkMode mode, std::uint16_t port,
                LinkChannelOptions options = {});
    // Destroy: stops, then releases the channel.
    ~LinkChannel();
    LinkChannel(const LinkChannel&) = delete;
    LinkChannel& operator=(const LinkChannel&) = delete;

    // Stops first, then (listen mode) opens the listener and starts the
    // worker. Returns kStartOk, or 1/2/3 (socket, bind, listen failed) with
    // no worker running.
    int Start(LinkCallback callback);
    // Shuts the data socket down, so that neither the worker nor a sender
    // stays blocked on it, ends the worker (waiting for it) and closes both
    // sockets. Harmless when stopped.
    void Stop();
    // The errno of the call that made the last Start fail (0 after success).
    int StartError() const { return m_startError; }
    // Ends the current connection, if any, as if the peer had closed it; the
    // worker raises disconnected and goes on. Any thread.
    void DropConnection();
    // One frame of N = length bytes: false without a connection or above
    // kMaxFrameLength; true for null data (nothing sent). A send that makes
    // no progress for options.sendStallMs, or fails, drops the connection
    // (the worker then ends it as if the peer had closed) and returns false.
    bool Send(const std::uint8_t* data, std::size_t length);
    // Several frames, in order, in as few writes as they fit: a listing's
    // items. False, with nothing sent, without a connection or when one is
    // above kMaxFrameLength; a failing write drops the connection as Send's
    // does. No other sender's frame comes between them.
    bool SendFrames(const std::vector<ByteBuffer>& bodies);
    // Whole frames made by AppendFrame, in one write as SendFrames sends its
    // own.
    bool SendFramed(ByteView frames);
    // An empty body still goes out as a frame (an empty vector's data may be null).
    bool Send(ByteView body) {
        static const std::uint8_t kNothing = 0;
        return Send(body.data() != nullptr ? body.data() : &kNothing, body.size());
    }
    bool IsConnected() const { return m_connected.load(); }
    // A data socket is open: connected, or (agent TCP) made and still
    // within the wait before its connected event.
    bool HasConnection() const { return m_hasDataSocket.load(); }

    void* Owner() const { return m_owner.load(); }
    void SetOwner(void* owner) { m_owner.store(owner); }

    // The port the listener is bound to (useful when started on port 0);
    // 0 when not listening on TCP.
    std::uint16_t ListeningPort() const;

protected:
    // Used by the worker thread.
    void RaiseConnected();
    void RaiseDisconnected();
    void RaiseEvent(int kind, const std::uint8_t* data, std::uint32_t length);

private:
    void Run();
    // One attempt to get a data socket: accept, or connect.
    plx::net::Socket WaitForConnection(std::string& connectedAddress);
    // Reads frames until the connection ends. pending: the connected event
    // is still to be raised (agent TCP), cleared once it is.
    void ServeConnection(const std::string& connectedAddress, ReceiveBuffer& buffer, bool& pending);
    // Writes head, then body, whole; a failing write drops the connection.
    // Caller holds m_sendLock, with a data socket.
    bool SendLocked(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body);
    void SetDataSocket(plx::net::Socket socket);
    void CloseDataSocket();
    void Pause();
    std::optional<std::string> Resolve() const;
    // The agent's TCP connect channel: connected pends, the partner is re-resolved.
    bool PendsConnected() const {
        return m_end == LinkEnd::kAgent && m_transport == LinkTransport::kTcp &&
               m_mode == LinkMode::kConnect;
    }

    // Set at construction.
    const LinkEnd m_end;
    const LinkTransport m_transport;
    const LinkMode m_mode;
    const std::uint16_t m_port;
    const LinkChannelOptions m_options;
    const std::string m_infraredFolder;

    // Owned by the thread calling Start/Stop; the worker only reads the
    // listening socket, which outlives it.
    plx::net::Socket m_listenSocket;
    std::thread m_worker;
    LinkCallback m_callback = nullptr;
    int m_startError = 0;

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_hasDataSocket{false};
    std::atomic<void*> m_owner{nullptr};
    // Signalled by Stop so that no wait of the worker outlasts it.
    plx::net::WakeEvent m_wake;

    // Guarded by m_sendLock: senders use the data socket only under it; the
    // worker, which alone opens and closes it, swaps it under it.
    // Lock order: m_sendLock, then m_fdLock.
    std::mutex m_sendLock;
    plx::net::Socket m_dataSocket;
    // The data socket's descriptor. The worker (which alone changes it) reads
    // it freely; Stop shuts it down under m_fdLock, which the worker holds
    // while it changes it, so a sender blocked under m_sendLock is no obstacle.
    std::mutex m_fdLock;
    int m_dataFd = -1;
};

}  // namespace plx::devlink
