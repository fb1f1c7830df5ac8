/*
 * Ties the desktop link, the SMS services and the phone window together. Commands and private
 * messages run on the window thread and start or stop a channel, while channel events arrive on a
 * worker through ChannelEvent. Received data goes straight to the dispatcher, which has this
 * object as its sender; a change of connection is posted back so that the window thread updates
 * the status. Create must follow construction, as it makes the window, opens the store and first
 * connects. Exit, the idle timer, WM_CLOSE and WM_DESTROY end in Shutdown, which takes effect
 * once.
 */
#include "Agent.h"

#include <QGuiApplication>
#include <chrono>

#include "PhoneRegistry.h"
#include "Registry.h"
#include "SafeFormat.h"
#include "WideText.h"

namespace plx::agent {

namespace dl = plx::devlink;

namespace {

// SetTimer, KillTimer and the WM_TIMER handler must agree on this id; the handler ignores other
// ids.
constexpr WPARAM kIdleTimer = 0;

}  // namespace

// The cast keeps the low 32 bits, so the value starts again at 0 after 2^32 ms, about 49.7 days.
// Only the difference between two readings is meaningful.
std::uint32_t TickCount() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string ReadPartnerHost(const phone::DeviceFolder& device) {
    Registry registry(device.RegistryPath());
    auto host = registry.GetString(Hive::HKLM, phone::kPartnerHostKey, phone::kPartnerHostValue);
    if (!host || Trim(*host).empty()) return WideToUtf8(phone::kDefaultPartnerHost);
    return WideToUtf8(Trim(*host));
}

// m_dispatcher reads m_settings.device because the parameter has been moved from by then. This
// relies on m_settings being declared before it in the class.
Agent::Agent(AgentSettings settings, ErrorBox errorBox, MessageStoreService& store,
             SendService& sends, std::function<void(int)> onQuit)
    : m_settings(std::move(settings)),
      m_errorBox(std::move(errorBox)),
      m_store(store),
      m_sends(sends),
      m_onQuit(std::move(onQuit)),
      m_dispatcher(m_settings.device, store, sends, *this) {
    m_channels[kSlotTcp] = std::make_unique<dl::LinkChannel>(
        dl::LinkEnd::kAgent, dl::LinkTransport::kTcp, dl::LinkMode::kConnect, dl::kLinkPort,
        m_settings.tcpOptions);
    m_channels[kSlotInfrared] = std::make_unique<dl::LinkChannel>(
        dl::LinkEnd::kAgent, dl::LinkTransport::kInfrared, dl::LinkMode::kListen, dl::kLinkPort,
        m_settings.infraredOptions);
    // ChannelEvent is static and finds its Agent through the owner, so this must come before any
    // Start.
    for (auto& channel : m_channels) channel->SetOwner(this);

    m_messages = std::make_unique<MessageWindow>();
    m_messagesRef = m_messages->Ref();
    m_messages->SetHandler(kMsgConnectionChanged, [this](WPARAM w, LPARAM) -> LRESULT {
        if (w == 0 || w == 1) RefreshStatus();
        return 0;
    });
    m_messages->SetHandler(kMsgConnect, [this](WPARAM, LPARAM) -> LRESULT {
        Connect();
        return 0;
    });
    m_messages->SetHandler(kMsgDisconnect, [this](WPARAM, LPARAM) -> LRESULT {
        Disconnect();
        return 0;
    });
    m_messages->SetHandler(kMsgNotify, [this](WPARAM, LPARAM l) -> LRESULT {
        if (l == kNotifyLeftButtonDown) ShowWindow();
        return 0;
    });
    m_messages->SetHandler(WM_COMMAND, [this](WPARAM w, LPARAM) -> LRESULT {
        OnCommand(static_cast<int>(w & 0xFFFF));
        return 0;
    });
    m_messages->SetHandler(WM_TIMER, [this](WPARAM id, LPARAM) -> LRESULT {
        if (id == kIdleTimer) OnTimer();
        return 0;
    });
    m_messages->SetHandler(WM_CLOSE, [this](WPARAM, LPARAM) -> LRESULT {
        Shutdown(true);
        return 0;
    });
    m_messages->SetHandler(WM_DESTROY, [this](WPARAM, LPARAM) -> LRESULT {
        Shutdown(false);
        return 0;
    });
}

Agent::~Agent() {
    // The workers call back into this object; they end before anything else.
    for (auto& channel : m_channels) channel->Stop();
    m_messages.reset();
    m_window.reset();
}

void Agent::Create() {
    m_window = std::make_unique<AgentWindow>([this](int command) { OnCommand(command); });

    m_kind = kKindActiveSync;
    const HRESULT opened = m_store.Open();
    // A store that fails to open does not end the start-up: the error is shown and the agent still
    // connects.
    if (FAILED(opened))
        ShowError(FormatW(u"SMS Module Init failed : 0x%x, please see \\PLX.log.", opened));
    m_window->SetStatusText(LoadAgentString(kStrNotConnect));
    m_window->SetAboutText(LoadAgentString(kStrAbout));
    m_messages->SetTimer(kIdleTimer, static_cast<unsigned>(m_settings.timerMs), true);
    // m_lastActivity starts at 0, so without this an early timer tick could take the whole clock
    // reading for idle time and close the agent.
    Touch();
    Connect();

    m_window->CheckConnectionKind(m_kind);
    RefreshStatus();
}

void Agent::ShowWindow() {
    if (!m_window || m_shutDown) return;
    m_window->show();
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) return;
    m_window->raise();
    m_window->activateWindow();
}

void Agent::OnCommand(int command) {
    if (m_shutDown) return;
    switch (command) {
        case kCmdConnect:
            if (IsAnyConnected())
                Disconnect();
            else
                Connect();
            break;
        // The command numbers run in the order of the kinds: 40009 - 40008 gives 1, kKindInfraRed.
        case kCmdViaActiveSync:
        case kCmdViaInfraRed:
            // Takes effect at the next connect.
            m_kind = command - kCmdViaActiveSync;
            // A click toggles a checkable entry, so picking the current kind again would clear its
            // mark without this call.
            if (m_window) m_window->CheckConnectionKind(m_kind);
            break;
        case kCmdExit:
            m_messages->Send(WM_CLOSE);
            break;
        case kIdOk:
            if (m_window) m_window->hide();
            break;
        default:
            // Bluetooth is never selectable: its entry is disabled.
            break;
    }
}

void Agent::Connect() {
    if (m_shutDown) return;
    // A connection still within its first wait is kept too: the link starts
    // the agent with "RemoteStart" again right after it connected, and
    // restarting the channel then would cut a connection already in use.
    if (Selected().IsConnected() || Selected().HasConnection()) return;
    // Stops the other kind's channel too, so after a change in the menu the old link does not run
    // beside the new one.
    for (auto& channel : m_channels) channel->Stop();
    const int started = Selected().Start(&Agent::ChannelEvent);
    if (started != dl::kStartOk)
        ShowError(FormatW(u"Comm Module Init failed : %d.", started));
    else
        Touch();
    RefreshStatus();
}

void Agent::Disconnect() {
    if (m_shutDown) return;
    // A connected channel of the other kind stays connected.
    Selected().Stop();
    RefreshStatus();
}

bool Agent::IsAnyConnected() const {
    return m_channels[kSlotTcp]->IsConnected() || m_channels[kSlotInfrared]->IsConnected();
}

void Agent::RefreshStatus() {
    if (!m_window) return;
    const bool connected = IsAnyConnected();
    m_window->SetStatusText(LoadAgentString(connected ? kStrConnected : kStrNotConnect));
    m_window->SetConnectButtonText(LoadAgentString(connected ? kStrDisconnect : kStrConnect));
}

void Agent::OnTimer() {
    if (m_shutDown || Selected().IsConnected()) return;
    // Unsigned subtraction copes with the wrap: a last activity at 4294967000 and a reading of 200
    // give 496 ms. An idle time exactly equal to the limit does not close the agent yet.
    const std::uint32_t idle = TickCount() - m_lastActivity.load();
    if (idle > m_settings.idleMs) m_messages->Send(WM_CLOSE);
}

bool Agent::SendMessage(const dl::LinkMessage& message) {
    const dl::ByteBuffer body = message.Write();
    // Only the first connected channel is tried; if its Send fails, the message is not repeated on
    // the other.
    for (auto& channel : m_channels)
        if (channel->IsConnected()) return channel->Send(body);
    return false;
}

bool Agent::SendFramed(const dl::ByteBuffer& frames) {
    for (auto& channel : m_channels)
        if (channel->IsConnected()) return channel->SendFramed(frames);
    return false;
}

void Agent::ChannelEvent(dl::LinkChannel* channel, int kind, const std::uint8_t* data,
                         std::uint32_t length) {
    auto* self = static_cast<Agent*>(channel->Owner());
    if (!self) return;
    // Every event counts as activity, a disconnect included, so the idle time runs from the moment
    // the link drops.
    self->Touch();
    // Data is handled here on the worker, which keeps requests off the window thread. Other events
    // are posted because Qt widgets may be used only on the window thread.
    if (kind == dl::kLinkData)
        self->m_dispatcher.Dispatch(dl::ByteView(data, length));
    else
        self->m_messagesRef.Post(kMsgConnectionChanged, static_cast<WPARAM>(kind));
}

void Agent::Touch() {
    m_lastActivity.store(TickCount());
}

void Agent::Shutdown(bool killTimer) {
    if (m_shutDown) return;
    // Set before anything is closed, so a WM_DESTROY after WM_CLOSE, or a command arriving during
    // the teardown, returns at once.
    m_shutDown = true;
    if (killTimer) m_messages->KillTimer(kIdleTimer);
    m_store.Close();
    m_sends.Close();
    for (auto& channel : m_channels) channel->Stop();
    if (m_window) m_window->hide();
    if (m_onQuit) m_onQuit(0);
}

void Agent::ShowError(const std::u16string& text) {
    if (m_errorBox) m_errorBox(text, m_window.get());
}

}  // namespace plx::agent
