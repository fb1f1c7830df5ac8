/*
 * Shares a list of parts between the calling thread and kept worker threads. Run queues pointers
 * to the parts, wakes the workers and takes parts itself through RunNext, the same step Serve
 * repeats on each worker. m_lock guards the queue, the count and the first failure; m_runLock
 * keeps them to one Run at a time.
 */
#include "PartRunner.h"

#include <unistd.h>

#include <system_error>
#include <utility>

namespace plx {

PartRunner::~PartRunner() {
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads) {
        if (m_owner == ::getpid())
            thread.join();
        else
            thread.detach();  // not this process's: a forked child has none
    }
}

void PartRunner::Run(const std::vector<std::function<void()>>& parts) {
    std::unique_lock run(m_runLock, std::try_to_lock);
    if (run) {
        try {
            // The caller counts as one runner: three parts start at most two threads.
            while (m_threads.size() < m_max && m_threads.size() + 1 < parts.size()) {
                m_owner = ::getpid();
                m_threads.emplace_back([this] { Serve(); });
            }
        } catch (const std::system_error&) {
            // The threads there are will do.
        }
    }
    std::unique_lock lock(m_lock);
    if (!run || m_threads.empty()) {
        // Each on this thread, in turn.
        lock.unlock();
        std::exception_ptr failed;
        for (const auto& part : parts) {
            try {
                part();
            } catch (...) {
                // A failure does not stop the later parts; the first is rethrown once all have
                // run.
                if (!failed) failed = std::current_exception();
            }
        }
        if (failed) std::rethrow_exception(failed);
        return;
    }
    m_failed = nullptr;
    for (const auto& part : parts) m_queue.push_back(&part);
    m_outstanding = parts.size();
    m_wake.notify_all();
    while (RunNext(lock)) {
    }
    // An empty queue is not the end, as workers may still be running parts that point into the
    // caller's vector.
    m_done.wait(lock, [this] { return m_outstanding == 0; });
    if (m_failed) std::rethrow_exception(std::exchange(m_failed, nullptr));
}

bool PartRunner::RunNext(std::unique_lock<std::mutex>& lock) {
    if (m_queue.empty()) return false;
    const std::function<void()>* part = m_queue.front();
    m_queue.pop_front();
    lock.unlock();
    std::exception_ptr failed;
    try {
        (*part)();
    } catch (...) {
        failed = std::current_exception();
    }
    lock.lock();
    // Recorded before the count drops, under the same lock, so Run cannot miss it.
    if (failed && !m_failed) m_failed = failed;
    if (--m_outstanding == 0) m_done.notify_all();
    return true;
}

void PartRunner::Serve() {
    std::unique_lock lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_queue.empty()) return;  // stopping
        RunNext(lock);
    }
}

}  // namespace plx
