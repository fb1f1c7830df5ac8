// Message windows: the hidden windows through which threads hand work to the
// thread that owns a window, and window timers.
//
// A MessageWindow belongs to the thread that creates it (its owner thread),
// which runs a Qt event loop (QCoreApplication::exec, QThread::exec or a
// QEventLoop); a QCoreApplication must exist. Handlers are registered by
// message number and always run on the owner thread. What reaches a window:
// - Post(msg, wParam, lParam) from any thread returns at once; the handler runs
//   later on the owner thread. Posts run in the order they were made (per
//   posting thread, and overall when made in a known order).
// - Send(...) from the owner thread calls the handler directly. From another
//   thread it queues the call behind what was posted before and waits until
//   the handler has returned, then returns its result. A handler exception is
//   rethrown in the sending thread.
// - Timers: SetTimer(id, ms) delivers WM_TIMER with wParam = id to the
//   window's WM_TIMER handler on the owner thread, repeating or once.
// A message without a handler is dropped (Send then returns 0).
//
// Lifetime: the window lives until its destructor, which should run on the
// owner thread. After that, posts to it are dropped, queued messages are
// never handled, timers stop, and Send returns 0 at once. A WindowRef or a
// handle number may outlive the window safely.
//
// Send never waits for a window that can no longer answer: it returns 0 when
// the window is destroyed while the message waits, or when the owner thread
// has finished (a QThread that ended, or the QCoreApplication is gone). If the
// owner thread is alive but never returns to its event loop, Send waits for
// it, as the platform's did; SendTimeout bounds the wait. Two threads that
// Send to each other's windows at the same moment wait for each other: hand
// over with Post in one direction.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace plx {

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// Window message numbers of the platform that the system uses.
constexpr std::uint32_t WM_DESTROY = 0x0002;
constexpr std::uint32_t WM_CLOSE = 0x0010;
constexpr std::uint32_t WM_COMMAND = 0x0111;
constexpr std::uint32_t WM_TIMER = 0x0113;
constexpr std::uint32_t WM_USER = 0x0400;

namespace detail {
struct WindowCore;
}

// A reference that may outlive its window. Thread-safe; an empty or dead
// reference drops posts and answers sends with 0.
class WindowRef {
public:
    WindowRef() = default;
    bool Post(std::uint32_t msg, WPARAM wParam = 0, LPARAM lParam = 0) const;
    LRESULT Send(std::uint32_t msg, WPARAM wParam = 0, LPARAM lParam = 0) const;
    std::optional<LRESULT> SendTimeout(std::uint32_t msg, WPARAM wParam, LPARAM lParam,
                                       std::chrono::milliseconds timeout) const;
    // True until the window is destroyed.
    bool IsWindow() const;
    // The window's handle number; 0 for an empty reference.
    std::uintptr_t Handle() const;

private:
    friend class MessageWindow;
    explicit WindowRef(std::shared_ptr<detail::WindowCore> core) : m_core(std::move(core)) {}
    std::shared_ptr<detail::WindowCore> m_core;
};

class MessageWindow {
public:
    using Handler = std::function<LRESULT(WPARAM wParam, LPARAM lParam)>;

    MessageWindow();
    ~MessageWindow();
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    // Sets the handler of a message number (an empty one removes it). Thread-
    // safe; a message already queued finds the handler set when it runs.
    void SetHandler(std::uint32_t msg, Handler handler);

    // False when the window is already destroyed (the message is dropped).
    bool Post(std::uint32_t msg, WPARAM wParam = 0, LPARAM lParam = 0);
    LRESULT Send(std::uint32_t msg, WPARAM wParam = 0, LPARAM lParam = 0);
    // nullopt when the handler has not returned within timeout (it may still
    // run later) or the window cannot answer.
    std::optional<LRESULT> SendTimeout(std::uint32_t msg, WPARAM wParam, LPARAM lParam,
                                       std::chrono::milliseconds timeout);

    // Starts or restarts timer id with an interval in milliseconds (at least
    // 10, as on the platform). From any thread; no tick of the timer's earlier
    // setting is delivered after the call returns. A one-shot timer is gone
    // before its WM_TIMER runs, so the handler may set it again.
    bool SetTimer(WPARAM id, unsigned intervalMs, bool repeating = true);
    // The same, but each tick calls onTick on the owner thread in place of
    // the WM_TIMER handler (a timer with its own handler).
    bool SetTimer(WPARAM id, unsigned intervalMs, bool repeating, std::function<void()> onTick);
    // False when no such timer runs. From any thread; no tick is delivered
    // after it returns, except one whose handler is already running.
    bool KillTimer(WPARAM id);

    bool IsOwnerThread() const;
    WindowRef Ref() const;
    // A process-unique number for this window, never reused; FromHandle gives
    // an empty WindowRef for a number whose window is gone.
    std::uintptr_t Handle() const;
    static WindowRef FromHandle(std::uintptr_t handle);

private:
    std::shared_ptr<detail::WindowCore> m_core;
};

}  // namespace plx
