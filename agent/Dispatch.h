// The agent's dispatch table: turns one received frame body into a call of
// its handler and sends the reply. Runs on the worker thread of the channel
// that received the request, one request at a time, so replies leave in
// arrival order.
#pragma once

#include <optional>

#include "AgentServices.h"
#include "DeviceFolder.h"

namespace plx::agent {

class Dispatcher {
public:
    // All references must outlive the dispatcher.
    Dispatcher(const phone::DeviceFolder& device, MessageStoreService& store, SendService& sends,
               LinkSender& sender)
        : m_device(device), m_store(store), m_sends(sends), m_sender(sender) {}

    // Handles one frame body and sends its reply (dropped when no channel is
    // connected). False for an unknown code: nothing is done, nothing sent.
    bool Dispatch(devlink::ByteView body);

    // The reply to one request, or nullopt for an unknown code. Notices the
    // handler streams (LM_SMS_ITEM) go out through the sender meanwhile.
    std::optional<devlink::LinkMessage> Handle(const devlink::LinkMessage& request);

private:
    phone::DeviceFolder m_device;
    MessageStoreService& m_store;
    SendService& m_sends;
    LinkSender& m_sender;
};

}  // namespace plx::agent
