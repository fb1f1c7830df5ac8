// The new-SMS notice: the agent watches the whole SMS store for created
// objects and sends LM_NEW_SMS (a fresh negative notice id, result 0, the
// message's record with field 1 = 0) for every new message that has a
// sender. Drafts and the copies the agent leaves in Sent Items have none, so
// they are never announced.
//
// Threads: Register and Unregister run on the window thread (store open and
// close); OnNotify runs on the store's notification thread and reads the
// message through the store service, which allows that beside the request
// thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "AgentServices.h"
#include "MsgStore.h"

namespace plx::agent {

class NewSmsNotifier {
public:
    // store reads the new messages; sender sends the notices. Both must
    // outlive the registration (Unregister, or the destructor).
    NewSmsNotifier(MessageStoreService& store, LinkSender& sender);
    ~NewSmsNotifier();
    NewSmsNotifier(const NewSmsNotifier&) = delete;
    NewSmsNotifier& operator=(const NewSmsNotifier&) = delete;

    // Advises msgStore for object creation over the whole store. On failure
    // logs "m_pStore->Advise failed:0x%x" and returns the status; the store
    // stays usable without notices. A second call first ends the first.
    // The store is kept until Unregister.
    HRESULT Register(std::shared_ptr<mapi::IMsgStore> msgStore);
    // Ends the registration and waits for a notification being handled.
    // Call before the store is released. Nothing happens when not registered.
    void Unregister();
    bool IsRegistered();

    // One call from the store: only the first notification counts, and only
    // when it names a created message by entry id. Always answers 0.
    mapi::ULONG OnNotify(mapi::ULONG count, const mapi::Notification* notifications);

private:
    // Set at construction.
    MessageStoreService& m_store;
    LinkSender& m_sender;

    // Guarded by m_lock.
    std::mutex m_lock;
    std::shared_ptr<mapi::IMsgStore> m_msgStore;
    mapi::ULONG m_connection = 0;
};

}  // namespace plx::agent
