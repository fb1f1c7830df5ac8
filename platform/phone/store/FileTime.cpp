/*
 * Converts between calendar time and FILETIME counts by way of Unix milliseconds, refusing years
 * outside 1601 to 30827 and writing the output only on success.
 */
#include "MsgStore.h"

namespace plx::mapi {

namespace {
constexpr std::uint16_t kFirstYear = 1601;
constexpr std::uint16_t kLastYear = 30827;
}  // namespace

bool SystemTimeToFileTime(const plx::SystemTime& utc, std::int64_t& ft) {
    if (utc.wYear < kFirstYear || utc.wYear > kLastYear) return false;
    std::int64_t ms = 0;
    if (!plx::SystemTimeToUnixMs(utc, ms)) return false;
    ft = UnixMsToFileTime(ms);
    return true;
}

bool FileTimeToSystemTime(std::int64_t ft, plx::SystemTime& utc) {
    // A negative count lies before 1601, where FILETIME begins.
    if (ft < 0) return false;
    plx::SystemTime t = plx::UnixMsToSystemTime(FileTimeToUnixMs(ft));
    if (t.wYear < kFirstYear || t.wYear > kLastYear) return false;
    utc = t;
    return true;
}

}  // namespace plx::mapi
