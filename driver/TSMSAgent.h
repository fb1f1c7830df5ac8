// The driver's wrapper of the desktop link's SMSAgent class.
//
// The link object is made on the first call that needs it: a running
// SMSAgent (one registered in the running object table, as a client such as
// smsctl does to share the link with the driver) when there is one, else a
// new one from the class registry. The wrapper then advises its event sink
// at the object's connection point for _ISMSAgentEvents (an object without
// one simply raises no events) and asks it for ISMSAgent. Every member raises
// a failing result as ComError carrying the link's error text.
//
// Threads: members may be called from any thread; making the object is
// serialised. The handlers run on the link's threads (channel workers, device
// watcher); they are assigned before the first call and not changed after.
// Once the destructor has returned no handler runs.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "ConnectionPoint.h"
#include "VESKMOBILELIB_TLB.h"

namespace plx {

class TSMSAgent {
public:
    using TNotifyEvent = std::function<void()>;
    using TSentEvent = std::function<void(std::int32_t result)>;
    using TSendDoneEvent = std::function<void(std::int32_t requestId, std::int32_t result)>;

    TSMSAgent();
    ~TSMSAgent();
    TSMSAgent(const TSMSAgent&) = delete;
    TSMSAgent& operator=(const TSMSAgent&) = delete;

    // Published events; empty ones are skipped.
    TNotifyEvent OnDeviceConnect;
    TNotifyEvent OnDeviceDisconnect;
    TSentEvent OnSMSSent;
    // A send of SendSMS's id ended: the first failing recipient's result, or
    // the last's (raised only by a link that tells its sends apart).
    TSendDoneEvent OnSendDone;
    TNotifyEvent OnSocketConnect;
    TNotifyEvent OnSocketDisconnect;
    TNotifyEvent OnSMS;

    // The link's interface, making the object first when needed.
    ComPtr<ISMSAgent> DefaultInterface();
    // Whether the object has been made.
    bool Connected() const;

    std::u16string ReadSMSByTime(std::int16_t folder, double startTime, std::int16_t count);
    std::u16string ReadFolderSMS(std::int16_t folder, std::int16_t count);
    std::u16string ReadUnReadSMS(std::int16_t folder);
    void DeleteSMS(std::int16_t folder, const std::u16string& entryId);
    void DeleteFolderSMS(std::int16_t folder);
    // The request's id, whose end OnSendDone reports; none when the link
    // cannot tell its sends apart (then only OnSMSSent follows).
    std::optional<std::int32_t> SendSMS(const std::u16string& receiver,
                                        const std::u16string& content, bool statusReport,
                                        bool save);
    void Start(std::int32_t port);
    void Stop();
    bool SocketConnected();
    // The link's wait for an answer in seconds; -1 without a limit.
    std::int16_t Timeout();
    void SetReadFlag(const std::u16string& entryId, bool read);
    bool StartDeviceAgent(const std::u16string& agentName);
    void WriteSMSToDevice(const std::u16string& smsText, std::int32_t folder);
    std::u16string GetFolderList();
    std::u16string GetDeviceID();
    std::u16string GetDeviceInfo();

private:
    class EventSink;

    mutable std::mutex m_lock;
    ComPtr<ISMSAgent> m_agent;         // guarded by m_lock
    ComPtr<IConnectionPoint> m_point;  // guarded by m_lock
    std::uint32_t m_cookie = 0;        // guarded by m_lock
    // Both or neither: a link whose send events this sink hears.
    ComPtr<ISMSAgentSends> m_sends;        // guarded by m_lock
    ComPtr<IConnectionPoint> m_sendPoint;  // guarded by m_lock
    std::uint32_t m_sendCookie = 0;        // guarded by m_lock
    ComPtr<EventSink> m_sink;              // set at construction
};

}  // namespace plx
