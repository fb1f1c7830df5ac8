/*
 * Gives a Qt thread a message window in the Win32 manner: messages and timers set from any thread
 * run on the thread that created the window. MessageWindow owns a WindowCore and WindowRef shares
 * it, so a reference stays usable after the window has gone and then simply fails. Work from other
 * threads is wrapped in a CallEvent, queued to the core's Receiver and run there. Send from
 * another thread also waits on a SendState until its event has run or been destroyed. Destruction
 * clears "alive" under the core's lock before the receiver goes.
 */
#include "MessageWindow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <unordered_map>

namespace plx {

namespace {

QEvent::Type CallEventType() {
    // Registered once, on first use; initialising a local static is thread-safe, so any thread may
    // ask first.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// A piece of work queued to the owner thread.
class CallEvent : public QEvent {
public:
    CallEvent() : QEvent(CallEventType()) {}
    // Called by Receiver::event on the owner thread. Qt deletes the event afterwards.
    virtual void Run() = 0;
};

class FunctionEvent : public CallEvent {
public:
    explicit FunctionEvent(std::function<void()> fn) : m_fn(std::move(fn)) {}
    void Run() override { m_fn(); }

private:
    std::function<void()> m_fn;
};

// Where a sending thread waits for its answer.
struct SendState {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;  // guarded by lock
    bool handled = false;
    LRESULT result = 0;
    std::exception_ptr error;
};

// The event of one sent message. If it is destroyed without running (the
// window went away with the event still queued), the sender is released.
class SendEvent : public CallEvent {
public:
    SendEvent(std::shared_ptr<SendState> state, std::function<std::optional<LRESULT>()> fn)
        : m_state(std::move(state)), m_fn(std::move(fn)) {}
    // After a normal Run this does nothing, since Finish accepts the first answer only.
    ~SendEvent() override { Finish(false, 0, nullptr); }
    void Run() override {
        std::optional<LRESULT> result;
        std::exception_ptr error;
        try {
            result = m_fn();
        } catch (...) {
            error = std::current_exception();
        }
        // An exception counts as handled, so the sender rethrows it. An empty result without an
        // error means the window was destroyed before the handler could be looked up.
        Finish(result.has_value() || error, result.value_or(0), error);
    }

private:
    void Finish(bool handled, LRESULT result, std::exception_ptr error) {
        std::lock_guard<std::mutex> guard(m_state->lock);
        if (m_state->finished) return;
        m_state->finished = true;
        m_state->handled = handled;
        m_state->result = result;
        m_state->error = error;
        m_state->done.notify_all();
    }

    std::shared_ptr<SendState> m_state;
    std::function<std::optional<LRESULT>()> m_fn;
};

// Belongs to the thread that constructs it, which is where Qt delivers the events posted to it.
class Receiver : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() == CallEventType()) {
            static_cast<CallEvent*>(e)->Run();
            return true;
        }
        return QObject::event(e);
    }
};

std::mutex g_handlesLock;
// Weak pointers, so the table does not keep a core alive. Guarded by g_handlesLock.
std::unordered_map<std::uintptr_t, std::weak_ptr<detail::WindowCore>> g_handles;
// Counts up and is not reused, so an old handle does not come to mean a newer window. 0 stands for
// no window.
std::uintptr_t g_nextHandle = 0x10000;  // guarded by g_handlesLock

// Shorter intervals are raised to this: a timer set to 3 ms runs at 10 ms.
constexpr unsigned kMinimumTimerMs = 10;

}  // namespace

namespace detail {

struct WindowCore : std::enable_shared_from_this<WindowCore> {
    struct TimerSetting {
        // Number of the SetTimer call that made this setting. Comparing it tells a current tick
        // from one that belongs to a replaced or killed timer.
        std::uint64_t generation;
        unsigned intervalMs;
        bool repeating;
        std::shared_ptr<std::function<void()>> onTick;  // null: WM_TIMER
    };

    // Set at construction.
    std::uintptr_t handle = 0;
    // Becomes null if the QThread object is deleted, which OwnerGone relies on.
    QPointer<QThread> owner;
    Receiver* receiver = nullptr;  // deleted only after alive is cleared

    std::mutex lock;
    bool alive = true;  // guarded by lock
    // Held by shared_ptr so that a handler in the middle of a call survives being replaced or
    // removed.
    std::unordered_map<std::uint32_t, std::shared_ptr<MessageWindow::Handler>> handlers;
    std::unordered_map<WPARAM, TimerSetting> timers;
    std::uint64_t nextGeneration = 1;

    // Owner thread only: the Qt timers and the setting each one runs.
    std::unordered_map<WPARAM, std::pair<QTimer*, std::uint64_t>> qtimers;

    bool OnOwnerThread() const { return QThread::currentThread() == owner; }

    // True when nothing queued to the owner would run any more: no application object, or a thread
    // that is deleted or finished.
    bool OwnerGone() const {
        QThread* thread = owner.data();
        return QCoreApplication::instance() == nullptr || thread == nullptr || thread->isFinished();
    }

    // Queues fn to the owner thread; false when the window is destroyed.
    bool Queue(CallEvent* event) {
        std::lock_guard<std::mutex> guard(lock);
        if (!alive) {
            delete event;
            return false;
        }
        QCoreApplication::postEvent(receiver, event);
        return true;
    }

    // nullopt when the window is destroyed; 0 for a message without handler.
    std::optional<LRESULT> Dispatch(std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
        std::shared_ptr<MessageWindow::Handler> handler;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (!alive) return std::nullopt;
            auto it = handlers.find(msg);
            if (it == handlers.end()) return 0;
            handler = it->second;
        }
        // Called without the lock, because a handler may well post, set timers or change handlers
        // on this same window, and the mutex is not recursive.
        return (*handler)(wParam, lParam);
    }

    void DispatchPosted(std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
        // An exception must not unwind through Qt's event loop.
        try {
            Dispatch(msg, wParam, lParam);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "message 0x%x: handler failed: %s\n", msg, e.what());
        } catch (...) {
            std::fprintf(stderr, "message 0x%x: handler failed\n", msg);
        }
    }

    // Queues the message and blocks until it is answered. An exception from the handler is
    // rethrown here, in the sending thread. Giving up on a timeout does not withdraw the event, so
    // the handler may still run later, with nobody reading its result.
    std::optional<LRESULT> SendFromOtherThread(std::uint32_t msg, WPARAM wParam, LPARAM lParam,
                                               std::optional<std::chrono::milliseconds> timeout) {
        auto state = std::make_shared<SendState>();
        // Captured by the event, so the core outlives the queued call even if the window and the
        // other references go.
        auto self = shared_from_this();
        if (!Queue(new SendEvent(state, [self, msg, wParam, lParam] {
                return self->Dispatch(msg, wParam, lParam);
            }))) {
            return std::nullopt;
        }
        // Without a timeout this value is meaningless and the loop below does not look at it.
        auto deadline = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::hours(0));
        std::unique_lock<std::mutex> wait(state->lock);
        while (!state->finished) {
            // Woken by the answer; the slices notice a window or thread that
            // went away without dropping the queued event.
            state->done.wait_for(wait, std::chrono::milliseconds(20));
            if (state->finished) break;
            // Released so that the two locks are not nested here and Finish is not held up during
            // the checks.
            wait.unlock();
            bool gone;
            {
                std::lock_guard<std::mutex> guard(lock);
                gone = !alive;
            }
            gone = gone || OwnerGone();
            wait.lock();
            // The answer may have arrived while the lock was released. It takes precedence over a
            // vanished window or a passed deadline.
            if (state->finished) break;
            if (gone) return std::nullopt;
            if (timeout && std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        }
        if (state->error) std::rethrow_exception(state->error);
        if (!state->handled) return std::nullopt;
        return state->result;
    }

    // Owner thread: makes the Qt timer of id follow its current setting.
    void SyncTimer(WPARAM id) {
        std::optional<TimerSetting> setting;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (!alive) return;
            auto it = timers.find(id);
            if (it != timers.end()) setting = it->second;
        }
        auto found = qtimers.find(id);
        if (!setting) {
            // The setting was killed or its single shot has fired. The QTimer is only stopped; a
            // later SetTimer brings a new generation and so restarts it.
            if (found != qtimers.end()) found->second.first->stop();
            return;
        }
        if (found != qtimers.end() && found->second.second == setting->generation) return;
        QTimer* timer;
        if (found == qtimers.end()) {
            timer = new QTimer(receiver);
            timer->setTimerType(Qt::PreciseTimer);
        } else {
            timer = found->second.first;
            timer->stop();
            // Drops the connection of the previous setting. Otherwise each reuse would add another
            // slot to the same timer.
            QObject::disconnect(timer, nullptr, nullptr, nullptr);
        }
        qtimers[id] = {timer, setting->generation};
        // A weak pointer keeps the connection from holding the core alive.
        std::weak_ptr<WindowCore> weak = shared_from_this();
        std::uint64_t generation = setting->generation;
        QObject::connect(timer, &QTimer::timeout, receiver, [weak, id, generation] {
            if (auto core = weak.lock()) core->Tick(id, generation);
        });
        timer->setSingleShot(!setting->repeating);
        // QTimer takes an int. An interval of 3000000000 is cut to 2147483647 instead of turning
        // negative.
        timer->start(static_cast<int>(std::min<unsigned>(setting->intervalMs, INT_MAX)));
    }

    void Tick(WPARAM id, std::uint64_t generation) {
        std::shared_ptr<std::function<void()>> onTick;
        {
            std::lock_guard<std::mutex> guard(lock);
            auto it = timers.find(id);
            // A killed or replaced timer can still fire until its sync has run on the owner
            // thread. Such a tick ends here.
            if (!alive || it == timers.end() || it->second.generation != generation) return;
            onTick = it->second.onTick;
            // Erased before the callback runs, so a callback that sets the same id again does not
            // have its new timer removed.
            if (!it->second.repeating) timers.erase(it);
        }
        if (!onTick) {
            DispatchPosted(WM_TIMER, id, 0);
            return;
        }
        try {
            (*onTick)();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "timer %zu: handler failed: %s\n", static_cast<std::size_t>(id),
                         e.what());
        } catch (...) {
            std::fprintf(stderr, "timer %zu: handler failed\n", static_cast<std::size_t>(id));
        }
    }
};

}  // namespace detail

using detail::WindowCore;

// ---------------------------------------------------------------------------

bool WindowRef::Post(std::uint32_t msg, WPARAM wParam, LPARAM lParam) const {
    if (!m_core) return false;
    // A queued message does not keep the core alive; if the core has gone by then, the message is
    // dropped. True from Post means queued, not handled.
    std::weak_ptr<WindowCore> weak = m_core;
    return m_core->Queue(new FunctionEvent([weak, msg, wParam, lParam] {
        if (auto core = weak.lock()) core->DispatchPosted(msg, wParam, lParam);
    }));
}

LRESULT WindowRef::Send(std::uint32_t msg, WPARAM wParam, LPARAM lParam) const {
    if (!m_core) return 0;
    // On the owner thread the handler is called directly. Queuing and waiting would block the very
    // thread that has to answer. The 0 for a destroyed window looks the same as a handler
    // returning 0; SendTimeout tells them apart.
    if (m_core->OnOwnerThread()) return m_core->Dispatch(msg, wParam, lParam).value_or(0);
    return m_core->SendFromOtherThread(msg, wParam, lParam, std::nullopt).value_or(0);
}

std::optional<LRESULT> WindowRef::SendTimeout(std::uint32_t msg, WPARAM wParam, LPARAM lParam,
                                              std::chrono::milliseconds timeout) const {
    if (!m_core) return std::nullopt;
    // The timeout has no effect here: a direct call lasts as long as the handler does.
    if (m_core->OnOwnerThread()) return m_core->Dispatch(msg, wParam, lParam);
    return m_core->SendFromOtherThread(msg, wParam, lParam, timeout);
}

// Only a snapshot: another thread may destroy the window as soon as the lock is released.
bool WindowRef::IsWindow() const {
    if (!m_core) return false;
    std::lock_guard<std::mutex> guard(m_core->lock);
    return m_core->alive;
}

std::uintptr_t WindowRef::Handle() const {
    return m_core ? m_core->handle : 0;
}

// ---------------------------------------------------------------------------

MessageWindow::MessageWindow() : m_core(std::make_shared<WindowCore>()) {
    m_core->owner = QThread::currentThread();
    m_core->receiver = new Receiver;
    std::lock_guard<std::mutex> guard(g_handlesLock);
    m_core->handle = g_nextHandle++;
    // Entered last, when owner and receiver are set, since FromHandle can hand the core to other
    // threads from here on.
    g_handles[m_core->handle] = m_core;
}

// Takes the window out of the handle table, then marks it dead, then removes the receiver. A
// handler already running on the owner thread is not waited for when the window is destroyed from
// elsewhere; it holds its own reference and runs to its end.
MessageWindow::~MessageWindow() {
    {
        std::lock_guard<std::mutex> guard(g_handlesLock);
        g_handles.erase(m_core->handle);
    }
    // Handlers may hold objects that die with the window's owner; drop them
    // outside the lock, since their destructors may post.
    decltype(m_core->handlers) handlers;
    {
        std::lock_guard<std::mutex> guard(m_core->lock);
        m_core->alive = false;
        handlers.swap(m_core->handlers);
        m_core->timers.clear();
    }
    handlers.clear();
    // Deleting the receiver deletes its timers and every event still queued
    // for it, which releases any thread waiting in Send. A finished owner
    // thread runs nothing more, so its objects may be deleted from here.
    if (m_core->OnOwnerThread() || m_core->OwnerGone()) {
        delete m_core->receiver;
        m_core->qtimers.clear();
    } else {
        // The owner thread is still running and may be using the receiver, so deletion is left to
        // its event loop. Senders need not wait for that, since they see "alive" cleared at their
        // next slice.
        m_core->receiver->deleteLater();
    }
    m_core->receiver = nullptr;
}

void MessageWindow::SetHandler(std::uint32_t msg, Handler handler) {
    std::lock_guard<std::mutex> guard(m_core->lock);
    // An empty handler removes the entry, after which the message is answered with 0.
    if (handler) {
        m_core->handlers[msg] = std::make_shared<Handler>(std::move(handler));
    } else {
        m_core->handlers.erase(msg);
    }
}

bool MessageWindow::Post(std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
    return Ref().Post(msg, wParam, lParam);
}

LRESULT MessageWindow::Send(std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
    return Ref().Send(msg, wParam, lParam);
}

std::optional<LRESULT> MessageWindow::SendTimeout(std::uint32_t msg, WPARAM wParam, LPARAM lParam,
                                                  std::chrono::milliseconds timeout) {
    return Ref().SendTimeout(msg, wParam, lParam, timeout);
}

bool MessageWindow::SetTimer(WPARAM id, unsigned intervalMs, bool repeating) {
    return SetTimer(id, intervalMs, repeating, nullptr);
}

// Setting an id that is in use replaces its interval, mode and callback. The setting is stored
// first under the lock, then applied to the QTimer on the owner thread, at once or through the
// queue.
bool MessageWindow::SetTimer(WPARAM id, unsigned intervalMs, bool repeating,
                             std::function<void()> onTick) {
    auto callback = onTick ? std::make_shared<std::function<void()>>(std::move(onTick)) : nullptr;
    {
        std::lock_guard<std::mutex> guard(m_core->lock);
        if (!m_core->alive) return false;
        m_core->timers[id] = {m_core->nextGeneration++, std::max(intervalMs, kMinimumTimerMs),
                              repeating, callback};
    }
    if (m_core->OnOwnerThread()) {
        m_core->SyncTimer(id);
        return true;
    }
    std::weak_ptr<WindowCore> weak = m_core;
    // Can still return false if the window was destroyed after the setting was stored.
    return m_core->Queue(new FunctionEvent([weak, id] {
        if (auto core = weak.lock()) core->SyncTimer(id);
    }));
}

bool MessageWindow::KillTimer(WPARAM id) {
    {
        std::lock_guard<std::mutex> guard(m_core->lock);
        // False also for a single-shot timer that has already fired, since Tick erased it. Once
        // the entry is gone no further tick starts, even while the QTimer waits to be stopped.
        if (!m_core->alive || m_core->timers.erase(id) == 0) return false;
    }
    if (m_core->OnOwnerThread()) {
        m_core->SyncTimer(id);
    } else {
        std::weak_ptr<WindowCore> weak = m_core;
        m_core->Queue(new FunctionEvent([weak, id] {
            if (auto core = weak.lock()) core->SyncTimer(id);
        }));
    }
    return true;
}

bool MessageWindow::IsOwnerThread() const {
    return m_core->OnOwnerThread();
}

WindowRef MessageWindow::Ref() const {
    return WindowRef(m_core);
}

std::uintptr_t MessageWindow::Handle() const {
    return m_core->handle;
}

// An unknown handle, or one whose window has been destroyed, gives an empty reference whose calls
// fail without harm.
WindowRef MessageWindow::FromHandle(std::uintptr_t handle) {
    std::lock_guard<std::mutex> guard(g_handlesLock);
    auto it = g_handles.find(handle);
    if (it == g_handles.end()) return WindowRef();
    return WindowRef(it->second.lock());
}

}  // namespace plx
