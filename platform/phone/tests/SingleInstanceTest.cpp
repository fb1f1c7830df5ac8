/*
 * Checks that one copy of the agent at a time holds the lock of a device folder, and that a second
 * copy can send the running one a message and wait for its answer. The lock is a file in the
 * device folder and the messages travel over a socket beside it. The running copy takes the lock,
 * then starts an InstanceServer whose handler receives each message with a reply object.
 * SendToRunningCopy returns once that reply is sent, dropped or overdue, and the tests tell these
 * outcomes apart.
 */
#include "SingleInstance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "TempFolder.h"

namespace plx::phone {
namespace {

using namespace std::chrono_literals;

// Stands in for the agent's window thread: messages are posted to it and
// answered there after a while, as a handler on the window thread would.
class FakeWindowThread {
public:
    // The thread is started in the body, when the mutex, the queue and the other members that Run
    // uses already exist.
    explicit FakeWindowThread(std::chrono::milliseconds work) : m_work(work) {
        m_thread = std::thread([this] { Run(); });
    }
    ~FakeWindowThread() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Set under the mutex: otherwise it could change between the waiting thread's check
            // and its sleep, and the wake-up would be lost.
            m_stop = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    void Post(const InstanceMessage& m, InstanceReply reply) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.emplace_back(m, reply);
        }
        m_cv.notify_all();
    }
    // Returns a copy made under the lock, so the caller can read it while the thread goes on.
    std::vector<InstanceMessage> Handled() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_handled;
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_cv.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            // Leaves only when the queue is empty, so messages posted before the stop are still
            // answered.
            if (m_queue.empty()) return;
            auto [m, reply] = m_queue.front();
            m_queue.pop_front();
            // The lock is let go during the simulated work, so Post never has to wait for a
            // handler.
            lock.unlock();
            std::this_thread::sleep_for(m_work);
            lock.lock();
            // Recorded before the reply goes out, so a sender released by the reply finds its
            // message in Handled().
            m_handled.push_back(m);
            // The answer depends on both fields, so a mixed-up message is noticed: message 5 with
            // lParam -3 gives 4997.
            reply.Send(static_cast<std::int64_t>(m.msg) * 1000 + m.lParam);
        }
    }

    std::chrono::milliseconds m_work;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::pair<InstanceMessage, InstanceReply>> m_queue;
    std::vector<InstanceMessage> m_handled;
    bool m_stop = false;
    // Declared last, after everything the thread touches.
    std::thread m_thread;
};

class SingleInstanceTest : public ::testing::Test {
protected:
    test::TempFolder tmp;
    DeviceFolder device{tmp.path()};
};

TEST_F(SingleInstanceTest, SecondAcquireFailsUntilTheFirstIsReleased) {
    EXPECT_EQ(SanitizedFileName(kAgentMutexName), "0NPPbhIHSIkcGXxcPB9H-B__");
    EXPECT_FALSE(IsInstanceRunning(device));
    std::unique_ptr<SingleInstanceLock> first, second;
    // The lock lasts as long as its object: resetting first releases it. A refused attempt leaves
    // second null.
    ASSERT_EQ(TryAcquireSingleInstance(device, first), AcquireResult::Acquired);
    EXPECT_TRUE(std::filesystem::exists(tmp.path() + "/0NPPbhIHSIkcGXxcPB9H-B__.lock"));
    EXPECT_TRUE(IsInstanceRunning(device));
    EXPECT_EQ(TryAcquireSingleInstance(device, second), AcquireResult::AlreadyRunning);
    EXPECT_EQ(second, nullptr);
    first.reset();
    EXPECT_FALSE(IsInstanceRunning(device));
    EXPECT_EQ(TryAcquireSingleInstance(device, second), AcquireResult::Acquired);

    std::unique_ptr<SingleInstanceLock> none;
    // A folder that does not exist is an error of its own and is not mistaken for another running
    // copy.
    EXPECT_EQ(TryAcquireSingleInstance(DeviceFolder(tmp.path() + "/missing"), none),
              AcquireResult::Failed);
}

// If a probe took the lock even for a moment, an acquire at that moment would report
// AlreadyRunning. Each lock is released at the end of its round, so the prober is the only other
// party that could get in the way.
TEST_F(SingleInstanceTest, ProbingNeverMakesAStartingCopyLoseTheLock) {
    std::atomic<bool> stop{false};
    std::thread prober([&] {
        while (!stop) IsInstanceRunning(device);
    });
    int lost = 0;
    for (int i = 0; i < 5000; ++i) {
        std::unique_ptr<SingleInstanceLock> lock;
        if (TryAcquireSingleInstance(device, lock) != AcquireResult::Acquired) ++lost;
    }
    stop = true;
    prober.join();
    EXPECT_EQ(lost, 0);
}

TEST_F(SingleInstanceTest, SendWaitsUntilTheRunningCopyHandledTheMessage) {
    std::unique_ptr<SingleInstanceLock> lock;
    ASSERT_EQ(TryAcquireSingleInstance(device, lock), AcquireResult::Acquired);
    // Declared before the server and so destroyed after it, which keeps the window alive for as
    // long as the handler refers to it.
    FakeWindowThread window(150ms);
    InstanceServer server;
    ASSERT_TRUE(server.Start(
        device, [&](const InstanceMessage& m, InstanceReply r) { window.Post(m, r); }));
    EXPECT_TRUE(std::filesystem::exists(tmp.path() + "/PLX_Agent.sock"));

    const std::uint32_t msgs[] = {kMsgConnect, kMsgDisconnect, kMsgClose};
    for (std::uint32_t msg : msgs) {
        auto start = std::chrono::steady_clock::now();
        std::int64_t result = 0;
        ASSERT_EQ(SendToRunningCopy(device, msg, 7, -3, 5000, &result), SendResult::Handled);
        // The handler works for 150 ms, so a shorter wait would mean that the send returned on
        // delivery and not on the answer.
        EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
        EXPECT_EQ(result, static_cast<std::int64_t>(msg) * 1000 - 3);
    }
    auto handled = window.Handled();
    ASSERT_EQ(handled.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(handled[i].msg, msgs[i]);
        EXPECT_EQ(handled[i].wParam, 7u);
        EXPECT_EQ(handled[i].lParam, -3);
    }
}

TEST_F(SingleInstanceTest, SendReportsEveryWayOfNotBeingHandled) {
    EXPECT_EQ(SendToRunningCopy(device, kMsgConnect, 0, 0, 200), SendResult::NotRunning);

    std::unique_ptr<SingleInstanceLock> lock;
    ASSERT_EQ(TryAcquireSingleInstance(device, lock), AcquireResult::Acquired);
    // Lock held, no socket: the window is not found.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SendToRunningCopy(device, kMsgConnect, 0, 0, 300), SendResult::NotRunning);
    // The sender keeps trying for the whole 300 ms before it gives up, since a missing socket is
    // not taken as final at once.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);

    // Keeping a reply object alive leaves its sender waiting until the timeout, whereas destroying
    // the last one unanswered ends the wait with Failed. The list is declared before the server so
    // that it outlives the handler using it.
    std::vector<InstanceReply> parked;
    std::mutex parkedMutex;
    InstanceServer server;
    ASSERT_TRUE(server.Start(device, [&](const InstanceMessage& m, InstanceReply r) {
        if (m.msg == kMsgDisconnect) return;  // dropped unanswered
        std::lock_guard<std::mutex> g(parkedMutex);
        parked.push_back(r);  // answered too late
    }));
    EXPECT_EQ(SendToRunningCopy(device, kMsgDisconnect, 0, 0, 2000), SendResult::Failed);
    EXPECT_EQ(SendToRunningCopy(device, kMsgConnect, 0, 0, 200), SendResult::TimedOut);
    // Stopping removes the socket, and senders then get NotRunning although the lock is still
    // held.
    server.Stop();
    EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/PLX_Agent.sock"));
    EXPECT_EQ(SendToRunningCopy(device, kMsgConnect, 0, 0, 100), SendResult::NotRunning);
    // The late replies are dropped only now, after their server has stopped, so a reply outliving
    // its server is covered too.
    parked.clear();
}

TEST_F(SingleInstanceTest, WorksInADeviceFolderTooDeepForASocketPath) {
    // The two folder names alone add 122 characters with their slashes, more than the 108 bytes
    // Linux allows for a socket address path. Server and sender must both cope with that, and the
    // socket must still appear in the folder itself.
    std::string deep = tmp.path() + "/" + std::string(60, 'a') + "/" + std::string(60, 'b');
    std::filesystem::create_directories(deep);
    DeviceFolder far(deep);
    std::unique_ptr<SingleInstanceLock> lock;
    ASSERT_EQ(TryAcquireSingleInstance(far, lock), AcquireResult::Acquired);
    InstanceServer server;
    // Answers inside the handler itself, without a second thread; 41 comes back as 42.
    ASSERT_TRUE(server.Start(far, [](const InstanceMessage& m, InstanceReply r) {
        r.Send(static_cast<std::int64_t>(m.wParam) + 1);
    }));
    EXPECT_TRUE(std::filesystem::exists(deep + "/PLX_Agent.sock"));
    std::int64_t result = 0;
    ASSERT_EQ(SendToRunningCopy(far, kMsgClose, 41, 0, 2000, &result), SendResult::Handled);
    EXPECT_EQ(result, 42);
}

}  // namespace
}  // namespace plx::phone
