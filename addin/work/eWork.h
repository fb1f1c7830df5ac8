// The add-in's worker thread and task queue. Phone operations block for
// seconds, so they run here one at a time, never on the UI thread; progress
// and failures reach the user through the progress window (processFrm.h),
// by posted messages that never block the worker.
//
// A worker is created on the UI thread (which owns its progress window) and
// destroyed there; destruction lets the running task finish (a progress
// report after the stop request ends it), drops tasks still queued without
// running them and waits for the thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "eContents.h"
#include "processFrm.h"

namespace plx {

class TCustomWork;

// The silent end of a task: raised by Progress after a cancel or a stop
// request; never reported to the user.
class EAbort : public std::runtime_error {
public:
    EAbort() : std::runtime_error("Operation aborted") {}
};

// What a task runs: called on the worker thread with the worker and the
// task's argument (may be null; usually a content collection).
using TWorkMethod = std::function<void(TCustomWork& sender, TPublishedObject* argument)>;

// The message of a failure as the user is to see it.
std::u16string ExceptionMessage(std::exception_ptr error);

class TCustomWork {
public:
    TCustomWork(const TCustomWork&) = delete;
    TCustomWork& operator=(const TCustomWork&) = delete;
    virtual ~TCustomWork();

    // Hand Title, ProgressText and Position / Title and ErrorMessage to the
    // user interface. Worker thread.
    virtual void NotifyProgress() {}
    virtual void NotifyError() {}
    // Cancelled := true; with ShowProgress the progress window closes with
    // mrCancel. Any thread.
    virtual void Cancel();
    // Runs the current task; a failure never leaves it. Worker thread.
    virtual void DoTask();
    virtual void StartNotice(const std::u16string& text);  // Progress(text, 0)
    virtual void EndNotice(const std::u16string& text);    // Progress(text, 100)
    // Raises EAbort after a cancel or a stop request. A negative percent
    // advances by that much from Position; above 100 becomes 99. Without
    // ShowProgress nothing else happens; otherwise ProgressText := text
    // (translated when it is a message key), Position := percent and
    // NotifyProgress. Called by the running task, on the worker thread.
    virtual void Progress(const std::u16string& text, int percent);
    // The state of a new worker.
    virtual void Init();

    bool Cancelled() const { return m_cancelled; }
    bool Busy() const { return m_busy; }
    bool ShowProgress() const { return m_showProgress; }
    void SetShowProgress(bool show) { m_showProgress = show; }
    int Position() const { return m_position; }
    std::u16string Title() const;
    std::u16string ProgressText() const;
    std::u16string ErrorMessage() const;

    // Asks the thread to stop after the running task.
    void Terminate();
    bool Terminated() const { return m_terminated; }

    // Owner thread (UI) only.
    TProcessForm& ProcessForm() { return *m_form; }

protected:
    // On the UI thread; the thread is started by the concrete worker.
    TCustomWork();
    // The thread's body.
    virtual void Execute() = 0;
    // Starts the thread once; later calls do nothing. Thread-safe.
    void StartThread();
    // Stop request, wake-up and join; for destructors of concrete workers.
    void StopThread();
    // Called by Terminate so a sleeping thread notices.
    virtual void Wake() {}

    // ErrorMessage := message, translated when it is a message key; then NotifyError.
    void ReportError(const std::u16string& message);
    void SetTitle(std::u16string title);
    void SetBusy(bool busy) { m_busy = busy; }
    void SetPosition(int position) { m_position = position; }

    // The task; set by the worker loop before DoTask.
    TWorkMethod m_method;
    TPublishedObject* m_argument = nullptr;

private:
    std::unique_ptr<TProcessForm> m_form;  // created and destroyed on the UI thread
    std::once_flag m_started;
    std::thread m_thread;

    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_showProgress{false};
    std::atomic<bool> m_terminated{false};
    std::atomic<int> m_position{0};

    mutable std::mutex m_textLock;
    std::u16string m_title;  // guarded by m_textLock
    std::u16string m_progressText;
    std::u16string m_errorMessage;
};

// Reports through the progress window.
class TeWork : public TCustomWork {
public:
    // PostProgress(Title, ProgressText, 100, Position).
    void NotifyProgress() override;
    // PostError(Title, ErrorMessage).
    void NotifyError() override;

protected:
    TeWork() = default;
};

// One queued task. State: 0 queued, 1 running, -1 finished.
struct TTaskItem {
    std::u16string Title;
    TWorkMethod Method;
    TPublishedObject* Argument = nullptr;  // not owned
    int State = 0;
};

// First-in first-out, each operation under the queue's lock. Thread-safe.
class TLockObjectQueue {
public:
    void Push(std::unique_ptr<TTaskItem> item);
    // The oldest item, or null when empty.
    std::unique_ptr<TTaskItem> Pop();
    int Count() const;

private:
    mutable std::mutex m_lock;
    std::deque<std::unique_ptr<TTaskItem>> m_items;  // guarded by m_lock
};

class TQueueTaskWork : public TeWork {
public:
    // UI thread. Created suspended: the thread starts with the first task.
    TQueueTaskWork();
    ~TQueueTaskWork() override;

    // Queues a task and wakes the worker; ShowProgress takes the given value
    // at once (for a task already running too). Any thread.
    void AddTask(std::u16string title, TWorkMethod method, TPublishedObject* argument,
                 bool showProgress);
    template <class T>
    void AddTask(std::u16string title, T* object, void (T::*code)(TCustomWork&, TPublishedObject*),
                 TPublishedObject* argument, bool showProgress) {
        TWorkMethod method;
        if (object && code)
            method = [object, code](TCustomWork& w, TPublishedObject* a) { (object->*code)(w, a); };
        AddTask(std::move(title), std::move(method), argument, showProgress);
    }

    // Tasks waiting, not counting the running one.
    int QueuedCount() const { return m_queue.Count(); }

protected:
    void Execute() override;
    void Wake() override;

private:
    TLockObjectQueue m_queue;
    TTaskItem* m_taskItem = nullptr;  // the running item, worker thread

    std::mutex m_wakeLock;
    std::condition_variable m_wakeSignal;
    bool m_wakePending = false;  // guarded by m_wakeLock; an auto-reset event
};

}  // namespace plx
