// The device watcher: a thread that polls whether a device is docked and
// reports each arrival and departure. The SMSAgent runs one while its RAPI
// libraries are loaded; the query is the synchronisation utility's device-id
// call (non-zero while a device is docked).
//
// Threads: Start and Stop belong to the owner's thread; the notify callback
// runs on the watcher thread and must not call Stop. DevicePresent may be
// read from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace plx::link {

class DeviceWatcher {
public:
    using Query = std::function<std::uint32_t()>;
    using Notify = std::function<void(bool present)>;

    static constexpr int kPollMs = 500;

    DeviceWatcher() = default;
    ~DeviceWatcher() { Stop(); }
    DeviceWatcher(const DeviceWatcher&) = delete;
    DeviceWatcher& operator=(const DeviceWatcher&) = delete;

    // Starts polling (stopping an earlier watch first). The flag starts at 0.
    void Start(Query query, Notify notify);
    // Ends the thread and waits for it. Harmless when not running.
    void Stop();
    bool Running() const { return m_thread.joinable(); }
    // The device-present flag: 1 between an arrival and a departure.
    bool DevicePresent() const { return m_present.load(); }

private:
    void Run();
    // Sleeps kPollMs unless stopped first; false once stopped.
    bool Sleep();

    // Set by Start, read by the thread.
    Query m_query;
    Notify m_notify;
    std::thread m_thread;
    std::atomic<bool> m_present{false};

    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;  // guarded by m_lock
};

}  // namespace plx::link
