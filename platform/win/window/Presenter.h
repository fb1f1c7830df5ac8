// Everything the system shows or starts outside its own windows goes through
// one presenter: message boxes and questions, the folder picker, and starting
// another program (opening a document or address). The process has one
// current presenter; by default it is the Qt presenter, and tests install a
// RecordingPresenter that records every request and answers from a script.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plx {

enum class MsgIcon { None, Information, Warning, Error, Question };
enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel };

// Answers, with the platform's numbers.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// The platform's message box flags, for callers that have them.
constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_OKCANCEL = 0x1;
constexpr unsigned MB_YESNOCANCEL = 0x3;
constexpr unsigned MB_YESNO = 0x4;
constexpr unsigned MB_ICONERROR = 0x10;  // also "hand", "stop"
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONWARNING = 0x30;      // also "exclamation"
constexpr unsigned MB_ICONINFORMATION = 0x40;  // also "asterisk"
constexpr unsigned MB_DEFBUTTON2 = 0x100;
constexpr unsigned MB_DEFBUTTON3 = 0x200;

struct MessageBoxRequest {
    std::u16string text;
    std::u16string caption;  // empty: the program's name is shown
    MsgIcon icon = MsgIcon::None;
    MsgButtons buttons = MsgButtons::Ok;
    int defaultButton = 0;  // 0, 1 or 2: position of the button Enter chooses

    // Flags other than buttons, icon and default button are ignored.
    static MessageBoxRequest FromFlags(std::u16string_view text, std::u16string_view caption,
                                       unsigned flags);
    // The answers of the buttons, left to right.
    std::vector<int> Answers() const;
    // The answer of the default button (the first when out of range).
    int DefaultAnswer() const;
};

class Presenter {
public:
    virtual ~Presenter() = default;
    // Shows the box and returns the answer (IDOK, IDCANCEL, IDYES, IDNO);
    // closing the box answers IDCANCEL where there is a Cancel button. Blocks
    // the caller until answered. Callable from any thread.
    virtual int ShowMessage(const MessageBoxRequest& request) = 0;
    // The folder picker; the chosen folder, or empty when cancelled.
    virtual std::u16string BrowseFolder(std::u16string_view title,
                                        std::u16string_view initialFolder) = 0;
    // Starts program (found on PATH when it has no "/") with these arguments,
    // detached, never through a shell; true when it started.
    virtual bool Launch(const std::string& program, const std::vector<std::string>& args) = 0;
};

// The process's presenter, never null. Thread-safe.
std::shared_ptr<Presenter> CurrentPresenter();
// Installs presenter (null restores the Qt presenter); returns the one it replaces.
std::shared_ptr<Presenter> SetPresenter(std::shared_ptr<Presenter> presenter);

// Installs a presenter for a scope and puts the previous one back.
class ScopedPresenter {
public:
    explicit ScopedPresenter(std::shared_ptr<Presenter> presenter)
        : m_previous(SetPresenter(std::move(presenter))) {}
    ~ScopedPresenter() { SetPresenter(m_previous); }
    ScopedPresenter(const ScopedPresenter&) = delete;
    ScopedPresenter& operator=(const ScopedPresenter&) = delete;

private:
    std::shared_ptr<Presenter> m_previous;
};

// Through the current presenter.
int ShowMessageBox(std::u16string_view text, std::u16string_view caption, unsigned flags);
int ShowMessageBox(const MessageBoxRequest& request);

// Programs the shell calls start. Defaults: documents and addresses with
// "xdg-open"; the browser with no address with "x-www-browser". Thread-safe.
struct ShellPrograms {
    std::string opener = "xdg-open";
    std::string browser = "xdg-open";
    std::string browserHome = "x-www-browser";
};
ShellPrograms GetShellPrograms();
void SetShellPrograms(const ShellPrograms& programs);

// Opens a document or folder with the desktop's default program; false when
// path is empty or the program did not start.
bool ShellOpenDocument(const std::string& path);
// Opens url in the browser, or the browser on its home page when url is empty.
bool ShellOpenInBrowser(const std::string& url);

// The presenter of real windows. Boxes are Qt message boxes shown on the GUI
// thread (a call from another thread waits for the GUI thread to show it).
// Where no one can answer (no QApplication, or the "offscreen" or "minimal"
// platform), a box is written to standard error and gets its default answer,
// and the folder picker answers "cancelled".
class QtPresenter : public Presenter {
public:
    int ShowMessage(const MessageBoxRequest& request) override;
    std::u16string BrowseFolder(std::u16string_view title,
                                std::u16string_view initialFolder) override;
    bool Launch(const std::string& program, const std::vector<std::string>& args) override;
    // True when boxes can be shown to a user in this process now.
    static bool CanShowWindows();
};

// For tests: records every request and answers from a script. Thread-safe.
class RecordingPresenter : public Presenter {
public:
    struct FolderRequest {
        std::u16string title;
        std::u16string initialFolder;
    };
    struct LaunchRequest {
        std::string program;
        std::vector<std::string> args;
    };

    // Answers are taken from the queue first; then the default answer if one
    // is set, else the box's own default button.
    void QueueAnswer(int answer);
    void SetDefaultAnswer(std::optional<int> answer);
    // Folder picker answers (empty: cancelled); when none is queued, empty.
    void QueueFolder(std::u16string folder);
    // What Launch returns (true unless set).
    void SetLaunchResult(bool started);

    std::vector<MessageBoxRequest> Boxes() const;
    std::vector<FolderRequest> FolderRequests() const;
    std::vector<LaunchRequest> Launches() const;
    void Clear();

    int ShowMessage(const MessageBoxRequest& request) override;
    std::u16string BrowseFolder(std::u16string_view title,
                                std::u16string_view initialFolder) override;
    bool Launch(const std::string& program, const std::vector<std::string>& args) override;

private:
    mutable std::mutex m_lock;
    std::deque<int> m_answers;
    std::optional<int> m_defaultAnswer;
    std::deque<std::u16string> m_folders;
    bool m_launchResult = true;
    std::vector<MessageBoxRequest> m_boxes;
    std::vector<FolderRequest> m_folderRequests;
    std::vector<LaunchRequest> m_launches;
};

}  // namespace plx
