// SMSAgent: the desktop link object behind ISMSAgent. Private to the link
// module; clients create it by ProgID and use VESKMOBILELIB_TLB.h.
//
// State: two LinkChannels while started (TCP listening, infrared
// connecting), the outstanding request, and what the receive handler stored
// for it (SMS list, folder list, device information and id). The handler runs
// on the channels' worker threads; every piece it shares with the callers is
// guarded by m_stateLock, and a reply is handed over through m_replied.
//
// Requests carry ids of their own (1, 2, 3, ...; the agent copies them into
// its replies), and a reply completes the outstanding request only when its
// code and id are the request's, so a late reply to a request that timed out
// never completes a later one. A wait also ends when the connection the
// request went out on is lost (the operation then fails with 101) and when
// Stop is called.
//
// Only its own phone: the TCP listener takes a connection only from a process
// of this user (AcceptPeer, on the TCP worker) and, while the device watcher
// runs, only while a phone is docked; the watcher's departure drops the
// connection (DeviceChanged, on the watcher thread).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ConnectionPoint.h"
#include "DeviceWatcher.h"
#include "LinkChannel.h"
#include "LinkRecords.h"
#include "RapiServices.h"
#include "VESKMOBILELIB_TLB.h"

namespace plx::link {

// The listen address for the TCP channel and where it came from
// (link/README.md): PLX_LINK_LISTEN, else the registry value, else the
// user's own loopback address.
struct ListenSetting {
    enum class Source { kEnvironment, kRegistry, kDefault };
    std::string address;
    Source source = Source::kDefault;
};
ListenSetting ListenAddress();
// The loopback address of user uid: 127.A.B.C with A = 1 + (uid / 65536) mod
// 127, B = (uid / 256) mod 256, C = uid mod 256. Never 127.0.x.x, so it is
// nobody else's usual address, and two users below 8 323 072 never share one.
std::string DefaultListenAddress(unsigned uid);
// "cannot listen on ADDRESS:PORT: REASON", and where the address came from.
std::u16string ListenFailureText(const ListenSetting& setting, std::uint16_t port, int error);
// The desktop's record of the docked device's type: DeviceType, and
// DeviceOemInfo after a blank when present; empty without DeviceType.
std::u16string DesktopDeviceType();

class SMSAgent final
    : public plx::ComObject<ISMSAgent, IConnectionPointContainer, ISupportErrorInfo,
                            ISMSAgentDiagnostics, ISMSAgentSends> {
public:
    SMSAgent();
    ~SMSAgent() override;

    // ISMSAgent
    HRESULT ReadSMSByTime(std::int16_t iFolder, double dtStartTime, std::int16_t iCount,
                          std::u16string* pbstrSMSList) override;
    HRESULT ReadFolderSMS(std::int16_t iFolder, std::int16_t iCount,
                          std::u16string* pbstrSMSList) override;
    HRESULT DeleteSMS(std::int16_t iFolder, const std::u16string& bstrMsgID) override;
    HRESULT DeleteFolderSMS(std::int16_t iFolder) override;
    HRESULT SendSMS(const std::u16string& bstrReceiver, const std::u16string& bstrContent,
                    std::int32_t bStatusReport, std::int32_t bSave) override;
    HRESULT Start(std::int32_t nPort) override;
    HRESULT get_SocketConnected(std::int32_t* pVal) override;
    HRESULT get_SyncConnected(std::int32_t* pVal) override;
    HRESULT get_Timeout(std::int16_t* pVal) override;
    HRESULT put_Timeout(std::int16_t newVal) override;
    HRESULT Stop() override;
    HRESULT RunDeviceApp(const std::u16string& bstrAppName,
                         const std::u16string& bstrParam) override;
    HRESULT FileExistDevice(const std::u16string& bstrFileName, std::int32_t* pbRet) override;
    HRESULT CopyFileToDevice(const std::u16string& bstrSrcFile,
                             const std::u16string& bstrDestFile) override;
    HRESULT DeleteDeviceFile(const std::u16string& bstrSrcFile) override;
    HRESULT GetRegistryValue(std::int32_t hRoot, const std::u16string& bstrRegPath,
                             const std::u16string& bstrkey, std::u16string* pbstrValue) override;
    HRESULT SetRegistryValue(std::int32_t hRoot, const std::u16string& bstrRegPath,
                             const std::u16string& bstrkey,
                             const std::u16string& bstrValue) override;
    HRESULT SetReadFlag(const std::u16string& bstrMsgID, std::int32_t bVal) override;
    HRESULT StartDeviceAgent(const std::u16string& bstrAgentName, std::int32_t* pbVal) override;
    HRESULT ReadUnReadSMS(std::int16_t iFolder, std::u16string* pbstrSMSList) override;
    HRESULT WriteSMSToDevice(const std::u16string& bstrSMSText, std::int32_t folderID) override;
    HRESULT CopySMS(std::int16_t iSourceFolder, std::int16_t iDestFolder,
                    const std::u16string& bstrMsgID, std::int32_t bMoved) override;
    HRESULT GetFolderList(std::u16string* pbstrFolderList) override;
    HRESULT CreateFolder(std::int16_t iParentFolder, const std::u16string& bstrName,
                         std::int16_t* piFolder, std::u16string* pbstrEntryID) override;
    HRESULT RenameFolder(std::int16_t iFolder, const std::u16string& bstrName) override;
    HRESULT DeleteFolder(std::int16_t iFolder) override;
    HRESULT GetDeviceID(std::u16string* pbstrDeviceID) override;
    HRESULT GetDeviceInfo(std::u16string* pbstrResult) override;

    // Kept until the object goes (the module's lock, so it is not unloaded).
    void HoldModule(std::shared_ptr<void> hold) { m_moduleHold = std::move(hold); }

    // IConnectionPointContainer
    HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** out) override;
    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(const IID& iid) override;
    // ISMSAgentDiagnostics
    HRESULT GetStartFailure(std::u16string* pbstrReason) override;
    HRESULT GetDeviceWatched(std::int32_t* pbWatched) override;
    // ISMSAgentSends
    HRESULT SendSMSWithId(const std::u16string& bstrReceiver, const std::u16string& bstrContent,
                          std::int32_t bStatusReport, std::int32_t bSave,
                          std::int32_t* plRequestId) override;

private:
    enum class Outcome { kReplied, kTimedOut, kLost };
    struct Reply {
        Outcome outcome = Outcome::kTimedOut;
        HRESULT result = 0;
        std::int32_t id = 0;  // the request's
    };
    // What a request clears before it goes out.
    enum class Clears { kNothing, kSmsList, kFolderList };

    // The request helper: sends one request and, with wait, waits for its
    // reply. Throws the 101 error when no channel takes the request.
    Reply Request(std::uint32_t code, const devlink::ByteBuffer& payload, Clears clears,
                  bool wait = true);
    // A listing: the SMS list text of what arrived (also after a time-out or a
    // lost connection).
    std::u16string Listing(const devlink::ByteBuffer& payload);
    // A request whose failure (time-out, negative result) is the numbered error.
    void Simple(std::uint32_t code, const devlink::ByteBuffer& payload, int error,
                Clears clears = Clears::kNothing);
    devlink::ByteBuffer EntryIdArgument(const std::u16string& text);
    // LM_SEND_SMS; the request's id.
    std::int32_t StartSend(const std::u16string& receiver, const std::u16string& content,
                           std::int32_t statusReport, std::int32_t save);
    void StopChannels();
    // Takes m_callLock; refuses (E_UNEXPECTED) on a channel worker thread.
    std::unique_lock<std::mutex> EnterCall();

    // Receive handler (channel worker threads).
    static void OnChannelEvent(devlink::LinkChannel* channel, int kind, const std::uint8_t* data,
                               std::uint32_t length);
    void HandleConnection(devlink::LinkChannel* channel, bool connected);
    // The TCP listener's check of each connection (channel worker thread):
    // a peer of this user only, and none while the watcher sees no phone.
    bool AcceptPeer(int fd);
    // The watcher's report (watcher thread).
    void DeviceChanged(bool present);
    void HandleData(const std::uint8_t* data, std::uint32_t length);
    template <class F>
    void Fire(F&& call);

    // Set at construction.
    std::shared_ptr<void> m_moduleHold;
    plx::ConnectionPoints m_points;
    plx::ComPtr<plx::ConnectionPoint> m_events;
    plx::ComPtr<plx::ConnectionPoint> m_sendEvents;
    // The RAPI libraries, loaded now; the watcher (destroyed first) calls into them.
    RapiHelper m_rapi;
    RapiServices m_rapiServices;
    DeviceWatcher m_watcher;

    // Serialises the members that talk to the phone or start and stop.
    std::mutex m_callLock;
    // Set by Start: TCP connections wait for a docked phone (the watcher runs).
    std::atomic<bool> m_dockGate{false};
    std::atomic<bool> m_noteUndocked{false};  // the refusal was noted

    // The channels: changed by Start and Stop (under m_callLock), read by
    // the members and the handler under m_channelLock. Stop takes them out
    // before it stops them, so a handler never sees a channel being freed.
    mutable std::mutex m_channelLock;
    std::unique_ptr<devlink::LinkChannel> m_tcp;
    std::unique_ptr<devlink::LinkChannel> m_irda;

    std::atomic<std::int32_t> m_timeoutMs{0};  // -1 or below: no limit

    std::mutex m_stateLock;
    std::condition_variable m_replied;
    // Guarded by m_stateLock.
    struct Pending {
        std::int32_t id = 0;
        std::uint32_t code = 0;
        devlink::LinkChannel* channel = nullptr;  // the one the request went out on
        std::optional<Outcome> outcome;
        HRESULT result = 0;
    };
    std::optional<Pending> m_pending;
    bool m_stopping = false;
    std::string m_listenAddress;    // of the last good Start: the phone's partner host
    std::u16string m_startFailure;  // why the last Start failed
    // Sends of ours whose last progress notice is still to come, each with
    // its first failing recipient's result (0 while none failed).
    std::map<std::int32_t, HRESULT> m_sends;
    std::int32_t m_lastId = 0;
    HRESULT m_lastResult = 0;
    bool m_collectSms = false;  // a listing is outstanding
    // The outstanding listing's SMS list text so far, a block an item as it
    // arrives: the text is ready when the echo comes.
    std::u16string m_smsListText;
    std::size_t m_lastListingChars = 0;  // of the last whole listing, up to the cap below
    static constexpr std::size_t kMaxListingReserve = std::size_t{8} << 20;
    std::vector<devlink::FolderRecord> m_folderList;
    devlink::DeviceInfoRecord m_deviceInfo;
    std::array<std::uint8_t, 16> m_deviceId{};
};

}  // namespace plx::link
