#include "LinkChannel.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <sys/socket.h>

#include "IrdaSocket.h"

namespace plx::devlink {

using plx::net::Socket;
using plx::net::WaitResult;

LinkChannel::LinkChannel(LinkEnd end, LinkTransport transport, LinkMode mode, std::uint16_t port,
                         LinkChannelOptions options)
    : m_end(end),
      m_transport(transport),
      m_mode(mode),
      m_port(port),
      m_options(std::move(options)),
      m_infraredFolder(m_options.infraredFolder.empty() ? plx::net::DefaultIrdaFolder()
                                                        : m_options.infraredFolder) {}

LinkChannel::~LinkChannel() {
    Stop();
}

int LinkChannel::Start(LinkCallback callback) {
    Stop();
    m_callback = callback;
    m_stop.store(false);
    m_wake.Reset();
    m_startError = 0;
    if (m_mode == LinkMode::kListen) {
        const auto status =
            m_transport == LinkTransport::kTcp
                ? plx::net::ListenTcp(m_options.listenAddress, m_port, 1, m_listenSocket,
                                      &m_startError)
                : plx::net::ListenIrda(m_infraredFolder, std::to_string(m_port), 1, m_listenSocket);
        if (status != plx::net::ListenStatus::kOk) {
            if (m_startError == 0) m_startError = errno;
            return static_cast<int>(status);
        }
    }
    m_worker = std::thread(&LinkChannel::Run, this);
    return kStartOk;
}

void LinkChannel::Stop() {
    m_stop.store(true);
    m_wake.Signal();
    {
        // A callback or sender blocked writing to a peer that stopped reading
        // would keep the worker from ever seeing the wake-up.
        std::lock_guard<std::mutex> fd(m_fdLock);
        if (m_dataFd >= 0) ::shutdown(m_dataFd, SHUT_RDWR);
    }
    // Called from the callback (a misuse): joining itself would deadlock, so
    // the flag alone ends the loop and the owner's next Stop cleans up.
    if (m_worker.joinable() && m_worker.get_id() == std::this_thread::get_id()) return;
    if (m_worker.joinable()) m_worker.join();
    m_listenSocket.Close();
    {
        std::lock_guard<std::mutex> lock(m_sendLock);
        std::lock_guard<std::mutex> fd(m_fdLock);
        m_dataSocket.Close();
        m_dataFd = -1;
    }
    m_hasDataSocket.store(false);
    m_connected.store(false);
}

void LinkChannel::DropConnection() {
    // The worker sees the end of the stream and closes the socket itself.
    std::lock_guard<std::mutex> lock(m_sendLock);
    if (m_dataSocket.Valid()) ::shutdown(m_dataSocket.Fd(), SHUT_RDWR);
}

bool LinkChannel::Send(const std::uint8_t* data, std::size_t length) {
    std::lock_guard<std::mutex> lock(m_sendLock);
    if (!m_dataSocket.Valid()) return false;
    if (data == nullptr) return true;
    if (length > kMaxFrameLength) return false;
    const auto n = static_cast<std::uint32_t>(length);
    const std::array<std::uint8_t, kFrameHeaderBytes> header = {
        static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
        static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
    return SendLocked(header, std::span(data, length));
}

bool LinkChannel::SendFrames(const std::vector<ByteBuffer>& bodies) {
    std::size_t total = 0;
    for (const ByteBuffer& body : bodies) {
        if (body.size() > kMaxFrameLength) return false;
        total += kFrameHeaderBytes + body.size();
    }
    ByteBuffer frames;
    frames.reserve(total);
    for (const ByteBuffer& body : bodies) {
        const auto n = static_cast<std::uint32_t>(body.size());
        for (int shift = 0; shift < 32; shift += 8)
            frames.push_back(static_cast<std::uint8_t>(n >> shift));
        frames.insert(frames.end(), body.begin(), body.end());
    }
    std::lock_guard<std::mutex> lock(m_sendLock);
    if (!m_dataSocket.Valid()) return false;
    return SendLocked(frames, {});
}

bool LinkChannel::SendFramed(ByteView frames) {
    std::lock_guard<std::mutex> lock(m_sendLock);
    if (!m_dataSocket.Valid()) return false;
    return SendLocked(frames, {});
}

bool LinkChannel::SendLocked(std::span<const std::uint8_t> head,
                             std::span<const std::uint8_t> body) {
    // A frame goes whole or the connection goes: half a frame would put the
    // peer's reader out of step.
    while (!head.empty() || !body.empty()) {
        const std::array<std::span<const std::uint8_t>, 2> pieces = {head, body};
        const long sent = plx::net::SendPieces(m_dataSocket.Fd(), pieces);
        if (sent <= 0) {
            ::shutdown(m_dataSocket.Fd(), SHUT_RDWR);
            return false;
        }
        auto taken = static_cast<std::size_t>(sent);
        const std::size_t fromHead = std::min(taken, head.size());
        head = head.subspan(fromHead);
        body = body.subspan(taken - fromHead);
    }
    return true;
}

std::uint16_t LinkChannel::ListeningPort() const {
    if (m_transport != LinkTransport::kTcp || !m_listenSocket.Valid()) return 0;
    return plx::net::LocalPort(m_listenSocket.Fd());
}

void LinkChannel::RaiseConnected() {
    m_connected.store(true);
    RaiseEvent(kLinkConnected, nullptr, 0);
}

void LinkChannel::RaiseDisconnected() {
    m_connected.store(false);
    RaiseEvent(kLinkDisconnected, nullptr, 0);
}

void LinkChannel::RaiseEvent(int kind, const std::uint8_t* data, std::uint32_t length) {
    if (m_callback != nullptr) m_callback(this, kind, data, length);
}

void LinkChannel::Run() {
    ReceiveBuffer buffer;
    while (!m_stop.load()) {
        std::string connectedAddress;
        Socket socket = WaitForConnection(connectedAddress);
        if (socket.Valid()) {
            if (m_transport == LinkTransport::kTcp) plx::net::SetNoDelay(socket.Fd());
            SetDataSocket(std::move(socket));
            // The agent's TCP connect succeeds through a stale ActiveSync
            // route too; it only counts once it has lived through a wait.
            bool pending = PendsConnected();
            if (!pending) RaiseConnected();
            ServeConnection(connectedAddress, buffer, pending);
            CloseDataSocket();
            if (m_connected.load()) RaiseDisconnected();
        }
        Pause();
    }
}

Socket LinkChannel::WaitForConnection(std::string& connectedAddress) {
    if (m_mode == LinkMode::kListen) {
        for (;;) {
            if (m_stop.load()) return Socket();
            const WaitResult r =
                plx::net::WaitReadable(m_listenSocket.Fd(), kListenWaitMs, m_wake.Fd());
            if (r == WaitResult::kError) return Socket();
            if (r != WaitResult::kReadable || m_stop.load()) continue;
            Socket socket = plx::net::Accept(m_listenSocket.Fd());
            if (!socket.Valid() || m_transport != LinkTransport::kTcp || !m_options.acceptPeer ||
                m_options.acceptPeer(socket.Fd()))
                return socket;
            // Refused: closed at once; the listener goes on waiting without
            // the pause that follows a connection.
        }
    }
    if (m_transport == LinkTransport::kTcp) {
        const auto address = Resolve();
        if (!address) return Socket();
        Socket socket = plx::net::ConnectTcp(*address, m_port, kConnectTimeoutMs);
        if (socket.Valid()) connectedAddress = *address;
        return socket;
    }
    const auto devices = plx::net::EnumerateIrdaDevices(m_infraredFolder);
    if (!devices || devices->empty()) return Socket();
    return plx::net::ConnectIrda(m_infraredFolder, devices->front(), std::to_string(m_port));
}

void LinkChannel::ServeConnection(const std::string& connectedAddress, ReceiveBuffer& buffer,
                                  bool& pending) {
    buffer.Clear();
    const int waitMs = m_end == LinkEnd::kAgent ? kAgentDataWaitMs : kDesktopDataWaitMs;
    // Bytes taken from the socket ahead of the receive buffer, which holds no
    // more than a frame: a listing comes as a burst of small frames, and a
    // system call a frame cost more than handling it. A receive that filled
    // all the space most likely left more waiting: the next one goes without
    // a wait first.
    std::vector<std::uint8_t> ahead(kReceiveAheadBytes);
    std::size_t aheadFrom = 0, aheadTo = 0;
    bool filled = false;
    for (;;) {
        const bool held = aheadFrom < aheadTo;
        const WaitResult r = held || filled ? WaitResult::kReadable
                                            : plx::net::WaitReadable(m_dataFd, waitMs, m_wake.Fd());
        if (r == WaitResult::kError || r == WaitResult::kWoken) break;
        if (r == WaitResult::kReadable) {
            const auto space = buffer.PrepareFill();
            if (space.empty()) break;
            if (!held) {
                const long n = filled ? plx::net::ReceiveWaiting(m_dataFd, ahead)
                                      : plx::net::ReceiveSome(m_dataFd, ahead);
                filled = false;
                if (n == plx::net::kNothingWaiting) continue;
                if (n <= 0) break;
                filled = static_cast<std::size_t>(n) == ahead.size();
                aheadFrom = 0;
                aheadTo = static_cast<std::size_t>(n);
            }
            const std::size_t n = std::min(space.size(), aheadTo - aheadFrom);
            std::memcpy(space.data(), ahead.data() + aheadFrom, n);
            aheadFrom += n;
            buffer.CommitFill(n);
            ByteView body;
            while (!m_stop.load() && buffer.TakeFrame(body)) {
                if (pending) {
                    pending = false;
                    RaiseConnected();
                }
                RaiseEvent(kLinkData, body.data(), static_cast<std::uint32_t>(body.size()));
            }
            // Announced above the maximum: as if the peer had closed, at once.
            if (buffer.GetState() == ReceiveBuffer::State::kTooLong) break;
        } else if (r == WaitResult::kTimeout && PendsConnected()) {
            // The ActiveSync link has gone or now leads elsewhere.
            const auto address = Resolve();
            if (!address || *address != connectedAddress) break;
        }
        if (pending) {
            pending = false;
            RaiseConnected();
        }
        if (m_stop.load()) break;
    }
}

void LinkChannel::SetDataSocket(Socket socket) {
    if (socket.Valid() && m_options.sendStallMs > 0)
        plx::net::SetSendTimeout(socket.Fd(), m_options.sendStallMs);
    std::lock_guard<std::mutex> lock(m_sendLock);
    std::lock_guard<std::mutex> fd(m_fdLock);
    m_dataFd = socket.Fd();
    m_dataSocket = std::move(socket);
    m_hasDataSocket.store(m_dataSocket.Valid());
}

void LinkChannel::CloseDataSocket() {
    // A sender blocked in send holds the lock; shutting the socket down
    // first makes its send return so the lock comes free.
    if (m_dataFd >= 0) ::shutdown(m_dataFd, SHUT_RDWR);
    std::lock_guard<std::mutex> lock(m_sendLock);
    std::lock_guard<std::mutex> fd(m_fdLock);
    m_dataSocket.Close();
    m_dataFd = -1;
    m_hasDataSocket.store(false);
}

void LinkChannel::Pause() {
    for (int i = 0; i < kPauseSlices && !m_stop.load(); ++i) m_wake.WaitFor(kPauseSliceMs);
}

std::optional<std::string> LinkChannel::Resolve() const {
    if (m_options.resolver) return m_options.resolver(m_options.partnerHost);
    return plx::net::ResolveHostIPv4(m_options.partnerHost);
}

}  // namespace plx::devlink
