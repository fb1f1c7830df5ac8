/*
 * Exercises message windows under Google Test from both sides of the thread boundary: windows
 * owned by the main thread, and windows owned by a helper thread with its own Qt event loop. The
 * main thread runs no loop by itself, so messages and timers of its windows are handled only while
 * RunUntil pumps events; several tests depend on that pause to see work still queued. With the
 * helper thread, a synchronous send serves as the point after which earlier posts have been
 * handled.
 */
#include "MessageWindow.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace plx {
namespace {

using namespace std::chrono_literals;

// Runs the main thread's event loop until done() or the time is up.
template <class F>
bool RunUntil(F done, std::chrono::milliseconds limit = 5000ms) {
    // done is tested before the clock, so a condition already true succeeds without touching the
    // loop. Tests also pass a done that is never true to keep the loop running for a fixed time,
    // and then ignore the false result.
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A QThread that owns a window and runs its event loop until Stop().
class OwnerThread {
public:
    // The window is created inside the thread, because the creating thread becomes its owner. The
    // constructor waits on ready, so m_window and m_id are set before the test reads them.
    explicit OwnerThread(bool destroyWindowOnExit = true) {
        std::promise<void> ready;
        m_thread.reset(QThread::create([this, destroyWindowOnExit, &ready] {
            m_window = std::make_unique<MessageWindow>();
            m_id = std::this_thread::get_id();
            ready.set_value();
            QEventLoop loop;
            loop.exec();
            if (destroyWindowOnExit) m_window.reset();
        }));
        m_thread->start();
        ready.get_future().wait();
    }
    ~OwnerThread() {
        // May be the second Stop; quitting and waiting for a finished thread returns at once. The
        // thread must have ended before the QThread object is deleted.
        Stop();
        m_window.reset();  // a window whose thread is gone: must not crash
    }
    void Stop() {
        m_thread->quit();
        m_thread->wait();
    }
    MessageWindow& window() { return *m_window; }
    std::thread::id id() const { return m_id; }

private:
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<MessageWindow> m_window;
    std::thread::id m_id;
};

class MessageWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Static because QCoreApplication keeps referring to argc and argv for as long as it
        // lives. One instance serves all tests of the suite.
        static int argc = 1;
        static char name[] = "MessageWindowTest";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }
};

TEST_F(MessageWindowTest, SendFromAWorkerReturnsOnlyAfterTheOwnerRanTheHandler) {
    MessageWindow window;
    const auto owner = std::this_thread::get_id();
    std::atomic<bool> handled{false};
    std::thread::id ranOn;
    window.SetHandler(WM_USER + 1, [&](WPARAM w, LPARAM l) -> LRESULT {
        ranOn = std::this_thread::get_id();
        // Delays the handler's end so that a Send returning early would be seen:
        // handledWhenSendReturned would still be false.
        std::this_thread::sleep_for(50ms);
        handled = true;
        return static_cast<LRESULT>(w) + l;
    });

    std::atomic<bool> sent{false};
    bool handledWhenSendReturned = false;
    LRESULT result = 0;
    std::thread worker([&] {
        result = window.Send(WM_USER + 1, 40, 2);
        handledWhenSendReturned = handled;
        sent = true;
    });
    // The main thread pumps no events here, so the worker's message cannot be handled yet and Send
    // must still be waiting.
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(sent) << "Send returned before the owner thread ran its loop";
    EXPECT_TRUE(RunUntil([&] { return sent.load(); }));
    worker.join();
    EXPECT_EQ(result, 42);
    EXPECT_TRUE(handledWhenSendReturned);
    EXPECT_EQ(ranOn, owner);

    // On the owner thread Send is a direct call, with no loop running.
    handled = false;
    EXPECT_EQ(window.Send(WM_USER + 1, 1, 1), 2);
    EXPECT_TRUE(handled);
    EXPECT_EQ(window.Send(WM_USER + 99), 0);  // no handler
}

TEST_F(MessageWindowTest, PostsArriveInOrderOnTheOwnerThread) {
    OwnerThread owner;
    // A plain vector without a lock: only the handler on the owner thread writes it, and the test
    // reads it after Send(WM_CLOSE) has returned, when all the posts are done.
    std::vector<WPARAM> seen;
    std::atomic<bool> wrongThread{false};
    owner.window().SetHandler(WM_USER, [&](WPARAM w, LPARAM) -> LRESULT {
        if (std::this_thread::get_id() != owner.id()) wrongThread = true;
        seen.push_back(w);
        return 0;
    });
    std::atomic<int> done{0};
    owner.window().SetHandler(WM_CLOSE, [&](WPARAM, LPARAM) -> LRESULT { return ++done; });

    constexpr WPARAM kCount = 2000;
    for (WPARAM i = 0; i < kCount; ++i) ASSERT_TRUE(owner.window().Post(WM_USER, i));
    // A send from the same thread is handled after what it posted before.
    EXPECT_EQ(owner.window().Send(WM_CLOSE), 1);
    EXPECT_EQ(seen.size(), kCount);
    for (WPARAM i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i);
    EXPECT_FALSE(wrongThread);
}

TEST_F(MessageWindowTest, PostReturnsAtOnce) {
    MessageWindow window;
    std::atomic<int> calls{0};
    window.SetHandler(WM_COMMAND, [&](WPARAM, LPARAM) -> LRESULT { return ++calls; });
    // Joining first proves that Post returned while the main thread's loop stood still; calls must
    // therefore still be 0.
    std::thread([&] { EXPECT_TRUE(window.Post(WM_COMMAND, 40014)); }).join();
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(RunUntil([&] { return calls == 1; }));
}

TEST_F(MessageWindowTest, TimersFireOnTheOwnerThread) {
    OwnerThread owner;
    std::mutex lock;
    std::vector<std::pair<WPARAM, std::thread::id>> ticks;
    owner.window().SetHandler(WM_TIMER, [&](WPARAM id, LPARAM) -> LRESULT {
        std::lock_guard<std::mutex> guard(lock);
        ticks.emplace_back(id, std::this_thread::get_id());
        return 0;
    });
    auto count = [&](WPARAM id) {
        std::lock_guard<std::mutex> guard(lock);
        int n = 0;
        for (auto& t : ticks) n += t.first == id;
        return n;
    };
    // Set from this thread, which does not own the window.
    ASSERT_TRUE(owner.window().SetTimer(0, 20, true));
    ASSERT_TRUE(owner.window().SetTimer(7, 30, false));
    EXPECT_TRUE(RunUntil([&] { return count(0) >= 4; }));
    EXPECT_TRUE(owner.window().KillTimer(0));
    int afterKill = count(0);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(count(0), afterKill);
    EXPECT_EQ(count(7), 1);  // one-shot, and gone after its tick
    // False for both: timer 7 ended with its single tick, and timer 3 was never set.
    EXPECT_FALSE(owner.window().KillTimer(7));
    EXPECT_FALSE(owner.window().KillTimer(3));
    std::lock_guard<std::mutex> guard(lock);
    for (auto& t : ticks) EXPECT_EQ(t.second, owner.id());
}

TEST_F(MessageWindowTest, AOneShotTimerCanBeSetAgainFromItsHandlerAndResetPostponesIt) {
    MessageWindow window;
    int ticks = 0;
    window.SetHandler(WM_TIMER, [&](WPARAM id, LPARAM) -> LRESULT {
        // Ticks 1 and 2 set the timer again and tick 3 does not, so the count stops at 3.
        if (++ticks < 3) window.SetTimer(id, 10, false);
        return 0;
    });
    ASSERT_TRUE(window.SetTimer(1, 10, false));
    EXPECT_TRUE(RunUntil([&] { return ticks == 3; }));
    RunUntil([] { return false; }, 60ms);
    EXPECT_EQ(ticks, 3);

    // Setting a running timer again starts its interval anew.
    ticks = 10;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(window.SetTimer(2, 150, false));
    RunUntil([] { return false; }, 100ms);
    ASSERT_TRUE(window.SetTimer(2, 150, false));
    // With ticks starting from 10 the handler does not set the timer again, so one tick gives 11.
    EXPECT_TRUE(RunUntil([&] { return ticks == 11; }));
    // Set again after about 100 ms, the timer is due near 250 ms; without the restart it would
    // fire near 150 ms. The bound of 240 ms leaves some room for timer tolerance.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 240ms);

    // A timer with its own handler does not reach the WM_TIMER handler.
    int own = 0;
    ASSERT_TRUE(window.SetTimer(3, 10, true, [&] { ++own; }));
    EXPECT_TRUE(RunUntil([&] { return own >= 2; }));
    EXPECT_TRUE(window.KillTimer(3));
    EXPECT_EQ(ticks, 11);
}

TEST_F(MessageWindowTest, PostingToADestroyedWindowIsHarmless) {
    std::atomic<int> calls{0};
    WindowRef ref;
    std::uintptr_t handle;
    {
        MessageWindow window;
        window.SetHandler(WM_USER, [&](WPARAM, LPARAM) -> LRESULT { return ++calls; });
        window.SetTimer(1, 10);
        ref = window.Ref();
        handle = window.Handle();
        EXPECT_TRUE(MessageWindow::FromHandle(handle).IsWindow());
        for (int i = 0; i < 5; ++i) window.Post(WM_USER);  // queued, never run
    }
    EXPECT_FALSE(ref.IsWindow());
    EXPECT_FALSE(ref.Post(WM_USER));
    std::thread([&] {
        EXPECT_FALSE(ref.Post(WM_USER));
        EXPECT_EQ(ref.Send(WM_USER), 0);
        // An optional holding 0 would count as true, so this passes only for nullopt, which tells
        // an unanswered send from a handler's 0.
        EXPECT_FALSE(ref.SendTimeout(WM_USER, 0, 0, 1000ms));
    }).join();
    EXPECT_EQ(ref.Send(WM_USER), 0);
    EXPECT_FALSE(MessageWindow::FromHandle(handle).IsWindow());
    EXPECT_FALSE(WindowRef().Post(WM_USER));
    RunUntil([] { return false; }, 50ms);
    EXPECT_EQ(calls, 0);
}

TEST_F(MessageWindowTest, ASendWaitingForAWindowThatGoesAwayReturns) {
    // The owner is busy, then destroys the window with the send still queued.
    auto window = std::make_unique<MessageWindow>();
    // Returns 5 so that the 0 expected below cannot come from the handler.
    window->SetHandler(WM_USER, [](WPARAM, LPARAM) -> LRESULT { return 5; });
    WindowRef ref = window->Ref();
    auto sent = std::async(std::launch::async, [&] { return ref.Send(WM_USER); });
    // The main thread only sleeps, so the send cannot be answered. If the other thread is late and
    // sends after the reset, the dead reference gives 0 as well.
    std::this_thread::sleep_for(50ms);
    window.reset();
    ASSERT_EQ(sent.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(sent.get(), 0);
}

TEST_F(MessageWindowTest, ASendDoesNotHangWhenTheOwnerLoopIsGone) {
    OwnerThread owner(/*destroyWindowOnExit=*/false);
    owner.window().SetHandler(WM_USER, [](WPARAM, LPARAM) -> LRESULT { return 9; });
    EXPECT_EQ(owner.window().Send(WM_USER), 9);
    owner.Stop();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(owner.window().Send(WM_USER), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(MessageWindowTest, SendTimeoutAndHandlerErrors) {
    OwnerThread owner;
    std::promise<void> release;
    // A shared future stays ready once released, so every later WM_USER call returns 1 without
    // waiting.
    auto released = release.get_future().share();
    owner.window().SetHandler(WM_USER, [released](WPARAM, LPARAM) -> LRESULT {
        released.wait();
        return 1;
    });
    owner.window().SetHandler(
        WM_USER + 1, [](WPARAM, LPARAM) -> LRESULT { throw std::runtime_error("handler failed"); });
    owner.window().Post(WM_USER);  // keeps the owner busy
    // No handler is set for this number, so a served send would return 0; nullopt shows that the
    // time ran out while the owner was blocked.
    EXPECT_FALSE(owner.window().SendTimeout(WM_USER + 2, 0, 0, 50ms));
    release.set_value();
    EXPECT_EQ(owner.window().SendTimeout(WM_USER, 0, 0, 2000ms), 1);
    EXPECT_THROW(owner.window().Send(WM_USER + 1), std::runtime_error);
    // A failing posted handler does not end the owner's loop.
    owner.window().Post(WM_USER + 1);
    // Queued behind the failing post, so an answer of 1 means the loop got past the exception.
    EXPECT_EQ(owner.window().Send(WM_USER), 1);
}

}  // namespace
}  // namespace plx
