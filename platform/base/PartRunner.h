// Threads kept for running the parts of one piece of work at once, such as
// the parts of a long SMS listing read into its transport array, or the
// items of a receive encoded for their store.
//
// A thread made for every part started cold: on memory of its own not yet
// touched, each part took twice as long on it as on the caller's thread.
// Threads made by a process that has forked since are left to it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace plx {

class PartRunner {
public:
    // At most threads besides the caller's, started at the first Run.
    explicit PartRunner(std::size_t threads) : m_max(threads) {}
    ~PartRunner();
    PartRunner(const PartRunner&) = delete;
    PartRunner& operator=(const PartRunner&) = delete;

    // Runs every part on the kept threads and the calling thread (on it
    // alone, in turn, with no thread to be had or another Run under way);
    // returns once all have run, the first failure rethrown.
    void Run(const std::vector<std::function<void()>>& parts);

private:
    void Serve();
    // Runs the next part not taken yet; false when none is left. Called
    // with m_lock held, which it gives up while the part runs.
    bool RunNext(std::unique_lock<std::mutex>& lock);

    const std::size_t m_max;
    std::mutex m_runLock;  // one Run at a time on the threads
    std::mutex m_lock;
    std::condition_variable m_wake;  // a part is queued, or m_stop
    std::condition_variable m_done;  // m_outstanding reached 0
    std::deque<const std::function<void()>*> m_queue;
    std::size_t m_outstanding = 0;  // of the Run under way, not yet run
    std::exception_ptr m_failed;    // the first of the Run under way
    bool m_stop = false;
    std::vector<std::thread> m_threads;  // started under m_runLock
    int m_owner = 0;                     // the process that started them
};

}  // namespace plx
