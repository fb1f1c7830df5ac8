// The Windows Mobile phone driver: IMobile over the desktop link's
// ISMSAgent. It turns each call into link calls, reads the link's SMS list
// texts into SMS collections and hands them back as transport arrays, and
// passes the link's connection and new-SMS events to the IMobileEvents sink.
//
// Every IMobile method except Open and Close returns a failure as an HRESULT
// with error information (source kWindowsMobileProgId, interface IMobile)
// carrying the message; Open and Close throw ComError.
//
// SendSMS returns only once the phone has answered for the radio: for each
// part, the end of that very request (the link's OnSendDone of its id),
// every recipient's result not negative. A failed send fails the call, so
// the caller never files an unsent SMS as sent; a connection lost before the
// answer, or no answer within the link's Timeout (kSendConfirmLimit when the
// link has none) fails it with kE_SEND_UNCONFIRMED, for the SMS may have
// gone. The answer of a send given up on confirms no later one. With a link
// that cannot tell its sends apart, the next OnSMSSent is taken for the
// answer.
//
// Threads: the add-in calls one object from its UI thread and its worker
// thread. The parameter list and the event sink are guarded; the link
// serialises its own members. Events reach the sink on the link's threads,
// never after SetEvents(nullptr) has returned, so a sink must not wait for
// the thread that detaches it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "PartRunner.h"
#include "TSMSAgent.h"
#include "VMobileInterface.h"
#include "eMobileContent.h"

namespace plx {

inline constexpr CLSID CLSID_WindowsMobile = MakeGuid("D69F1834-6A82-4062-BB99-04A5C8BAB697");
inline constexpr char16_t kWindowsMobileClassName[] = u"WindowsMobile";
// The module's name without its extension (and without the "lib" of a Linux
// shared library), a point, and the class name.
inline constexpr char16_t kWindowsMobileProgId[] = u"VWindowsMobile.WindowsMobile";

inline constexpr char16_t kIMobileVersion[] = u"IMobile 1.0.2005.07.01";
inline constexpr char16_t kDeviceAgentProgram[] = u"Tidewire.exe";
constexpr std::int32_t kLinkPort = 9035;
constexpr std::int16_t kMaxInboxSMSByTime = 800;
constexpr std::int16_t kMaxFolderSMSByTime = 500;
constexpr std::int16_t kMaxFolderSMS = 10000;
inline constexpr char16_t kParamSetReadAfterDownload[] = u"bSetReadAfertDownload";
inline constexpr char16_t kParamMobileIden[] = u"MobileIden";
// How long one part of a send waits for the phone's answer when the link
// sets no limit.
constexpr std::chrono::seconds kSendConfirmLimit{120};

class TWindowsMobile final : public ComObject<IMobile> {
public:
    // Threads besides the caller's that read a long listing's parts: a
    // listing of 800 in six parts of 133 (in four, its reading was a fifth
    // of a receive's turn).
    static constexpr std::size_t kListingReaders = 5;

    TWindowsMobile();
    ~TWindowsMobile() override;

    HRESULT GetVersion(std::u16string* version) override;
    HRESULT SetEvents(IMobileEvents* events) override;
    HRESULT GetMobileIden(std::u16string* iden) override;
    HRESULT GetDeviceID(std::u16string* id) override;
    HRESULT GetDeviceInfo(std::u16string* info) override;
    HRESULT Connect() override;
    HRESULT GetParam(const std::u16string& name, std::u16string* value) override;
    HRESULT SetParam(const std::u16string& name, const std::u16string& value) override;
    void Open() override;
    void Close() override;
    HRESULT SendSMS(const std::u16string& recipients, const std::u16string& text,
                    VARIANT_BOOL statusReport, VARIANT_BOOL saveCopy) override;
    HRESULT ReadUnreadSMS(std::int32_t folder, Variant* sms) override;
    HRESULT ReadSMSByTime(std::int32_t folder, double startTime, Variant* sms) override;
    HRESULT ReadFolderSMS(std::int32_t folder, Variant* sms) override;
    HRESULT UpdateSMS(const Variant& sms) override;
    HRESULT Reserved1(std::int32_t value) override;
    HRESULT Reserved2(Variant* result) override;
    HRESULT ReadContacts(const std::u16string& kind, Variant* contacts) override;
    HRESULT DeleteContacts(const std::u16string& kind) override;
    HRESULT WriteContacts(const Variant& contacts) override;
    HRESULT DeleteContactRecords(const Variant& contact) override;
    HRESULT SyncSMS(std::int32_t folder, const Variant& sms, VARIANT_BOOL hasItems,
                    Variant* result) override;
    HRESULT Reserved3(std::int32_t value1, std::int32_t value2, Variant* result) override;
    HRESULT GetFolderList(std::u16string* list) override;
    HRESULT DeleteFolderSMS(std::int32_t folder) override;

private:
    template <class F>
    HRESULT Boundary(F&& body) noexcept {
        return ComBoundary(kWindowsMobileProgId, IMobile::kIid, std::forward<F>(body));
    }
    // The parameter's value; empty when absent.
    std::u16string Param(std::u16string_view name) const;
    // The SMS of a folder as a transport array; EMPTY for an empty text.
    Variant FolderSMS(std::int32_t folder);
    void MarkUnreadAsRead(TSMSCollection& sms);
    // One link send, waited for until the phone answers for it.
    void SendPart(const std::u16string& recipients, const std::u16string& text, bool statusReport,
                  bool saveCopy);
    // Link event threads: the end of a send (of that request id, or of one
    // the link cannot name), or the loss of the connection.
    void SendDone(std::int32_t requestId, std::int32_t result);
    void SendAnswered(std::int32_t result);
    void SendLost();
    // Calls f(sink) while a sink is set.
    template <class F>
    void Raise(F&& f);

    mutable std::mutex m_paramsLock;
    // 8-bit name=value pairs, names compared without regard to case.
    std::vector<std::pair<std::string, std::string>> m_params;  // guarded by m_paramsLock

    std::recursive_mutex m_eventsLock;  // held while the sink is called
    ComPtr<IMobileEvents> m_events;     // guarded by m_eventsLock

    // The send in flight: armed by SendPart, answered by the link's events.
    // The answer may come before the link has told SendPart the request's
    // id, so every send that ends while armed is noted.
    struct SendWait {
        bool armed = false;
        std::optional<std::int32_t> id;             // the request's, once known
        std::map<std::int32_t, std::int32_t> done;  // request id -> result
        std::optional<std::int32_t> unnamed;        // OnSMSSent of an untracked send
        bool lost = false;
        // The answer to the armed send, once there.
        std::optional<std::int32_t> Result() const;
    };
    std::mutex m_sendLock;
    std::condition_variable m_sendDone;
    SendWait m_send;  // guarded by m_sendLock

    PartRunner m_readers{kListingReaders};  // the parts of long listings

    // Last, so that it goes first: no link event reaches the members above
    // once they are gone.
    TSMSAgent m_agent;  // set at construction
};

}  // namespace plx
