#include "CharCode.h"

#include <gtest/gtest.h>

#include "CodePage.h"

namespace plx {
namespace {

class CharCodeTest : public ::testing::Test {
protected:
    void SetUp() override { SetSystemCodePage("WINDOWS-1252"); }
    void TearDown() override { SetSystemCodePage("WINDOWS-1252"); }
};

// The bytes below 0xC0 that need Unicode, as the send form has always told
// them apart; the table lookup must give exactly these.
bool ListedAsUnicode(int b) {
    return b == 0xA2 || b == 0xA6 || (b >= 0xA8 && b <= 0xAC) || (b >= 0xAE && b <= 0xBE);
}

TEST_F(CharCodeTest, FirstPositionInGsmCodeMarksExactlyTheListedBytes) {
    for (int b = 0; b < 0xC0; ++b)
        EXPECT_EQ(GsmCodeIndex(static_cast<unsigned char>(b)) >= 128, ListedAsUnicode(b))
            << "byte 0x" << std::hex << b;
    EXPECT_EQ(GsmCodeIndex(0x00), 0x1B);  // NUL finds the escape position
    EXPECT_EQ(GsmCodeIndex('@'), 0x00);
    EXPECT_EQ(GsmCodeIndex('{'), -1);  // extension characters are nowhere: GSM
}

TEST_F(CharCodeTest, Classes) {
    const struct {
        const char* name;
        std::u16string text;
        int textClass;
    } cases[] = {
        {"empty", u"", 0},
        {"ASCII with extension characters", u"Hi {[~]}\\ ^|\f", 0},
        {"euro, pound, yen, section, inverted marks", u"\u20AC\u00A3\u00A5\u00A7\u00A1\u00BF", 0},
        {"Windows-1252 punctuation counts as GSM", u"\u201Cquoted\u201D \u2026 \u2013", 0},
        {"no-break space and soft hyphen", u"a\u00A0b\u00ADc", 0},
        {"cent sign", u"price 5\u00A2", 1},
        {"degree sign", u"20\u00B0C", 1},
        {"e acute (in GSM, but 0xC0 and up)", u"caf\u00E9", 2},
        {"the first deciding byte wins: copyright before e acute", u"\u00A9\u00E9", 1},
        {"Chinese", u"\u4E2D\u6587", 2},
        {"emoji", u"\U0001F600", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(ClassifySMSText(c.text), c.textClass) << c.name;
}

TEST_F(CharCodeTest, ClassFollowsTheSystemCodePage) {
    SetSystemCodePage("ISO-8859-15");  // the euro at 0xA4, no currency sign
    EXPECT_EQ(ClassifySMSText(u"\u20AC"), 0);
    EXPECT_EQ(ClassifySMSText(u"\u00A4"), 2);
    SetSystemCodePage("WINDOWS-1252");
    EXPECT_EQ(ClassifySMSText(u"\u00A4"), 0);
}

}  // namespace
}  // namespace plx
