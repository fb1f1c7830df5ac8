/*
 * Runs queued tasks one after another on a single worker thread and reports their progress and
 * errors to a form. AddTask queues an item, starts the thread on first use and wakes it; Execute
 * takes the items in order and DoTask runs each method between a start and an end notice. Progress
 * is also where a cancel takes effect: it throws EAbort, which DoTask treats as a quiet end. Texts
 * shared between threads are guarded by one lock. A concrete worker has to stop the thread in its
 * own destructor, while the members the thread uses still exist.
 */
#include "eWork.h"

#include "Unknown.h"
#include "WideText.h"
#include "mLanguage.h"

namespace plx {

// Rethrows to sort the error by type. A null pointer, or a type not caught by name, ends at the
// fixed text.
std::u16string ExceptionMessage(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const ComError& e) {
        return e.Description();
    } catch (const std::exception& e) {
        return Utf8ToWide(e.what());
    } catch (...) {
    }
    return u"Unknown error";
}

// ---------------------------------------------------------------------------
// TCustomWork

TCustomWork::TCustomWork() : m_form(std::make_unique<TProcessForm>()) {
    m_form->OnCancel = [this] { Cancel(); };
    Init();
}

TCustomWork::~TCustomWork() {
    // A concrete worker has joined its thread already; this is the backstop.
    StopThread();
    // Released only after the thread has ended, because a running task still posts to the form.
    m_form.reset();
}

void TCustomWork::Init() {
    m_cancelled = false;
    m_busy = false;
    m_showProgress = false;
    m_position = 0;
    std::lock_guard<std::mutex> guard(m_textLock);
    m_title.clear();
    m_progressText.clear();
    m_errorMessage.clear();
}

void TCustomWork::StartThread() {
    std::call_once(m_started, [this] { m_thread = std::thread([this] { Execute(); }); });
}

void TCustomWork::StopThread() {
    Terminate();
    // No thread may start after this point.
    std::call_once(m_started, [] {});
    if (m_thread.joinable()) {
        // A thread cannot join itself, so when the worker's own thread gets here it is let go
        // instead.
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
}

void TCustomWork::Terminate() {
    m_terminated = true;
    Wake();
}

std::u16string TCustomWork::Title() const {
    std::lock_guard<std::mutex> guard(m_textLock);
    return m_title;
}

std::u16string TCustomWork::ProgressText() const {
    std::lock_guard<std::mutex> guard(m_textLock);
    return m_progressText;
}

std::u16string TCustomWork::ErrorMessage() const {
    std::lock_guard<std::mutex> guard(m_textLock);
    return m_errorMessage;
}

void TCustomWork::SetTitle(std::u16string title) {
    std::lock_guard<std::mutex> guard(m_textLock);
    m_title = std::move(title);
}

void TCustomWork::Cancel() {
    m_cancelled = true;
    if (m_showProgress && m_form) m_form->Close(mrCancel);
}

void TCustomWork::DoTask() {
    // A cancel applies to the running task only; one that came before this point does not stop the
    // next task.
    m_cancelled = false;
    try {
        StartNotice(Title());
        if (m_method) m_method(*this, m_argument);
    } catch (...) {
        auto error = std::current_exception();
        const std::u16string message = ExceptionMessage(error);
        {
            std::lock_guard<std::mutex> guard(m_textLock);
            m_errorMessage = message;
        }
        bool aborted = false;
        try {
            std::rethrow_exception(error);
        } catch (const EAbort&) {
            aborted = true;
        } catch (...) {
        }
        // After a cancel or an EAbort the message is kept in m_errorMessage but not shown.
        if (!m_cancelled && !aborted) {
            try {
                ReportError(message);
            } catch (...) {
            }
        }
    }
    // Also reached after a reported error or an EAbort without a cancel, so the progress still
    // goes to 100. After a cancel or terminate it is left out, as Progress would only throw again.
    if (!m_cancelled && !m_terminated) {
        try {
            EndNotice(Title());
        } catch (...) {
        }
    }
}

void TCustomWork::ReportError(const std::u16string& message) {
    {
        std::lock_guard<std::mutex> guard(m_textLock);
        m_errorMessage = TranslateIfKey(message);
    }
    NotifyError();
}

void TCustomWork::StartNotice(const std::u16string& text) {
    Progress(text, 0);
}

void TCustomWork::EndNotice(const std::u16string& text) {
    Progress(text, 100);
}

void TCustomWork::Progress(const std::u16string& text, int percent) {
    // Checked before anything else, so a task without a progress window can be cancelled here too.
    if (m_cancelled || m_terminated) throw EAbort();
    // A negative value is a step forward: at position 40, -5 gives 45. A result above 100 becomes
    // 99, so at 97 a step of -5 gives 102 and then 99, and overshooting does not look like the
    // end.
    if (percent < 0) percent = m_position - percent;
    if (percent > 100) percent = 99;
    if (!m_showProgress) return;
    {
        std::lock_guard<std::mutex> guard(m_textLock);
        m_progressText = TranslateIfKey(text);
    }
    // Stored before the notice, which reads the position and text back. Without a progress window
    // the position stays as it was.
    m_position = percent;
    NotifyProgress();
}

// ---------------------------------------------------------------------------
// TeWork

void TeWork::NotifyProgress() {
    ProcessForm().PostProgress(Title(), ProgressText(), 100, Position());
}

void TeWork::NotifyError() {
    ProcessForm().PostError(Title(), ErrorMessage());
}

// ---------------------------------------------------------------------------
// TLockObjectQueue

void TLockObjectQueue::Push(std::unique_ptr<TTaskItem> item) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_items.push_back(std::move(item));
}

// Does not wait: null tells the worker that it may go to sleep.
std::unique_ptr<TTaskItem> TLockObjectQueue::Pop() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_items.empty()) return nullptr;
    auto item = std::move(m_items.front());
    m_items.pop_front();
    return item;
}

int TLockObjectQueue::Count() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int>(m_items.size());
}

// ---------------------------------------------------------------------------
// TQueueTaskWork

TQueueTaskWork::TQueueTaskWork() = default;

TQueueTaskWork::~TQueueTaskWork() {
    // Not left to the base class: the thread uses the queue and the wake-up members, which are
    // destroyed before the base destructor runs.
    StopThread();
}

void TQueueTaskWork::AddTask(std::u16string title, TWorkMethod method, TPublishedObject* argument,
                             bool showProgress) {
    auto item = std::make_unique<TTaskItem>();
    item->Title = std::move(title);
    item->Method = std::move(method);
    item->Argument = argument;
    item->State = 0;
    SetShowProgress(showProgress);
    m_queue.Push(std::move(item));
    // Started here rather than in the constructor, so that the thread never
    // runs before a derived worker is fully built.
    StartThread();
    Wake();
}

void TQueueTaskWork::Wake() {
    {
        std::lock_guard<std::mutex> guard(m_wakeLock);
        m_wakePending = true;
    }
    m_wakeSignal.notify_one();
}

void TQueueTaskWork::Execute() {
    // Once the worker is terminated, tasks still in the queue are not run.
    while (!Terminated()) {
        std::unique_ptr<TTaskItem> item = m_queue.Pop();
        if (!item) {
            // The pending flag outlives a wake-up that came before the wait,
            // so a task pushed after the Pop above is never left waiting.
            std::unique_lock<std::mutex> lock(m_wakeLock);
            m_wakeSignal.wait(lock, [this] { return m_wakePending || Terminated(); });
            // One flag is enough for several pushes, because the loop empties the queue before it
            // waits again. A wake-up without a task just finds the queue empty.
            m_wakePending = false;
            continue;
        }
        SetBusy(true);
        SetPosition(0);
        item->State = 1;
        m_taskItem = item.get();
        SetTitle(item->Title);
        m_method = item->Method;
        m_argument = item->Argument;
        try {
            DoTask();
        } catch (...) {
        }
        SetBusy(false);
        item->State = -1;
        // Cleared before the item it points to is destroyed. Emptying m_method also lets go of
        // what the task captured, instead of holding it until the next task.
        m_taskItem = nullptr;
        m_method = nullptr;
        m_argument = nullptr;
        item.reset();
    }
}

}  // namespace plx
