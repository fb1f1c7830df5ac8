#include "TcpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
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

ListenStatus ListenTcp(const std::string& address, std::uint16_t port, int backlog, Socket& out) {
    out.Close();
    sockaddr_storage sa;
    socklen_t length = 0;
    const bool numeric = ToSockaddr(address, port, sa, length);
    Socket s(::socket(numeric ? sa.ss_family : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.Valid()) return ListenStatus::kSocketFailed;
    const int on = 1;
    ::setsockopt(s.Fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (!numeric || ::bind(s.Fd(), reinterpret_cast<sockaddr*>(&sa), length) != 0)
        return ListenStatus::kBindFailed;
    if (::listen(s.Fd(), backlog) != 0) return ListenStatus::kListenFailed;
    out = std::move(s);
    return ListenStatus::kOk;
}

std::uint16_t LocalPort(int fd) {
    sockaddr_storage sa{};
    socklen_t length = sizeof(sa);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0) return 0;
    if (sa.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
    if (sa.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port);
    return 0;
}

std::optional<std::string> ResolveHostIPv4(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result)
        return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
    const bool ok = ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text)) != nullptr;
    ::freeaddrinfo(result);
    if (!ok) return std::nullopt;
    return std::string(text);
}

Socket ConnectTcp(const std::string& address, std::uint16_t port, int timeoutMs) {
    sockaddr_storage sa;
    socklen_t length = 0;
    if (!ToSockaddr(address, port, sa, length)) return Socket();
    Socket s(::socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s.Valid()) return Socket();
    if (::connect(s.Fd(), reinterpret_cast<sockaddr*>(&sa), length) != 0) {
        if (errno != EINPROGRESS) return Socket();
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{s.Fd(), POLLOUT, 0};
            const int n = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
            if (n > 0) break;
            if (n == 0 || errno != EINTR) return Socket();
        }
        int error = 0;
        socklen_t errorLength = sizeof(error);
        if (::getsockopt(s.Fd(), SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0 || error != 0)
            return Socket();
    }
    const int flags = ::fcntl(s.Fd(), F_GETFL);
    ::fcntl(s.Fd(), F_SETFL, flags & ~O_NONBLOCK);
    return s;
}

void SetNoDelay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

}  // namespace plx::net
