/*
 * Routes message boxes, folder choices and program starts from free functions to whichever
 * presenter is installed, and holds a Qt implementation and a scripted one. Platform flags are
 * decoded into a request, which then supplies both the buttons to show and the answer used when
 * nobody can click. One mutex guards the installed presenter and the program names; it is held
 * only to copy or swap them, so a call into a presenter runs without it. The Qt presenter first
 * checks whether windows can be shown, then does its dialog work on the GUI thread while the
 * caller waits.
 */
#include "Presenter.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QThread>

#include <cstdio>

#include "WideText.h"

namespace plx {

namespace {

QString ToQt(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::u16string FromQt(const QString& text) {
    return text.toStdU16String();
}

const char* IconName(MsgIcon icon) {
    switch (icon) {
        case MsgIcon::Information:
            return "information";
        case MsgIcon::Warning:
            return "warning";
        case MsgIcon::Error:
            return "error";
        case MsgIcon::Question:
            return "question";
        case MsgIcon::None:
            break;
    }
    return "message";
}

const char* AnswerName(int answer) {
    switch (answer) {
        case IDOK:
            return "OK";
        case IDCANCEL:
            return "Cancel";
        case IDYES:
            return "Yes";
        case IDNO:
            return "No";
    }
    return "?";
}

// Not recursive: code that holds it must not call CurrentPresenter, SetPresenter, GetShellPrograms
// or SetShellPrograms, which lock it again.
std::mutex g_presenterLock;
std::shared_ptr<Presenter> g_presenter;  // guarded by g_presenterLock; null: Qt
ShellPrograms g_shellPrograms;           // guarded by g_presenterLock

// Runs fn on the GUI thread and waits for it.
template <class F>
void OnGuiThread(F fn) {
    QCoreApplication* app = QCoreApplication::instance();
    // A blocking queued call to one's own thread would deadlock, so the GUI thread runs fn
    // directly. Callers capture locals by reference, which works because both paths return only
    // after fn is done. From another thread the GUI thread must be processing events, or the wait
    // does not end.
    if (QThread::currentThread() == app->thread()) {
        fn();
    } else {
        QMetaObject::invokeMethod(app, fn, Qt::BlockingQueuedConnection);
    }
}

}  // namespace

MessageBoxRequest MessageBoxRequest::FromFlags(std::u16string_view text,
                                               std::u16string_view caption, unsigned flags) {
    MessageBoxRequest request;
    request.text = text;
    request.caption = caption;
    // The whole four-bit group is compared, since the values share bits: MB_YESNOCANCEL (0x3)
    // contains MB_OKCANCEL (0x1). A value not listed becomes a plain OK box.
    switch (flags & 0xF) {
        case MB_OKCANCEL:
            request.buttons = MsgButtons::OkCancel;
            break;
        case MB_YESNOCANCEL:
            request.buttons = MsgButtons::YesNoCancel;
            break;
        case MB_YESNO:
            request.buttons = MsgButtons::YesNo;
            break;
        default:
            request.buttons = MsgButtons::Ok;
            break;
    }
    switch (flags & 0xF0) {
        case MB_ICONERROR:
            request.icon = MsgIcon::Error;
            break;
        case MB_ICONQUESTION:
            request.icon = MsgIcon::Question;
            break;
        case MB_ICONWARNING:
            request.icon = MsgIcon::Warning;
            break;
        case MB_ICONINFORMATION:
            request.icon = MsgIcon::Information;
            break;
        default:
            request.icon = MsgIcon::None;
            break;
    }
    // Turns MB_DEFBUTTON2 (0x100) into index 1. For example, flags 0x124 give YesNo, Question and
    // 1, so DefaultAnswer picks IDNO from {IDYES, IDNO}. The index is not checked against the
    // buttons here.
    request.defaultButton = static_cast<int>((flags & 0xF00) >> 8);
    return request;
}

// The order matters: defaultButton indexes this list, and the Qt box adds its buttons by walking
// it. The list is never empty, which DefaultAnswer relies on.
std::vector<int> MessageBoxRequest::Answers() const {
    switch (buttons) {
        case MsgButtons::Ok:
            return {IDOK};
        case MsgButtons::OkCancel:
            return {IDOK, IDCANCEL};
        case MsgButtons::YesNo:
            return {IDYES, IDNO};
        case MsgButtons::YesNoCancel:
            return {IDYES, IDNO, IDCANCEL};
    }
    return {IDOK};
}

int MessageBoxRequest::DefaultAnswer() const {
    std::vector<int> answers = Answers();
    if (defaultButton < 0 || defaultButton >= static_cast<int>(answers.size())) return answers[0];
    return answers[defaultButton];
}

// Creates the Qt presenter on first use and again after null was installed. The returned shared
// pointer keeps the presenter alive while the caller uses it, even if another thread replaces it
// meanwhile.
std::shared_ptr<Presenter> CurrentPresenter() {
    std::lock_guard<std::mutex> guard(g_presenterLock);
    if (!g_presenter) g_presenter = std::make_shared<QtPresenter>();
    return g_presenter;
}

// Returns null when no presenter was installed or created yet; handing that null back later makes
// CurrentPresenter create a Qt presenter again. The old one leaves through the return value, so it
// is not destroyed under the lock.
std::shared_ptr<Presenter> SetPresenter(std::shared_ptr<Presenter> presenter) {
    std::lock_guard<std::mutex> guard(g_presenterLock);
    auto previous = std::move(g_presenter);
    g_presenter = std::move(presenter);
    return previous;
}

int ShowMessageBox(std::u16string_view text, std::u16string_view caption, unsigned flags) {
    return ShowMessageBox(MessageBoxRequest::FromFlags(text, caption, flags));
}

int ShowMessageBox(const MessageBoxRequest& request) {
    return CurrentPresenter()->ShowMessage(request);
}

ShellPrograms GetShellPrograms() {
    std::lock_guard<std::mutex> guard(g_presenterLock);
    return g_shellPrograms;
}

void SetShellPrograms(const ShellPrograms& programs) {
    std::lock_guard<std::mutex> guard(g_presenterLock);
    g_shellPrograms = programs;
}

bool ShellOpenDocument(const std::string& path) {
    if (path.empty()) return false;
    return CurrentPresenter()->Launch(GetShellPrograms().opener, {path});
}

bool ShellOpenInBrowser(const std::string& url) {
    ShellPrograms programs = GetShellPrograms();
    if (url.empty()) return CurrentPresenter()->Launch(programs.browserHome, {});
    return CurrentPresenter()->Launch(programs.browser, {url});
}

// ---------------------------------------------------------------------------

bool QtPresenter::CanShowWindows() {
    // Also false with no application at all, since casting null gives null. The platform name is
    // asked for only once a GUI application is known to exist.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
    QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

int QtPresenter::ShowMessage(const MessageBoxRequest& request) {
    if (!CanShowWindows()) {
        int answer = request.DefaultAnswer();
        std::fprintf(stderr, "[%s] %s: %s -> %s\n", IconName(request.icon),
                     WideToUtf8(request.caption).c_str(), WideToUtf8(request.text).c_str(),
                     AnswerName(answer));
        return answer;
    }
    int answer = request.DefaultAnswer();
    OnGuiThread([&] {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        switch (request.icon) {
            case MsgIcon::Information:
                icon = QMessageBox::Information;
                break;
            case MsgIcon::Warning:
                icon = QMessageBox::Warning;
                break;
            case MsgIcon::Error:
                icon = QMessageBox::Critical;
                break;
            case MsgIcon::Question:
                icon = QMessageBox::Question;
                break;
            case MsgIcon::None:
                break;
        }
        QString caption =
            request.caption.empty() ? QCoreApplication::applicationName() : ToQt(request.caption);
        QMessageBox box(icon, caption, ToQt(request.text));
        auto toQt = [](int id) {
            switch (id) {
                case IDCANCEL:
                    return QMessageBox::Cancel;
                case IDYES:
                    return QMessageBox::Yes;
                case IDNO:
                    return QMessageBox::No;
            }
            return QMessageBox::Ok;
        };
        std::vector<int> answers = request.Answers();
        for (int id : answers) box.addButton(toQt(id));
        box.setDefaultButton(toQt(request.DefaultAnswer()));
        for (int id : answers) {
            // Escape and closing the window count as Cancel, or as the only button of an OK box.
            // For Yes/No no escape button is named here, so Qt's own choice applies.
            if (id == IDCANCEL || answers.size() == 1) box.setEscapeButton(toQt(id));
        }
        // Runs a nested event loop, so other events of the GUI thread, including further boxes,
        // can be handled before it returns.
        box.exec();
        QAbstractButton* clicked = box.clickedButton();
        // Maps the clicked button back to its platform number by comparing pointers: in a YesNo
        // box a click on No makes answer 7. Without a match the default answer set above stays.
        for (int id : answers) {
            if (clicked && box.button(toQt(id)) == clicked) answer = id;
        }
    });
    return answer;
}

std::u16string QtPresenter::BrowseFolder(std::u16string_view title,
                                         std::u16string_view initialFolder) {
    if (!CanShowWindows()) {
        std::fprintf(stderr, "[folder] %s -> cancelled\n", WideToUtf8(title).c_str());
        return {};
    }
    std::u16string chosen;
    OnGuiThread([&] {
        chosen = FromQt(QFileDialog::getExistingDirectory(nullptr, ToQt(title), ToQt(initialFolder),
                                                          QFileDialog::ShowDirsOnly));
    });
    return chosen;
}

bool QtPresenter::Launch(const std::string& program, const std::vector<std::string>& args) {
    if (program.empty()) return false;
    QStringList list;
    for (const auto& arg : args) list << QString::fromStdString(arg);
    // Arguments go as a list, so spaces or quotes in a path need no escaping. True tells only that
    // the process started, not how it ended.
    return QProcess::startDetached(QString::fromStdString(program), list);
}

// ---------------------------------------------------------------------------

void RecordingPresenter::QueueAnswer(int answer) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_answers.push_back(answer);
}

void RecordingPresenter::SetDefaultAnswer(std::optional<int> answer) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_defaultAnswer = answer;
}

void RecordingPresenter::QueueFolder(std::u16string folder) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_folders.push_back(std::move(folder));
}

void RecordingPresenter::SetLaunchResult(bool started) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_launchResult = started;
}

std::vector<MessageBoxRequest> RecordingPresenter::Boxes() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_boxes;
}

std::vector<RecordingPresenter::FolderRequest> RecordingPresenter::FolderRequests() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_folderRequests;
}

std::vector<RecordingPresenter::LaunchRequest> RecordingPresenter::Launches() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_launches;
}

// Forgets the recorded requests only; queued answers and folders, the default answer and the
// launch result stay in force.
void RecordingPresenter::Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_boxes.clear();
    m_folderRequests.clear();
    m_launches.clear();
}

int RecordingPresenter::ShowMessage(const MessageBoxRequest& request) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_boxes.push_back(request);
    // Each queued answer serves one box, oldest first, and is not checked against the box's
    // buttons: a queued IDYES is returned even for an OK box.
    if (!m_answers.empty()) {
        int answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }
    return m_defaultAnswer.value_or(request.DefaultAnswer());
}

std::u16string RecordingPresenter::BrowseFolder(std::u16string_view title,
                                                std::u16string_view initialFolder) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_folderRequests.push_back({std::u16string(title), std::u16string(initialFolder)});
    if (m_folders.empty()) return {};
    std::u16string folder = std::move(m_folders.front());
    m_folders.pop_front();
    return folder;
}

// Starts nothing and returns the preset result. An empty program name is recorded like any other,
// whereas QtPresenter refuses it.
bool RecordingPresenter::Launch(const std::string& program, const std::vector<std::string>& args) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_launches.push_back({program, args});
    return m_launchResult;
}

}  // namespace plx
