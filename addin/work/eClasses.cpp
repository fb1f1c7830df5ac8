/*
 * Lets components outlive one another without stale pointers and runs message handlers on the
 * thread that owns the window. Linked components list each other, and the first to die takes
 * itself off the other's list before telling it. A message reaching the window is looked up in a
 * locked table and its handler runs outside the lock; a notify component passes messages on by
 * calling its listeners' handlers directly. Destructors whose handlers use members must destroy
 * the window first. The background task is separate: its detached thread shares ownership of the
 * task object.
 */
#include "eClasses.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace plx {

// ---------------------------------------------------------------------------
// TComponent

TComponent::~TComponent() {
    // Copy first: Notification may unhook further links.
    auto linked = std::move(m_freeNotifies);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    m_freeNotifies.clear();
    for (TComponent* other : linked) {
        // Unlinked first, so that other no longer holds this address when its Notification runs.
        // The derived parts of this object are already gone by now; only its address is of use.
        other->Unlink(this);
        other->Notification(this);
    }
}

void TComponent::FreeNotification(TComponent* other) {
    if (!other || other == this) return;
    if (std::find(m_freeNotifies.begin(), m_freeNotifies.end(), other) == m_freeNotifies.end())
        m_freeNotifies.push_back(other);
    if (std::find(other->m_freeNotifies.begin(), other->m_freeNotifies.end(), this) ==
        other->m_freeNotifies.end())
        other->m_freeNotifies.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* other) {
    if (!other) return;
    Unlink(other);
    other->Unlink(this);
}

void TComponent::Unlink(TComponent* other) {
    m_freeNotifies.erase(std::remove(m_freeNotifies.begin(), m_freeNotifies.end(), other),
                         m_freeNotifies.end());
}

// ---------------------------------------------------------------------------
// THandleComponent

THandleComponent::THandleComponent() : m_window(std::make_unique<MessageWindow>()) {}

THandleComponent::~THandleComponent() {
    DestroyHandle();
}

void THandleComponent::DestroyHandle() {
    m_window.reset();
}

void THandleComponent::SetMessageHandler(std::uint32_t msg, Handler handler) {
    // Tested before the move below, after which the handler's state could no longer be relied on.
    const bool set = static_cast<bool>(handler);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (set)
            m_handlers[msg] = std::make_shared<Handler>(std::move(handler));
        else
            m_handlers.erase(msg);
    }
    // The window's hook holds only the number and looks the handler up for each message, so a
    // message that arrives between the two steps gets the new handler, or 0 if it was removed.
    if (m_window) {
        if (set)
            m_window->SetHandler(msg,
                                 [this, msg](WPARAM w, LPARAM l) { return Dispatch(msg, w, l); });
        else
            m_window->SetHandler(msg, {});
    }
}

LRESULT THandleComponent::Dispatch(std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<Handler> handler;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_handlers.find(msg);
        if (it == m_handlers.end()) return 0;
        // The shared copy keeps the handler alive if it replaces or removes itself while running.
        // It is called after the lock is released, because SetMessageHandler takes the same
        // non-recursive lock.
        handler = it->second;
    }
    return (*handler)(wParam, lParam);
}

bool THandleComponent::Post(std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
    return m_window ? m_window->Post(msg, wParam, lParam) : false;
}

// A 0 may be the handler's own answer or mean that the window is gone; the caller cannot tell
// which.
LRESULT THandleComponent::Send(std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
    return m_window ? m_window->Send(msg, wParam, lParam) : 0;
}

std::uintptr_t THandleComponent::Handle() const {
    return m_window ? m_window->Handle() : 0;
}

bool THandleComponent::IsOwnerThread() const {
    return m_window && m_window->IsOwnerThread();
}

// ---------------------------------------------------------------------------
// TNotifyComponent

TNotifyComponent::TNotifyComponent() {
    SetMessageHandler(kNotifyMessage, [this](WPARAM w, LPARAM l) { return HandleNotify(w, l); });
}

TNotifyComponent::~TNotifyComponent() {
    // The window goes first because its handler walks m_listeners, which is destroyed before the
    // base class would get to the window.
    DestroyHandle();
    while (!m_listeners.empty()) RemoveListener(m_listeners.back());
}

void TNotifyComponent::AddListener(THandleComponent* listener) {
    if (!listener ||
        std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end())
        return;
    m_listeners.push_back(listener);
    FreeNotification(listener);
}

void TNotifyComponent::RemoveListener(THandleComponent* listener) {
    auto it = std::find(m_listeners.begin(), m_listeners.end(), listener);
    if (it == m_listeners.end()) return;
    m_listeners.erase(it);
    RemoveFreeNotification(listener);
}

void TNotifyComponent::Notification(TComponent* other) {
    // Compared by address only: other is already in its base destructor and must not be used as a
    // handle component.
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), other),
                      m_listeners.end());
}

void TNotifyComponent::PostNotify(std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
    Post(msg, wParam, lParam);
}

LRESULT TNotifyComponent::HandleNotify(WPARAM wParam, LPARAM lParam) {
    const auto msg = static_cast<std::uint32_t>(wParam);
    // A listener may leave (or be destroyed) while the message goes round.
    for (std::size_t i = m_listeners.size(); i-- > 0;) {
        // Going backwards, a listener that removes itself does not shift those still to come. If
        // the last of three removes itself and the second, the size is 1, index 1 is skipped and
        // index 0 still runs.
        if (i >= m_listeners.size()) continue;
        m_listeners[i]->Dispatch(msg, wParam, lParam);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// TeComponentList

TPublishedObject* TeComponentList::Add(std::unique_ptr<TPublishedObject> object) {
    m_items.push_back(std::move(object));
    // Growth of the vector moves only the owning pointers, so the returned address holds until
    // Clear.
    return m_items.back().get();
}

void TeComponentList::Clear() {
    while (!m_items.empty()) {
        // Taken off the list before it is destroyed, so a destructor that looks at the list does
        // not find its own object there.
        auto last = std::move(m_items.back());
        m_items.pop_back();
        last.reset();
    }
}

// ---------------------------------------------------------------------------
// TTask

TTask::TTask(int intervalMs, Callback callback)
    : m_intervalMs(intervalMs), m_callback(std::move(callback)) {}

TTask::~TTask() = default;

std::shared_ptr<TTask> TTask::Start(int intervalMs, Callback callback) {
    std::shared_ptr<TTask> task(new TTask(intervalMs, std::move(callback)));
    std::thread([task] { task->Run(); }).detach();
    return task;
}

void TTask::Run() {
    while (!m_terminated) {
        // An exception leaving a thread's function would end the whole process.
        try {
            if (m_callback) m_callback(*this);
        } catch (...) {
        }
        if (m_intervalMs <= 0) break;
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait_for(lock, std::chrono::milliseconds(m_intervalMs),
                           [this] { return m_terminated.load(); });
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_finished = true;
    }
    m_changed.notify_all();
}

void TTask::Terminate() {
    {
        // The flag is atomic but still set under the lock: otherwise Run could test it, miss the
        // signal just before falling asleep and sleep the full interval. Run sets m_finished the
        // same way for WaitFor.
        std::lock_guard<std::mutex> guard(m_lock);
        m_terminated = true;
    }
    m_changed.notify_all();
}

// Called from the task's own callback it can only time out, as the finished flag is set after the
// last call returns.
bool TTask::WaitFor(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this] { return m_finished.load(); });
}

}  // namespace plx
