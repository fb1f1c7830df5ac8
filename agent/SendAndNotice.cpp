/*
 * Ties SmsSender and NewSmsNotifier to the store's opening and closing, and acts as the sender for
 * both, passing their messages on to the current link.
 */
#include "SendAndNotice.h"

namespace plx::agent {

SendAndNotice::SendAndNotice(phone::DeviceFolder device, MessageStoreService& store)
    : m_sends(std::move(device), store, *this), m_notifier(store, *this) {}

SendAndNotice::~SendAndNotice() {
    Stop();
}

void SendAndNotice::OnStoreOpened(SmsStore& store) {
    // A failure is logged; the store stays open without notices.
    m_notifier.Register(store.Store());
    m_sends.StoreOpened();
}

void SendAndNotice::OnStoreClosing(SmsStore&) {
    Stop();
}

void SendAndNotice::Stop() {
    m_notifier.Unregister();
    m_sends.StoreClosing();
}

bool SendAndNotice::SendMessage(const devlink::LinkMessage& message) {
    // Loaded once, so the pointer tested is the one used even if SetLinkSender runs in between.
    LinkSender* link = m_link.load();
    return link && link->SendMessage(message);
}

}  // namespace plx::agent
