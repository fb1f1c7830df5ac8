/*
 * Decodes a request, routes it by its code to the message store, the send service or the device
 * functions, and sends back one reply. Handle starts from a copy of the request, so a case sets
 * only the result and, where it returns data, a new payload. Failures of a service travel to the
 * desktop in the result and are not treated here. Dispatch adds the sending and then tells the
 * send service that the reply has gone out.
 */
#include "Dispatch.h"

#include "DeviceServices.h"

namespace plx::agent {

namespace dl = plx::devlink;

namespace {

constexpr char16_t kDefaultMessageClass[] = u"IPM.SMSText";

// Fills in only an empty class; one chosen by the desktop is kept. Both writing and sending pass
// through here before the store or a job sees the record.
dl::SmsRecord WithDefaultClass(dl::SmsRecord record) {
    if (record.messageClass.empty()) record.messageClass = kDefaultMessageClass;
    return record;
}

}  // namespace

bool Dispatcher::Dispatch(dl::ByteView body) {
    const dl::LinkMessage request = dl::LinkMessage::FromBody(body);
    std::optional<dl::LinkMessage> reply = Handle(request);
    if (!reply) return false;
    m_sender.SendMessage(*reply);
    // A send job's notices must not overtake its echo.
    if (request.code == dl::LM_SEND_SMS) m_sends.SendReplied(request.id);
    return true;
}

std::optional<dl::LinkMessage> Dispatcher::Handle(const dl::LinkMessage& request) {
    // Echo replies keep the request's id, code and payload; the others
    // replace the payload below.
    dl::LinkMessage reply = request;
    // Views the request's bytes, not the reply's, so clearing reply.payload below does not disturb
    // it.
    const dl::ByteView payload(request.payload);
    switch (request.code) {
        case dl::LM_LIST_SMS:
            reply.result = m_store.ListSms(request, dl::ListSmsRequest::Read(payload), m_sender);
            break;
        case dl::LM_DELETE_SMS:
            reply.result = m_store.DeleteSms(dl::DeleteSmsRequest::Read(payload));
            break;
        case dl::LM_COPY_SMS:
            reply.result = m_store.CopySms(dl::CopySmsRequest::Read(payload));
            break;
        case dl::LM_WRITE_SMS:
            reply.result = m_store.WriteSms(WithDefaultClass(dl::SmsRecord::FromPayload(payload)));
            break;
        case dl::LM_SET_READ_FLAG:
            reply.result = m_store.SetReadFlag(dl::SetReadFlagRequest::Read(payload));
            break;
        case dl::LM_DELETE_FOLDER_SMS:
            reply.result = m_store.DeleteFolderSms(dl::FolderRequest::Read(payload).folder);
            break;
        case dl::LM_SEND_SMS:
            reply.result =
                m_sends.SendSms(request.id, WithDefaultClass(dl::SmsRecord::FromPayload(payload)));
            break;
        case dl::LM_CANCEL_SEND:
            m_sends.CancelSend(dl::CancelSendRequest::Read(payload).sendRequestId);
            // CancelSend returns nothing, so success means the request was taken, not that a job
            // with that id was found.
            reply.result = S_OK;
            break;
        case dl::LM_READ_SMS: {
            dl::SmsRecord record;
            reply.result = m_store.ReadSms(dl::ReadSmsRequest::Read(payload), record);
            // Drops the request's bytes copied in above. The record is written even when the read
            // failed, so the desktop has to go by the result.
            reply.payload.clear();
            record.Write(reply.payload);
            break;
        }
        case dl::LM_GET_FOLDERS: {
            std::vector<dl::FolderRecord> folders;
            reply.result = m_store.GetFolders(folders);
            reply.payload.clear();
            dl::WriteFolderList(reply.payload, folders);
            break;
        }
        case dl::LM_CREATE_FOLDER: {
            dl::CreateFolderReply created;
            reply.result = m_store.CreateFolder(dl::CreateFolderRequest::Read(payload), created);
            // Unlike the reads above, a failure here keeps the request's own payload, so the reply
            // holds a CreateFolderReply only when the result is a success.
            if (SUCCEEDED(reply.result)) {
                reply.payload.clear();
                created.Write(reply.payload);
            }
            break;
        }
        case dl::LM_DELETE_FOLDER:
            reply.result = m_store.DeleteFolder(dl::FolderRequest::Read(payload).folder);
            break;
        case dl::LM_RENAME_FOLDER:
            reply.result = m_store.RenameFolder(dl::RenameFolderRequest::Read(payload));
            break;
        case dl::LM_DEVICE_INFO: {
            dl::DeviceInfoRecord info;
            reply.result = GatherDeviceInformation(m_device, info);
            reply.payload.clear();
            info.Write(reply.payload);
            break;
        }
        case dl::LM_DEVICE_ID:
            reply.result = S_OK;
            reply.payload.clear();
            dl::DeviceIdReply{}.Write(reply.payload);
            break;
        default:
            return std::nullopt;
    }
    return reply;
}

}  // namespace plx::agent
