#include "DateTime.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace plx {

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

unsigned DaysInMonth(unsigned y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
    return kDays[m - 1];
}

constexpr std::int64_t kOleEpochDays = -25569;  // 1899-12-30 relative to 1970-01-01
constexpr std::int64_t kMsPerDay = 86400000;

std::mutex g_clockLock;
std::function<std::int64_t()> g_clock;

std::uint16_t Get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace

std::array<std::uint8_t, kSystemTimeBytes> EncodeSystemTime(const SystemTime& t) {
    std::array<std::uint8_t, kSystemTimeBytes> out{};
    const std::uint16_t v[8] = {t.wYear, t.wMonth,  t.wDayOfWeek, t.wDay,
                                t.wHour, t.wMinute, t.wSecond,    t.wMilliseconds};
    for (int i = 0; i < 8; ++i) {
        out[2 * i] = static_cast<std::uint8_t>(v[i] & 0xFF);
        out[2 * i + 1] = static_cast<std::uint8_t>(v[i] >> 8);
    }
    return out;
}

SystemTime DecodeSystemTime(const std::uint8_t* p) {
    SystemTime t;
    t.wYear = Get16(p);
    t.wMonth = Get16(p + 2);
    t.wDayOfWeek = Get16(p + 4);
    t.wDay = Get16(p + 6);
    t.wHour = Get16(p + 8);
    t.wMinute = Get16(p + 10);
    t.wSecond = Get16(p + 12);
    t.wMilliseconds = Get16(p + 14);
    return t;
}

static bool FieldsValid(const SystemTime& t, unsigned minYear, unsigned maxYear) {
    return t.wYear >= minYear && t.wYear <= maxYear && t.wMonth >= 1 && t.wMonth <= 12 &&
           t.wDay >= 1 && t.wDay <= DaysInMonth(t.wYear, t.wMonth) && t.wHour < 24 &&
           t.wMinute < 60 && t.wSecond < 60 && t.wMilliseconds < 1000;
}

bool IsValidSystemTime(const SystemTime& t) {
    return FieldsValid(t, 1601, 30827);
}

SystemTime MakeSystemTime(int year, int month, int day, int hour, int minute, int second,
                          int milliseconds) {
    SystemTime t;
    t.wYear = static_cast<std::uint16_t>(year);
    t.wMonth = static_cast<std::uint16_t>(month);
    t.wDay = static_cast<std::uint16_t>(day);
    t.wHour = static_cast<std::uint16_t>(hour);
    t.wMinute = static_cast<std::uint16_t>(minute);
    t.wSecond = static_cast<std::uint16_t>(second);
    t.wMilliseconds = static_cast<std::uint16_t>(milliseconds);
    return t;
}

bool SystemTimeToUnixMs(const SystemTime& t, std::int64_t& ms) {
    if (!FieldsValid(t, 100, 30827)) return false;
    const std::int64_t days = DaysFromCivil(t.wYear, t.wMonth, t.wDay);
    ms =
        days * kMsPerDay + ((t.wHour * 60 + t.wMinute) * 60 + t.wSecond) * 1000LL + t.wMilliseconds;
    return true;
}

SystemTime UnixMsToSystemTime(std::int64_t ms) {
    std::int64_t days = ms >= 0 ? ms / kMsPerDay : -((-ms + kMsPerDay - 1) / kMsPerDay);
    std::int64_t rest = ms - days * kMsPerDay;
    std::int64_t y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    SystemTime t;
    t.wYear = static_cast<std::uint16_t>(y);
    t.wMonth = static_cast<std::uint16_t>(m);
    t.wDay = static_cast<std::uint16_t>(d);
    t.wDayOfWeek = static_cast<std::uint16_t>(((days % 7) + 11) % 7);  // 1970-01-01 was Thursday
    t.wHour = static_cast<std::uint16_t>(rest / 3600000);
    t.wMinute = static_cast<std::uint16_t>(rest / 60000 % 60);
    t.wSecond = static_cast<std::uint16_t>(rest / 1000 % 60);
    t.wMilliseconds = static_cast<std::uint16_t>(rest % 1000);
    return t;
}

bool SystemTimeToOleDate(const SystemTime& t, OleDate& out) {
    if (!FieldsValid(t, 100, 9999)) return false;
    const std::int64_t days = DaysFromCivil(t.wYear, t.wMonth, t.wDay) - kOleEpochDays;
    const double frac =
        (((t.wHour * 60.0 + t.wMinute) * 60.0 + t.wSecond) * 1000.0 + t.wMilliseconds) /
        static_cast<double>(kMsPerDay);
    // Before the epoch the whole part counts backwards while the fraction still
    // counts forward from midnight: -1.25 is 1899-12-29 06:00.
    out = days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
    if (days < 0 && frac == 0.0) out = static_cast<double>(days);
    return true;
}

bool OleDateToSystemTime(OleDate d, SystemTime& out) {
    if (!std::isfinite(d) || d < -657434.0 || d >= 2958466.0) return false;
    double whole = std::trunc(d);
    double frac = std::fabs(d - whole);
    std::int64_t ms = std::llround(frac * kMsPerDay);
    if (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        whole += 1;
    }
    const std::int64_t days = static_cast<std::int64_t>(whole) + kOleEpochDays;
    out = UnixMsToSystemTime(days * kMsPerDay + ms);
    return true;
}

namespace {

// The zone's offset from UTC at secs (seconds east), or false.
bool OffsetAt(std::time_t secs, long& offset) {
    std::tm tm{};
    if (!localtime_r(&secs, &tm)) return false;
    offset = tm.tm_gmtoff;
    return true;
}

constexpr long kHalfDay = 12 * 3600;

// The zone TZ names, taken up (tzset) when TZ has changed since the last
// conversion, as mktime would; and a span of UTC seconds over which its
// offset is known to be one. A receive converts thousands of times within
// hours of each other, and each conversion asked the zone up to four times,
// each time under the C library's one lock.
struct ZoneState {
    std::mutex mutex;
    bool known = false, hadZone = false;
    std::string zone;
    std::uint64_t generation = 0;   // of the zone taken up
    std::time_t from = 0, to = -1;  // the span, empty when to < from
    long offset = 0;                // throughout the span

    // Caller holds mutex.
    void TakeUpChangedZone() {
        const char* tz = std::getenv("TZ");
        if (known && hadZone == (tz != nullptr) && (!tz || zone == tz)) return;
        tzset();
        known = true;
        hadZone = tz != nullptr;
        zone = tz ? tz : "";
        ++generation;
        to = from - 1;
    }
    // Caller holds mutex: whether the span holds [first, last].
    bool Holds(std::time_t first, std::time_t last) const {
        return from <= to && first >= from && last <= to;
    }
    // The zone has one offset from mid - kHalfDay to mid + kHalfDay (its
    // offset the same at both ends and at mid: no zone changes it twice
    // within half a day). Joined to the span when they meet with the same
    // offset, otherwise the span from now on.
    void Learn(std::uint64_t of, std::time_t mid, long at) {
        std::lock_guard<std::mutex> lock(mutex);
        if (of != generation) return;
        const std::time_t first = mid - kHalfDay, last = mid + kHalfDay;
        if (from <= to && at == offset && first <= to && last >= from) {
            from = std::min(from, first);
            to = std::max(to, last);
            return;
        }
        from = first;
        to = last;
        offset = at;
    }
};

ZoneState& Zone() {
    static ZoneState zone;
    return zone;
}

// mktime reads the zone file again on every call (a file look-up per time
// converted); localtime_r does not. Where the zone's offset is the same for
// half a day on either side, the local time has exactly one UTC time, found
// from the offset; near a change mktime decides as before.
bool LocalToUtcByOffset(std::int64_t localSecs, std::time_t& secs) {
    ZoneState& zone = Zone();
    std::uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(zone.mutex);
        zone.TakeUpChangedZone();
        generation = zone.generation;
        if (zone.from <= zone.to) {
            const std::time_t t = std::time_t(localSecs - zone.offset);
            if (zone.Holds(t - kHalfDay, t + kHalfDay)) {
                secs = t;
                return true;
            }
        }
    }
    long offset = 0, before = 0, after = 0, check = 0;
    if (!OffsetAt(std::time_t(localSecs), offset)) return false;
    const std::time_t t = std::time_t(localSecs - offset);
    if (!OffsetAt(t, check) || check != offset) return false;
    if (!OffsetAt(t - kHalfDay, before) || !OffsetAt(t + kHalfDay, after)) return false;
    if (before != offset || after != offset) return false;
    zone.Learn(generation, t, offset);
    secs = t;
    return true;
}

}  // namespace

bool LocalToUtc(const SystemTime& local, SystemTime& utc) {
    if (!IsValidSystemTime(local)) return false;
    SystemTime whole = local;
    whole.wMilliseconds = 0;
    std::int64_t localMs = 0;
    std::time_t fast = 0;
    if (SystemTimeToUnixMs(whole, localMs) && LocalToUtcByOffset(localMs / 1000, fast)) {
        utc = UnixMsToSystemTime(static_cast<std::int64_t>(fast) * 1000 + local.wMilliseconds);
        return true;
    }
    std::tm tm{};
    tm.tm_year = local.wYear - 1900;
    tm.tm_mon = local.wMonth - 1;
    tm.tm_mday = local.wDay;
    tm.tm_hour = local.wHour;
    tm.tm_min = local.wMinute;
    tm.tm_sec = local.wSecond;
    tm.tm_isdst = -1;
    const std::time_t secs = mktime(&tm);
    utc = UnixMsToSystemTime(static_cast<std::int64_t>(secs) * 1000 + local.wMilliseconds);
    return true;
}

bool UtcToLocal(const SystemTime& utc, SystemTime& local) {
    std::int64_t ms;
    if (!SystemTimeToUnixMs(utc, ms)) return false;
    const std::time_t secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    ZoneState& zone = Zone();
    std::uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(zone.mutex);
        zone.TakeUpChangedZone();
        generation = zone.generation;
        if (zone.Holds(secs, secs)) {
            const SystemTime whole = UnixMsToSystemTime((secs + zone.offset) * 1000);
            local = whole;
            local.wMilliseconds = utc.wMilliseconds;
            return true;
        }
    }
    std::tm tm{};
    if (!localtime_r(&secs, &tm)) return false;
    // A zone whose local time is more than UTC and its offset (leap seconds)
    // is asked every time.
    const SystemTime byOffset = UnixMsToSystemTime((secs + tm.tm_gmtoff) * 1000);
    long before = 0, after = 0;
    if (byOffset.wSecond == tm.tm_sec && byOffset.wMinute == tm.tm_min &&
        byOffset.wHour == tm.tm_hour && byOffset.wDay == tm.tm_mday &&
        OffsetAt(secs - kHalfDay, before) && OffsetAt(secs + kHalfDay, after) &&
        before == tm.tm_gmtoff && after == tm.tm_gmtoff)
        zone.Learn(generation, secs, tm.tm_gmtoff);
    local.wYear = static_cast<std::uint16_t>(tm.tm_year + 1900);
    local.wMonth = static_cast<std::uint16_t>(tm.tm_mon + 1);
    local.wDay = static_cast<std::uint16_t>(tm.tm_mday);
    local.wDayOfWeek = static_cast<std::uint16_t>(tm.tm_wday);
    local.wHour = static_cast<std::uint16_t>(tm.tm_hour);
    local.wMinute = static_cast<std::uint16_t>(tm.tm_min);
    local.wSecond = static_cast<std::uint16_t>(tm.tm_sec);
    local.wMilliseconds = utc.wMilliseconds;
    return true;
}

std::int64_t NowUnixMs() {
    {
        std::lock_guard<std::mutex> g(g_clockLock);
        if (g_clock) return g_clock();
    }
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void SetClockForTesting(std::function<std::int64_t()> clock) {
    std::lock_guard<std::mutex> g(g_clockLock);
    g_clock = std::move(clock);
}

SystemTime UtcNow() {
    return UnixMsToSystemTime(NowUnixMs());
}

SystemTime LocalNow() {
    SystemTime local;
    if (!UtcToLocal(UtcNow(), local)) return UtcNow();
    return local;
}

OleDate NowOle() {
    OleDate d = 0;
    SystemTimeToOleDate(LocalNow(), d);
    return d;
}

std::string FormatSystemTime(const SystemTime& t, bool withMilliseconds) {
    char buf[64];
    if (withMilliseconds)
        std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth,
                      t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    else
        std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay,
                      t.wHour, t.wMinute, t.wSecond);
    return buf;
}

bool ParseSystemTime(const std::string& text, SystemTime& out) {
    unsigned y, mo, d, h, mi, s, ms = 0;
    char tail = 0;
    int n = std::sscanf(text.c_str(), "%4u-%2u-%2u %2u:%2u:%2u.%3u%c", &y, &mo, &d, &h, &mi, &s,
                        &ms, &tail);
    if (n != 6 && n != 7) return false;
    if (n == 6 && text.size() != 19) return false;
    SystemTime t;
    t.wYear = static_cast<std::uint16_t>(y);
    t.wMonth = static_cast<std::uint16_t>(mo);
    t.wDay = static_cast<std::uint16_t>(d);
    t.wHour = static_cast<std::uint16_t>(h);
    t.wMinute = static_cast<std::uint16_t>(mi);
    t.wSecond = static_cast<std::uint16_t>(s);
    t.wMilliseconds = static_cast<std::uint16_t>(ms);
    if (!IsValidSystemTime(t)) return false;
    std::int64_t unixMs;
    SystemTimeToUnixMs(t, unixMs);
    t.wDayOfWeek = UnixMsToSystemTime(unixMs).wDayOfWeek;
    out = t;
    return true;
}

}  // namespace plx
