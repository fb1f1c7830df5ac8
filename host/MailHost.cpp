/*
 * Hosts the object model and its add-ins in a Qt program, with windows or headless. Start takes
 * the profile lock, opens the application, loads the add-ins and, if asked, starts a timer that
 * feeds them commands one at a time. The model reports its explorers and inspectors back to
 * MailHost, which keeps one window for each. Every way out leads through Shutdown, which runs once
 * and emits finished with the exit code.
 */
#include "MailHost.h"

#include <QApplication>
#include <QStatusBar>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "ExplorerWindow.h"
#include "InspectorWindow.h"
#include "MailCommands.h"
#include "WideText.h"

namespace mailhost {

using namespace plx::outlook;
using plx::ComPtr;

namespace {

// How soon the script looks again whether the add-ins are idle: at first and
// while it only waits for input or the time-out, and while a command waits to
// run or to be done (a receive of many SMS is many commands one after another).
constexpr int kScriptStartMs = 50;
constexpr int kScriptWaitMs = 50;
constexpr int kScriptCommandMs = 1;

const char* AnswerName(int answer) {
    switch (answer) {
        case plx::IDYES:
            return "Yes";
        case plx::IDNO:
            return "No";
        case plx::IDOK:
            return "OK";
        case plx::IDCANCEL:
            return "Cancel";
        default:
            return "?";
    }
}

}  // namespace

// Options that take one value keep the last one given, while --command and --answer add up in
// their order. On false, error is set and o may be partly filled.
bool ParseHostOptions(const std::vector<std::string>& args, HostOptions& o, std::string& error) {
    o.profile = DefaultProfileFolder();
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Steps i past the value it takes, so the loop does not read that value as an option.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "--headless") {
            o.headless = true;
        } else if (a == "--exit-when-idle") {
            o.exitWhenIdle = true;
        } else if (a == "--commands-from-stdin") {
            o.commandsFromStdin = true;
        } else if (a == "--profile") {
            if (!value(v)) return false;
            o.profile = v;
        } else if (a == "--command") {
            if (!value(v)) return false;
            if (v.empty()) {
                error = "--command needs a tag";
                return false;
            }
            o.commands.push_back(plx::Utf8ToWide(v));
        } else if (a == "--answer") {
            if (!value(v)) return false;
            if (v == "Yes")
                o.answers.push_back(plx::IDYES);
            else if (v == "No")
                o.answers.push_back(plx::IDNO);
            else if (v == "OK")
                o.answers.push_back(plx::IDOK);
            else if (v == "Cancel")
                o.answers.push_back(plx::IDCANCEL);
            else {
                error = "--answer takes Yes, No, OK or Cancel, not \"" + v + "\"";
                return false;
            }
        } else if (a == "--timeout") {
            if (!value(v)) return false;
            long long s = 0;
            // Accepts 1 to 86400, a day in seconds, so the cast to int below loses nothing.
            if (!plx::ParseInt(v, s) || s <= 0 || s > 24 * 3600) {
                error = "--timeout takes a number of seconds, not \"" + v + "\"";
                return false;
            }
            o.timeoutSeconds = int(s);
        } else {
            error = "unknown argument \"" + a + "\"";
            return false;
        }
    }
    return true;
}

// ---- HeadlessPresenter ----

HeadlessPresenter::HeadlessPresenter(std::vector<int> answers)
    : m_answers(answers.begin(), answers.end()) {}

// Answers a box without showing it, from the queue of --answer values or with a default, and logs
// the choice to standard error.
int HeadlessPresenter::ShowMessage(const plx::MessageBoxRequest& request) {
    std::vector<int> possible = request.Answers();
    int answer = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_answers.empty()) {
            int next = m_answers.front();
            // One answer is used up per box, even if the box has no such button. With Yes queued
            // and a box of OK and Cancel, the Yes is dropped and the box gets Cancel; the next box
            // takes the next answer.
            m_answers.pop_front();
            for (int p : possible)
                if (p == next) answer = next;
        }
    }
    if (!answer) {
        // The safe button: Cancel, else No, else the only one.
        for (int safe : {plx::IDCANCEL, plx::IDNO, plx::IDOK})
            for (int p : possible)
                if (!answer && p == safe) answer = safe;
    }
    std::string buttons;
    for (int p : possible) buttons += std::string(buttons.empty() ? "" : "/") + AnswerName(p);
    std::fprintf(stderr, "mailhost: box \"%s\": %s [%s] -> %s\n",
                 plx::WideToUtf8(request.caption).c_str(), plx::WideToUtf8(request.text).c_str(),
                 buttons.c_str(), AnswerName(answer));
    std::fflush(stderr);
    return answer;
}

std::u16string HeadlessPresenter::BrowseFolder(std::u16string_view title, std::u16string_view) {
    std::fprintf(stderr, "mailhost: folder picker \"%s\" -> cancelled\n",
                 plx::WideToUtf8(title).c_str());
    // An empty path stands for a cancelled picker.
    return {};
}

bool HeadlessPresenter::Launch(const std::string& program, const std::vector<std::string>& args) {
    // Only boxes and pickers are replaced in headless mode; programs are really started.
    return plx::QtPresenter().Launch(program, args);
}

// ---- ProfileLock ----

ProfileLock::~ProfileLock() {
    // Closing the descriptor gives up the lock. The lock file itself stays.
    if (m_fd >= 0) ::close(m_fd);
}

bool ProfileLock::Acquire(const std::filesystem::path& profile, std::string& error) {
    std::error_code ec;
    // A failure here is not looked at: the open below then fails as well and gives the message.
    std::filesystem::create_directories(profile, ec);
    const std::string path = (profile / "mailhost.lock").string();
    // Close-on-exec: a program the host starts must not keep the lock.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot make the lock file " + path + ": " + std::strerror(errno);
        return false;
    }
    // All zero but the two fields set below: start 0 with length 0 covers the whole file, and an
    // open file description lock requires l_pid to be 0.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // This kind of lock belongs to the open file, not to the process, so even a second Acquire
    // within the same process is refused. It does not wait.
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        // Kept at once, because pread and close may overwrite errno.
        const int why = errno;
        // Zero-filled and read one byte short, so the text is always terminated.
        char pid[32] = {};
        const ssize_t n = ::pread(fd, pid, sizeof pid - 1, 0);
        ::close(fd);
        if (why == EAGAIN || why == EACCES) {
            error = "another mailhost";
            if (n > 0) error += std::string(" (process ") + pid + ")";
            error += " is running on the profile " + profile.string();
        } else {
            error = "cannot lock " + path + ": " + std::strerror(why);
        }
        return false;
    }
    const std::string text = std::to_string(::getpid());
    // Emptied first, because a shorter pid would leave old digits behind: 678 written over 12345
    // would read as 67845.
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) < 0) {
        // The pid is only for the message; the lock holds without it.
    }
    // Set only once the lock is held; from here on the destructor closes the descriptor.
    m_fd = fd;
    return true;
}

// ---- MailHost ----

MailHost::MailHost(HostOptions options) : m_options(std::move(options)) {
    m_script.setInterval(kScriptStartMs);
    connect(&m_script, &QTimer::timeout, this, [this] { ScriptTick(); });
}

MailHost::~MailHost() {
    // Does nothing if the host has already shut down.
    Shutdown(0);
    // Windows refer to the host: none may outlive it.
    for (auto& w : m_closing) delete w.data();
    // Comes last, so that boxes raised during the shutdown still go to the headless presenter.
    if (m_presenter) plx::SetPresenter(m_previousPresenter);
}

// The order matters: the presenter must be in place before anything can raise a box, the lock
// before the profile is opened, and the host's callbacks before the first explorer is added. On
// false, error holds the reason.
bool MailHost::Start(std::string& error) {
    if (m_options.headless) {
        m_presenter = std::make_shared<HeadlessPresenter>(m_options.answers);
        m_previousPresenter = plx::SetPresenter(m_presenter);
    }
    if (!m_profileLock.Acquire(m_options.profile, error)) {
        if (!m_options.headless)
            plx::ShowMessageBox(plx::Utf8ToWide("mailhost: " + error), u"mailhost",
                                plx::MB_OK | plx::MB_ICONERROR);
        return false;
    }
    try {
        m_app = OpenApplication(m_options.profile);
    } catch (const plx::ComError& e) {
        error = e.what();
        return false;
    }
    if (!m_options.headless) {
        m_app->SetHostWindows(this);
        m_app->CommandBars()->SetObserver(this);
        m_app->Explorers()->Add(
            m_app->GetNamespace(u"MAPI")->GetDefaultFolder(olFolderInbox).Get());
    }
    m_addIns = std::make_unique<AddInManager>(m_app);
    m_addIns->LoadAll(
        [this](const std::u16string& who, const std::u16string& m) { Report(who, m); });
    // An add-in may have attached a data file while it started.
    for (auto& [explorer, window] : m_explorers)
        if (window) window->RefreshFolders();
    // There may be none: a headless start adds no explorer here.
    if (ComPtr<Explorer> e = m_app->ActiveExplorer()) e->Activate();

    if (m_options.commandsFromStdin) {
        m_input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(m_input, &QSocketNotifier::activated, this, [this] { ReadCommandInput(); });
    }
    m_scripted =
        !m_options.commands.empty() || m_options.exitWhenIdle || m_options.commandsFromStdin;
    if (m_scripted) {
        // Counted from here, so the time spent opening the profile and in LoadAll is not part of
        // it. The steady clock ignores changes of the system time.
        m_deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(m_options.timeoutSeconds);
        m_script.start();
    }
    return true;
}

void MailHost::ReadCommandInput() {
    // One read a notice: it does not block then, and standard input stays in
    // the blocking mode that the shell around us shares.
    char buf[4096];
    ssize_t n;
    do n = ::read(STDIN_FILENO, buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    if (n > 0) {
        // A read may end in the middle of a line; the rest waits here. "a\nb" followed by "c\n"
        // gives the commands a and bc.
        m_inputLine.append(buf, std::size_t(n));
    } else {
        // The end of the input (or an error): no command follows any more; a
        // last line without its newline still counts.
        m_inputLine += '\n';
        m_input->setEnabled(false);
        // Not deleted directly, since this code runs inside the notifier's own signal. The null
        // pointer tells ScriptTick that no more commands will come.
        m_input->deleteLater();
        m_input = nullptr;
    }
    for (std::size_t end; (end = m_inputLine.find('\n')) != std::string::npos;) {
        std::string line = m_inputLine.substr(0, end);
        m_inputLine.erase(0, end + 1);
        // Accepts lines that end in CR LF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) m_options.commands.push_back(plx::Utf8ToWide(line));
    }
    if (!m_done) {
        // The timer may be on its longer waiting interval; this lets a new command start at once.
        m_script.setInterval(kScriptCommandMs);
        if (!m_script.isActive()) m_script.start();
    }
}

// Does one step of the script. With the commands A and B and idle add-ins, the first tick starts
// A, the second reports A done and starts B, and the third reports B done and ends the script.
void MailHost::ScriptTick() {
    if (m_done) return;
    // Tested before the idle check, so an add-in that stays busy can't hold off the time-out.
    if (std::chrono::steady_clock::now() >= m_deadline) {
        std::fprintf(stderr, "mailhost: the script did not end within %d s\n",
                     m_options.timeoutSeconds);
        m_script.stop();
        Shutdown(kExitTimeout);
        return;
    }
    if (!m_addIns->AllIdle()) return;
    if (m_running) {
        const std::u16string tag = std::move(*m_running);
        // Cleared before the signal, so a slot that looks at the host finds no command running.
        m_running.reset();
        if (m_options.commandsFromStdin) {
            std::printf("done %s\n", plx::WideToUtf8(tag).c_str());
            // Flushed, because a program that feeds commands through a pipe may wait for this line
            // before it sends the next.
            std::fflush(stdout);
        }
        emit commandDone(QString::fromStdU16String(tag));
    }
    if (m_nextCommand < m_options.commands.size()) {
        // A copy, and the index moves on first: if events are handled while the command runs, new
        // input may make the vector grow, and a nested tick must not start the same command again.
        const std::u16string tag = m_options.commands[m_nextCommand++];
        m_running = tag;
        m_script.setInterval(kScriptCommandMs);
        emit commandStarted(QString::fromStdU16String(tag));
        m_addIns->ExecuteCommand(
            tag, u"",
            [this](const std::u16string& who, const std::u16string& m) { Report(who, m); });
        return;  // idle is asked again on the next tick, after posted work ran
    }
    if (m_input) {
        // More may come: the time-out is still watched meanwhile.
        m_script.setInterval(kScriptWaitMs);
        return;
    }
    m_script.stop();
    // Without --exit-when-idle the host stays open after its last command.
    if (m_options.exitWhenIdle) Shutdown(0);
}

void MailHost::Shutdown(int exitCode) {
    if (m_done) return;
    // Set before the windows close, because closing the last explorer would otherwise make
    // CloseExplorer queue another Shutdown.
    m_done = true;
    m_script.stop();
    // Windows close while the add-ins still listen, as when the user closes
    // them; then the add-ins finish, then the stores go.
    if (m_app) {
        try {
            ComPtr<Inspectors> inspectors = m_app->Inspectors();
            // Counts down, since an item that closes may leave the collection and shift those
            // after it.
            for (int i = inspectors->Count(); i >= 1; --i) inspectors->Item(i)->Close();
            ComPtr<Explorers> explorers = m_app->Explorers();
            for (int i = explorers->Count(); i >= 1; --i) explorers->Item(i)->Close();
        } catch (const plx::ComError& e) {
            Report(u"mailhost", e.Description());
        }
    }
    if (m_addIns) m_addIns->FinishAll();
    m_addIns.reset();
    // Inspectors still listed here stayed open, for example because an add-in cancelled the close.
    // The add-ins are gone now, so the windows close without asking the model.
    for (auto& [inspector, window] : m_inspectors) {
        if (!window) continue;
        window->CloseFromModel();
        m_closing.push_back(window.data());
    }
    m_inspectors.clear();
    if (m_app) {
        // Detached before Quit, so changes to the command bars during the teardown no longer reach
        // the host.
        m_app->CommandBars()->SetObserver(nullptr);
        m_app->Quit();
    }
    for (auto& [explorer, window] : m_explorers) {
        if (!window) continue;
        window->deleteLater();
        // deleteLater needs a running event loop. The destructor goes through m_closing and
        // deletes whatever is left.
        m_closing.push_back(window.data());
    }
    m_explorers.clear();
    emit finished(exitCode);
}

// Null if there is no live explorer window, as in headless mode.
ExplorerWindow* MailHost::MainWindow() const {
    for (auto& [explorer, window] : m_explorers)
        if (window) return window;
    return nullptr;
}

InspectorWindow* MailHost::InspectorWindowOf(Inspector* inspector) const {
    // Uses find, because operator[] would add an empty entry for an unknown inspector.
    auto it = m_inspectors.find(inspector);
    return it == m_inspectors.end() ? nullptr : it->second.data();
}

void MailHost::ShowExplorer(Explorer* explorer) {
    auto& slot = m_explorers[explorer];
    // The slot is empty for a new explorer and also once its window was destroyed; otherwise the
    // same window is raised again.
    if (!slot) slot = new ExplorerWindow(*this, ComPtr<Explorer>(explorer));
    slot->show();
    slot->raise();
}

void MailHost::ShowInspector(Inspector* inspector) {
    auto& slot = m_inspectors[inspector];
    if (!slot) slot = new InspectorWindow(*this, ComPtr<Inspector>(inspector));
    slot->show();
    slot->raise();
    slot->activateWindow();
}

void MailHost::CloseInspector(Inspector* inspector) {
    auto it = m_inspectors.find(inspector);
    if (it == m_inspectors.end()) return;
    QPointer<InspectorWindow> window = it->second;
    // Removed before the window closes, so a nested call for the same inspector finds nothing and
    // returns. The copy of the pointer above outlives the entry.
    m_inspectors.erase(it);
    if (window) {
        window->CloseFromModel();
        m_closing.push_back(window.data());
    }
}

void MailHost::CloseExplorer(Explorer* explorer) {
    auto it = m_explorers.find(explorer);
    if (it == m_explorers.end()) return;
    QPointer<ExplorerWindow> window = it->second;
    m_explorers.erase(it);
    if (window) {
        window->hide();
        // Hidden now but deleted later, as the call may come from the window's own close event.
        window->deleteLater();
        m_closing.push_back(window.data());
    }
    // The program ends with its last explorer, as a mail client does.
    if (m_explorers.empty() && !m_done)
        QMetaObject::invokeMethod(
            this, [this] { Shutdown(0); }, Qt::QueuedConnection);
}

void MailHost::CommandBarsChanged() {
    for (auto& [explorer, window] : m_explorers)
        if (window) window->CommandBarsChanged();
}

// Writes to standard error in any case; the status bar shows the message for 10 seconds if there
// is a main window.
void MailHost::Report(const std::u16string& who, const std::u16string& message) {
    std::fprintf(stderr, "mailhost: %s: %s\n", plx::WideToUtf8(who).c_str(),
                 plx::WideToUtf8(message).c_str());
    std::fflush(stderr);
    if (ExplorerWindow* w = MainWindow())
        w->statusBar()->showMessage(QString::fromUtf16(message.data(), qsizetype(message.size())),
                                    10000);
}

}  // namespace mailhost
