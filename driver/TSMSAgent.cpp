/*
 * Wraps the link's COM object for the driver: calls go out through its interfaces, and events come
 * back through one sink object subscribed at up to two connection points. Nothing is connected at
 * construction; the first call that needs the link goes through DefaultInterface, which finds or
 * creates the object, subscribes the sink and keeps the references for later calls. Failed results
 * go to CheckHr instead of being returned. Two locks are involved: the owner's guards the
 * references, and the sink's guards the way back to the owner.
 */
#include "TSMSAgent.h"

#include "ClassRegistry.h"
#include "ConnectionPoint.h"
#include "RunningObjects.h"

namespace plx {

// Advised at the link's connection point; passes each event to the owner's
// handler while the owner is attached. The lock is held during a call so
// that Detach waits for an event in flight.
class TSMSAgent::EventSink final : public ComObject<_ISMSAgentEvents, _ISMSAgentSendEvents> {
public:
    explicit EventSink(TSMSAgent* owner) : m_owner(owner) {}

    // Once this returns, no handler is running and none will start: later events find a null owner
    // and just answer S_OK. It must not be called from inside a handler, which already runs under
    // this lock.
    void Detach() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_owner = nullptr;
    }

    HRESULT OnDeviceConnect() override { return Notify(&TSMSAgent::OnDeviceConnect); }
    HRESULT OnDeviceDisconnect() override { return Notify(&TSMSAgent::OnDeviceDisconnect); }
    HRESULT OnSMSSent(std::int32_t result) override {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_owner && m_owner->OnSMSSent) Guard([&] { m_owner->OnSMSSent(result); });
        return S_OK;
    }
    HRESULT OnSendDone(std::int32_t requestId, std::int32_t result) override {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_owner && m_owner->OnSendDone) Guard([&] { m_owner->OnSendDone(requestId, result); });
        return S_OK;
    }
    HRESULT OnSocketConnect() override { return Notify(&TSMSAgent::OnSocketConnect); }
    HRESULT OnSocketDisconnect() override { return Notify(&TSMSAgent::OnSocketDisconnect); }
    HRESULT OnSMS() override { return Notify(&TSMSAgent::OnSMS); }

private:
    // The handler is looked up when the event arrives, not when the sink is subscribed, so one
    // assigned or cleared later takes effect at the next event. An unset handler is skipped and
    // the link still gets S_OK.
    HRESULT Notify(TNotifyEvent TSMSAgent::*handler) {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_owner && m_owner->*handler) Guard([&] { (m_owner->*handler)(); });
        return S_OK;
    }
    // A failing handler must not unwind into the link's thread.
    template <class F>
    static void Guard(F&& f) noexcept {
        try {
            f();
        } catch (...) {
        }
    }

    // Separate from the owner's m_lock. A handler runs with this one held and may call methods
    // that take the owner's, so code holding the owner's lock must not wait for this one.
    std::mutex m_lock;
    TSMSAgent* m_owner;  // guarded by m_lock
};

TSMSAgent::TSMSAgent() : m_sink(MakeComObject<EventSink>(this)) {}

// The sink is detached before m_lock is taken: a handler still running may need m_lock to finish,
// and Detach waits for that handler. After that the subscriptions are ended, where a null point
// means there was none.
TSMSAgent::~TSMSAgent() {
    m_sink->Detach();
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_point) m_point->Unadvise(m_cookie);
    if (m_sendPoint) m_sendPoint->Unadvise(m_sendCookie);
}

// The lock is held throughout, so two threads making the first call cannot both connect and
// subscribe. The members are set only at the end; a failure before that leaves m_agent empty, and
// the next call starts over.
ComPtr<ISMSAgent> TSMSAgent::DefaultInterface() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_agent) return m_agent;

    ComPtr<IUnknown> object;
    // An object that is already running is joined first, and a new one is created only when none
    // is found.
    if (FAILED(GetActiveObject(CLSID_SMSAgent, object)))
        CheckHr(CoCreateInstance(CLSID_SMSAgent, nullptr, IID_IUnknown, object.PutVoid()));

    ComPtr<IConnectionPoint> point;
    std::uint32_t cookie = 0;
    // These events are optional: if the object offers no connection points or Advise fails, the
    // link is still used without them. The cast picks one of the sink's two event interfaces.
    if (auto container = object.As<IConnectionPointContainer>()) {
        if (SUCCEEDED(container->FindConnectionPoint(DIID__ISMSAgentEvents,
                                                     point.ReleaseAndGetAddressOf())) &&
            FAILED(point->Advise(static_cast<_ISMSAgentEvents*>(m_sink.Get()), &cookie)))
            point.Reset();
    }
    ComPtr<ISMSAgent> agent;
    HRESULT hr = object.As(agent);
    if (FAILED(hr)) {
        // The subscription is undone here because its cookie has not reached m_cookie, so the
        // destructor could not end it.
        if (point) point->Unadvise(cookie);
        CheckHr(hr);
    }
    ComPtr<ISMSAgentSends> sends = object.As<ISMSAgentSends>();
    ComPtr<IConnectionPoint> sendPoint;
    std::uint32_t sendCookie = 0;
    auto container = object.As<IConnectionPointContainer>();
    // Sends with an id are kept only together with their event subscription, since without
    // OnSendDone nobody would learn how a given id ended. If either part is lacking, both are
    // dropped and SendSMS uses the plain call.
    if (!sends || !container ||
        FAILED(container->FindConnectionPoint(DIID__ISMSAgentSendEvents,
                                              sendPoint.ReleaseAndGetAddressOf())) ||
        FAILED(sendPoint->Advise(static_cast<_ISMSAgentSendEvents*>(m_sink.Get()), &sendCookie))) {
        sends = nullptr;
        sendPoint = nullptr;
    }
    m_agent = agent;
    m_point = point;
    m_cookie = cookie;
    m_sends = sends;
    m_sendPoint = sendPoint;
    m_sendCookie = sendCookie;
    return m_agent;
}

// Tells whether a link object is held, without creating one. The state of the phone's connection
// is SocketConnected, which does connect to the object if needed.
bool TSMSAgent::Connected() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return static_cast<bool>(m_agent);
}

std::u16string TSMSAgent::ReadSMSByTime(std::int16_t folder, double startTime, std::int16_t count) {
    std::u16string list;
    CheckHr(DefaultInterface()->ReadSMSByTime(folder, startTime, count, &list));
    return list;
}

std::u16string TSMSAgent::ReadFolderSMS(std::int16_t folder, std::int16_t count) {
    std::u16string list;
    CheckHr(DefaultInterface()->ReadFolderSMS(folder, count, &list));
    return list;
}

std::u16string TSMSAgent::ReadUnReadSMS(std::int16_t folder) {
    std::u16string list;
    CheckHr(DefaultInterface()->ReadUnReadSMS(folder, &list));
    return list;
}

void TSMSAgent::DeleteSMS(std::int16_t folder, const std::u16string& entryId) {
    CheckHr(DefaultInterface()->DeleteSMS(folder, entryId));
}

void TSMSAgent::DeleteFolderSMS(std::int16_t folder) {
    CheckHr(DefaultInterface()->DeleteFolderSMS(folder));
}

// Returns the id that OnSendDone will later report, or no value when the link lacks sends with
// ids; the result then comes through OnSMSSent without an id.
std::optional<std::int32_t> TSMSAgent::SendSMS(const std::u16string& receiver,
                                               const std::u16string& content, bool statusReport,
                                               bool save) {
    ComPtr<ISMSAgent> agent = DefaultInterface();
    ComPtr<ISMSAgentSends> sends;
    {
        // DefaultInterface has to run first, because it fills m_sends. Only the pointer is copied
        // under the lock, so the send itself does not block other calls or handlers that need
        // m_lock.
        std::lock_guard<std::mutex> hold(m_lock);
        sends = m_sends;
    }
    if (!sends) {
        CheckHr(agent->SendSMS(receiver, content, statusReport ? 1 : 0, save ? 1 : 0));
        return std::nullopt;
    }
    std::int32_t id = 0;
    CheckHr(sends->SendSMSWithId(receiver, content, statusReport ? 1 : 0, save ? 1 : 0, &id));
    return id;
}

std::int16_t TSMSAgent::Timeout() {
    std::int16_t seconds = -1;
    CheckHr(DefaultInterface()->get_Timeout(&seconds));
    return seconds;
}

void TSMSAgent::Start(std::int32_t port) {
    CheckHr(DefaultInterface()->Start(port));
}

void TSMSAgent::Stop() {
    CheckHr(DefaultInterface()->Stop());
}

bool TSMSAgent::SocketConnected() {
    std::int32_t connected = 0;
    CheckHr(DefaultInterface()->get_SocketConnected(&connected));
    return connected != 0;
}

void TSMSAgent::SetReadFlag(const std::u16string& entryId, bool read) {
    CheckHr(DefaultInterface()->SetReadFlag(entryId, read ? 1 : 0));
}

// Two outcomes are kept apart: a failed call goes to CheckHr, while a call that worked but started
// nothing returns false.
bool TSMSAgent::StartDeviceAgent(const std::u16string& agentName) {
    std::int32_t started = 0;
    CheckHr(DefaultInterface()->StartDeviceAgent(agentName, &started));
    return started != 0;
}

// smsText is a record block such as SMSRecordText builds, with its line breaks already escaped.
void TSMSAgent::WriteSMSToDevice(const std::u16string& smsText, std::int32_t folder) {
    CheckHr(DefaultInterface()->WriteSMSToDevice(smsText, folder));
}

std::u16string TSMSAgent::GetFolderList() {
    std::u16string list;
    CheckHr(DefaultInterface()->GetFolderList(&list));
    return list;
}

std::u16string TSMSAgent::GetDeviceID() {
    std::u16string id;
    CheckHr(DefaultInterface()->GetDeviceID(&id));
    return id;
}

std::u16string TSMSAgent::GetDeviceInfo() {
    std::u16string info;
    CheckHr(DefaultInterface()->GetDeviceInfo(&info));
    return info;
}

}  // namespace plx
