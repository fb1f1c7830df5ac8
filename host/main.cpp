// mailhost: the mail client with its registered add-ins, and its
// sub-commands add-contact, add-list, add-item and dump.
//
//   mailhost [--profile DIR] [--headless] [--command TAG]... [--answer Yes|No|OK|Cancel]...
//            [--exit-when-idle] [--timeout S] [--commands-from-stdin]
//   mailhost add-contact --name FULLNAME --mobile NUMBER [--folder PATH]
//   mailhost add-list --name DLNAME --member ENTRYID... [--folder PATH]
//   mailhost add-item --folder PATH [--message-class C] [--to T] [--subject S] [--body B]
//            [--bcc B] [--unread]
//   mailhost dump [--folder PATH] --json
//
// Exit codes: 0 done, 1 failed, 2 bad command line, 5 the script's timeout.
// With $PLX_MAILHOST_SCREENSHOT set to a file, the explorer is drawn into
// that PNG once shown and the program ends (for the README's picture);
// $PLX_MAILHOST_SCREENSHOT_MENU="TITLE=FILE.png" draws that menu bar pop-up as well.
// --commands-from-stdin: each line of standard input is one more --command
// TAG; "done TAG" is written to standard output once every add-in is idle
// after it, and the end of the input ends the script (so a caller can time
// commands in a host that is already up).
// With $PLX_MAILHOST_LATENCY set to a file, the host thread's event loop is
// timed every 10 ms and its worst delays are written there at exit, for the
// whole run and for each script command.
#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSocketNotifier>
#include <QTimer>
#include <QTreeWidget>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ExplorerWindow.h"
#include "MailCommands.h"
#include "MailHost.h"

namespace {

const char* kUsage =
    "usage: mailhost [--profile DIR] [--headless] [--command TAG]...\n"
    "                [--answer Yes|No|OK|Cancel]... [--exit-when-idle] [--timeout S]\n"
    "                [--commands-from-stdin]\n"
    "       mailhost add-contact --name FULLNAME --mobile NUMBER [--folder PATH]\n"
    "       mailhost add-list --name DLNAME --member ENTRYID... [--folder PATH]\n"
    "       mailhost add-item --folder PATH [--message-class C] [--to T] [--subject S]\n"
    "                [--body B] [--bcc B] [--unread]\n"
    "       mailhost dump [--folder PATH] --json\n"
    "Every command takes --profile DIR (default $PLX_MAIL_PROFILE).\n";

int g_signalPipe[2] = {-1, -1};

void OnSignal(int) {
    char c = 1;
    ssize_t ignored = ::write(g_signalPipe[1], &c, 1);
    (void)ignored;
}

}  // namespace

namespace {

// Draws the menu bar pop-up titled as in spec ("TITLE=FILE.png", the title
// without its "&") into FILE.png.
bool SaveMenuPicture(QMainWindow* window, const std::string& spec) {
    const auto eq = spec.find('=');
    if (eq == std::string::npos) return false;
    const QString title = QString::fromStdString(spec.substr(0, eq));
    for (QAction* action : window->menuBar()->actions()) {
        QMenu* menu = action->menu();
        if (!menu || action->text().remove('&') != title) continue;
        menu->ensurePolished();
        menu->resize(menu->sizeHint());
        return menu->grab().save(QString::fromStdString(spec.substr(eq + 1)), "PNG");
    }
    std::fprintf(stderr, "mailhost: no menu \"%s\" to draw\n", title.toStdString().c_str());
    return false;
}

}  // namespace

// Times a 10 ms timer on the host thread: how late each tick comes is how long
// the event loop was kept from the user. Written at exit: the whole run, then
// each script command from its start to its end (what kept the loop while it
// ran, including a delay still open when it ended).
class LatencyProbe {
public:
    LatencyProbe(QObject* parent, std::string file) : m_file(std::move(file)) {
        m_timer = new QTimer(parent);
        m_timer->setTimerType(Qt::PreciseTimer);
        m_timer->setInterval(kTickMs);
        QObject::connect(m_timer, &QTimer::timeout, parent, [this] { Tick(); });
        m_last = Clock::now();
        m_timer->start();
    }
    ~LatencyProbe() {
        delete m_timer;
        if (FILE* f = std::fopen(m_file.c_str(), "w")) {
            std::fprintf(f, "ticks %llu\nmax_delay_ms %.1f\nover_100ms %llu\n",
                         (unsigned long long)m_run.ticks, m_run.maxMs,
                         (unsigned long long)m_run.over100);
            for (const Span& s : m_spans)
                std::fprintf(f, "command %s ticks %llu max_delay_ms %.1f over_100ms %llu\n",
                             s.tag.c_str(), (unsigned long long)s.figures.ticks, s.figures.maxMs,
                             (unsigned long long)s.figures.over100);
            std::fclose(f);
        }
    }
    void CommandStarted(const QString& tag) {
        m_spans.push_back({tag.toStdString(), {}});
        m_inCommand = true;
    }
    void CommandDone() {
        if (!m_inCommand) return;
        m_inCommand = false;
        m_spans.back().figures.Add(Late(Clock::now()), false);
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr int kTickMs = 10;
    struct Figures {
        std::uint64_t ticks = 0, over100 = 0;
        double maxMs = 0;
        void Add(double late, bool tick) {
            if (tick) ++ticks;
            if (late > maxMs) maxMs = late;
            if (late > 100) ++over100;
        }
    };
    struct Span {
        std::string tag;
        Figures figures;
    };
    double Late(Clock::time_point now) const {
        return std::chrono::duration<double, std::milli>(now - m_last).count() - kTickMs;
    }
    void Tick() {
        const auto now = Clock::now();
        const double late = Late(now);
        m_last = now;
        m_run.Add(late, true);
        if (m_inCommand) m_spans.back().figures.Add(late, true);
    }
    std::string m_file;
    QTimer* m_timer = nullptr;
    Clock::time_point m_last;
    Figures m_run;
    std::vector<Span> m_spans;
    bool m_inCommand = false;
};

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const auto& a : args) {
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    // --profile DIR may stand before or after a sub-command's name.
    std::string profile = plx::outlook::DefaultProfileFolder().string();
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--profile" && i + 1 < args.size()) {
            profile = args[++i];
            continue;
        }
        rest.push_back(args[i]);
    }
    if (!rest.empty() && mailhost::IsSubCommand(rest[0]))
        return mailhost::RunSubCommand(rest, profile);

    mailhost::HostOptions options;
    std::string error;
    if (!mailhost::ParseHostOptions(args, options, error)) {
        std::fprintf(stderr, "mailhost: %s\n%s", error.c_str(), kUsage);
        return mailhost::kExitUsage;
    }
    // Without a display the host still runs (headless, or drawn offscreen).
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") &&
        !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    app.setApplicationName("mailhost");
    app.setQuitOnLastWindowClosed(false);

    mailhost::MailHost host(options);
    std::unique_ptr<LatencyProbe> probe;
    if (const char* file = std::getenv("PLX_MAILHOST_LATENCY"); file && *file)
        probe = std::make_unique<LatencyProbe>(&app, file);
    if (probe) {
        QObject::connect(&host, &mailhost::MailHost::commandStarted, &app,
                         [&](const QString& tag) { probe->CommandStarted(tag); });
        QObject::connect(&host, &mailhost::MailHost::commandDone, &app,
                         [&](const QString&) { probe->CommandDone(); });
    }
    int exitCode = 0;
    QObject::connect(&host, &mailhost::MailHost::finished, &app, [&](int code) {
        exitCode = code;
        QTimer::singleShot(0, &app, [&] { app.exit(exitCode); });
    });

    // SIGTERM and SIGINT end the run as closing the window does.
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &host, [&] {
            char buf[16];
            while (::read(g_signalPipe[0], buf, sizeof buf) > 0) {
            }
            host.Shutdown(0);
        });
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
    }

    if (!host.Start(error)) {
        std::fprintf(stderr, "mailhost: %s\n", error.c_str());
        return mailhost::kExitFailed;
    }
    if (const char* shot = std::getenv("PLX_MAILHOST_SCREENSHOT"); shot && *shot) {
        std::string file = shot;
        QTimer::singleShot(500, &host, [&host, file] {
            int code = mailhost::kExitFailed;
            if (mailhost::ExplorerWindow* w = host.MainWindow()) {
                // The first item selected, so the reading pane shows something.
                if (QTreeWidgetItem* first = w->ItemList()->topLevelItem(0)) {
                    w->ItemList()->setCurrentItem(first);
                    first->setSelected(true);
                    // An add-in may answer the selection by changing its bars;
                    // their new tool bars show one event round later.
                    for (int round = 0; round < 3; ++round) QCoreApplication::processEvents();
                }
                code =
                    w->grab().save(QString::fromStdString(file), "PNG") ? 0 : mailhost::kExitFailed;
                // $PLX_MAILHOST_SCREENSHOT_MENU="TITLE=FILE.png": that menu bar
                // pop-up too, drawn as it opens.
                if (const char* menu = std::getenv("PLX_MAILHOST_SCREENSHOT_MENU"); menu && *menu)
                    if (!SaveMenuPicture(w, menu)) code = mailhost::kExitFailed;
            } else
                std::fprintf(stderr, "mailhost: no explorer to draw (--headless?)\n");
            host.Shutdown(code);
        });
    }
    int code = app.exec();
    host.Shutdown(code);
    return code;
}
