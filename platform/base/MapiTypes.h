// The property conventions both message stores share (the phone's and the
// mail client's): property types, tags made of an id and a type, the two
// status values of partial results and deleted objects, and FILETIME ticks
// (100 ns since 1601-01-01 UTC) against Unix milliseconds.
#pragma once

#include <cstdint>

#include "HResult.h"

namespace plx::mapi {

using ULONG = std::uint32_t;

constexpr HRESULT MAPI_W_ERRORS_RETURNED = MakeHResult(0x00040380u);
constexpr HRESULT MAPI_E_OBJECT_DELETED = MakeHResult(0x8004010Au);

constexpr ULONG PT_UNSPECIFIED = 0x0000;
constexpr ULONG PT_LONG = 0x0003;
constexpr ULONG PT_DOUBLE = 0x0005;
constexpr ULONG PT_ERROR = 0x000A;
constexpr ULONG PT_BOOLEAN = 0x000B;
constexpr ULONG PT_I8 = 0x0014;
constexpr ULONG PT_UNICODE = 0x001F;
constexpr ULONG PT_SYSTIME = 0x0040;
constexpr ULONG PT_BINARY = 0x0102;

constexpr ULONG PROP_TAG(ULONG type, ULONG id) {
    return (id << 16) | type;
}
constexpr ULONG PROP_TYPE(ULONG tag) {
    return tag & 0xFFFFu;
}
constexpr ULONG PROP_ID(ULONG tag) {
    return tag >> 16;
}
constexpr ULONG CHANGE_PROP_TYPE(ULONG tag, ULONG type) {
    return (tag & 0xFFFF0000u) | type;
}

constexpr std::int64_t kFileTimeUnixEpoch = 116444736000000000LL;
constexpr std::int64_t UnixMsToFileTime(std::int64_t ms) {
    return ms * 10000 + kFileTimeUnixEpoch;
}
constexpr std::int64_t FileTimeToUnixMs(std::int64_t ft) {
    // Floor division, so times before 1970 round down like the ticks.
    return (ft - kFileTimeUnixEpoch) >= 0 ? (ft - kFileTimeUnixEpoch) / 10000
                                          : -((kFileTimeUnixEpoch - ft + 9999) / 10000);
}

}  // namespace plx::mapi
