/*
 * Exercises the message, listener, ownership and task classes, with the test's main thread as the
 * UI thread. Posted messages are handled only while that thread runs its event loop, so results
 * are awaited with RunUntil rather than by blocking. Counters that other threads touch are atomic;
 * values written by handlers on the main thread need no lock.
 */
#include "eClasses.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "WorkTestSupport.h"

namespace plx {
namespace {

using namespace std::chrono_literals;
using worktest::RunUntil;

class ClassesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { worktest::EnsureApp(); }
};

TEST_F(ClassesTest, HandleComponentRunsHandlersOnItsThread) {
    THandleComponent component;
    const auto ui = std::this_thread::get_id();
    std::atomic<int> posted{0};
    std::thread::id ranOn;
    component.SetMessageHandler(0x0500, [&](WPARAM w, LPARAM l) {
        ranOn = std::this_thread::get_id();
        posted += static_cast<int>(w + l);
        return LRESULT(7);
    });
    // Both start at -1 so that the 0 expected for a message without a handler cannot be mistaken
    // for the initial value.
    std::atomic<LRESULT> sent{-1}, unhandled{-1};
    std::thread worker([&] {
        component.Post(0x0500, 1, 2);
        sent = component.Send(0x0500, 10, 20);
        unhandled = component.Send(0x0501);
    });
    // The loop has to run before the join: Send waits for the handler's result, which only this
    // thread can produce. The sum is 1 + 2 from Post and 10 + 20 from Send, 33 together.
    ASSERT_TRUE(RunUntil([&] { return posted == 33 && unhandled == 0; }));
    worker.join();
    EXPECT_EQ(sent, 7);
    EXPECT_EQ(ranOn, ui);
    // A removed handler ignores the message.
    component.SetMessageHandler(0x0500, {});
    EXPECT_EQ(component.Dispatch(0x0500, 1, 1), 0);
}

TEST_F(ClassesTest, NotifyComponentForwardsToListenersLastAddedFirst) {
    TNotifyComponent notifier;
    std::vector<std::string> seen;
    auto listener = [&](const char* name) {
        auto c = std::make_unique<THandleComponent>();
        // Records name, wParam and lParam; 0x069A is 1690 in decimal, so listener c yields
        // "c:1690:5".
        c->SetMessageHandler(0x069A, [&seen, name](WPARAM w, LPARAM l) {
            seen.push_back(std::string(name) + ":" + std::to_string(w) + ":" + std::to_string(l));
            return LRESULT(0);
        });
        return c;
    };
    auto a = listener("a"), b = listener("b"), c = listener("c");
    notifier.AddListener(a.get());
    notifier.AddListener(b.get());
    notifier.AddListener(b.get());  // once only
    notifier.AddListener(c.get());
    EXPECT_EQ(notifier.ListenerCount(), 3);

    notifier.PostNotify(TNotifyComponent::kNotifyMessage, 0x069A, 5);
    ASSERT_TRUE(RunUntil([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"c:1690:5", "b:1690:5", "a:1690:5"}));

    // A destroyed listener leaves by itself; a removed one hears nothing.
    seen.clear();
    b.reset();
    notifier.RemoveListener(a.get());
    EXPECT_EQ(notifier.ListenerCount(), 1);
    notifier.PostNotify(TNotifyComponent::kNotifyMessage, 0x069A, 6);
    ASSERT_TRUE(RunUntil([&] { return !seen.empty(); }));
    // The first entry ends the wait above; this extra time lets a wrong second delivery arrive and
    // fail the comparison.
    worktest::Pump(20ms);
    EXPECT_EQ(seen, (std::vector<std::string>{"c:1690:6"}));
}

// Writes its id to the log when destroyed. The log is held by reference and must outlive the list
// that owns the object.
class Tracked : public TPublishedObject {
public:
    Tracked(std::vector<int>& log, int id) : m_log(log), m_id(id) {}
    ~Tracked() override { m_log.push_back(m_id); }

private:
    std::vector<int>& m_log;
    int m_id;
};

TEST_F(ClassesTest, ComponentListDestroysFromTheLastToTheFirst) {
    std::vector<int> destroyed;
    {
        TeComponentList list;
        for (int i = 1; i <= 3; ++i) list.Add(std::make_unique<Tracked>(destroyed, i));
        EXPECT_EQ(list.Count(), 3);
        list.Clear();
        EXPECT_EQ(list.Count(), 0);
        EXPECT_EQ(destroyed, (std::vector<int>{3, 2, 1}));
        // A fourth object is left in the list to show that leaving the scope destroys what Clear
        // did not. With one item only index 0 is valid, so 1 is the first that throws.
        list.Add(std::make_unique<Tracked>(destroyed, 4));
        EXPECT_THROW(list.Items(1), std::out_of_range);
    }
    EXPECT_EQ(destroyed, (std::vector<int>{3, 2, 1, 4}));
}

TEST_F(ClassesTest, TaskRunsOnceOrRepeatsUntilStopped) {
    std::atomic<int> once{0};
    // Interval 0 means a single run; the 5 used further down repeats the call.
    auto single = TTask::Start(0, [&](TTask&) { ++once; });
    ASSERT_TRUE(single->WaitFor(5000));
    EXPECT_EQ(once, 1);

    // Failures are ignored and the task repeats until asked to stop.
    std::atomic<int> calls{0};
    auto repeating = TTask::Start(5, [&](TTask&) {
        ++calls;
        throw std::runtime_error("ignored");
    });
    ASSERT_TRUE(RunUntil([&] { return calls >= 3; }));
    repeating->Terminate();
    ASSERT_TRUE(repeating->WaitFor(5000));
    const int after = calls;
    // Six intervals of 5 ms: a task still repeating after WaitFor returned would raise the count
    // in this time.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(calls, after);

    // A long interval does not delay the stop, and the handle may be dropped.
    auto slow = TTask::Start(60000, [](TTask&) {});
    std::this_thread::sleep_for(10ms);
    slow->Terminate();
    // The limit of 2 s is far below the 60 s interval, so this succeeds only if Terminate
    // interrupts the wait between runs.
    EXPECT_TRUE(slow->WaitFor(2000));
    slow.reset();
}

}  // namespace
}  // namespace plx
