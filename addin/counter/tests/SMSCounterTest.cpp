/*
 * Checks the counter with the shared case table, with broken surrogates and with the captions. The
 * texts go through CountSMS, so normalising, classifying and packing are tested together. The
 * fixture sets the code page before each test, because class and length depend on it.
 */
#include "SMSCounter.h"

#include <gtest/gtest.h>

#include "CodePage.h"
#include "SMSCounterCases.h"
#include "WideText.h"

namespace plx {
namespace {

class SMSCounterTest : public ::testing::Test {
protected:
    void SetUp() override { SetSystemCodePage("WINDOWS-1252"); }
};

TEST_F(SMSCounterTest, SharedCases) {
    for (const test::SMSCounterCase& c : test::SMSCounterCases()) {
        // Names the case in a failure message, as all cases share the same three checks.
        SCOPED_TRACE(c.name);
        const SMSCount count = CountSMS(Utf8ToWide(c.text));
        EXPECT_EQ(count.textClass, c.textClass);
        EXPECT_EQ(count.length, c.length);
        EXPECT_EQ(count.parts, c.parts);
    }
}

TEST_F(SMSCounterTest, LoneSurrogatesCountOneUnitEach) {
    // Broken UTF-16 from a paste must not read past the text nor join halves.
    std::u16string text(66, u'\u00E9');
    // This is unit 67, which fills the first part exactly.
    text += u'\xDC00';  // low half first: two units, no pair
    text += u'\xD83D';
    text += std::u16string(3, u'\u00E9');
    // There is no next unit to look at here, so the pair test has to stop at the end of the text.
    text += u'\xD83D';  // high half at the very end
    const SMSCount count = CountSMS(text);
    EXPECT_EQ(count.textClass, 2);
    EXPECT_EQ(count.length, 72);
    EXPECT_EQ(count.parts, 2);  // 67 + 5: the halves fill units as they come
}

TEST_F(SMSCounterTest, CaptionTakesTheFormatOfTheClassAndShowsAMissingTextAsItStands) {
    const std::u16string ansi = u"%d characters, %d message(s)";
    const std::u16string unicode = u"%d Unicode characters, %d message(s)";
    const struct {
        const char* name;
        std::u16string text, formatAnsi, caption;
        bool blue;
    } cases[] = {
        {"empty text", u"", ansi, u"0 characters, 0 message(s)", false},
        {"one GSM SMS", std::u16string(160, u'a'), ansi, u"160 characters, 1 message(s)", false},
        {"two GSM parts in blue", std::u16string(161, u'a'), ansi, u"161 characters, 2 message(s)",
         true},
        {"Unicode", u"\u00E9t\u00E9", ansi, u"3 Unicode characters, 1 message(s)", false},
        {"missing language text", u"abc", u"M_SMS_CountANSI", u"M_SMS_CountANSI", false},
        {"format without two integers", u"abc", u"%s", u"%s", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SMSCount count = CountSMS(c.text);
        // Each case passes the same Unicode format, and only the accented text selects it. The
        // last two formats do not take two integers and come back unchanged.
        EXPECT_EQ(SMSCounterCaption(count, c.formatAnsi, unicode), c.caption);
        EXPECT_EQ(count.Highlighted(), c.blue);
    }
}

}  // namespace
}  // namespace plx
