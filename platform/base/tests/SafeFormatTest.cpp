/*
 * Pins a printf-like formatter that checks its arguments against the format text. The first test
 * fixes the output for accepted conversions, the second shows that a mismatch or an unsupported
 * conversion throws FormatError.
 */
#include "HResult.h"
#include "SafeFormat.h"

#include <gtest/gtest.h>

#include <functional>

using namespace plx;

TEST(SafeFormat, FormatsTheSystemUses) {
    EXPECT_EQ(Format("%d", 42), "42");
    EXPECT_EQ(Format("%d", -7), "-7");
    EXPECT_EQ(Format("%s!", "hi"), "hi!");
    // UTF-16 arguments come out as UTF-8 in narrow output: U+00E9 becomes C3 A9.
    EXPECT_EQ(Format("%s", std::u16string(u"\u00e9")), "\xC3\xA9");
    EXPECT_EQ(Format("%x", 255), "ff");
    EXPECT_EQ(Format("0x%x", MAPI_E_NOT_FOUND), "0x8004010f");
    EXPECT_EQ(Format("0x%08X", E_FAIL), "0x80004005");
    EXPECT_EQ(Format("%02d", 5), "05");
    EXPECT_EQ(Format("%4d|", 42), "  42|");
    EXPECT_EQ(Format("%-4d|", 42), "42  |");
    EXPECT_EQ(Format("%03d", 7), "007");
    // The width counts the sign, so -7 gets one zero, not two.
    EXPECT_EQ(Format("%03d", -7), "-07");
    EXPECT_EQ(Format("%d.%d.%d.%d", 2, 5, 0, 121), "2.5.0.121");
    // A negative int is read as 32 unsigned bits: 2^32 - 1.
    EXPECT_EQ(Format("%u", -1), "4294967295");
    EXPECT_EQ(Format("%ld %lu", 3L, 4UL), "3 4");
    EXPECT_EQ(Format("100%%"), "100%");
    EXPECT_EQ(Format("%.3s", "abcdef"), "abc");
    EXPECT_EQ(FormatW(u"Comm Module Init failed : %d.", 2), u"Comm Module Init failed : 2.");
}

// The calls are wrapped in lambdas so that each throws inside EXPECT_THROW and not while the table
// is built.
TEST(SafeFormat, MismatchRaisesFormatError) {
    struct Case {
        const char* name;
        std::function<void()> call;
    } cases[] = {
        {"too few arguments", [] { Format("%d %d", 1); }},
        {"too many arguments", [] { Format("%d", 1, 2); }},
        {"text for a number", [] { Format("%d", "x"); }},
        {"number for a text", [] { Format("%s", 3); }},
        {"unsupported conversion", [] { Format("%n", 3); }},
        {"pointer conversion", [] { Format("%p", 3); }},
        {"float conversion", [] { Format("%f", 3); }},
        {"dangling percent", [] { Format("50%"); }},
        {"huge width", [] { Format("%99999d", 1); }},
    };
    for (const auto& c : cases) EXPECT_THROW(c.call(), FormatError) << c.name;
}
