/*
 * Tests conversions of SystemTime to and from OLE dates, Unix milliseconds, 16-byte records, text
 * and local time. Expected values come from fixed tables or, for long runs across zone changes,
 * from the C library. Tests that depend on the zone hold a ScopedTz, which puts the old TZ back
 * when the test ends.
 */
#include "DateTime.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

using namespace plx;
using plx::test::ScopedTz;

namespace {

// Passes on as many fields as it is given, so a time may stop at the day or run to the
// milliseconds.
constexpr auto Make = [](auto... fields) { return MakeSystemTime(fields...); };

}  // namespace

// Each case is converted both ways. Before the epoch the fraction still counts forward from
// midnight: 29 December 06:00 is day -1 with 0.25, written -1.25 and not -0.75.
TEST(DateTime, OleDateKnownValues) {
    struct Case {
        const char* name;
        SystemTime t;
        double ole;
    } cases[] = {
        {"epoch", Make(1899, 12, 30), 0.0},
        {"noon next day", Make(1899, 12, 31, 12), 1.5},
        {"before epoch keeps forward fraction", Make(1899, 12, 29, 6), -1.25},
        {"2000-01-01", Make(2000, 1, 1), 36526.0},
        {"leap day 2024 18:00", Make(2024, 2, 29, 18), 45351.75},
    };
    for (const auto& c : cases) {
        // No case expects 99, so a conversion that left d untouched would be caught.
        OleDate d = 99;
        ASSERT_TRUE(SystemTimeToOleDate(c.t, d)) << c.name;
        EXPECT_DOUBLE_EQ(d, c.ole) << c.name;
        SystemTime back;
        ASSERT_TRUE(OleDateToSystemTime(c.ole, back)) << c.name;
        // The conversion fills in the weekday, which the table does not give, so it is cleared
        // before comparing.
        back.wDayOfWeek = 0;
        EXPECT_EQ(back, c.t) << c.name;
    }
}

// Near day 46378 a double resolves to under a microsecond, so the milliseconds can survive if the
// conversion back rounds; cutting off could give 122.
TEST(DateTime, MillisecondsSurviveAndDayOfWeekIsFilled) {
    OleDate d;
    ASSERT_TRUE(SystemTimeToOleDate(Make(2026, 12, 22, 3, 36, 49, 123), d));
    SystemTime back;
    ASSERT_TRUE(OleDateToSystemTime(d, back));
    EXPECT_EQ(back.wMilliseconds, 123);
    EXPECT_EQ(back.wSecond, 49);
    EXPECT_EQ(back.wDayOfWeek, 2);  // Tuesday
}

// One broken rule per line: 29 February outside a leap year, month 13, hour 24, then month and day
// zero.
TEST(DateTime, InvalidFieldsAreRejected) {
    OleDate d;
    EXPECT_FALSE(SystemTimeToOleDate(Make(2023, 2, 29), d));
    EXPECT_FALSE(SystemTimeToOleDate(Make(2023, 13, 1), d));
    EXPECT_FALSE(SystemTimeToOleDate(Make(2023, 1, 1, 24), d));
    EXPECT_FALSE(SystemTimeToOleDate(SystemTime{}, d));
    SystemTime t;
    // Some 2.7 billion years, far more than a 16-bit year holds.
    EXPECT_FALSE(OleDateToSystemTime(1e12, t));
}

TEST(DateTime, RecordEncodingIsLittleEndianInFieldOrder) {
    auto t = Make(2026, 12, 22, 3, 4, 5, 678);
    // Differs from its neighbours, month 12 and day 22, so a weekday in the wrong place shows.
    t.wDayOfWeek = 2;
    auto bytes = EncodeSystemTime(t);
    // Low byte first: 2026 is 0x07EA, so EA 07, and 678 is 0x02A6, so A6 02. The weekday sits
    // between month and day.
    const std::uint8_t expected[16] = {0xEA, 0x07, 12, 0, 2, 0, 22,   0,
                                       3,    0,    4,  0, 5, 0, 0xA6, 0x02};
    EXPECT_EQ(0, std::memcmp(bytes.data(), expected, 16));
    EXPECT_EQ(DecodeSystemTime(bytes.data()), t);
}

TEST(DateTime, LocalAndUtcUnderAnOffsetZone) {
    ScopedTz tz("America/New_York");
    SystemTime utc;
    ASSERT_TRUE(LocalToUtc(Make(2026, 7, 1, 10, 0, 0, 5), utc));  // EDT, UTC-4
    EXPECT_EQ(utc.wHour, 14);
    EXPECT_EQ(utc.wMilliseconds, 5);
    SystemTime local;
    // 03:00 less five hours is 22:00 the day before, which here also takes the month and year
    // back.
    ASSERT_TRUE(UtcToLocal(Make(2026, 1, 1, 3), local));  // EST, UTC-5
    EXPECT_EQ(local.wYear, 2025);
    EXPECT_EQ(local.wDay, 31);
    EXPECT_EQ(local.wHour, 22);
}

// Far from a change of the zone's offset and right beside one (where two
// local times share a UTC time or one has none), and a TZ set without tzset.
TEST(DateTime, LocalToUtcAroundOffsetChanges) {
    ScopedTz tz("America/New_York");
    struct Case {
        const char* name;
        SystemTime local;
        const char* utc;
    };
    // On 8 March 01:30 and 03:30 are two hours apart locally but one in UTC, as the offset goes
    // from -5 to -4. The skipped and the repeated hour themselves are not in this table.
    for (const Case& c : {
             Case{"summer", Make(2026, 7, 1, 10, 0, 0), "2026-07-01 14:00:00"},
             Case{"winter", Make(2026, 1, 15, 23, 59, 59), "2026-01-16 04:59:59"},
             Case{"half an hour before spring", Make(2026, 3, 8, 1, 30), "2026-03-08 06:30:00"},
             Case{"an hour after spring", Make(2026, 3, 8, 3, 30), "2026-03-08 07:30:00"},
             Case{"hours after spring", Make(2026, 3, 8, 9, 0), "2026-03-08 13:00:00"},
             Case{"before autumn", Make(2026, 11, 1, 0, 30), "2026-11-01 04:30:00"},
             Case{"after autumn", Make(2026, 11, 1, 3, 0), "2026-11-01 08:00:00"},
         }) {
        SystemTime utc;
        ASSERT_TRUE(LocalToUtc(c.local, utc)) << c.name;
        EXPECT_EQ(FormatSystemTime(utc), c.utc) << c.name;
    }
    setenv("TZ", "UTC", 1);  // no tzset: the next conversion takes it up
    SystemTime utc;
    // An offset kept from New York would give 14:00 here.
    ASSERT_TRUE(LocalToUtc(Make(2026, 7, 1, 10, 0, 0), utc));
    EXPECT_EQ(FormatSystemTime(utc), "2026-07-01 10:00:00");
}

// Conversions one after another (as a receive makes thousands), up to and
// over the zone's changes, forwards and backwards, in zones that change by an
// hour, by half an hour and not at all: each as the C library makes it alone.
TEST(DateTime, ConversionsInARowAgreeWithTheZoneAcrossItsChanges) {
    // Starting points of two 50-day spans, to 20 April and to 9 November, which between them
    // contain both yearly changes of the three zones that have any.
    std::int64_t spring = 0, autumn = 0;
    ASSERT_TRUE(SystemTimeToUnixMs(Make(2026, 3, 1), spring));
    ASSERT_TRUE(SystemTimeToUnixMs(Make(2026, 9, 20), autumn));
    for (const char* name :
         {"America/New_York", "Europe/Berlin", "Australia/Lord_Howe", "Asia/Kolkata"}) {
        ScopedTz tz(name);
        for (const std::int64_t startMs : {spring, autumn}) {
            const std::time_t first = startMs / 1000, last = first + 50 * 86400;
            // 37 minutes does not divide an hour, so the times fall at varying distances from a
            // change. The negative step starts at the end.
            for (const std::time_t step : {std::time_t{37 * 60}, std::time_t{-37 * 60}}) {
                // Both bounds are tested, so one loop serves both directions.
                for (std::time_t t = step > 0 ? first : last; t >= first && t <= last; t += step) {
                    std::tm tm{};
                    ASSERT_NE(localtime_r(&t, &tm), nullptr);
                    SystemTime local;
                    // The 250 ms are unknown to localtime_r and must be carried through unchanged.
                    ASSERT_TRUE(
                        UtcToLocal(UnixMsToSystemTime(std::int64_t(t) * 1000 + 250), local));
                    ASSERT_EQ(FormatSystemTime(local, true),
                              FormatSystemTime(Make(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                                    tm.tm_hour, tm.tm_min, tm.tm_sec, 250),
                                               true))
                        << name << " at " << t;
                    EXPECT_EQ(local.wDayOfWeek, tm.tm_wday) << name << " at " << t;
                    std::tm back = tm;
                    // Lets mktime work out whether summer time applies, since LocalToUtc gets no
                    // such hint either. In a repeated hour the result may therefore differ from t,
                    // and both must choose the same one.
                    back.tm_isdst = -1;
                    const std::time_t expected = mktime(&back);
                    SystemTime utc;
                    ASSERT_TRUE(LocalToUtc(local, utc));
                    ASSERT_EQ(FormatSystemTime(utc, true),
                              FormatSystemTime(
                                  UnixMsToSystemTime(std::int64_t(expected) * 1000 + 250), true))
                        << name << " from " << FormatSystemTime(local);
                }
            }
        }
    }
}

TEST(DateTime, InjectedClock) {
    ScopedTz tz("UTC");
    std::int64_t ms;
    ASSERT_TRUE(SystemTimeToUnixMs(Make(2026, 12, 22, 8, 30), ms));
    SetClockForTesting([ms] { return ms; });
    EXPECT_EQ(FormatSystemTime(LocalNow()), "2026-12-22 08:30:00");
    // 46378 is the day number of 22 December 2026, and 8.5 / 24 is 08:30.
    EXPECT_DOUBLE_EQ(NowOle(), 46378.0 + 8.5 / 24);
    // Gives back the real clock, or later tests in this process would see the fixed time. Only
    // EXPECT checks stand in between, so a failure does not skip this.
    SetClockForTesting(nullptr);
    // A wide margin of about ten years, so the machine's clock need not be exact.
    EXPECT_GT(NowUnixMs(), ms - 86400000LL * 365 * 10);
}

TEST(DateTime, TextForm) {
    SystemTime t;
    ASSERT_TRUE(ParseSystemTime("2026-03-04 05:06:07", t));
    EXPECT_EQ(FormatSystemTime(t, true), "2026-03-04 05:06:07.000");
    ASSERT_TRUE(ParseSystemTime("2026-03-04 05:06:07.089", t));
    // The leading zero counts: ".089" is 89 ms, not 890.
    EXPECT_EQ(t.wMilliseconds, 89);
    // Well formed, but there is no such day; the next text does not have the form at all.
    EXPECT_FALSE(ParseSystemTime("2026-02-30 00:00:00", t));
    EXPECT_FALSE(ParseSystemTime("yesterday", t));
}
