// Dates as the system's peers carry them: OLE dates (days since 1899-12-30,
// the fraction is the time of day) and the 16-byte date-time record of eight
// little-endian 16-bit values. Local time follows the process's TZ.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace plx {

using OleDate = double;

struct SystemTime {
    std::uint16_t wYear = 0;
    std::uint16_t wMonth = 0;
    std::uint16_t wDayOfWeek = 0;  // 0 = Sunday
    std::uint16_t wDay = 0;
    std::uint16_t wHour = 0;
    std::uint16_t wMinute = 0;
    std::uint16_t wSecond = 0;
    std::uint16_t wMilliseconds = 0;
    bool operator==(const SystemTime&) const = default;
};

constexpr std::size_t kSystemTimeBytes = 16;
std::array<std::uint8_t, kSystemTimeBytes> EncodeSystemTime(const SystemTime& t);
SystemTime DecodeSystemTime(const std::uint8_t* bytes16);

// False for fields out of range (month 13, day 0, ...); the day of week is
// ignored on input and filled on output.
bool SystemTimeToOleDate(const SystemTime& t, OleDate& out);
bool OleDateToSystemTime(OleDate d, SystemTime& out);
bool IsValidSystemTime(const SystemTime& t);
// A record from its fields (day of week 0), for constants and tests.
SystemTime MakeSystemTime(int year, int month, int day, int hour = 0, int minute = 0,
                          int second = 0, int milliseconds = 0);

// Milliseconds since 1970-01-01 00:00 of a record read as UTC.
bool SystemTimeToUnixMs(const SystemTime& t, std::int64_t& ms);
SystemTime UnixMsToSystemTime(std::int64_t ms);

bool LocalToUtc(const SystemTime& local, SystemTime& utc);
bool UtcToLocal(const SystemTime& utc, SystemTime& local);

// The current time. Tests may replace the clock (UTC milliseconds); the
// replacement applies to this process only.
std::int64_t NowUnixMs();
SystemTime UtcNow();
SystemTime LocalNow();
OleDate NowOle();                                              // local time, as the platform's Now
void SetClockForTesting(std::function<std::int64_t()> clock);  // empty = real clock

// "YYYY-MM-DD hh:mm:ss" or "YYYY-MM-DD hh:mm:ss.zzz".
std::string FormatSystemTime(const SystemTime& t, bool withMilliseconds = false);
bool ParseSystemTime(const std::string& text, SystemTime& out);

}  // namespace plx
