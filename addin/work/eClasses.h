// Small components that bring work back onto the UI thread: a component with
// a hidden message window, one that forwards a message to a set of
// listeners, an owning object list and a one-shot background thread.
//
// Components (TComponent and what derives from it) belong to the thread that
// creates them, the UI thread; only Post and Send of a handle component, and
// TTask, may be used from other threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "MessageWindow.h"
#include "eContents.h"

namespace plx {

// Ownership-free link between components: a component asked to be told of
// another's destruction gets Notification(other) while the other is being
// destroyed. The link goes both ways, so whichever dies first unhooks itself.
class TComponent {
public:
    TComponent() = default;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;
    virtual ~TComponent();

    // this->Notification(other) will run when other is destroyed.
    void FreeNotification(TComponent* other);
    void RemoveFreeNotification(TComponent* other);

protected:
    // other is being destroyed (its destructor is running).
    virtual void Notification(TComponent* /*other*/) {}

private:
    void Unlink(TComponent* other);
    std::vector<TComponent*> m_freeNotifies;
};

// Owns a hidden message window of the creating thread from construction to
// destruction. Every message posted or sent to the window runs this
// component's handler for its number on that thread; a number without a
// handler is ignored (a send then answers 0).
class THandleComponent : public TComponent {
public:
    using Handler = MessageWindow::Handler;

    THandleComponent();
    ~THandleComponent() override;

    // Sets (or with an empty handler removes) the handler of msg. Thread-safe.
    void SetMessageHandler(std::uint32_t msg, Handler handler);
    // Runs the handler of msg at once on the calling thread; 0 when none.
    LRESULT Dispatch(std::uint32_t msg, WPARAM wParam, LPARAM lParam);

    // From any thread, through the window.
    bool Post(std::uint32_t msg, WPARAM wParam = 0, LPARAM lParam = 0);
    LRESULT Send(std::uint32_t msg, WPARAM wParam = 0, LPARAM lParam = 0);

    // Null once DestroyHandle has run.
    MessageWindow* Window() const { return m_window.get(); }
    std::uintptr_t Handle() const;
    bool IsOwnerThread() const;

protected:
    // Destroys the window early (owner thread): later posts are dropped and a
    // waiting Send returns 0. Derived destructors call it before tearing down
    // what their handlers use.
    void DestroyHandle();

private:
    std::unique_ptr<MessageWindow> m_window;
    std::mutex m_lock;
    std::unordered_map<std::uint32_t, std::shared_ptr<Handler>> m_handlers;  // guarded by m_lock
};

// Forwards a posted notification to listener components.
class TNotifyComponent : public THandleComponent {
public:
    static constexpr std::uint32_t kNotifyMessage = 0x04BF;

    TNotifyComponent();
    ~TNotifyComponent() override;

    // Adds listener once; a destroyed listener leaves the list by itself.
    void AddListener(THandleComponent* listener);
    void RemoveListener(THandleComponent* listener);
    int ListenerCount() const { return static_cast<int>(m_listeners.size()); }

    // Posts kNotifyMessage with wParam = the number of the message the
    // listeners are to receive. From any thread.
    void PostNotify(std::uint32_t msg, WPARAM wParam, LPARAM lParam);

protected:
    void Notification(TComponent* other) override;

private:
    LRESULT HandleNotify(WPARAM wParam, LPARAM lParam);
    std::vector<THandleComponent*> m_listeners;  // owner thread only
};

// Owns a list of objects. Clear destroys them from the last to the first.
class TeComponentList : public TComponent {
public:
    TeComponentList() = default;
    ~TeComponentList() override { Clear(); }

    // Takes ownership; returns the object.
    TPublishedObject* Add(std::unique_ptr<TPublishedObject> object);
    int Count() const { return static_cast<int>(m_items.size()); }
    // std::out_of_range outside 0 .. Count-1.
    TPublishedObject* Items(int i) const { return m_items.at(static_cast<std::size_t>(i)).get(); }
    void Clear();

private:
    std::vector<std::unique_ptr<TPublishedObject>> m_items;
};

// A thread that starts at once and calls its callback until asked to stop,
// sleeping the interval between calls; an interval of 0 or less calls it
// once. A failure of the callback is ignored. The thread keeps the object
// alive while it runs, so a caller may drop its handle at any time.
class TTask : public std::enable_shared_from_this<TTask> {
public:
    using Callback = std::function<void(TTask& task)>;

    static std::shared_ptr<TTask> Start(int intervalMs, Callback callback);
    ~TTask();

    // Asks the thread to stop; a sleep between calls ends at once. From any thread.
    void Terminate();
    bool Terminated() const { return m_terminated; }
    bool Finished() const { return m_finished; }
    // True when the thread has ended within timeoutMs.
    bool WaitFor(int timeoutMs);

private:
    TTask(int intervalMs, Callback callback);
    void Run();

    // set at construction
    const int m_intervalMs;
    const Callback m_callback;

    std::atomic<bool> m_terminated{false};
    std::atomic<bool> m_finished{false};
    std::mutex m_lock;
    std::condition_variable m_changed;  // with m_lock: terminated or finished
};

}  // namespace plx
