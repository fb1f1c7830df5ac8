// What the agent's dispatch table calls: the SMS store operations and the
// send jobs. The spine ships placeholders that fail every store request; the
// store and the send jobs replace them with real implementations.
//
// Every method runs on the worker thread of the channel that received the
// request, one request at a time. Statuses are HRESULT-style; a failing
// platform call's status goes out unchanged.
#pragma once

#include <memory>
#include <vector>

#include "HResult.h"
#include "LinkMessage.h"
#include "LinkPayloads.h"
#include "LinkRecords.h"

namespace plx::agent {

// Sends agent-originated messages on the first connected channel. Called
// from the request thread, the send-job threads and the store's notification
// thread; frames from several threads never interleave. False when no
// channel is connected or the frame was not sent whole.
class LinkSender {
public:
    virtual ~LinkSender() = default;
    virtual bool SendMessage(const devlink::LinkMessage& message) = 0;
    // Whole frames of messages (devlink::AppendFrame), in order, in one write
    // where the sender can (a listing's items); false at the first that did
    // not go out. Here read back and sent one at a time.
    virtual bool SendFramed(const devlink::ByteBuffer& frames) {
        std::size_t at = 0;
        while (frames.size() - at >= devlink::kFrameHeaderBytes) {
            std::size_t length = 0;
            for (std::size_t i = 0; i < devlink::kFrameHeaderBytes; ++i)
                length |= std::size_t{frames[at + i]} << (8 * i);
            at += devlink::kFrameHeaderBytes;
            if (length > frames.size() - at) return false;
            if (!SendMessage(
                    devlink::LinkMessage::FromBody(devlink::ByteView(frames.data() + at, length))))
                return false;
            at += length;
        }
        return at == frames.size();
    }
};

// A message written whole and held back: nothing lists, counts, reads or
// announces it until Save. Dropped unsaved, or left by a process that ends,
// it leaves nothing behind. Used by one thread at a time.
class PreparedSms {
public:
    virtual ~PreparedSms() = default;
    // Makes the message appear, whole; what remains is one small commit.
    virtual HRESULT Save() = 0;
};

class MessageStoreService {
public:
    virtual ~MessageStoreService() = default;

    // Window initialisation: opens the SMS store. A failure is shown to the
    // user; every later request then fails.
    virtual HRESULT Open() { return S_OK; }

    // Streams one LM_SMS_ITEM per listed message through sender (which stops
    // the listing when it fails), then returns the status of the echo.
    virtual HRESULT ListSms(const devlink::LinkMessage& request,
                            const devlink::ListSmsRequest& list, LinkSender& sender) = 0;
    virtual HRESULT DeleteSms(const devlink::DeleteSmsRequest& request) = 0;
    virtual HRESULT CopySms(const devlink::CopySmsRequest& request) = 0;
    // The record's class is never empty here (the dispatcher fills it).
    virtual HRESULT WriteSms(const devlink::SmsRecord& record) = 0;
    // A new message as WriteSms would store it (record.entryId must be
    // empty), held back until its Save. Any thread. This default, for stores
    // that cannot hold a message back, writes the record at Save.
    virtual HRESULT PrepareSms(const devlink::SmsRecord& record, std::unique_ptr<PreparedSms>& out);
    virtual HRESULT SetReadFlag(const devlink::SetReadFlagRequest& request) = 0;
    virtual HRESULT DeleteFolderSms(std::int32_t folder) = 0;
    virtual HRESULT ReadSms(const devlink::ReadSmsRequest& request, devlink::SmsRecord& out) = 0;
    virtual HRESULT GetFolders(std::vector<devlink::FolderRecord>& out) = 0;
    virtual HRESULT CreateFolder(const devlink::CreateFolderRequest& request,
                                 devlink::CreateFolderReply& out) = 0;
    virtual HRESULT DeleteFolder(std::int32_t folder) = 0;
    virtual HRESULT RenameFolder(const devlink::RenameFolderRequest& request) = 0;
    // Shutdown: end the notification, release the folders and the store.
    virtual void Close() {}
};

inline HRESULT MessageStoreService::PrepareSms(const devlink::SmsRecord& record,
                                               std::unique_ptr<PreparedSms>& out) {
    class WriteOnSave final : public PreparedSms {
    public:
        WriteOnSave(MessageStoreService& store, devlink::SmsRecord record)
            : m_store(store), m_record(std::move(record)) {}
        HRESULT Save() override { return m_store.WriteSms(m_record); }

    private:
        MessageStoreService& m_store;
        devlink::SmsRecord m_record;
    };
    if (!record.entryId.empty()) return E_INVALIDARG;
    out = std::make_unique<WriteOnSave>(*this, record);
    return S_OK;
}

class SendService {
public:
    virtual ~SendService() = default;
    // Starts a send job for the request (its id numbers the progress
    // notices); returns as soon as the job has started or failed to start.
    virtual HRESULT SendSms(std::int32_t requestId, const devlink::SmsRecord& record) = 0;
    // Marks the job of that LM_SEND_SMS request cancelled.
    virtual void CancelSend(std::int32_t requestId) = 0;
    // The echo of that LM_SEND_SMS request has been handed to the channel
    // (or dropped); its job's progress notices may follow it now.
    virtual void SendReplied(std::int32_t requestId) { (void)requestId; }
    virtual void Close() {}
};

}  // namespace plx::agent
