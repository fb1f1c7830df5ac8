// The mobile agent: the add-in's one contact with the phone. It owns the
// loaded phone driver and one worker (eWork.h), offers the phone operations
// as named tasks queued with a content collection, runs them on the worker,
// and hands their results back to the UI thread, where the collection stores
// them. It also receives the driver's events and raises them as its own.
//
// Threads:
// - UI thread (creates the agent and owns its hidden window): queueing, the
//   driver binding and start sequence, storing results and running the
//   calls handed over by the worker.
// - worker thread: the published operations, OnProcessStart/OnProcessEnd.
// - the driver's event thread: OnConnected, OnDisconnected, OnNewSMS; their
//   handlers must not touch the user interface.
// The worker reaches the UI thread only by sending to the agent's window and
// waiting; the UI thread never waits for the worker.
//
// Ownership: a collection queued with an operation belongs to the agent from
// then on and is destroyed when the operation ends, unless its AutoFree
// answers false. A task that finds no operation leaves its argument alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "VMobileInterface.h"
#include "eClasses.h"
#include "eContents.h"
#include "eMobileContent.h"
#include "eTntSysUtils.h"
#include "eWork.h"

namespace plx {

class TMobileAgent;
class TDeferredFree;

// Raised on the UI thread around storing a result. ASetResult is true on
// entry; a handler may set it false to refuse a DeliverResult.
using TOnResult =
    std::function<void(TPublishedObject* AParams, const Variant& AValues, bool& ASetResult)>;
using TAgentNotifyEvent = std::function<void(TMobileAgent& sender)>;
// Work the worker hands to the UI thread: Proc(Data, Target).
using TUIProc = std::function<void(void* data, TPublishedObject* target)>;

class TMobileAgent : public THandleComponent, public IMobileEvents {
public:
    // Messages of the agent's window.
    static constexpr std::uint32_t kDeliverResultMessage = 0x04C1;
    static constexpr std::uint32_t kAppendResultMessage = 0x04C2;
    static constexpr std::uint32_t kCallInUIThreadMessage = 0x04C3;
    static constexpr std::uint32_t kSendCallMessage = 0x04DE;

    // UI thread: hidden window, the worker (idle), no driver.
    TMobileAgent();
    // Detaches and releases the driver, then stops the worker after its
    // running task; queued tasks are dropped.
    ~TMobileAgent() override;

    // IUnknown: the agent is not reference counted; its owner keeps it alive
    // and it detaches from its driver before it goes.
    HRESULT QueryInterface(const IID& iid, void** out) override;
    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }

    // IMobileEvents, called by the driver on any thread.
    void Connected() override;
    void Disconnected() override;
    // Translated when the text is a message key; then the worker's Progress.
    void Progress(const std::u16string& text, std::int32_t percent) override;
    void NewSMS() override;

    // Driver binding, UI thread. CreateDriver releases the earlier driver
    // object, creates progId's class and attaches its IMobile; ComError on
    // failure (an empty or unknown progId: CO_E_CLASSSTRING; a class without
    // IMobile: progId + ": IMobile interfact not found !").
    void CreateDriver(std::u16string_view progId);
    // Detaches the attached driver (SetEvents(nullptr); a failure is raised),
    // keeps mobile and gives it this agent as its sink.
    void AttachDriver(ComPtr<IMobile> mobile);
    ComPtr<IMobile> Mobile() const;

    // The start sequence, UI thread, with the settings of PLX.ini: creates
    // the driver of [system] "MobileAgent" and applies the options. A failure
    // up to the options shows "E_MobileAgent_Not_Register" with the ProgID;
    // a failing Open shows "E_Start". True when the driver is open.
    bool StartDriver();
    // Close; SetParam of every [Option] pair in file order; "PortType";
    // "PortValue" ([Option] "com_value", default "COM1"); Open. Raises what
    // the steps up to "PortValue" raise; a failing Open shows "E_Start" and
    // gives false.
    bool ApplyDriverOptions();

    // Queueing, any thread (the add-in queues on the UI thread). The title is
    // key translated when it is a message key. An unknown name (compared
    // without regard to case) queues a task with no method.
    void QueueOperation(std::u16string_view key, std::u16string_view name, bool showProgress,
                        TPublishedObject* argument);
    void QueueCall(std::u16string_view title, TPublishedObject* argument, bool showProgress,
                   TWorkMethod method);
    void QueueConnect();     // "connected", mobile_connect, no window
    void QueueDisconnect();  // "stop", mobile_disconnect, no window
    // The published operation of that name, or an empty method.
    TWorkMethod FindOperation(std::u16string_view name);

    bool IsConnected() const { return m_connected; }
    int Sending() const { return m_sending; }
    TQueueTaskWork& Work() { return *m_work; }

    // Events; assign before the driver is loaded and tasks are queued.
    TOnResult OnBeforeSetResult;
    TOnResult OnAfterSetResult;
    TAgentNotifyEvent OnConnected;
    TAgentNotifyEvent OnDisconnected;
    TAgentNotifyEvent OnNewSMS;
    TAgentNotifyEvent OnProcessStart;
    TAgentNotifyEvent OnProcessEnd;

    // What the Outlook integration does on the UI thread for two operations:
    // apply the phone's folder map (Sync_SMSFolders) and reload the data file
    // (ReLoad_pstFile). Unassigned, the step does nothing.
    std::function<void(const std::u16string& mapText)> OnApplyDeviceFolderList;
    std::function<void()> OnReloadSMSDataFile;

    // Published operations: worker thread, called by the worker with the
    // task's argument.
    void mobile_connect(TCustomWork& sender, TPublishedObject* argument);
    void mobile_disconnect(TCustomWork& sender, TPublishedObject* argument);
    void Send_sms(TCustomWork& sender, TPublishedObject* argument);
    void Receive_sms(TCustomWork& sender, TPublishedObject* argument);
    void Receive_NewSMS(TCustomWork& sender, TPublishedObject* argument);
    void Sync_SMSFolders(TCustomWork& sender, TPublishedObject* argument);
    void Sync_SMSFolders2(TCustomWork& sender, TPublishedObject* argument);
    void Refresh_sms(TCustomWork& sender, TPublishedObject* argument);
    void Update_sms(TCustomWork& sender, TPublishedObject* argument);
    void Sync_sms(TCustomWork& sender, TPublishedObject* argument);
    void Refresh_contact(TCustomWork& sender, TPublishedObject* argument);
    void Update_contact(TCustomWork& sender, TPublishedObject* argument);
    void Export_contact(TCustomWork& sender, TPublishedObject* argument);
    void Delete_contact(TCustomWork& sender, TPublishedObject* argument);
    void ReLoad_pstFile(TCustomWork& sender, TPublishedObject* argument);
    void Refresh_contact_ME(TCustomWork& sender, TPublishedObject* argument);
    void Refresh_contact_SM(TCustomWork& sender, TPublishedObject* argument);
    void Update_contact_AT(TCustomWork& sender, TPublishedObject* argument);
    void Refresh_contact_vCard(TCustomWork& sender, TPublishedObject* argument);
    void Update_contact_vCard(TCustomWork& sender, TPublishedObject* argument);

protected:
    // The worker's StartNotice(key), then OnProcessStart. Worker thread.
    virtual void ProcessStart(const std::u16string& key);
    // The worker's EndNotice(key), then OnProcessEnd (not after a cancel).
    virtual void ProcessEnd(const std::u16string& key);
    virtual void ReportProgress(const std::u16string& key, int percent);
    // Replace / extend target's records with values. Here on the calling
    // thread; TMobileAgentX stores them on the UI thread.
    virtual void DeliverResult(TPublishedObject* target, const Variant& values);
    virtual void AppendResult(TPublishedObject* target, const Variant& values);
    // proc(data, target); TMobileAgentX runs it on the UI thread and waits.
    virtual void CallInUIThread(TPublishedObject* target, const TUIProc& proc, void* data);
    // proc(data, target) on the UI thread, the three passed in the message.
    virtual void SendCall(TPublishedObject* target, const TUIProc& proc, void* data);

    // Detaches the driver, stops the worker and destroys the window; for the
    // destructors, before their part of the object goes.
    void Shutdown();

    // Storing a result (UI thread): with refusal for DeliverResult.
    void StoreResult(TPublishedObject* target, const Variant& values, bool refusable);

    // The values of the hand-over in flight; written by the worker just
    // before it sends, read by the UI thread's handler. The values are the
    // worker's own, which it keeps while it waits: ten thousand SMS are not
    // copied to be handed over.
    TPublishedObject* m_pendingTarget = nullptr;
    const Variant* m_pendingValues = nullptr;
    const TUIProc* m_pendingProc = nullptr;
    void* m_pendingData = nullptr;

private:
    // The attached driver; ComError when none is loaded.
    ComPtr<IMobile> Driver() const;
    void EnsureConnected();
    // The phone's Sent Items as one send saw them, and the copies that SMS
    // of that send were found in.
    struct TPhoneCopies {
        bool read = false;
        TSMSCollection sent;
        std::set<std::u16string> claimed;  // entry ids
    };
    // Whether the phone's Sent Items hold, from started less a margin on, a
    // copy of the SMS (its text to every one of its recipients, in one copy
    // or in one a part of a long recipient list took) that no other SMS of
    // this send was found in; claims those copies. Reads the folder at the
    // first call. Raises what the driver raises.
    bool PhoneKeptCopy(const std::u16string& mobile, const std::u16string& content, double started,
                       TPhoneCopies& copies);
    // The operation frame: BeginProcess of a bracketed collection, before,
    // ProcessStart(startKey), the steps; then, also after a failure,
    // EndProcess, the argument destroyed when it auto-frees, ProcessEnd(endKey).
    void RunFrame(TPublishedObject* argument, bool bracketed, const char16_t* startKey,
                  const char16_t* endKey, const std::function<void(TeContentCollection*)>& steps,
                  const std::function<void(TeContentCollection*)>& before = {});
    void RefreshContacts(TPublishedObject* argument, const char16_t* startKey,
                         const char16_t* endKey, const char16_t* updateKey, const char16_t* getKey,
                         const char16_t* kind, int getPercent,
                         void (TMobileAgent::*update)(TCustomWork&, TPublishedObject*),
                         TCustomWork& sender);

    mutable std::mutex m_driverLock;
    ComPtr<IUnknown> m_driverObject;  // guarded by m_driverLock
    ComPtr<IMobile> m_mobile;         // guarded by m_driverLock

    bool m_shutDown = false;  // UI thread
    std::atomic<bool> m_connected{false};
    std::atomic<int> m_sending{0};
    // Frees a finished receive's collection off the worker (Receive_sms).
    std::unique_ptr<TDeferredFree> m_freeing;
    std::unique_ptr<TQueueTaskWork> m_work;
};

// The agent the add-in creates: results and calls reach the UI thread by a
// message sent to the agent's own window, so the worker waits for them.
class TMobileAgentX : public TMobileAgent {
public:
    TMobileAgentX();
    ~TMobileAgentX() override;

protected:
    void DeliverResult(TPublishedObject* target, const Variant& values) override;
    void AppendResult(TPublishedObject* target, const Variant& values) override;
    void CallInUIThread(TPublishedObject* target, const TUIProc& proc, void* data) override;
};

}  // namespace plx
