/*
 * Opens TCP listeners and connections from numeric IPv4 or IPv6 addresses, turns host names into
 * IPv4 text, and asks the kernel which user owns the far end of a loopback connection. ListenTcp
 * and ConnectTcp parse their address with ToSockaddr, which looks nothing up, so a name has to go
 * through ResolveHostIPv4 first. Descriptors are held in a local Socket while they are set up, so
 * an early return closes them.
 */
#include "TcpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

#include <chrono>
#include <cstring>

namespace plx::net {

namespace {

// A numeric address as a socket address; false when the text is not one.
bool ToSockaddr(const std::string& address, std::uint16_t port, sockaddr_storage& out,
                socklen_t& length) {
    // The storage is large enough for either family, and zeroing it leaves the IPv6 flow and scope
    // fields at 0.
    std::memset(&out, 0, sizeof(out));
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof(sockaddr_in);
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
    if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

}  // namespace

ListenStatus ListenTcp(const std::string& address, std::uint16_t port, int backlog, Socket& out,
                       int* error) {
    // An old listener held in out lets go of its port before the new bind.
    out.Close();
    int ignored = 0;
    // Refers to the caller's variable or to a throwaway, so the steps below can store errno
    // without a null check.
    int& failure = error ? *error : ignored;
    failure = 0;
    sockaddr_storage sa;
    socklen_t length = 0;
    // A bad address does not stop the function here: the socket is still made as IPv4, so a socket
    // failure is reported ahead of the bind failure with EINVAL.
    const bool numeric = ToSockaddr(address, port, sa, length);
    Socket s(::socket(numeric ? sa.ss_family : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.Valid()) {
        failure = errno;
        return ListenStatus::kSocketFailed;
    }
    // Has to be set before bind. It lets a restarted listener take its port again while old
    // connections linger in TIME_WAIT.
    const int on = 1;
    ::setsockopt(s.Fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (!numeric) {
        failure = EINVAL;
        return ListenStatus::kBindFailed;
    }
    if (::bind(s.Fd(), reinterpret_cast<sockaddr*>(&sa), length) != 0) {
        // Saved before return, since closing s on the way out may change errno.
        failure = errno;
        return ListenStatus::kBindFailed;
    }
    if (::listen(s.Fd(), backlog) != 0) {
        failure = errno;
        return ListenStatus::kListenFailed;
    }
    out = std::move(s);
    return ListenStatus::kOk;
}

bool IsNumericAddress(const std::string& address) {
    sockaddr_storage sa;
    socklen_t length = 0;
    return ToSockaddr(address, 0, sa, length);
}

// Both ends of a loopback connection are sockets of this machine, so the kernel can be asked about
// the peer's one. The function sends a single sock_diag request over netlink and returns the uid
// from the reply. It gives nullopt when the peer is not on loopback, the request fails or the
// reply describes another socket.
std::optional<unsigned> LoopbackPeerUid(int fd) {
    sockaddr_storage local{}, peer{};
    socklen_t localLength = sizeof(local), peerLength = sizeof(peer);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
        local.ss_family != peer.ss_family)
        return std::nullopt;

    inet_diag_req_v2 request{};
    request.sdiag_family = static_cast<std::uint8_t>(peer.ss_family);
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = ~0u;
    // The cookie of the peer's socket is unknown, and this value tells the kernel not to compare
    // it.
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    // The peer's socket: its local end is our remote one and the other way round.
    if (peer.ss_family == AF_INET) {
        const auto& p = reinterpret_cast<const sockaddr_in&>(peer);
        const auto& l = reinterpret_cast<const sockaddr_in&>(local);
        if ((ntohl(p.sin_addr.s_addr) >> 24) != 127) return std::nullopt;
        // Ports stay in network order, as the request expects. If a client on port 50000 reached
        // our port 9035, the source is 50000 and the destination 9035.
        request.id.idiag_sport = p.sin_port;
        request.id.idiag_dport = l.sin_port;
        std::memcpy(request.id.idiag_src, &p.sin_addr, sizeof(p.sin_addr));
        std::memcpy(request.id.idiag_dst, &l.sin_addr, sizeof(l.sin_addr));
    } else if (peer.ss_family == AF_INET6) {
        const auto& p = reinterpret_cast<const sockaddr_in6&>(peer);
        const auto& l = reinterpret_cast<const sockaddr_in6&>(local);
        const bool loopback =
            IN6_IS_ADDR_LOOPBACK(&p.sin6_addr) ||
            (IN6_IS_ADDR_V4MAPPED(&p.sin6_addr) && p.sin6_addr.s6_addr[12] == 127);
        if (!loopback) return std::nullopt;
        request.id.idiag_sport = p.sin6_port;
        request.id.idiag_dport = l.sin6_port;
        std::memcpy(request.id.idiag_src, &p.sin6_addr, sizeof(p.sin6_addr));
        std::memcpy(request.id.idiag_dst, &l.sin6_addr, sizeof(l.sin6_addr));
    } else {
        return std::nullopt;
    }

    Socket diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diag.Valid()) return std::nullopt;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } message{};
    message.header.nlmsg_len = sizeof(message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.body = request;
    // The port id stays 0, which addresses the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag.Fd(), &message, sizeof(message), 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof(kernel)) != static_cast<long>(sizeof(message)))
        return std::nullopt;

    // Aligned because the bytes are read through an nlmsghdr pointer.
    alignas(nlmsghdr) std::uint8_t buffer[8192];
    pollfd p{diag.Fd(), POLLIN, 0};
    // Waits at most a second for the reply; a time-out and an interrupted wait both end in
    // nullopt.
    if (::poll(&p, 1, 1000) <= 0) return std::nullopt;
    const long n = ::recv(diag.Fd(), buffer, sizeof(buffer), 0);
    if (n <= 0) return std::nullopt;
    int left = static_cast<int>(n);
    // NLMSG_OK, with the length compared as the signed count it is.
    auto whole = [](const nlmsghdr* h, int len) {
        // NLMSG_NEXT subtracts the length rounded up to 4, so left can drop below zero: 18 left
        // minus a message of 18 gives -2. Compared as unsigned that would look like a huge
        // remainder.
        return len >= static_cast<int>(sizeof(nlmsghdr)) && h->nlmsg_len >= sizeof(nlmsghdr) &&
               static_cast<long>(h->nlmsg_len) <= len;
    };
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); whole(h, left); h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
            h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            return std::nullopt;  // NLMSG_ERROR: no such socket
        // The length check above guarantees that a full inet_diag_msg is there to read. A listener
        // has no remote port, so the port comparison below rules it out.
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        // An exact lookup may fall back to a listener; only the peer itself counts.
        if (found->id.idiag_sport != request.id.idiag_sport ||
            found->id.idiag_dport != request.id.idiag_dport ||
            std::memcmp(found->id.idiag_dst, request.id.idiag_dst, sizeof(request.id.idiag_dst)) !=
                0)
            return std::nullopt;
        return found->idiag_uid;
    }
    return std::nullopt;
}

// Tells which port the kernel picked when a socket was bound to port 0. A result of 0 means
// failure or a socket that is not IP.
std::uint16_t LocalPort(int fd) {
    sockaddr_storage sa{};
    socklen_t length = sizeof(sa);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0) return 0;
    if (sa.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
    if (sa.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port);
    return 0;
}

std::optional<std::string> ResolveHostIPv4(const std::string& host) {
    // AF_INET is what makes the cast to sockaddr_in below valid. Only the first address in the
    // result is used.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result)
        return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
    // The address belongs to the result list, so it is turned into text before the list is freed.
    const bool ok = ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text)) != nullptr;
    ::freeaddrinfo(result);
    if (!ok) return std::nullopt;
    return std::string(text);
}

// The socket starts non-blocking, because a blocking connect could not be limited to timeoutMs.
// connect then only begins the handshake, and poll waits for its end.
Socket ConnectTcp(const std::string& address, std::uint16_t port, int timeoutMs) {
    sockaddr_storage sa;
    socklen_t length = 0;
    if (!ToSockaddr(address, port, sa, length)) return Socket();
    Socket s(::socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s.Valid()) return Socket();
    if (::connect(s.Fd(), reinterpret_cast<sockaddr*>(&sa), length) != 0) {
        // EINPROGRESS means the handshake is still running; other errors are final. A connect that
        // succeeds at once skips the wait.
        if (errno != EINPROGRESS) return Socket();
        // A fixed end time keeps signals from stretching the wait: 3000 ms interrupted after 1200
        // ms goes on for 1800 ms, not 3000.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{s.Fd(), POLLOUT, 0};
            // Past the deadline the remainder is negative, which poll would take as waiting
            // without limit; 0 makes it look once and return.
            const int n = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
            if (n > 0) break;
            if (n == 0 || errno != EINTR) return Socket();
        }
        // A failed connect makes the socket writable too, so only SO_ERROR tells success from
        // refusal.
        int error = 0;
        socklen_t errorLength = sizeof(error);
        if (::getsockopt(s.Fd(), SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0 || error != 0)
            return Socket();
    }
    // Back to blocking mode for the caller: on a non-blocking socket ReceiveSome would return -1
    // whenever no byte had arrived yet.
    const int flags = ::fcntl(s.Fd(), F_GETFL);
    ::fcntl(s.Fd(), F_SETFL, flags & ~O_NONBLOCK);
    return s;
}

// Turns off Nagle's algorithm, so a small write goes out at once and does not wait for earlier
// data to be acknowledged.
void SetNoDelay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

}  // namespace plx::net
