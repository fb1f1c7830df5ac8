/*
 * Turns the store's object-created callbacks into LM_NEW_SMS messages. Register gives the store a
 * counted sink that forwards to OnNotify, which reads the message back through the store service
 * and sends its record. The store pointer and connection number are set and cleared together under
 * m_lock; OnNotify uses neither, so it needs no lock.
 */
#include "NewSmsNotifier.h"

#include <atomic>

#include "AgentLog.h"
#include "LinkPayloads.h"

namespace plx::agent {

namespace dl = plx::devlink;

namespace {

// The store's advise sink: counts its references atomically and frees itself
// at zero; hands each call to the notifier.
class NotifySink final : public mapi::IMAPIAdviseSink {
public:
    explicit NotifySink(NewSmsNotifier& owner) : m_owner(owner) {}
    mapi::ULONG AddRef() override { return ++m_refs; }
    mapi::ULONG Release() override {
        // The decision rests on this one decrement's result, so of two threads releasing at once
        // only one sees zero. The local copy also stays valid after the delete.
        const mapi::ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }
    mapi::ULONG OnNotify(mapi::ULONG count, const mapi::Notification* notifications) override {
        return m_owner.OnNotify(count, notifications);
    }

private:
    // Private, so the sink can only end through Release.
    ~NotifySink() override = default;
    NewSmsNotifier& m_owner;
    // The first reference belongs to Register, which gives it up after Advise.
    std::atomic<mapi::ULONG> m_refs{1};
};

}  // namespace

NewSmsNotifier::NewSmsNotifier(MessageStoreService& store, LinkSender& sender)
    : m_store(store), m_sender(sender) {}

NewSmsNotifier::~NewSmsNotifier() {
    Unregister();
}

HRESULT NewSmsNotifier::Register(std::shared_ptr<mapi::IMsgStore> msgStore) {
    // Runs before the null check, so a null store also ends the earlier registration.
    Unregister();
    if (!msgStore) return E_INVALIDARG;
    auto* sink = new NotifySink(*this);
    mapi::ULONG connection = 0;
    const HRESULT hr = msgStore->Advise({}, mapi::fnevObjectCreated, sink, connection);
    // The store keeps its own reference while advised.
    sink->Release();
    if (FAILED(hr)) {
        Log(u"m_pStore->Advise failed:0x%x", hr);
        return hr;
    }
    std::lock_guard lock(m_lock);
    m_msgStore = std::move(msgStore);
    m_connection = connection;
    return S_OK;
}

void NewSmsNotifier::Unregister() {
    std::shared_ptr<mapi::IMsgStore> msgStore;
    mapi::ULONG connection = 0;
    {
        std::lock_guard lock(m_lock);
        // Taking the store out under the lock makes a second call find null and skip Unadvise.
        msgStore = std::move(m_msgStore);
        connection = m_connection;
        m_msgStore.reset();
        m_connection = 0;
    }
    // Outside the lock: Unadvise waits for a running OnNotify.
    if (msgStore) msgStore->Unadvise(connection);
}

bool NewSmsNotifier::IsRegistered() {
    std::lock_guard lock(m_lock);
    return m_msgStore != nullptr;
}

mapi::ULONG NewSmsNotifier::OnNotify(mapi::ULONG count, const mapi::Notification* notifications) {
    if (count == 0 || !notifications) return 0;
    const mapi::Notification& first = notifications[0];
    if (first.ulObjType != mapi::MAPI_MESSAGE || first.entryId.empty()) return 0;

    dl::SmsRecord record;
    // A message that can no longer be read is passed over without a notice.
    if (FAILED(m_store.ReadSms(dl::ReadSmsRequest{0, first.entryId}, record))) return 0;
    record.folder = 0;
    const dl::AddressParty from = dl::ParseAddressText(record.sender);
    if (from.name.empty() && from.address.empty()) return 0;

    dl::LinkMessage notice{dl::NextNoticeId(), dl::LM_NEW_SMS, S_OK, {}};
    record.Write(notice.payload);
    m_sender.SendMessage(notice);
    return 0;
}

}  // namespace plx::agent
