/*
 * Pins the text helpers: conversion between UTF-8, UTF-16 and UTF-16LE bytes, trimming and
 * splitting, caseless comparison and search, integer parsing, and conversion through the system
 * code page. Malformed input to the Unicode conversions is replaced, not refused, and an optional
 * flag reports it. The code page tests set the page they need before converting, since the
 * conversions take no page argument.
 */
#include "CodePage.h"
#include "WideText.h"

#include <gtest/gtest.h>

using namespace plx;

TEST(WideText, Utf8RoundTripIncludingSurrogatePairs) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
    auto wide = Utf8ToWide(text);
    EXPECT_EQ(wide, u"a\u00e9\u20ac\U0001F600z");
    EXPECT_EQ(WideToUtf8(wide), text);
}

TEST(WideText, InvalidUtf8BecomesReplacementCharacter) {
    EXPECT_EQ(Utf8ToWide("a\xFF"
                         "b"),
              u"a\uFFFDb");
    // One replacement for each byte of the broken sequence, not one for the whole.
    EXPECT_EQ(Utf8ToWide("\xE2\x82"), u"\uFFFD\uFFFD");  // cut-off sequence
    EXPECT_EQ(Utf8ToWide("\xC0\xAF"), u"\uFFFD\uFFFD");  // overlong
    // A lone high surrogate has no UTF-8 form, so it is written as U+FFFD, EF BF BD.
    EXPECT_EQ(WideToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");

    // The flag tells a real U+FFFD from a replaced sequence.
    bool invalid = true;
    EXPECT_EQ(Utf8ToWide("a\xEF\xBF\xBD\xF0\x9F\x98\x80", &invalid), u"a\uFFFD\U0001F600");
    EXPECT_FALSE(invalid);
    // The last two are well-formed bit patterns for forbidden values: ED A0 80 would be the
    // surrogate U+D800, and F4 90 80 80 would be U+110000, just past the Unicode range.
    for (std::string_view bad :
         {"\xFF", "\xE2\x82", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
        Utf8ToWide(bad, &invalid);
        EXPECT_TRUE(invalid) << testing::PrintToString(std::string(bad));
    }
}

TEST(WideText, Utf16LeBytesLowByteFirstBothWays) {
    const std::u16string text = u"A\u00e9\u20ac\U0001F600";  // surrogate pair stays two units
    const std::vector<std::uint8_t> bytes = WideToUtf16Le(text);
    // U+1F600 is the pair D83D DE00, which gives 3D D8 00 DE.
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x41, 0x00, 0xE9, 0x00, 0xAC, 0x20, 0x3D, 0xD8,
                                                0x00, 0xDE}));
    EXPECT_EQ(Utf16LeToWide(bytes.data(), bytes.size()), text);

    // The bytes already present must survive: appending adds to the string and does not replace
    // it.
    std::string appended = "\xFF\xFE";
    AppendUtf16Le(u"hi", appended);
    // The explicit length is needed because the expected bytes contain zeros, which would end a
    // plain literal early.
    EXPECT_EQ(appended, std::string("\xFF\xFEh\0i\0", 6));

    // An odd last byte is no unit; reading until zero stops at the first zero unit.
    const std::uint8_t odd[] = {0x61, 0x00, 0x62};
    EXPECT_EQ(Utf16LeToWide(odd, sizeof odd), u"a");
    const std::uint8_t zero[] = {0x61, 0x00, 0x00, 0x00, 0x62, 0x00};
    EXPECT_EQ(Utf16LeToWideUntilZero(zero, sizeof zero), u"a");
    // With no zero unit within the given size, reading ends at the size.
    EXPECT_EQ(Utf16LeToWideUntilZero(zero, 2), u"a");
    EXPECT_EQ(Utf16LeToWide(zero, sizeof zero), std::u16string(u"a\0b", 3));
}

TEST(WideText, TrimSplitJoin) {
    EXPECT_EQ(Trim(u" \t a b \r\n"), u"a b");
    EXPECT_EQ(TrimLeft(u"  x "), u"x ");
    EXPECT_EQ(TrimRight(u"  x "), u"  x");
    // Empty fields are kept, also after a trailing separator, so Join can restore the exact text;
    // an empty text is one empty field.
    auto parts = Split(u"a;;b;", u";");
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[1], u"");
    EXPECT_EQ(parts[3], u"");
    EXPECT_EQ(Split(u"", u";").size(), 1u);
    EXPECT_EQ(Join(parts, u";"), u"a;;b;");
}

TEST(WideText, CaseInsensitiveBeyondAscii) {
    EXPECT_TRUE(EqualsNoCase(u"Inbox", u"INBOX"));
    EXPECT_TRUE(EqualsNoCase(u"\u00c4rger", u"\u00e4RGER"));                  // Ä/ä
    EXPECT_TRUE(EqualsNoCase(u"\u0394\u03b5\u03bb", u"\u03b4\u0395\u039b"));  // Greek
    // The sharp s folds to two letters, so texts of different lengths can be equal and a length
    // check must not come first.
    EXPECT_TRUE(EqualsNoCase(u"Stra\u00dfe", u"STRASSE"));                    // full folding
    EXPECT_FALSE(EqualsNoCase(u"Inbox", u"Inbox2"));
    EXPECT_LT(CompareNoCase(u"apple", u"BANANA"), 0);
    EXPECT_TRUE(EqualsNoCase(std::string_view("DEBUG"), std::string_view("debug")));
    EXPECT_TRUE(StartsWithNoCase(u"VMCTest:SAT5", u"vmctest:sat"));
}

TEST(WideText, FindNoCaseReportsOriginalPositions) {
    EXPECT_EQ(FindNoCase(u"Hello World", u"WORLD"), 6u);
    EXPECT_EQ(FindNoCase(u"abcABC", u"abc", 1), 3u);
    EXPECT_EQ(FindNoCase(u"abc", u"x"), std::u16string_view::npos);
    // In folded text the match would start at 10, since the sharp s before it grows to two units;
    // the result must index the original text.
    EXPECT_EQ(FindNoCase(u"gro\u00df und STRASSE", u"strasse"), 9u);
}

TEST(WideText, ParseInt) {
    long long v = 0;
    EXPECT_TRUE(ParseInt(u" -42 ", v));
    EXPECT_EQ(v, -42);
    EXPECT_TRUE(ParseInt(std::string_view("+7"), v));
    EXPECT_EQ(v, 7);
    EXPECT_FALSE(ParseInt(u"12a", v));
    EXPECT_FALSE(ParseInt(u"", v));
    // Twenty digits exceed a 64-bit long long, so overflow is a failure and not a clamped value.
    EXPECT_FALSE(ParseInt(u"99999999999999999999", v));
}

TEST(CodePage, Windows1252RoundTripAndLoss) {
    SetSystemCodePage("WINDOWS-1252");
    bool lossy = true;
    auto ansi = WideToAnsi(u"caf\u00e9 \u20ac", &lossy);
    EXPECT_EQ(ansi, "caf\xE9 \x80");
    EXPECT_FALSE(lossy);
    EXPECT_EQ(AnsiToWide(ansi), u"caf\u00e9 \u20ac");

    EXPECT_EQ(WideToAnsi(u"plain ASCII", &lossy), "plain ASCII");
    EXPECT_FALSE(lossy);

    // One question mark per character: the surrogate pair of U+1F600 gives one, not two.
    auto lost = WideToAnsi(u"a\u4e2d\U0001F600b", &lossy);
    EXPECT_EQ(lost, "a??b");
    EXPECT_TRUE(lossy);
}

TEST(CodePage, OtherCodePageIsHonoured) {
    SetSystemCodePage("CP1251");
    EXPECT_EQ(WideToAnsi(u"\u0416"), "\xC6");
    EXPECT_EQ(AnsiToWide("\xC6"), u"\u0416");
    // ASCII bytes are not always ASCII: no shortcut where a code page differs.
    SetSystemCodePage("SHIFT_JIS");
    // Byte 5C is the yen sign in this table, not a backslash.
    EXPECT_EQ(AnsiToWide("a\\b"), u"a\u00A5b");
    SetSystemCodePage("WINDOWS-1252");
    EXPECT_EQ(AnsiToWide("plain ASCII"), u"plain ASCII");
}
