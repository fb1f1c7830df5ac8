/*
 * Polls a device query on a thread of its own and turns the answers into one callback for each
 * change. Stop sets a flag under the lock and wakes the sleeping thread, so it need not wait out
 * the poll interval.
 */
#include "DeviceWatcher.h"

#include <chrono>

namespace plx::link {

void DeviceWatcher::Start(Query query, Notify notify) {
    // The old thread must be gone first, since it reads m_query and m_notify without the lock.
    Stop();
    m_query = std::move(query);
    m_notify = std::move(notify);
    m_present = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = false;
    }
    m_thread = std::thread([this] { Run(); });
}

void DeviceWatcher::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

bool DeviceWatcher::Sleep() {
    std::unique_lock<std::mutex> lock(m_lock);
    // The predicate keeps a spurious wake-up from cutting the pause short.
    return !m_wake.wait_for(lock, std::chrono::milliseconds(kPollMs), [this] { return m_stop; });
}

void DeviceWatcher::Run() {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_stop) return;
        }
        if (m_query() != 0) {
            if (!m_present) {
                m_present = true;
                if (m_notify) m_notify(true);
                continue;  // poll again at once
            }
        } else if (m_present) {
            m_present = false;
            if (m_notify) m_notify(false);
        }
        if (!Sleep()) return;
    }
}

}  // namespace plx::link
