// Send jobs: each LM_SEND_SMS starts a job on a thread of its own that hands
// the text to the phone's SMS radio once per recipient, reports every
// recipient with an LM_SEND_PROGRESS notice (id = the request's id) and may
// leave a copy in Sent Items. The copy is written, held back, before the
// last recipient's send and saved right after that send succeeded, before
// its notice goes: it is there whenever the desktop could have heard that the
// SMS went, also when it died before it heard, and never for an SMS that did
// not go. Only an agent killed between the send and the save loses it.
//
// The send-job lock exists only while the SMS store is open: the store calls
// StoreOpened once it has opened and StoreClosing before it lets go of its
// objects. Without an open store a send fails at once and nothing follows.
//
// Threads: SendSms and CancelSend run on the request thread; StoreOpened,
// StoreClosing and Close on the window thread; every job on its own thread,
// which saves the copy through the store service and sends its notices
// through the link sender (both thread-safe).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AgentServices.h"
#include "DeviceFolder.h"
#include "SmsRadio.h"

namespace plx::agent {

// The radio's address type for one recipient: the number written right after
// a leading "VMCTest:SAT" of the text (a test hook of the phone's radio
// stack), else 1 (international) for an address beginning with "+", else 0.
std::uint32_t SendAddressType(std::u16string_view text, std::u16string_view address);

// The text provider's options for the request's flags: a status report when
// flag bit 0 is set, class 1, no replace.
phone::TextProviderData SendProviderData(std::int32_t flags);

// What Sent Items receives once a job has sent to its last recipient: the
// request's recipients and text, no sender, class "IPM.SMSText", both times
// now (device local time; it is made just before the last send), read and
// sent by the owner, not yet stored.
devlink::SmsRecord SentCopyOf(const devlink::SmsRecord& request);

class SmsSender : public SendService {
public:
    // device names the phone whose radio the jobs open. store and sender must
    // outlive the object; Close (or StoreClosing) must have returned before
    // they go.
    SmsSender(phone::DeviceFolder device, MessageStoreService& store, LinkSender& sender);
    ~SmsSender() override;
    SmsSender(const SmsSender&) = delete;
    SmsSender& operator=(const SmsSender&) = delete;

    // The store has opened: sends may start.
    void StoreOpened();
    // The store is about to close: no new job starts, every running job is
    // cancelled and waited for (each stops before its next recipient). Must
    // not be called while holding a lock that the store's operations take.
    void StoreClosing();

    // 0 once the job's thread runs; E_FAIL without an open store or when no
    // thread could be started (nothing is reported later then).
    HRESULT SendSms(std::int32_t requestId, const devlink::SmsRecord& record) override;
    // The first running job of that request stops before its next recipient;
    // an unknown id does nothing.
    void CancelSend(std::int32_t requestId) override;
    // The request's echo is out: its job's notices may follow. Until then a
    // job sends to its first recipient but holds back the notice.
    void SendReplied(std::int32_t requestId) override;
    // Shutdown: as StoreClosing.
    void Close() override { StoreClosing(); }

    // Jobs in the list now (running or about to end).
    std::size_t RunningJobs();

private:
    struct Job {
        std::int32_t id = 0;
        devlink::SmsRecord record;
        std::atomic<bool> cancelled{false};
        bool replied = false;  // guarded by m_lock
    };

    void RunJob(Job& job);
    void WaitForReply(Job& job);
    // The request's copy for Sent Items, held back; null when it could not
    // be written.
    std::unique_ptr<PreparedSms> PrepareCopy(const devlink::SmsRecord& request);
    // Saves the copy and, once it is there, deletes the request's draft.
    void KeepCopy(PreparedSms& copy, const devlink::SmsRecord& request);
    void RemoveJob(const Job& job);

    // Set at construction.
    const phone::DeviceFolder m_device;
    MessageStoreService& m_store;
    LinkSender& m_sender;

    // The send-job lock; guards everything below.
    std::mutex m_lock;
    std::condition_variable m_changed;  // a job replied to, cancelled or ended
    bool m_storeOpen = false;
    std::vector<std::unique_ptr<Job>> m_jobs;  // in start order
};

}  // namespace plx::agent
