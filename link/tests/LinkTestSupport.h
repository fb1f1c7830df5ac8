// Test support for the desktop link: a private environment (registry, XDG
// folders, infrared folder in a temporary folder), the registered module and
// its object created by ProgID, an event sink that records, and a scripted
// peer that plays the agent over loopback TCP.
#pragma once

#include <dlfcn.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ClassRegistry.h"
#include "ConnectionPoint.h"
#include "IrdaSocket.h"
#include "LinkMessage.h"
#include "LinkPayloads.h"
#include "ReceiveBuffer.h"
#include "Registry.h"
#include "Socket.h"
#include "TcpSocket.h"
#include "TempDesktop.h"
#include "TestLoopback.h"
#include "VESKMOBILELIB_TLB.h"

namespace linktest {

using namespace std::chrono_literals;
using plx::devlink::ByteBuffer;
using plx::devlink::ByteView;
using plx::devlink::LinkMessage;

inline std::string ModulePath() {
    return std::string(PLX_BIN_DIR) + "/libveskmpc.so";
}

// A copy of the module alone in a folder of this process (removed at exit):
// without the RAPI libraries beside it no device watcher runs, so TCP peers
// need no docked phone.
inline const std::string& ModuleWithoutRapiPath() {
    static const plx::test::TempFolder folder;
    static const std::string path = [] {
        std::filesystem::copy_file(ModulePath(), folder.file("libveskmpc.so"));
        return folder.file("libveskmpc.so");
    }();
    return path;
}

// Waits until pred holds or ms pass; true when it holds.
template <class P>
bool WaitUntil(P pred, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The link's listen address in these tests: one of this process's own.
inline std::string TestAddress() {
    return plxtest::ProcessLoopback();
}

// A free TCP port on the test's address at the time of asking.
inline std::uint16_t FreePort() {
    plx::net::Socket s;
    if (plx::net::ListenTcp(TestAddress(), 0, 1, s) != plx::net::ListenStatus::kOk) return 0;
    return plx::net::LocalPort(s.Fd());
}

// Points every per-user location of the process at a desktop of its own.
class PrivateEnvironment {
public:
    PrivateEnvironment() {
        m_desktop.Apply();
        setenv("PLX_LINK_LISTEN", TestAddress().c_str(), 1);
    }
    const std::string& Root() const { return m_desktop.Root(); }
    std::string IrdaFolder() const { return m_desktop.IrdaFolder(); }

private:
    plx::test::TempDesktop m_desktop;
};

// Registers the module (by default the copy without RAPI libraries).
inline HRESULT RegisterModule(const std::string& path = ModuleWithoutRapiPath()) {
    void* module = plx::LoadServerModule(path);
    if (!module) return CO_E_DLLNOTFOUND;
    auto reg = reinterpret_cast<DllRegisterServerFn>(dlsym(module, "DllRegisterServer"));
    return reg ? reg() : plx::CO_E_ERRORINDLL;
}

// Records the events it receives (the send events only where advised for
// them as well).
class RecordingSink final : public plx::ComObject<_ISMSAgentEvents, _ISMSAgentSendEvents> {
public:
    HRESULT OnSendDone(std::int32_t lRequestId, std::int32_t lErrCode) override {
        return Note("SendDone:" + std::to_string(lRequestId) + ":" + std::to_string(lErrCode));
    }
    HRESULT OnDeviceConnect() override { return Note("DeviceConnect"); }
    HRESULT OnDeviceDisconnect() override { return Note("DeviceDisconnect"); }
    HRESULT OnSMSSent(std::int32_t lErrCode) override {
        return Note("SMSSent:" + std::to_string(lErrCode));
    }
    HRESULT OnSocketConnect() override { return Note("SocketConnect"); }
    HRESULT OnSocketDisconnect() override { return Note("SocketDisconnect"); }
    HRESULT OnSMS() override { return Note("SMS"); }

    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_events;
    }
    bool WaitFor(const std::string& event, int count = 1, int ms = 5000) {
        return WaitUntil([&] { return Count(event) >= count; }, ms);
    }
    int Count(const std::string& event) {
        std::lock_guard<std::mutex> lock(m_lock);
        return static_cast<int>(std::count(m_events.begin(), m_events.end(), event));
    }

private:
    HRESULT Note(std::string e) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_events.push_back(std::move(e));
        return S_OK;
    }
    std::mutex m_lock;
    std::vector<std::string> m_events;
};

// Plays the agent: connects to the link's TCP port, records every request and
// answers through a handler run on its reader thread.
class ScriptedPeer {
public:
    using Handler = std::function<void(const LinkMessage& request, ScriptedPeer& peer)>;

    ~ScriptedPeer() { Close(); }

    // Connects (retrying while the link is not yet listening) and starts
    // reading. Requests without a handler are only recorded.
    bool Connect(std::uint16_t port, Handler handler = {},
                 const std::string& address = TestAddress(), int ms = 5000) {
        m_handler = std::move(handler);
        if (!WaitUntil(
                [&] {
                    m_socket = plx::net::ConnectTcp(address, port, 500);
                    return m_socket.Valid();
                },
                ms))
            return false;
        m_closedByLink = false;
        m_reader = std::thread([this] { Read(); });
        return true;
    }
    // A socket that is already connected (infrared).
    void Adopt(plx::net::Socket socket, Handler handler = {}) {
        m_handler = std::move(handler);
        m_socket = std::move(socket);
        m_reader = std::thread([this] { Read(); });
    }

    void Send(const LinkMessage& message) { SendRaw(plx::devlink::MakeFrame(message.Write())); }
    // Bytes as they are: frames already made, back to back.
    void SendRaw(const ByteBuffer& frame) {
        std::lock_guard<std::mutex> lock(m_sendLock);
        std::size_t sent = 0;
        while (sent < frame.size()) {
            const long n =
                ::send(m_socket.Fd(), frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }
    // The agent's echo: the request's id and code with result and payload.
    void Reply(const LinkMessage& request, HRESULT result, const ByteBuffer& payload) {
        Send(LinkMessage{request.id, request.code, result, payload});
    }
    void Echo(const LinkMessage& request, HRESULT result = 0) {
        Reply(request, result, request.payload);
    }
    void Notice(std::uint32_t code, HRESULT result, const ByteBuffer& payload,
                std::int32_t id = -1) {
        Send(LinkMessage{id, code, result, payload});
    }

    // Ends the connection from the peer's side (may be called from the handler).
    void Drop() {
        if (m_socket.Valid()) m_socket.Shutdown();
    }
    void Close() {
        Drop();
        if (m_reader.joinable()) {
            if (m_reader.get_id() == std::this_thread::get_id())
                m_reader.detach();
            else
                m_reader.join();
        }
        m_socket.Close();
    }

    std::vector<LinkMessage> Requests() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_requests;
    }
    bool WaitRequests(std::size_t n, int ms = 5000) {
        return WaitUntil([&] { return Requests().size() >= n; }, ms);
    }
    // True once the link closed the connection.
    bool ClosedByLink() const { return m_closedByLink.load(); }

private:
    void Read() {
        plx::devlink::ReceiveBuffer buffer;
        for (;;) {
            auto space = buffer.PrepareFill();
            if (space.empty()) break;
            const long n = plx::net::ReceiveSome(m_socket.Fd(), space);
            if (n <= 0) break;
            buffer.CommitFill(static_cast<std::size_t>(n));
            ByteView body;
            while (buffer.TakeFrame(body)) {
                const LinkMessage request = LinkMessage::FromBody(body);
                {
                    std::lock_guard<std::mutex> lock(m_lock);
                    m_requests.push_back(request);
                }
                if (m_handler) m_handler(request, *this);
            }
        }
        m_closedByLink = true;
    }

    Handler m_handler;
    plx::net::Socket m_socket;
    std::thread m_reader;
    std::mutex m_sendLock;
    std::mutex m_lock;
    std::vector<LinkMessage> m_requests;  // guarded by m_lock
    std::atomic<bool> m_closedByLink{false};
};

// The error information a failing member left: its description.
inline std::u16string TakeErrorText() {
    plx::ErrorInfo info;
    if (!plx::GetErrorInfo(info)) return u"(none)";
    return info.description;
}

inline ByteBuffer Hex(const std::string& text) {
    ByteBuffer out;
    std::string digits;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        digits += c;
        if (digits.size() == 2) {
            out.push_back(static_cast<std::uint8_t>(std::stoi(digits, nullptr, 16)));
            digits.clear();
        }
    }
    return out;
}

}  // namespace linktest
