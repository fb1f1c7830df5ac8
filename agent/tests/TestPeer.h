// A desktop stand-in for the agent's tests: listens on 127.0.0.1 (port 9035
// unless told otherwise), accepts the agent's connection, sends requests and
// reads whole frames back. Used by one test thread.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "LinkMessage.h"
#include "Socket.h"
#include "TcpSocket.h"

namespace plx::agent::test {

class TestPeer {
public:
    // The port lock of the test runner holds only within one run; another
    // run on the same machine may hold the port for a while, so wait for it.
    // A loopback address of a test's own (127.0.0.x) keeps other tests'
    // agents, which look for 127.0.0.1, from reaching it.
    explicit TestPeer(std::uint16_t port = devlink::kLinkPort, int waitForPortMs = 60000,
                      const char* address = "127.0.0.1") {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(waitForPortMs);
        while ((m_status = net::ListenTcp(address, port, 1, m_listen)) != net::ListenStatus::kOk &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    bool Listening() const { return m_status == net::ListenStatus::kOk; }
    // Connections accepted from now on take in only a little before the
    // agent's sends block (a desktop that stops reading fills it at once).
    void ShrinkReceiveBuffer() {
        const int tiny = 1024;
        ::setsockopt(m_listen.Fd(), SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny);
    }
    void StopListening() { m_listen.Close(); }

    bool Accept(int timeoutMs) {
        m_connection.Close();
        if (net::WaitReadable(m_listen.Fd(), timeoutMs) != net::WaitResult::kReadable) return false;
        m_connection = net::Accept(m_listen.Fd());
        m_buffer.clear();
        m_closedByAgent = false;
        return m_connection.Valid();
    }
    bool Connected() const { return m_connection.Valid(); }
    void CloseConnection() { m_connection.Close(); }

    bool SendBody(const devlink::ByteBuffer& body) {
        const devlink::ByteBuffer frame = devlink::MakeFrame(body);
        return ::send(m_connection.Fd(), frame.data(), frame.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(frame.size());
    }
    bool Send(const devlink::LinkMessage& message) { return SendBody(message.Write()); }
    bool Send(std::uint32_t code, devlink::ByteBuffer payload = {}) {
        return Send(devlink::LinkMessage{0, code, 0, std::move(payload)});
    }

    // The next whole frame body; nullopt on time-out or when the agent closed.
    std::optional<devlink::ByteBuffer> ReadBody(int timeoutMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (true) {
            if (m_buffer.size() >= 4) {
                std::uint32_t n = 0;
                for (int i = 3; i >= 0; --i) n = (n << 8) | m_buffer[i];
                if (m_buffer.size() >= 4 + static_cast<std::size_t>(n)) {
                    devlink::ByteBuffer body(m_buffer.begin() + 4, m_buffer.begin() + 4 + n);
                    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + 4 + n);
                    return body;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0 || !m_connection.Valid()) return std::nullopt;
            if (net::WaitReadable(m_connection.Fd(), static_cast<int>(left)) !=
                net::WaitResult::kReadable)
                return std::nullopt;
            std::uint8_t chunk[4096];
            const long got = net::ReceiveSome(m_connection.Fd(), chunk);
            if (got <= 0) {
                m_closedByAgent = true;
                m_connection.Close();
                return std::nullopt;
            }
            m_buffer.insert(m_buffer.end(), chunk, chunk + got);
        }
    }
    std::optional<devlink::LinkMessage> Read(int timeoutMs = 5000) {
        auto body = ReadBody(timeoutMs);
        if (!body) return std::nullopt;
        return devlink::LinkMessage::FromBody(*body);
    }

    // True when the agent closes the connection within the time.
    bool WaitClosedByAgent(int timeoutMs) {
        while (Read(timeoutMs)) {
        }
        return m_closedByAgent;
    }

private:
    net::ListenStatus m_status;
    net::Socket m_listen;
    net::Socket m_connection;
    devlink::ByteBuffer m_buffer;
    bool m_closedByAgent = false;
};

}  // namespace plx::agent::test
