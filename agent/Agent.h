// The agent's main window object: owns the two channels (slot 0 TCP connect
// to the desktop partner, slot 1 infrared listen, both port 9035), keeps the
// selected one connected, dispatches every received request, refreshes the
// window and closes the agent after a long time without a connection.
//
// Threads: everything except the channel callback and SendMessage runs on
// the window thread (the thread that created the Agent and runs its Qt event
// loop). Channel events reach that thread only as the posted 0x228B, so no
// channel is ever stopped from its own worker. SendMessage may be called from
// any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "AgentServices.h"
#include "AgentWindow.h"
#include "DeviceFolder.h"
#include "Dispatch.h"
#include "LinkChannel.h"
#include "MessageWindow.h"

namespace plx::agent {

// Private window messages.
constexpr std::uint32_t kMsgConnectionChanged = 0x228B;  // wParam 1 connected, 0 disconnected
constexpr std::uint32_t kMsgConnect = 0x228C;
constexpr std::uint32_t kMsgDisconnect = 0x228D;
constexpr std::uint32_t kMsgNotify = 0x228E;  // lParam 513: show the window
constexpr std::int64_t kNotifyLeftButtonDown = 513;

// Connection kinds, selected through the menu.
constexpr int kKindActiveSync = 0;
constexpr int kKindInfraRed = 1;
constexpr int kKindBluetooth = 2;

constexpr int kSlotTcp = 0;
constexpr int kSlotInfrared = 1;

// The shipped idle time and timer period.
constexpr std::uint32_t kIdleExitMs = 300000;
constexpr int kIdleTimerMs = 10000;

// The desktop partner the TCP channel connects to: the phone registry's
// HKLM "Software\Vesk\Tidewire" "PartnerHost" (PhoneRegistry.h), "localhost"
// when missing or blank.
std::string ReadPartnerHost(const phone::DeviceFolder& device);

struct AgentSettings {
    phone::DeviceFolder device{""};
    bool remoteStart = false;
    bool smartphone = false;     // platform text begins with "smartphone"
    bool newerPlatform = false;  // OS major version above 3
    std::uint32_t idleMs = kIdleExitMs;
    int timerMs = kIdleTimerMs;
    devlink::LinkChannelOptions tcpOptions;       // partner host
    devlink::LinkChannelOptions infraredOptions;  // infrared folder
};

class Agent : public LinkSender {
public:
    // Shows an error box (error icon, default caption) owned by the window,
    // which is null when there is none yet. Runs on the window thread.
    using ErrorBox = std::function<void(const std::u16string& text, QWidget* owner)>;

    // The services must outlive the agent. onQuit is called on the window
    // thread once shutdown is done (it ends the event loop).
    Agent(AgentSettings settings, ErrorBox errorBox, MessageStoreService& store, SendService& sends,
          std::function<void(int exitCode)> onQuit);
    ~Agent() override;

    // Creates the dialog hidden and runs the window initialisation, which
    // ends with a connect.
    void Create();
    // Shows, raises and activates the window.
    void ShowWindow();

    // The window's commands and connection management. Messages (0x228B to
    // 0x228E, WM_COMMAND, WM_TIMER, WM_CLOSE, WM_DESTROY) reach them through
    // Messages(), from this thread or any other.
    void OnCommand(int command);
    void Connect();
    void Disconnect();
    void RefreshStatus();
    void OnTimer();

    int ConnectionKind() const { return m_kind; }
    bool IsAnyConnected() const;
    bool IsShutDown() const { return m_shutDown; }
    devlink::LinkChannel& Channel(int slot) { return *m_channels[slot]; }
    AgentWindow* Window() const { return m_window.get(); }
    MessageWindow& Messages() { return *m_messages; }
    const AgentSettings& Settings() const { return m_settings; }

    // First connected channel, TCP before infrared; false when none is
    // connected or the frame did not go out whole.
    bool SendMessage(const devlink::LinkMessage& message) override;
    // The same for several, as one write of their frames.
    bool SendFramed(const devlink::ByteBuffer& frames) override;

private:
    static void ChannelEvent(devlink::LinkChannel* channel, int kind, const std::uint8_t* data,
                             std::uint32_t length);
    devlink::LinkChannel& Selected() { return *m_channels[m_kind == kKindInfraRed ? 1 : 0]; }
    void Touch();
    void Shutdown(bool killTimer);
    void ShowError(const std::u16string& text);

    // Set at construction.
    const AgentSettings m_settings;
    ErrorBox m_errorBox;
    MessageStoreService& m_store;
    SendService& m_sends;
    std::function<void(int)> m_onQuit;
    Dispatcher m_dispatcher;
    std::unique_ptr<devlink::LinkChannel> m_channels[2];

    // Window thread only.
    std::unique_ptr<MessageWindow> m_messages;
    WindowRef m_messagesRef;  // for the channel workers
    std::unique_ptr<AgentWindow> m_window;
    int m_kind = kKindActiveSync;
    bool m_shutDown = false;

    // Written by every channel event, read by the timer; a 32-bit tick count
    // in milliseconds, compared with wrap-around.
    std::atomic<std::uint32_t> m_lastActivity{0};
};

// Milliseconds of a monotonic clock, 32 bits, wrapping.
std::uint32_t TickCount();

}  // namespace plx::agent
