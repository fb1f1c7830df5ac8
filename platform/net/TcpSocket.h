// TCP over POSIX sockets. Addresses are numeric texts ("127.0.0.1", "::1");
// names go through a HostResolver first.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Socket.h"

namespace plx::net {

// Where starting a listener failed; the values are those the link reports.
enum class ListenStatus { kOk = 0, kSocketFailed = 1, kBindFailed = 2, kListenFailed = 3 };

// Creates a stream socket, sets it for address reuse, binds it to the
// numeric address and port (0 = any free port) and listens. On failure out
// is left invalid. An address that is not numeric is a bind failure.
ListenStatus ListenTcp(const std::string& address, std::uint16_t port, int backlog, Socket& out,
                       int* error = nullptr);

// True for a numeric IPv4 or IPv6 address text.
bool IsNumericAddress(const std::string& address);

// The local port a socket is bound to; 0 when unknown.
std::uint16_t LocalPort(int fd);

// Turns a host name into the numeric text of its first address; nullopt when
// it does not resolve. Must be callable from any thread.
using HostResolver = std::function<std::optional<std::string>(const std::string& host)>;

// The system resolver (getaddrinfo), IPv4 only: the link's TCP transport is
// an IPv4 one, and "localhost" must not turn into ::1 when the peer listens
// on 127.0.0.1.
std::optional<std::string> ResolveHostIPv4(const std::string& host);

// Connects to a numeric address and port, giving up after timeoutMs;
// invalid on failure.
Socket ConnectTcp(const std::string& address, std::uint16_t port, int timeoutMs);

// The user id owning the socket at the other end of a TCP connection over
// loopback, asked of the kernel's socket diagnostics (the peer's own tuple,
// looked up exactly). nullopt when the peer is not on loopback or cannot be
// told (another network namespace, already gone, diagnostics unavailable).
std::optional<unsigned> LoopbackPeerUid(int fd);

// Sends small frames at once instead of waiting to fill a segment.
void SetNoDelay(int fd);

}  // namespace plx::net
