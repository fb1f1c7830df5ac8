// The kept threads that run a listing's parts at once.
#include "PartRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

namespace plx {
namespace {

// Parts that count their runs and note their threads; the first `together`
// wait (up to seconds) until that many have begun, so that they can only
// finish if they run side by side.
struct Recorder {
    std::vector<std::atomic<int>> runs;
    std::size_t together = 0;
    std::mutex lock;
    std::condition_variable begun;
    std::size_t started = 0;
    std::set<std::thread::id> threads;

    explicit Recorder(std::size_t count, std::size_t together = 0)
        : runs(count), together(together) {}
    std::vector<std::function<void()>> Parts() {
        std::vector<std::function<void()>> parts;
        for (std::size_t k = 0; k < runs.size(); ++k)
            parts.emplace_back([this, k] {
                ++runs[k];
                std::unique_lock guard(lock);
                threads.insert(std::this_thread::get_id());
                ++started;
                begun.notify_all();
                begun.wait_for(guard, std::chrono::seconds(10),
                               [this] { return started >= together; });
            });
        return parts;
    }
    bool AllOnce() const {
        for (const auto& r : runs)
            if (r != 1) return false;
        return true;
    }
};

TEST(PartRunnerTest, EveryPartRunsOnceAndTheFirstFailureComesBackAfterAll) {
    PartRunner readers(3);
    for (std::size_t count : {1u, 2u, 4u, 9u}) {
        SCOPED_TRACE(count);
        // As many side by side as there are threads, the caller's among them.
        const std::size_t side = std::min<std::size_t>(count, 4);
        Recorder parts(count, side);
        readers.Run(parts.Parts());
        EXPECT_TRUE(parts.AllOnce());
        EXPECT_EQ(parts.threads.size(), side);
        EXPECT_EQ(parts.threads.count(std::this_thread::get_id()), 1u);
    }
    Recorder failing(4);
    auto parts = failing.Parts();
    for (std::size_t k : {1u, 3u})
        parts[k] = [&failing, k] {
            ++failing.runs[k];
            throw std::runtime_error("part " + std::to_string(k));
        };
    try {
        readers.Run(parts);
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(std::string(e.what()) == "part 1" || std::string(e.what()) == "part 3");
    }
    EXPECT_TRUE(failing.AllOnce());
    // The threads serve the next Run as before.
    Recorder again(4, 4);
    readers.Run(again.Parts());
    EXPECT_TRUE(again.AllOnce());
    EXPECT_EQ(again.threads.size(), 4u);
}

TEST(PartRunnerTest, ARunWhileAnotherIsUnderWayRunsItsPartsOnItsOwnThread) {
    PartRunner readers(2);
    Recorder first(3, 3), second(5);
    std::thread other;
    // The second Run comes while the first one's parts wait for each other.
    auto parts = first.Parts();
    parts[0] = [&, run = parts[0]] {
        other = std::thread([&] { readers.Run(second.Parts()); });
        other.join();
        run();
    };
    readers.Run(parts);
    EXPECT_TRUE(first.AllOnce());
    EXPECT_TRUE(second.AllOnce());
    EXPECT_EQ(second.threads.size(), 1u);
}

}  // namespace
}  // namespace plx
