#include "TidewireStartup.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "AgentLog.h"
#include "DateTime.h"
#include "DeviceProfile.h"
#include "DeviceServices.h"
#include "Presenter.h"
#include "SingleInstance.h"
#include "WideText.h"

namespace plx::agent {

namespace {

// A running copy that is busy (stopping a channel waits for its worker)
// still answers; one that does not answer within this time is left alone.
constexpr int kTellTimeoutMs = 30000;

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// A positive whole number from the environment, else fallback.
long long EnvNumber(const char* name, long long fallback) {
    long long value = 0;
    const std::string text = Env(name);
    if (text.empty() || !ParseInt(std::string_view(text), value) || value <= 0) return fallback;
    return value;
}

}  // namespace

StartCommand ParseCommandText(std::u16string_view text) {
    if (text == u"0") return StartCommand::Disconnect;
    if (text == u"1") return StartCommand::Close;
    if (EqualsNoCase(text, u"RemoteStart")) return StartCommand::RemoteStart;
    return StartCommand::Show;
}

StartCommand ParseCommandLine(int argc, char** argv) {
    std::string text;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) text += ' ';
        text += argv[i];
    }
    return ParseCommandText(Utf8ToWide(text));
}

void TellRunningCopy(const phone::DeviceFolder& device, StartCommand command) {
    auto tell = [&device](std::uint32_t msg, std::int64_t lParam = 0) {
        return phone::SendToRunningCopy(device, msg, 0, lParam, kTellTimeoutMs) ==
               phone::SendResult::Handled;
    };
    switch (command) {
        case StartCommand::Disconnect:
            tell(kMsgDisconnect);
            break;
        case StartCommand::Close:
            tell(phone::kMsgClose);
            break;
        case StartCommand::RemoteStart:
            tell(kMsgConnect);
            break;
        case StartCommand::Show:
            if (tell(kMsgConnect)) tell(kMsgNotify, kNotifyLeftButtonDown);
            break;
    }
}

AgentSettings MakeSettings(const phone::DeviceFolder& device, bool remoteStart) {
    AgentSettings s;
    s.device = device;
    s.remoteStart = remoteStart;
    phone::DeviceProfile profile;
    if (phone::LoadDeviceProfile(device, profile)) {
        s.smartphone = IsSmartphonePlatform(profile.platformType);
        s.newerPlatform = profile.version.majorVersion > 3;
    }
    s.tcpOptions.partnerHost = ReadPartnerHost(device);
    // The desktop may write another partner host before each start of the
    // agent (its own listen address): every attempt reads the entry anew.
    s.tcpOptions.resolver = [device](const std::string&) {
        return plx::net::ResolveHostIPv4(ReadPartnerHost(device));
    };
    s.idleMs = static_cast<std::uint32_t>(EnvNumber("PLX_AGENT_IDLE_MS", kIdleExitMs));
    s.timerMs = static_cast<int>(EnvNumber("PLX_AGENT_TIMER_MS", kIdleTimerMs));
    s.tcpOptions.sendStallMs = s.infraredOptions.sendStallMs =
        static_cast<int>(EnvNumber("PLX_LINK_SEND_STALL_MS", devlink::kSendStallMs));
    return s;
}

void ApplyTestClock() {
    const std::string text = Env("PLX_AGENT_FIXED_CLOCK");
    if (text.empty()) return;
    SystemTime local, utc;
    std::int64_t ms = 0;
    if (!ParseSystemTime(text, local) || !LocalToUtc(local, utc) || !SystemTimeToUnixMs(utc, ms))
        return;
    SetClockForTesting([ms] { return ms; });
}

void UseOffscreenWithoutDisplay() {
    if (Env("QT_QPA_PLATFORM").empty() && Env("DISPLAY").empty() && Env("WAYLAND_DISPLAY").empty())
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

Agent::ErrorBox MakeErrorBox() {
    return [](const std::u16string& text, QWidget*) {
        // Without a display nobody sees the box: the presenter writes it to
        // standard error, and the log keeps it on the phone.
        if (!QtPresenter::CanShowWindows()) AgentLog::Write(text);
        MessageBoxRequest box;
        box.text = text;
        box.icon = MsgIcon::Error;
        box.buttons = MsgButtons::Ok;
        ShowMessageBox(box);
    };
}

}  // namespace plx::agent
