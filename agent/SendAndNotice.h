// Hangs the send jobs and the new-SMS notice off the SMS store's life: when
// the store has opened, the notification is registered and sends may start;
// before it closes, the notification ends and every running job is stopped
// and waited for.
//
// Both reach the desktop through one relay, pointed at the agent once it
// exists, so the store, the send service and the agent can be made in that
// order.
//
// Threads: the store calls the listener on the window thread; the relay is
// used from the job threads and the store's notification thread.
#pragma once

#include <atomic>

#include "AgentServices.h"
#include "DeviceFolder.h"
#include "NewSmsNotifier.h"
#include "SmsSender.h"
#include "SmsStore.h"

namespace plx::agent {

class SendAndNotice : public SmsStoreListener, private LinkSender {
public:
    // store must outlive the object; it is the store this object listens to.
    SendAndNotice(phone::DeviceFolder device, MessageStoreService& store);
    ~SendAndNotice() override;

    SendService& Sends() { return m_sends; }

    // Where notices go; null drops them (as when no channel is connected).
    // Set it to null before the target goes, after Stop.
    void SetLinkSender(LinkSender* sender) { m_link.store(sender); }

    void OnStoreOpened(SmsStore& store) override;
    void OnStoreClosing(SmsStore& store) override;
    // Ends the notification and stops the jobs, whether or not the store
    // closes; nothing starts again afterwards. Idempotent.
    void Stop();

private:
    bool SendMessage(const devlink::LinkMessage& message) override;

    std::atomic<LinkSender*> m_link{nullptr};
    SmsSender m_sends;
    NewSmsNotifier m_notifier;
};

}  // namespace plx::agent
