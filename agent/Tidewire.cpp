// Tidewire.exe, the device agent.
//
// Command line (the whole text, any case):
//   "0"            ask the running copy to disconnect, or exit at once
//   "1"            close the running copy, or exit at once
//   "RemoteStart"  make the running copy connect (it stays hidden), or start hidden
//   anything else  make the running copy connect and come to the front, or start shown
//
// Environment:
//   PLX_DEVICE_ROOT        the phone's device folder (the rapi stand-in sets it)
//   QT_QPA_PLATFORM        set to "offscreen" when there is no display; message
//                          boxes then go to standard error and the log
// For tests only (the shipped values stay in force without them):
//   PLX_AGENT_IDLE_MS      idle time before the agent closes itself (300000)
//   PLX_AGENT_TIMER_MS     period of the idle timer (10000)
//   PLX_LINK_SEND_STALL_MS how long a send to the desktop may make no progress (10000)
//   PLX_AGENT_FIXED_CLOCK  "YYYY-MM-DD hh:mm:ss": the phone's local time stands
//                          still there (log lines become reproducible)
#include <signal.h>

#include <sqlite3.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Agent.h"
#include "AgentLog.h"
#include "AgentServices.h"
#include "DateTime.h"
#include "DeviceServices.h"
#include "FileVersion.h"
#include "SendAndNotice.h"
#include "SingleInstance.h"
#include "SmsStore.h"
#include "TidewireStartup.h"
#include "WideText.h"

PLX_EMBED_FILE_VERSION(2, 5, 0, 121, u"Vesk Palmlink Agent")

int main(int argc, char** argv) {
    using namespace plx;
    using namespace plx::agent;

    // Before SQLite starts: its memory statistics take one lock of the whole
    // process at every allocation, and the read-ahead's readers, each on a
    // connection of its own, spent half their time waiting on it.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    const StartCommand command = ParseCommandLine(argc, argv);
    const phone::DeviceFolder device = phone::DeviceFolder::FromEnvironment();

    std::unique_ptr<phone::SingleInstanceLock> instance;
    switch (phone::TryAcquireSingleInstance(device, instance)) {
        case phone::AcquireResult::Failed:
            return 0;
        case phone::AcquireResult::AlreadyRunning:
            TellRunningCopy(device, command);
            return 0;
        case phone::AcquireResult::Acquired:
            break;
    }
    if (command == StartCommand::Disconnect || command == StartCommand::Close) return 0;

    ApplyTestClock();
    // No socket library to start up ("WSAStartup failed." cannot happen) or shut down.
    // A peer that vanishes mid-send must not end the agent.
    ::signal(SIGPIPE, SIG_IGN);

    FileVersionInfo version;
    const bool haveVersion =
        ReadFileVersion(ModulePathOf(reinterpret_cast<const void*>(&main)), version);
    std::string logPath;
    device.MapPath(u"\\PLX.log", logPath);
    AgentLog::Configure(logPath, haveVersion ? VersionText(version) : std::u16string());
    if (haveVersion) WriteVersionEntry(device, version);

    UseOffscreenWithoutDisplay();
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    // Qt's widgets need no common control classes registered.

    AgentSettings settings = MakeSettings(device, command == StartCommand::RemoteStart);
    SmsStore store(device, SmsStoreOptions{settings.smartphone, settings.newerPlatform});
    SendAndNotice sending(device, store);
    store.SetListener(&sending);
    auto agent = std::make_unique<Agent>(settings, MakeErrorBox(), store, sending.Sends(),
                                         [](int code) { QCoreApplication::exit(code); });
    sending.SetLinkSender(agent.get());

    agent->Create();
    if (!settings.remoteStart) agent->ShowWindow();

    // Messages from later starts run on this thread, answered when handled.
    phone::InstanceServer server;
    const WindowRef window = agent->Messages().Ref();
    server.Start(device, [window](const phone::InstanceMessage& m, phone::InstanceReply reply) {
        reply.Send(
            window.Send(m.msg, static_cast<WPARAM>(m.wParam), static_cast<LPARAM>(m.lParam)));
    });

    const int exitCode = app.exec();
    // Send jobs and the new-SMS notice report through the agent: they end first.
    sending.Stop();
    store.SetListener(nullptr);
    sending.SetLinkSender(nullptr);
    // The window goes first, so a message waiting for it is answered with 0
    // and the server's thread can end.
    agent.reset();
    server.Stop();
    return exitCode;
}
