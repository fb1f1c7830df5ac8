// Stand-in services for the agent's tests.
#pragma once

#include "AgentServices.h"

namespace plx::agent::test {

// Services that refuse every request with E_NOTIMPL and touch nothing (a
// cancel finds no job), for tests that need only some of a service, or none.
class UnavailableMessageStore : public MessageStoreService {
public:
    HRESULT ListSms(const devlink::LinkMessage&, const devlink::ListSmsRequest&,
                    LinkSender&) override {
        return E_NOTIMPL;
    }
    HRESULT DeleteSms(const devlink::DeleteSmsRequest&) override { return E_NOTIMPL; }
    HRESULT CopySms(const devlink::CopySmsRequest&) override { return E_NOTIMPL; }
    HRESULT WriteSms(const devlink::SmsRecord&) override { return E_NOTIMPL; }
    HRESULT SetReadFlag(const devlink::SetReadFlagRequest&) override { return E_NOTIMPL; }
    HRESULT DeleteFolderSms(std::int32_t) override { return E_NOTIMPL; }
    HRESULT ReadSms(const devlink::ReadSmsRequest&, devlink::SmsRecord&) override {
        return E_NOTIMPL;
    }
    HRESULT GetFolders(std::vector<devlink::FolderRecord>&) override { return E_NOTIMPL; }
    HRESULT CreateFolder(const devlink::CreateFolderRequest&,
                         devlink::CreateFolderReply&) override {
        return E_NOTIMPL;
    }
    HRESULT DeleteFolder(std::int32_t) override { return E_NOTIMPL; }
    HRESULT RenameFolder(const devlink::RenameFolderRequest&) override { return E_NOTIMPL; }
};

class UnavailableSendService : public SendService {
public:
    HRESULT SendSms(std::int32_t, const devlink::SmsRecord&) override { return E_NOTIMPL; }
    void CancelSend(std::int32_t) override {}
};

}  // namespace plx::agent::test
