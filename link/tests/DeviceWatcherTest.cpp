/*
 * Drives a DeviceWatcher with a scripted poll and checks which presence changes it reports. The
 * poll returns an atomic id that the test flips: zero reads as absent, any other id used here as
 * present. The callback feeds a locked recorder, so the test can wait for events and compare their
 * order.
 */
#include "DeviceWatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace plx::link {
namespace {

using namespace std::chrono_literals;

class Recorder {
public:
    void operator()(bool present) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_events.push_back(present);
    }
    std::vector<bool> Events() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_events;
    }
    // Polls up to 300 times with 10 ms sleeps, about 3 s, then checks once more. The sleep holds
    // no lock, so the callback can add events meanwhile.
    bool WaitCount(std::size_t n) {
        for (int i = 0; i < 300 && Events().size() < n; ++i) std::this_thread::sleep_for(10ms);
        return Events().size() >= n;
    }

private:
    std::mutex m_lock;
    std::vector<bool> m_events;
};

TEST(DeviceWatcher, ReportsEachArrivalAndDepartureOnce) {
    std::atomic<std::uint32_t> deviceId{0};
    std::atomic<int> polls{0};
    Recorder recorder;
    // Declared after the state its callbacks capture by reference, so it is destroyed before them.
    DeviceWatcher watcher;
    watcher.Start(
        [&] {
            ++polls;
            return deviceId.load();
        },
        [&](bool p) { recorder(p); });
    EXPECT_FALSE(watcher.DevicePresent());
    deviceId = 0x1234;
    ASSERT_TRUE(recorder.WaitCount(1));
    EXPECT_TRUE(watcher.DevicePresent());
    std::this_thread::sleep_for(1200ms);  // still docked: no further event
    EXPECT_EQ(recorder.Events().size(), 1u);
    deviceId = 0;
    ASSERT_TRUE(recorder.WaitCount(2));
    EXPECT_FALSE(watcher.DevicePresent());
    EXPECT_EQ(recorder.Events(), (std::vector<bool>{true, false}));
    EXPECT_GE(polls.load(), 3);

    // Stop does not wait out a poll interval.
    const auto begin = std::chrono::steady_clock::now();
    watcher.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 300ms);
    EXPECT_FALSE(watcher.Running());
}

}  // namespace
}  // namespace plx::link
