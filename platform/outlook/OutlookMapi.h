// MAPI properties of the mail client's items: the tags, the property value
// record, the message interface an item's MAPIObject answers, and the entry
// points of the library that stands in for "MAPI32.DLL" (libMAPI32.so,
// loaded by name, its functions taken by name).
//
// The message is a view of the item's own properties (Outlook.h): a value
// set here is pending on the item until SaveChanges or the item's Save, and
// a pending change made through the item is read here.
//
// Types. A tag's type must match the property's type: a known property of
// the object model (Subject, the times, ...) has a fixed type, and a value of
// another type is refused with MAPI_E_INVALID_TYPE; reading with the wrong
// type gives MAPI_E_INVALID_TYPE too. Other tags (0x0066001F, 0x8123001F) are
// stored as given. PR_ENTRYID and PR_DISPLAY_TO_W (the To entries, trimmed,
// empty ones left out, joined with ";") are computed and read-only
// (MAPI_E_COMPUTED). Times (PT_SYSTIME) are FILETIME values in UTC.
//
// Memory. Values handed out by GetProps and HrGetOneProp are one block each,
// strings and binaries inside it, freed with MAPIFreeBuffer.
#pragma once

#include <cstdint>
#include <string>

#include "MapiTypes.h"
#include "Unknown.h"

namespace plx::outlook {

// The conventions shared with the phone's store.
using mapi::CHANGE_PROP_TYPE;
using mapi::FileTimeToUnixMs;
using mapi::kFileTimeUnixEpoch;
using mapi::MAPI_E_OBJECT_DELETED;
using mapi::MAPI_W_ERRORS_RETURNED;
using mapi::PROP_ID;
using mapi::PROP_TAG;
using mapi::PROP_TYPE;
using mapi::PT_BINARY;
using mapi::PT_BOOLEAN;
using mapi::PT_DOUBLE;
using mapi::PT_ERROR;
using mapi::PT_I8;
using mapi::PT_LONG;
using mapi::PT_SYSTIME;
using mapi::PT_UNICODE;
using mapi::PT_UNSPECIFIED;
using mapi::ULONG;
using mapi::UnixMsToFileTime;

constexpr HRESULT MAPI_E_INVALID_TYPE = MakeHResult(0x80040302u);
constexpr HRESULT MAPI_E_COMPUTED = MakeHResult(0x8004011Au);
constexpr HRESULT MAPI_E_CORRUPT_DATA = MakeHResult(0x8004011Bu);

constexpr ULONG PR_MESSAGE_CLASS_W = 0x001A001F;
constexpr ULONG PR_SUBJECT_W = 0x0037001F;
constexpr ULONG PR_CLIENT_SUBMIT_TIME = 0x00390040;
constexpr ULONG PR_EXPIRY_TIME = 0x00150040;
constexpr ULONG PR_SENT_REPRESENTING_NAME_W = 0x0042001F;
constexpr ULONG PR_SENDER_NAME_W = 0x0C1A001F;
constexpr ULONG PR_DISPLAY_BCC_W = 0x0E02001F;
constexpr ULONG PR_DISPLAY_CC_W = 0x0E03001F;
constexpr ULONG PR_DISPLAY_TO_W = 0x0E04001F;  // computed from the To text
constexpr ULONG PR_MESSAGE_DELIVERY_TIME = 0x0E060040;
constexpr ULONG PR_MESSAGE_FLAGS = 0x0E070003;
constexpr ULONG PR_ENTRYID = 0x0FFF0102;  // computed
constexpr ULONG PR_BODY_W = 0x1000001F;
constexpr ULONG PR_DISPLAY_NAME_W = 0x3001001F;  // a contact's FullName, a list's DLName
constexpr ULONG PR_CREATION_TIME = 0x30070040;
constexpr ULONG PR_LAST_MODIFICATION_TIME = 0x30080040;
// Contacts.
constexpr ULONG PR_GIVEN_NAME_W = 0x3A06001F;
constexpr ULONG PR_BUSINESS_TELEPHONE_NUMBER_W = 0x3A08001F;
constexpr ULONG PR_HOME_TELEPHONE_NUMBER_W = 0x3A09001F;
constexpr ULONG PR_SURNAME_W = 0x3A11001F;
constexpr ULONG PR_COMPANY_NAME_W = 0x3A16001F;
constexpr ULONG PR_TITLE_W = 0x3A17001F;
constexpr ULONG PR_DEPARTMENT_NAME_W = 0x3A18001F;
constexpr ULONG PR_MOBILE_TELEPHONE_NUMBER_W = 0x3A1C001F;
constexpr ULONG PR_BUSINESS_FAX_NUMBER_W = 0x3A24001F;
constexpr ULONG PR_NICKNAME_W = 0x3A4F001F;
// Properties of this store for members without a standard tag.
constexpr ULONG PR_PLX_TO_W = 0x8001001F;        // To as the user wrote it
constexpr ULONG PR_PLX_EMAIL1_W = 0x8003001F;    // Email1Address
constexpr ULONG PR_PLX_DL_MEMBERS = 0x80040102;  // distribution list members
constexpr ULONG PR_PLX_START = 0x80050040;       // appointment, journal Start
constexpr ULONG PR_PLX_DURATION = 0x80060003;    // minutes
constexpr ULONG PR_PLX_DUE_DATE = 0x80070040;
constexpr ULONG PR_PLX_LOCATION_W = 0x8008001F;
constexpr ULONG PR_PLX_SENT_ON = 0x80090040;

constexpr ULONG MSGFLAG_READ = 0x00000001;  // PR_MESSAGE_FLAGS
constexpr ULONG MSGFLAG_UNSENT = 0x00000008;
// SetReadFlag.
constexpr ULONG MAPI_DEFERRED_ERRORS = 0x00000008;
constexpr ULONG SUPPRESS_RECEIPT = 0x00000001;
constexpr ULONG CLEAR_READ_FLAG = 0x00000004;
// SaveChanges.
constexpr ULONG KEEP_OPEN_READONLY = 0x00000001;
constexpr ULONG KEEP_OPEN_READWRITE = 0x00000002;
constexpr ULONG FORCE_SAVE = 0x00000004;

struct FILETIME {
    std::uint32_t dwLowDateTime = 0;
    std::uint32_t dwHighDateTime = 0;
};
struct SBinary {
    ULONG cb = 0;
    std::uint8_t* lpb = nullptr;
};

// A property value as MAPI lays it out. Which member holds the value follows
// PROP_TYPE(ulPropTag); lpszW is zero-terminated UTF-16.
struct SPropValue {
    ULONG ulPropTag = 0;
    ULONG dwAlignPad = 0;
    union {
        std::int32_t l;
        std::uint16_t b;
        double dbl;
        FILETIME ft;
        char16_t* lpszW;
        SBinary bin;
        HRESULT err;
        std::int64_t li;
    } Value{};
};

// FILETIME ticks (100 ns since 1601-01-01 UTC) as one number and back.
inline std::int64_t FileTimeTicks(const FILETIME& ft) {
    return std::int64_t((std::uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}
inline FILETIME FileTimeFromTicks(std::int64_t ticks) {
    return FILETIME{std::uint32_t(std::uint64_t(ticks) & 0xFFFFFFFFu),
                    std::uint32_t(std::uint64_t(ticks) >> 32)};
}

struct IMAPIProp : IUnknown {
    static constexpr IID kIid = MakeGuid("00020303-0000-0000-c000-000000000046");
    // Values for count tags, in order, in one block (*values, freed with
    // MAPIFreeBuffer). A missing property is a PT_ERROR value holding
    // MAPI_E_NOT_FOUND (or MAPI_E_INVALID_TYPE) and the result is then
    // MAPI_W_ERRORS_RETURNED.
    virtual HRESULT GetProps(const ULONG* tags, ULONG count, ULONG flags, ULONG* valueCount,
                             SPropValue** values) = 0;
    // Pending until SaveChanges (or the item's Save); nothing is set when one
    // value is refused.
    virtual HRESULT SetProps(ULONG count, const SPropValue* values) = 0;
    virtual HRESULT DeleteProps(const ULONG* tags, ULONG count) = 0;
    // Writes the pending changes in one transaction (flags KEEP_OPEN_*).
    virtual HRESULT SaveChanges(ULONG flags) = 0;
};

struct IMessage : IMAPIProp {
    static constexpr IID kIid = MakeGuid("00020307-0000-0000-c000-000000000046");
    // Sets (or with CLEAR_READ_FLAG clears) MSGFLAG_READ, pending like SetProps.
    virtual HRESULT SetReadFlag(ULONG flags) = 0;
};

// ---- the library ----

// The file name the library is loaded by (beside the other modules).
constexpr const char* kMapiLibraryName = "libMAPI32.so";

using HrGetOnePropFn = HRESULT (*)(IMAPIProp* prop, ULONG tag, SPropValue** value);
using HrSetOnePropFn = HRESULT (*)(IMAPIProp* prop, const SPropValue* value);
using MAPIAllocateBufferFn = HRESULT (*)(ULONG bytes, void** buffer);
using MAPIFreeBufferFn = ULONG (*)(void* buffer);

// Values block helpers used by the library and the object model: one
// allocation holding count values and the bytes their strings need.
HRESULT AllocatePropBlock(ULONG count, std::size_t extraBytes, SPropValue** values,
                          std::uint8_t** extra);
void FreePropBlock(void* block);

}  // namespace plx::outlook
