// A scripted stand-in for the desktop link: records every ISMSAgent call,
// answers the listings from per-member queues of texts, fails the calls a
// test picks with the link's numbered error texts, and fires events through
// a real connection point. Used from one test thread.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ConnectionPoint.h"
#include "SafeFormat.h"
#include "VESKMOBILELIB_TLB.h"
#include "WideText.h"

namespace plxtest {

class FakeSMSAgent final
    : public plx::ComObject<ISMSAgent, IConnectionPointContainer, ISMSAgentSends> {
public:
    FakeSMSAgent()
        : m_events(m_points.Add(DIID__ISMSAgentEvents)),
          m_sendEvents(m_points.Add(DIID__ISMSAgentSendEvents)) {}

    // A send answer that fires nothing: the phone stays silent.
    static constexpr std::int32_t kSilent = 0x7FFFFFFF;

    // Every call as "Member(arg,arg,...)", texts in UTF-8.
    std::vector<std::string> calls;
    // The texts ReadSMSByTime, ReadFolderSMS, ReadUnReadSMS and GetFolderList
    // return, in call order; an exhausted queue answers an empty text.
    std::map<std::string, std::deque<std::u16string>> texts;
    // Given the recorded call, the number of the error text to fail it with,
    // or 0 to succeed.
    std::function<int(const std::string& call)> failWith;
    std::int32_t socketConnected = 0;
    // How the phone answers each SendSMS that succeeds, in call order: a
    // result fires the send's end with it (OnSendDone, then OnSMSSent),
    // nullopt drops the connection instead, kSilent does nothing. An
    // exhausted queue answers 0 (sent).
    std::deque<std::optional<std::int32_t>> sendAnswers;
    // Whether the fake answers QueryInterface for ISMSAgentSends, as the
    // link does; without, sends are told apart by nothing.
    bool tellsSends = true;
    // Ends of earlier sends (request id, result) that arrive late, during
    // the next SendSMS call, before its own answer.
    std::deque<std::pair<std::int32_t, std::int32_t>> lateAnswers;
    std::int32_t lastSendId = 0;
    std::int16_t timeout = -1;

    plx::ConnectionPoint& Events() { return *m_events; }
    template <class F>
    void Fire(F&& f) {
        m_events->Fire<_ISMSAgentEvents>(f);
    }
    // The calls of one member, in order.
    std::vector<std::string> CallsOf(const std::string& member) const {
        std::vector<std::string> r;
        for (const auto& c : calls)
            if (c.rfind(member + "(", 0) == 0) r.push_back(c);
        return r;
    }

    HRESULT QueryInterface(const IID& iid, void** out) override {
        if (iid == IID_ISMSAgentSends && !tellsSends) {
            if (out) *out = nullptr;
            return E_NOINTERFACE;
        }
        return ComObject::QueryInterface(iid, out);
    }

    // The end of send id, as the link raises it.
    void FireSendDone(std::int32_t id, std::int32_t result) {
        m_sendEvents->Fire<_ISMSAgentSendEvents>(
            [&](_ISMSAgentSendEvents* e) { e->OnSendDone(id, result); });
        Fire([&](_ISMSAgentEvents* e) { e->OnSMSSent(result); });
    }

    HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** out) override {
        return m_points.FindConnectionPoint(iid, out);
    }

    HRESULT ReadSMSByTime(std::int16_t f, double t, std::int16_t n, std::u16string* out) override {
        return List("ReadSMSByTime", plx::Format("%d,%s,%d", f, Num(t), n), out);
    }
    HRESULT ReadFolderSMS(std::int16_t f, std::int16_t n, std::u16string* out) override {
        return List("ReadFolderSMS", plx::Format("%d,%d", f, n), out);
    }
    HRESULT ReadUnReadSMS(std::int16_t f, std::u16string* out) override {
        return List("ReadUnReadSMS", plx::Format("%d", f), out);
    }
    HRESULT GetFolderList(std::u16string* out) override { return List("GetFolderList", "", out); }
    HRESULT DeleteSMS(std::int16_t f, const std::u16string& id) override {
        return Call(plx::Format("DeleteSMS(%d,%s)", f, id));
    }
    HRESULT DeleteFolderSMS(std::int16_t f) override {
        return Call(plx::Format("DeleteFolderSMS(%d)", f));
    }
    HRESULT SendSMS(const std::u16string& to, const std::u16string& text, std::int32_t report,
                    std::int32_t save) override {
        return SendSMSWithId(to, text, report, save, nullptr);
    }
    HRESULT SendSMSWithId(const std::u16string& to, const std::u16string& text, std::int32_t report,
                          std::int32_t save, std::int32_t* id) override {
        const HRESULT hr =
            Call(plx::Format("SendSMS(%s,%s,%d,%d)", to, text, report != 0, save != 0));
        if (FAILED(hr)) return hr;
        const std::int32_t sendId = ++lastSendId;
        if (id) *id = sendId;
        for (; !lateAnswers.empty(); lateAnswers.pop_front())
            FireSendDone(lateAnswers.front().first, lateAnswers.front().second);
        std::optional<std::int32_t> answer = 0;
        if (!sendAnswers.empty()) {
            answer = sendAnswers.front();
            sendAnswers.pop_front();
        }
        // Before the call returns, as a quick phone's answer may.
        if (!answer)
            Fire([](_ISMSAgentEvents* e) { e->OnSocketDisconnect(); });
        else if (*answer != kSilent)
            FireSendDone(sendId, *answer);
        return hr;
    }
    HRESULT Start(std::int32_t port) override { return Call(plx::Format("Start(%d)", port)); }
    HRESULT get_SocketConnected(std::int32_t* v) override {
        *v = socketConnected;
        return S_OK;
    }
    HRESULT get_SyncConnected(std::int32_t* v) override {
        *v = 0;
        return S_OK;
    }
    HRESULT get_Timeout(std::int16_t* v) override {
        *v = timeout;
        return S_OK;
    }
    HRESULT put_Timeout(std::int16_t) override { return S_OK; }
    HRESULT Stop() override { return Call("Stop()"); }
    HRESULT RunDeviceApp(const std::u16string&, const std::u16string&) override { return E_FAIL; }
    HRESULT FileExistDevice(const std::u16string&, std::int32_t* v) override {
        *v = 0;
        return S_OK;
    }
    HRESULT CopyFileToDevice(const std::u16string&, const std::u16string&) override {
        return E_FAIL;
    }
    HRESULT DeleteDeviceFile(const std::u16string&) override { return E_FAIL; }
    HRESULT GetRegistryValue(std::int32_t, const std::u16string&, const std::u16string&,
                             std::u16string*) override {
        return E_FAIL;
    }
    HRESULT SetRegistryValue(std::int32_t, const std::u16string&, const std::u16string&,
                             const std::u16string&) override {
        return E_FAIL;
    }
    HRESULT SetReadFlag(const std::u16string& id, std::int32_t read) override {
        return Call(plx::Format("SetReadFlag(%s,%d)", id, read != 0));
    }
    HRESULT StartDeviceAgent(const std::u16string& name, std::int32_t* started) override {
        *started = 0;
        return Call(plx::Format("StartDeviceAgent(%s)", name));
    }
    HRESULT WriteSMSToDevice(const std::u16string& text, std::int32_t f) override {
        return Call(plx::Format("WriteSMSToDevice(%s,%d)", text, f));
    }
    HRESULT CopySMS(std::int16_t, std::int16_t, const std::u16string&, std::int32_t) override {
        return E_NOTIMPL;
    }
    HRESULT CreateFolder(std::int16_t, const std::u16string&, std::int16_t*,
                         std::u16string*) override {
        return E_NOTIMPL;
    }
    HRESULT RenameFolder(std::int16_t, const std::u16string&) override { return E_NOTIMPL; }
    HRESULT DeleteFolder(std::int16_t) override { return E_NOTIMPL; }
    HRESULT GetDeviceID(std::u16string* out) override {
        *out = u"00000000-0000-0000-0000-000000000000";
        return Call("GetDeviceID()");
    }
    HRESULT GetDeviceInfo(std::u16string* out) override {
        *out = u"DeviceType=\r\nOwnerName=Ann\r\n";
        return Call("GetDeviceInfo()");
    }

private:
    static std::string Num(double v) {
        std::string s = std::to_string(v);
        return s;
    }
    HRESULT Call(const std::string& call) {
        calls.push_back(call);
        const int number = failWith ? failWith(call) : 0;
        if (number == 0) return S_OK;
        return plx::ReportError(E_FAIL, SMSAgentErrorText(number), kSMSAgentProgId);
    }
    HRESULT List(const std::string& member, const std::string& args, std::u16string* out) {
        out->clear();
        HRESULT hr = Call(member + "(" + args + ")");
        if (FAILED(hr)) return hr;
        auto& queue = texts[member];
        if (!queue.empty()) {
            *out = queue.front();
            queue.pop_front();
        }
        return S_OK;
    }

    plx::ConnectionPoints m_points;
    plx::ComPtr<plx::ConnectionPoint> m_events;
    plx::ComPtr<plx::ConnectionPoint> m_sendEvents;
};

// One SMS list block as the link writes it.
inline std::u16string Block(std::u16string id, std::u16string sender, std::u16string recipients,
                            std::u16string delivered, std::u16string modified, std::u16string flags,
                            std::u16string text) {
    return id + u"\n" + sender + u"\n" + recipients + u"\n" + delivered + u"\n" + modified + u"\n" +
           flags + u"\n" + text + u"\n~\n";
}

}  // namespace plxtest
