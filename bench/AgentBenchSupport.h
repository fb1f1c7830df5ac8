// What the benchmarks against the real agent share: the temporary phone they
// fill and the raw test desktop's listing of its Inbox.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "AgentTestSupport.h"
#include "LinkPayloads.h"
#include "StoreAdmin.h"
#include "TestPeer.h"
#include "WideText.h"

namespace plx::bench {

constexpr int kMessages = 10000;

// The phone's profile, its standard store and 10,000 received SMS in the Inbox,
// one second apart, half of them read.
inline bool FillPhone(const agent::test::TempPhone& phone) {
    if (!phone.SaveProfile(agent::test::VectorProfile())) return false;
    if (FAILED(mapi::CreateStandardStore(phone.Root()))) return false;
    std::vector<mapi::NewMessage> messages;
    std::int64_t t = 0;
    mapi::SystemTimeToFileTime(SystemTime{2024, 3, 2, 5, 14, 7, 9, 250}, t);
    for (int i = 0; i < kMessages; ++i) {
        mapi::NewMessage m;
        m.sender = u"\"Ann Lee\" <+1555" + IntToWide(i) + u">";
        m.subject = u"Running late, see you at the station at " + IntToWide(i % 24) +
                    u" o'clock. Bring the tickets please.";
        m.recipients = {mapi::Recipient{u"", u"+15550101"}};
        m.deliveryTime = t + std::int64_t{i} * 10000000;
        m.modificationTime = m.deliveryTime;
        m.flags = i % 2;
        messages.push_back(std::move(m));
    }
    return SUCCEEDED(mapi::DeliverMessages(phone.Root(), mapi::StandardFolder::Inbox, messages));
}

// The desktop host the phone's agent connects to.
inline void PointAgentAt(const agent::test::TempPhone& phone, const char* host) {
    phone.SetRegistryString(Hive::HKLM, u"Software\\Vesk\\Tidewire", u"PartnerHost",
                            Utf8ToWide(host));
}

// LM_LIST_SMS of the whole Inbox.
inline devlink::ByteBuffer WholeInboxRequest() {
    devlink::ListSmsRequest list;
    list.folder = devlink::kFolderInbox;
    list.first = 0;
    list.last = -1;
    devlink::ByteBuffer payload;
    list.Write(payload);
    return payload;
}

// One listing as a raw desktop takes it: the request, every LM_SMS_ITEM decoded,
// up to the echo. Null when all kMessages came; otherwise what went wrong.
inline const char* ListThroughPeer(agent::test::TestPeer& peer, std::int32_t id,
                                   const devlink::ByteBuffer& request) {
    if (!peer.Send(devlink::LinkMessage{id, devlink::LM_LIST_SMS, 0, request}))
        return "send failed";
    int items = 0;
    std::size_t text = 0;
    for (;;) {
        auto m = peer.Read(30000);
        if (!m) return "agent went quiet";
        if (m->code != devlink::LM_SMS_ITEM) break;
        const devlink::SmsRecord r = devlink::SmsRecord::FromPayload(m->payload);
        text += r.subject.size() + r.sender.size() + r.recipients.size();
        ++items;
    }
    if (items != kMessages) return "short listing";
    benchmark::DoNotOptimize(text);
    return nullptr;
}

}  // namespace plx::bench
