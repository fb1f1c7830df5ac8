// mailhost, the mail client: its main run (with windows or --headless), the
// scripted part of a run (--command, --answer, --exit-when-idle, --timeout)
// and the windows it shows for the object model's explorers and inspectors.
//
// Threads: everything here lives on the main thread, which is the object
// model's owner thread ("Outlook's thread") and runs the Qt event loop.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AddIn.h"
#include "Outlook.h"
#include "Presenter.h"

namespace mailhost {

class ExplorerWindow;
class InspectorWindow;

struct HostOptions {
    std::filesystem::path profile;
    bool headless = false;
    std::vector<std::u16string> commands;  // --command TAG, in order
    std::vector<int> answers;              // --answer, as IDYES, IDNO, IDOK, IDCANCEL
    bool exitWhenIdle = false;
    int timeoutSeconds = 120;
    // --commands-from-stdin: every line of standard input is one more
    // --command, and "done TAG" goes to standard output once every add-in is
    // idle after it; the script ends with the end of the input.
    bool commandsFromStdin = false;
};

// The main command line (without a sub-command); false and a message for a
// bad one. --profile defaults to the profile of DefaultProfileFolder().
bool ParseHostOptions(const std::vector<std::string>& args, HostOptions& options,
                      std::string& error);

// --headless boxes: written to standard error and answered from the script,
// then with the box's safe button (Cancel, else No, else OK). The folder
// picker answers "cancelled"; programs are started as usual.
class HeadlessPresenter : public plx::Presenter {
public:
    explicit HeadlessPresenter(std::vector<int> answers);
    int ShowMessage(const plx::MessageBoxRequest& request) override;
    std::u16string BrowseFolder(std::u16string_view title,
                                std::u16string_view initialFolder) override;
    bool Launch(const std::string& program, const std::vector<std::string>& args) override;

private:
    std::mutex m_lock;
    std::deque<int> m_answers;  // guarded by m_lock
};

// One mail client a profile: two at once would each file what the phone
// sends into the same stores. An open file description lock on
// "mailhost.lock" in the profile folder, held for the host's life; the
// kernel frees it the moment its holder dies, so a killed host leaves no
// stale lock. The file holds the holder's pid for the message.
class ProfileLock {
public:
    ProfileLock() = default;
    ~ProfileLock();
    ProfileLock(const ProfileLock&) = delete;
    ProfileLock& operator=(const ProfileLock&) = delete;

    // False and a message when another process holds the profile's lock or
    // the lock file cannot be made (the folder is created when missing).
    bool Acquire(const std::filesystem::path& profile, std::string& error);

private:
    int m_fd = -1;
};

class MailHost : public QObject,
                 public plx::outlook::HostWindows,
                 public plx::outlook::CommandBarsObserver {
    Q_OBJECT
public:
    explicit MailHost(HostOptions options);
    ~MailHost() override;

    // Opens the profile, opens the explorer (unless headless), loads the
    // add-ins and starts the script. False and a message when the profile
    // cannot be opened or another mailhost runs on it (with windows, the
    // message is also shown in a box).
    bool Start(std::string& error);
    // Finishes the add-ins (once) and quits the application; then finished.
    void Shutdown(int exitCode);

    plx::outlook::Application* App() const { return m_app.Get(); }
    plx::outlook::AddInManager* AddIns() const { return m_addIns.get(); }
    // The window of the first explorer; null when headless or closed.
    ExplorerWindow* MainWindow() const;
    InspectorWindow* InspectorWindowOf(plx::outlook::Inspector* inspector) const;
    const HostOptions& Options() const { return m_options; }

    // HostWindows.
    void ShowExplorer(plx::outlook::Explorer* explorer) override;
    void ShowInspector(plx::outlook::Inspector* inspector) override;
    void CloseInspector(plx::outlook::Inspector* inspector) override;
    void CloseExplorer(plx::outlook::Explorer* explorer) override;

    // Tells every explorer window.
    void CommandBarsChanged() override;

    // Reports an add-in's failure (status bar and standard error).
    void Report(const std::u16string& who, const std::u16string& message);

signals:
    void finished(int exitCode);
    // A script command is handed to the add-ins; it is done once every
    // add-in is idle again after it.
    void commandStarted(const QString& tag);
    void commandDone(const QString& tag);

private:
    void ScriptTick();
    void ReadCommandInput();

    HostOptions m_options;  // set at construction
    ProfileLock m_profileLock;
    std::shared_ptr<plx::Presenter> m_presenter;
    std::shared_ptr<plx::Presenter> m_previousPresenter;
    plx::ComPtr<plx::outlook::Application> m_app;
    std::unique_ptr<plx::outlook::AddInManager> m_addIns;
    std::map<plx::outlook::Explorer*, QPointer<ExplorerWindow>> m_explorers;
    std::map<plx::outlook::Inspector*, QPointer<InspectorWindow>> m_inspectors;
    // Windows closed but not deleted yet; they go with the host at the latest.
    std::vector<QPointer<QWidget>> m_closing;
    QTimer m_script;
    std::size_t m_nextCommand = 0;
    std::optional<std::u16string> m_running;  // the command not done yet
    QSocketNotifier* m_input = nullptr;       // standard input, until its end
    std::string m_inputLine;                  // a line read in part
    std::chrono::steady_clock::time_point m_deadline;
    bool m_scripted = false;
    bool m_done = false;
};

}  // namespace mailhost
