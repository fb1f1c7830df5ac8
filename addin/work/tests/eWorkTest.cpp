/*
 * Runs a real worker thread with its progress window, the test's main thread acting as the UI
 * thread. A task's reports are logged on the worker thread by RecordingWork, then posted to the
 * window, which changes only while RunUntil or Pump runs the event loop; error boxes end up in the
 * recording presenter. Tasks capture locals of the test by reference, so a test has to see its
 * tasks finished, or destroy the worker, before its body returns. Promises hold a task at a chosen
 * point where the order of steps matters.
 */
#include "eWork.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "Presenter.h"
#include "Unknown.h"
#include "WideText.h"
#include "WorkTestSupport.h"
#include "mLanguage.h"

namespace plx {
namespace {

using namespace std::chrono_literals;
using worktest::RunUntil;

// Every progress report as the worker hands it to the window; the window
// itself shows only the latest of reports that come quickly.
struct Report {
    std::u16string title, text;
    int position;
    bool operator==(const Report&) const = default;
};

class RecordingWork : public TQueueTaskWork {
public:
    // The thread must be joined here, not just in a base destructor: by then m_lock and m_reports
    // would be gone while a running task could still call NotifyProgress.
    ~RecordingWork() override { StopThread(); }
    void NotifyProgress() override {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_reports.push_back({Title(), ProgressText(), Position()});
        }
        TQueueTaskWork::NotifyProgress();
    }
    // Returns a copy taken under the lock, because the worker may still be adding reports.
    std::vector<Report> Reports() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_reports;
    }

private:
    std::mutex m_lock;
    std::vector<Report> m_reports;
};

class WorkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { worktest::EnsureApp(); }
    void SetUp() override {
        m_dir.Write("lang.ini",
                    "[Messages]\r\n"
                    "E_Broken=The phone did not answer\r\n"
                    "M_Step=Working on it\r\n");
        LoadLanguage(m_dir.file("lang.ini"));
        m_work = std::make_unique<RecordingWork>();
        // OnChange is raised on the UI thread, so m_everShown can be a plain bool. It remembers a
        // window that was shown and closed again before the test looked.
        m_work->ProcessForm().OnChange = [this](const TProcessForm& f) {
            if (f.Visible()) m_everShown = true;
        };
    }
    void TearDown() override {
        // The worker goes first: its task may still be translating message keys, which needs the
        // loaded language.
        m_work.reset();
        UnloadLanguage();
    }

    worktest::TempFolder m_dir;
    std::shared_ptr<RecordingPresenter> m_presenter = std::make_shared<RecordingPresenter>();
    ScopedPresenter m_scoped{m_presenter};
    std::unique_ptr<RecordingWork> m_work;
    bool m_everShown = false;
};

TEST_F(WorkTest, TasksRunOneAtATimeInTheOrderAdded) {
    std::mutex lock;
    std::vector<std::string> events;
    std::atomic<int> running{0}, overlaps{0}, done{0};
    auto task = [&](std::string name) {
        // The name is copied because the parameter no longer exists when the task runs; the
        // counters and the event list outlive the tasks and are shared by reference.
        return [&, name](TCustomWork& w, TPublishedObject*) {
            if (++running > 1) ++overlaps;
            {
                std::lock_guard<std::mutex> guard(lock);
                events.push_back(name + " start " + WideToUtf8(w.Title()));
            }
            // Keeps the task open long enough for a second one, if it could run at the same time,
            // to raise the running count to 2.
            std::this_thread::sleep_for(20ms);
            {
                std::lock_guard<std::mutex> guard(lock);
                events.push_back(name + " end");
            }
            --running;
            ++done;
        };
    };
    m_work->AddTask(u"one", task("a"), nullptr, false);
    m_work->AddTask(u"two", task("b"), nullptr, false);
    m_work->AddTask(u"three", task("c"), nullptr, false);
    ASSERT_TRUE(RunUntil([&] { return done == 3; }));
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(events, (std::vector<std::string>{"a start one", "a end", "b start two", "b end",
                                                "c start three", "c end"}));
    EXPECT_TRUE(m_presenter->Boxes().empty());
}

TEST_F(WorkTest, CancelClosesTheWindowAtOnceAndStopsTheTaskAtItsNextReport) {
    std::promise<void> reported, released;
    auto releasedFuture = released.get_future().share();
    std::atomic<bool> passedSecondReport{false}, cleanedUp{false}, nextRan{false};
    // Starts true so that the false expected later must have been written by the second task.
    std::atomic<bool> nextCancelled{true};
    m_work->AddTask(
        u"Long task",
        [&](TCustomWork& w, TPublishedObject*) {
            // A local object whose destructor sets the flag, to show that the exception ending the
            // task unwinds its stack and releases what it holds.
            struct CleanUp {
                std::atomic<bool>& flag;
                ~CleanUp() { flag = true; }
            } cleanUp{cleanedUp};
            w.Progress(u"M_Step", 20);
            reported.set_value();
            // Holds the task between its reports, so the cancel surely comes before the second
            // one.
            releasedFuture.wait();
            w.Progress(u"M_Step", 50);
            passedSecondReport = true;
        },
        nullptr, true);
    m_work->AddTask(
        u"Next task",
        [&](TCustomWork& w, TPublishedObject*) {
            nextCancelled = w.Cancelled();
            nextRan = true;
        },
        nullptr, true);

    // Blocks without running the event loop. That works because a report is only stored and
    // posted, so the worker does not need the UI thread to get this far.
    reported.get_future().wait();
    TProcessForm& form = m_work->ProcessForm();
    ASSERT_TRUE(RunUntil([&] { return form.Visible() && form.BarPosition() == 20; }));
    EXPECT_EQ(form.ProgressText(), u"Working on it");
    EXPECT_EQ(form.TitleText(), u"Long task");

    form.CancelClick();
    // Checked without running the loop: CancelClick runs on the owner thread and closes the window
    // directly, while the task is still blocked.
    EXPECT_FALSE(form.Visible());
    EXPECT_EQ(form.ModalResult(), mrCancel);
    EXPECT_TRUE(m_work->Cancelled());

    released.set_value();
    ASSERT_TRUE(RunUntil([&] { return nextRan.load(); }));
    ASSERT_TRUE(RunUntil([&] { return !m_work->Busy() && m_work->QueuedCount() == 0; }));
    worktest::Pump();
    EXPECT_FALSE(passedSecondReport);
    EXPECT_TRUE(cleanedUp);
    // The cancel applies to the running task only; the flag is cleared before the next one starts.
    EXPECT_FALSE(nextCancelled);
    EXPECT_TRUE(m_presenter->Boxes().empty());
    // The cancelled task gave no end notice; the next one gave both.
    auto reports = m_work->Reports();
    // Two reports per task: the start notice at 0 and the 20 for the first, then 0 and 100 for the
    // second. The report of 50 raised EAbort before reaching NotifyProgress.
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[0], (Report{u"Long task", u"Long task", 0}));
    EXPECT_EQ(reports[1], (Report{u"Long task", u"Working on it", 20}));
    EXPECT_EQ(reports[2], (Report{u"Next task", u"Next task", 0}));
    EXPECT_EQ(reports[3], (Report{u"Next task", u"Next task", 100}));
}

TEST_F(WorkTest, AFailureAfterACancelShowsNoBox) {
    // As when the driver call the user gave up on fails later on its own.
    std::atomic<bool> nextRan{false};
    m_work->AddTask(
        u"Given up",
        [&](TCustomWork& w, TPublishedObject*) {
            // Called on the worker thread by the task itself; the error thrown next is an ordinary
            // one, not EAbort, so it is the cancel that keeps it from the user.
            w.Cancel();
            throw std::runtime_error("E_Broken");
        },
        nullptr, false);
    m_work->AddTask(
        u"Next", [&](TCustomWork&, TPublishedObject*) { nextRan = true; }, nullptr, false);
    // Tasks run in order, so once this one runs the failure before it has been dealt with.
    ASSERT_TRUE(RunUntil([&] { return nextRan.load(); }));
    worktest::Pump();
    EXPECT_TRUE(m_presenter->Boxes().empty());
    // The raw key shows that the message did not pass through ReportError, which would have
    // translated it.
    EXPECT_EQ(m_work->ErrorMessage(), u"E_Broken");  // recorded, not shown
}

TEST_F(WorkTest, AFailingTaskShowsItsMessageUnderTheTaskTitle) {
    struct Case {
        const char* label;
        std::function<void()> fail;
        std::u16string shown;
    } cases[] = {
        {"a message key is translated", [] { throw std::runtime_error("E_Broken"); },
         u"The phone did not answer"},
        {"a plain message stays", [] { throw std::runtime_error("No way"); }, u"No way"},
        {"a driver error keeps its description",
         [] { throw ComError(E_FAIL, u"Port is busy \u00e9"); }, u"Port is busy \u00e9"},
        {"a key without text shows the key", [] { throw std::runtime_error("E_Unknown"); },
         u"E_Unknown"},
    };
    for (const auto& c : cases) {
        // Emptied for each case so that a count of 1 means the box of this case. Waiting for that
        // box also keeps c, captured by reference, alive until the task has used it.
        m_presenter->Clear();
        m_work->AddTask(
            u"Send SMS", [&](TCustomWork&, TPublishedObject*) { c.fail(); }, nullptr, false);
        ASSERT_TRUE(RunUntil([&] { return m_presenter->Boxes().size() == 1; })) << c.label;
        auto box = m_presenter->Boxes()[0];
        EXPECT_EQ(box.caption, u"Send SMS") << c.label;
        EXPECT_EQ(box.text, c.shown) << c.label;
        EXPECT_EQ(box.icon, MsgIcon::Error) << c.label;
    }
    // The queue went on after each failure.
    std::atomic<bool> ran{false};
    m_work->AddTask(
        u"after", [&](TCustomWork&, TPublishedObject*) { ran = true; }, nullptr, false);
    EXPECT_TRUE(RunUntil([&] { return ran.load(); }));
    EXPECT_FALSE(m_everShown);  // none of them asked for the window
}

TEST_F(WorkTest, ProgressArithmetic) {
    struct Case {
        const char* label;
        int before, percent, reported;
    } cases[] = {
        {"negative advances", 30, -10, 40},
        {"above 100 becomes 99", 30, 150, 99},
        {"100 stays", 30, 100, 100},
        {"plain value", 30, 45, 45},
    };
    for (const auto& c : cases) {
        std::atomic<int> seen{-1};
        std::atomic<bool> done{false};
        m_work->AddTask(
            u"Progress",
            [&](TCustomWork& w, TPublishedObject*) {
                // Sets a known position, since the start notice has put it at 0 and a negative
                // percent counts from the current value.
                w.Progress(u"before", c.before);
                w.Progress(u"after", c.percent);
                // Read inside the task, because the end notice moves the position to 100 as soon
                // as the task returns.
                seen = w.Position();
                done = true;
            },
            nullptr, true);
        ASSERT_TRUE(RunUntil([&] { return done.load(); })) << c.label;
        EXPECT_EQ(seen, c.reported) << c.label;
    }
    // done is set before the end notice, so the worker is given time to become idle before the
    // next part looks at the window.
    ASSERT_TRUE(RunUntil([&] { return !m_work->Busy() && m_work->QueuedCount() == 0; }));

    // 100 closes the window with OK, whether from a report or the end notice.
    TProcessForm& form = m_work->ProcessForm();
    std::promise<void> at100, release;
    auto releaseFuture = release.get_future().share();
    m_work->AddTask(
        u"Closing",
        [&](TCustomWork& w, TPublishedObject*) {
            w.Progress(u"half", 50);
            // Waits until the window has shown 50. Otherwise the 100 could replace the stored 50
            // before the UI thread read it, and a hidden window is not opened for 100.
            releaseFuture.wait();
            w.Progress(u"full", 100);
            at100.set_value();
        },
        nullptr, true);
    ASSERT_TRUE(RunUntil([&] { return form.Visible() && form.BarPosition() == 50; }));
    release.set_value();
    at100.get_future().wait();
    ASSERT_TRUE(RunUntil([&] { return !form.Visible(); }));
    EXPECT_EQ(form.ModalResult(), mrOk);
    EXPECT_EQ(form.BarPosition(), 100);
    ASSERT_TRUE(RunUntil([&] { return !m_work->Busy(); }));
    auto reports = m_work->Reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), (Report{u"Closing", u"Closing", 100}));  // the end notice
    // The end notice sends a second 100 to the window that is already closed; handling it must not
    // bring the window back.
    worktest::Pump();
    EXPECT_FALSE(form.Visible());
}

TEST_F(WorkTest, WithoutShowProgressNoWindowButTheErrorBox) {
    std::atomic<int> position{-1};
    m_work->AddTask(
        u"Quiet",
        [&](TCustomWork& w, TPublishedObject*) {
            w.Progress(u"M_Step", 40);
            // Position starts at -1 here, so the 0 expected later is what the worker really
            // returned after the ignored report of 40.
            position = w.Position();
            throw std::runtime_error("E_Broken");
        },
        nullptr, false);
    ASSERT_TRUE(RunUntil([&] { return m_presenter->Boxes().size() == 1; }));
    worktest::Pump();
    EXPECT_FALSE(m_everShown);
    EXPECT_TRUE(m_work->Reports().empty());
    EXPECT_EQ(position, 0);  // a report that is not shown does not move the position
    EXPECT_EQ(m_presenter->Boxes()[0].caption, u"Quiet");
    EXPECT_EQ(m_presenter->Boxes()[0].text, u"The phone did not answer");
}

TEST_F(WorkTest, AnEmptyMethodGivesTheStartAndEndNoticesOnly) {
    // Calling an empty std::function would throw std::bad_function_call. The worker must skip it,
    // and the check for no boxes below shows that no such failure was reported.
    m_work->AddTask(u"M_Step", TWorkMethod{}, nullptr, true);
    ASSERT_TRUE(RunUntil([&] { return m_work->Reports().size() == 2; }));
    ASSERT_TRUE(RunUntil([&] { return !m_work->Busy() && m_work->QueuedCount() == 0; }));
    worktest::Pump();
    auto reports = m_work->Reports();
    ASSERT_EQ(reports.size(), 2u);
    // The title is shown as given; the notice's text is translated.
    EXPECT_EQ(reports[0], (Report{u"M_Step", u"Working on it", 0}));
    EXPECT_EQ(reports[1], (Report{u"M_Step", u"Working on it", 100}));
    EXPECT_TRUE(m_presenter->Boxes().empty());
    // Holds even if both notices were stored before the UI thread handled either: each message
    // then carries 100, which does not open the window.
    EXPECT_FALSE(m_work->ProcessForm().Visible());
}

TEST_F(WorkTest, TasksAddedFromManyThreadsAtOnceAllRun) {
    constexpr int kThreads = 8, kPerThread = 100;
    std::atomic<int> ran{0};
    std::vector<std::thread> adders;
    std::promise<void> go;
    auto goFuture = go.get_future().share();
    for (int t = 0; t < kThreads; ++t) {
        adders.emplace_back([&] {
            // Holds all the threads back so that their first calls of AddTask collide, including
            // the one that starts the worker's thread.
            goFuture.wait();
            for (int i = 0; i < kPerThread; ++i)
                m_work->AddTask(
                    u"t", [&](TCustomWork&, TPublishedObject*) { ++ran; }, nullptr, false);
        });
    }
    go.set_value();
    for (auto& a : adders) a.join();
    // 8 threads with 100 tasks each give 800; a task lost from the queue or a missed wake-up would
    // leave the count short until the time is up.
    EXPECT_TRUE(RunUntil([&] { return ran == kThreads * kPerThread; }));
    // And one added later, after the worker went back to sleep.
    std::this_thread::sleep_for(20ms);
    m_work->AddTask(
        u"late", [&](TCustomWork&, TPublishedObject*) { ++ran; }, nullptr, false);
    EXPECT_TRUE(RunUntil([&] { return ran == kThreads * kPerThread + 1; }));
}

TEST_F(WorkTest, DestroyingTheWorkerEndsTheRunningTaskAtItsNextReport) {
    std::promise<void> started;
    std::atomic<bool> passed{false};
    std::atomic<bool> queuedRan{false};
    m_work->AddTask(
        u"Long",
        [&](TCustomWork& w, TPublishedObject*) {
            started.set_value();
            while (true) {
                // Without ShowProgress this report displays nothing, but it still checks for a
                // stop request first, and that check is what ends the loop.
                w.Progress(u"x", -1);
                std::this_thread::sleep_for(1ms);
                // passed stays false, so this exit is not taken and the task can end only by the
                // exception from Progress.
                if (passed) break;
            }
        },
        nullptr, false);
    m_work->AddTask(
        u"queued", [&](TCustomWork&, TPublishedObject*) { queuedRan = true; }, nullptr, false);
    // The worker must be inside the task before it is destroyed; otherwise the task could be
    // dropped from the queue and the test would prove nothing about a running one.
    started.get_future().wait();
    m_work.reset();  // joins; must not hang
    EXPECT_FALSE(queuedRan);
    EXPECT_TRUE(m_presenter->Boxes().empty());
}

}  // namespace
}  // namespace plx
