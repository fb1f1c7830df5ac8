// Fakes for the send-job and new-SMS tests: a link that records what it is
// given (and can refuse or hold frames), and a store that records the copies
// and deletions of the send jobs and answers reads from a script.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "LinkPayloads.h"
#include "UnavailableServices.h"

namespace plx::agent::test {

// Thread-safe: jobs and the notification thread call it.
class RecordingLink : public LinkSender {
public:
    bool SendMessage(const devlink::LinkMessage& message) override {
        std::unique_lock lock(m_lock);
        m_sent.push_back(message);
        m_changed.notify_all();
        // A held link keeps the caller here until Release.
        m_changed.wait(lock, [this] { return m_holdAt == 0 || m_sent.size() < m_holdAt; });
        return m_connected;
    }

    void SetConnected(bool connected) {
        std::lock_guard lock(m_lock);
        m_connected = connected;
    }
    // The n-th message (1-based) and every later one wait until Release.
    void HoldFrom(std::size_t n) {
        std::lock_guard lock(m_lock);
        m_holdAt = n;
    }
    void Release() {
        std::lock_guard lock(m_lock);
        m_holdAt = 0;
        m_changed.notify_all();
    }
    bool WaitForCount(std::size_t n, int timeoutMs = 5000) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_sent.size() >= n; });
    }
    std::vector<devlink::LinkMessage> Sent() {
        std::lock_guard lock(m_lock);
        return m_sent;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<devlink::LinkMessage> m_sent;
    bool m_connected = true;
    std::size_t m_holdAt = 0;
};

// Thread-safe: jobs write from their own threads.
class RecordingStore : public UnavailableMessageStore {
public:
    HRESULT WriteSms(const devlink::SmsRecord& record) override {
        std::lock_guard lock(m_lock);
        written.push_back(record);
        return writeResult;
    }
    HRESULT DeleteSms(const devlink::DeleteSmsRequest& request) override {
        std::lock_guard lock(m_lock);
        deleted.push_back(request);
        return S_OK;
    }
    HRESULT ReadSms(const devlink::ReadSmsRequest& request, devlink::SmsRecord& out) override {
        std::lock_guard lock(m_lock);
        reads.push_back(request);
        auto it = script.find(request.entryId);
        if (it == script.end()) {
            if (!anyRead) return MAPI_E_NOT_FOUND;
            out = anyRead->second;
            return anyRead->first;
        }
        out = it->second.second;
        return it->second.first;
    }

    std::mutex m_lock;
    HRESULT writeResult = S_OK;
    std::vector<devlink::SmsRecord> written;
    std::vector<devlink::DeleteSmsRequest> deleted;
    std::vector<devlink::ReadSmsRequest> reads;
    // Entry id -> (read status, record).
    std::map<devlink::ByteBuffer, std::pair<HRESULT, devlink::SmsRecord>> script;
    // The answer for ids not in the script, when set.
    std::optional<std::pair<HRESULT, devlink::SmsRecord>> anyRead;
};

// Polls until done() holds; false on time-out.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace plx::agent::test
