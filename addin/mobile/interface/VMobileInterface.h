// The phone driver interface: what the add-in's mobile agent calls (IMobile)
// and what a driver reports back (IMobileEvents). The add-in and every
// driver are built against this header; nothing else binds them, apart from
// the transport arrays of the content model that cross it.
//
// Conventions of IMobile:
//  - Every method except Open and Close returns an HRESULT. A failure leaves
//    error information (SetErrorInfo, e.g. through ComBoundary) whose
//    description is the failure's message; callers turn it into a ComError
//    with CheckHr.
//  - Open and Close return nothing; a failure in them is thrown as a
//    ComError carrying the message.
//  - Outputs come last; the driver writes them. Texts are UTF-16. A transport
//    array is a Variant as the content model builds it (eContents.h). Flags
//    are VARIANT_BOOL (-1 true, 0 false). Folder numbers: 0 Inbox, 1 Outbox,
//    2 Sent, 3 Deleted, 4 Drafts, 5 and up other folders. Times are OLE dates.
//
// Threads: the add-in calls one driver from its UI thread and from the mobile
// agent's worker thread, on the same pointer and without a lock of its own;
// a driver accepts both. Events may come on any thread of the driver's
// choosing, but never after SetEvents(nullptr) has returned.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Unknown.h"
#include "Variant.h"

namespace plx {

struct IMobileEvents;

// SendSMS: the outcome is not known (see there).
inline constexpr HRESULT kE_SEND_UNCONFIRMED = static_cast<HRESULT>(0x80040201);

struct IMobile : IUnknown {
    static constexpr IID kIid = MakeGuid("85F5BD1B-C6F0-4DCC-840E-A49034F721E3");

    // 1. The version text of the interface the driver implements.
    virtual HRESULT GetVersion(std::u16string* version) = 0;
    // 2. The sink for the driver's events; null detaches. The driver holds a
    //    reference to the sink until it is detached.
    virtual HRESULT SetEvents(IMobileEvents* events) = 0;
    // 3. The phone's identity.
    virtual HRESULT GetMobileIden(std::u16string* iden) = 0;
    // 4. The identifier of the connected device.
    virtual HRESULT GetDeviceID(std::u16string* id) = 0;
    // 5. Device information as name=value lines.
    virtual HRESULT GetDeviceInfo(std::u16string* info) = 0;
    // 6. Makes sure the phone side is running; does not wait for the link.
    virtual HRESULT Connect() = 0;
    // 7, 8. Driver parameters (name=value pairs whose meaning is the driver's).
    virtual HRESULT GetParam(const std::u16string& name, std::u16string* value) = 0;
    virtual HRESULT SetParam(const std::u16string& name, const std::u16string& value) = 0;
    // 9, 10. Start and stop the driver's link; ComError on failure.
    virtual void Open() = 0;
    virtual void Close() = 0;
    // 11. Sends one SMS to ";"-separated recipients; succeeds only once the
    //    phone has sent it to every recipient, so the caller may file it as
    //    sent. Fails with kE_SEND_UNCONFIRMED when the SMS may have gone all
    //    the same (the phone did not answer in time, or went away before it
    //    answered); any other failure means the phone did not send it to
    //    every recipient.
    virtual HRESULT SendSMS(const std::u16string& recipients, const std::u16string& text,
                            VARIANT_BOOL statusReport, VARIANT_BOOL saveCopy) = 0;
    // 12-14. Transport arrays of TSMSItem: unread SMS of a folder, SMS of a
    //    folder from a time on, every SMS of a folder.
    virtual HRESULT ReadUnreadSMS(std::int32_t folder, Variant* sms) = 0;
    virtual HRESULT ReadSMSByTime(std::int32_t folder, double startTime, Variant* sms) = 0;
    virtual HRESULT ReadFolderSMS(std::int32_t folder, Variant* sms) = 0;
    // 15. Applies each item's Flag on the phone: 2 delete, 3 write.
    virtual HRESULT UpdateSMS(const Variant& sms) = 0;
    // 16, 17. Unused by the add-in; drivers answer success with empty outputs.
    virtual HRESULT Reserved1(std::int32_t value) = 0;
    virtual HRESULT Reserved2(Variant* result) = 0;
    // 18. Contacts of a phone-book kind ("vCard", "ME" or "SM").
    virtual HRESULT ReadContacts(const std::u16string& kind, Variant* contacts) = 0;
    // 19. Deletes every contact of a kind.
    virtual HRESULT DeleteContacts(const std::u16string& kind) = 0;
    // 20. Writes the contacts of a transport array to the phone.
    virtual HRESULT WriteContacts(const Variant& contacts) = 0;
    // 21. Deletes the one contact of a two-row transport array.
    virtual HRESULT DeleteContactRecords(const Variant& contact) = 0;
    // 22. Deletes the items flagged 2 on the phone; result: the other items
    //     when hasItems is true, else the phone's whole folder.
    virtual HRESULT SyncSMS(std::int32_t folder, const Variant& sms, VARIANT_BOOL hasItems,
                            Variant* result) = 0;
    // 23. Unused by the add-in.
    virtual HRESULT Reserved3(std::int32_t value1, std::int32_t value2, Variant* result) = 0;
    // 24. The phone's folder list: blocks of four lines (entry id, folder
    //     number, name, parent folder number).
    virtual HRESULT GetFolderList(std::u16string* list) = 0;
    // 25. Deletes every SMS of a folder.
    virtual HRESULT DeleteFolderSMS(std::int32_t folder) = 0;
};

// Implemented by the mobile agent. The methods must not throw.
struct IMobileEvents : IUnknown {
    static constexpr IID kIid = MakeGuid("2021FF25-029B-40B0-AB01-50932374D0A3");

    virtual void Connected() = 0;     // the link to the phone is up
    virtual void Disconnected() = 0;  // the link to the phone is down
    virtual void Progress(const std::u16string& text, std::int32_t percent) = 0;
    virtual void NewSMS() = 0;  // a new SMS has arrived on the phone
};

inline constexpr IID IID_IMobile = IMobile::kIid;
inline constexpr IID IID_IMobileEvents = IMobileEvents::kIid;

// The phone family a driver ProgID stands for; it selects user-interface
// variants only, never how the driver is called.
enum : int {
    kPhoneFamilyWindowsMobile = 0,
    kPhoneFamilyFeaturePhone = 1,
    kPhoneFamilySymbian = 2,
};
// 1 when the text contains "FeaturePhone", else 2 when it contains
// "SymbianPhone", else 0. Case-sensitive.
int PhoneFamily(std::u16string_view driverProgId);

// The driver binding, for the mobile agent's CreateDriver and AttachDriver.
//
// CreateMobileDriver resolves progId through the class registry (unknown:
// ComError CO_E_CLASSSTRING), creates the class in process (the class
// registry's failures as ComError) and asks it for IMobile; a class without
// it fails with ComError E_NOINTERFACE and the message progId + ": IMobile
// interfact not found !". When object is given it receives the created
// object's reference, even when IMobile is missing.
ComPtr<IMobile> CreateMobileDriver(std::u16string_view progId, ComPtr<IUnknown>* object = nullptr);
// Makes mobile the attached driver: detaches the one in attached first
// (SetEvents(nullptr); a failure is thrown as ComError and nothing changes),
// replaces it, then gives a non-null mobile the sink (a failure is thrown;
// mobile stays attached). sink is not owned; the driver holds its own
// reference while attached.
void AttachMobileDriver(ComPtr<IMobile>& attached, ComPtr<IMobile> mobile, IMobileEvents* sink);

}  // namespace plx
