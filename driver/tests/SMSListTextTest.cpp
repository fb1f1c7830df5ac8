/*
 * Checks the functions that turn the link's SMS list text into records and back, without a driver
 * or a link. Most list texts are built with Block, which writes eight lines per record, the last
 * being "~". The first tests cover the line splitter and the time stamp codec that the parser's
 * results depend on. The later ones parse whole lists, write a record back as a block, and split
 * long recipient lists. Expected times come from calendar fields through Ole, so they do not
 * depend on the decoder under test.
 */
#include "SMSListText.h"

#include <gtest/gtest.h>

#include "DateTime.h"
#include "FakeSMSAgent.h"
#include "WideText.h"

using namespace plx;
using plxtest::Block;

namespace {

// Reports a date that does not convert as a failure of the running test. It uses EXPECT because a
// gtest ASSERT returns without a value, which a function returning double cannot do.
double Ole(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    double r = 0;
    EXPECT_TRUE(SystemTimeToOleDate(MakeSystemTime(y, mo, d, h, mi, s, ms), r));
    return r;
}

// Serves as decoder input and as the encoder's expected output; the 250 milliseconds show up a
// fraction lost on either way.
constexpr char16_t kTime[] = u"2005-07-01 14:03:59.250";

}  // namespace

// A line feed ends a line rather than separating two, so "a\n" is one line while "a\n\nb\n" is
// three. CR and U+2028 can occur inside a message and must stay there, or the fields after them
// would move.
TEST(SplitListLines, CutsAtLineFeedOnly) {
    struct {
        const char* name;
        std::u16string text;
        std::vector<std::u16string> lines;
    } cases[] = {
        {"empty text", u"", {}},
        {"no final break", u"a", {u"a"}},
        {"final break adds no line", u"a\n", {u"a"}},
        {"empty line inside", u"a\n\nb\n", {u"a", u"", u"b"}},
        {"CR stays in its line", u"a\rb\r\nc\n", {u"a\rb\r", u"c"}},
        {"line separator stays", u"a\u2028b\n", {u"a\u2028b"}},
    };
    for (const auto& c : cases) {
        std::vector<std::u16string> got;
        for (auto line : SplitListLines(c.text)) got.emplace_back(line);
        EXPECT_EQ(got, c.lines) << c.name;
    }
}

// Fields are found by position: in "2005-07--1" the day is the two characters "-1", hence negative
// and refused. A minute of "xx" reads as 0 and still gives a valid stamp, whereas "yesterday" has
// no usable month or day and fails.
TEST(DecodeTimeStamp, ReadsFixedPositions) {
    struct {
        const char* name;
        std::u16string text;
        bool valid;
        double expected;
    } cases[] = {
        {"full stamp", kTime, true, Ole(2005, 7, 1, 14, 3, 59, 250)},
        {"separators are not looked at", u"2005/07/01T14h03m59,250", true,
         Ole(2005, 7, 1, 14, 3, 59, 250)},
        {"date only is midnight", u"2005-07-01", true, Ole(2005, 7, 1)},
        {"a part that is no number is 0", u"2005-07-01 14:xx:59.250", true,
         Ole(2005, 7, 1, 14, 0, 59, 250)},
        {"blank-padded year", u" 999-07-01 00:00:00.000", true, Ole(999, 7, 1)},
        {"month 13", u"2005-13-01 00:00:00.000", false, 0},
        {"30 February", u"2005-02-30 00:00:00.000", false, 0},
        {"hour 24", u"2005-07-01 24:00:00.000", false, 0},
        {"negative day", u"2005-07--1 00:00:00.000", false, 0},
        {"empty", u"", false, 0},
        {"not a date", u"yesterday", false, 0},
    };
    for (const auto& c : cases) {
        double got = -1;
        EXPECT_EQ(DecodeTimeStamp(c.text, got), c.valid) << c.name;
        // OLE dates count in days, so 1e-9 is about 0.09 ms: rounding passes, but a stamp one
        // millisecond off fails. After a refused stamp the output value is not checked.
        if (c.valid) {
            EXPECT_NEAR(got, c.expected, 1e-9) << c.name;
        }
    }
}

// A year below 1000 is padded with a blank, not a zero, which is the form the decoder test reads
// back. Zero is the OLE epoch, 30 December 1899.
TEST(EncodeTimeStamp, WritesTheLinkPattern) {
    EXPECT_EQ(EncodeTimeStamp(Ole(2005, 7, 1, 14, 3, 59, 250)), kTime);
    EXPECT_EQ(EncodeTimeStamp(Ole(999, 1, 2, 3, 4, 5, 6)), u" 999-01-02 03:04:05.006");
    EXPECT_EQ(EncodeTimeStamp(0), u"1899-12-30 00:00:00.000");
}

TEST(ParseSMSList, WholeBlocksOnlyLastRecordFirst) {
    // Two blocks and one surplus line: 17 lines.
    const std::u16string text = Block(u"0A", u"+111", u"", kTime, u"", u"1", u"first") +
                                Block(u"0B", u"+222", u"", kTime, u"", u"0", u"second") +
                                u"surplus\n";
    // Two blocks of eight lines plus the surplus one: 17 / 8 leaves two whole records, and the
    // remaining line must not become a third.
    ASSERT_EQ(SplitListLines(text).size(), 17u);
    TSMSCollection sms;
    ParseSMSList(text, 0, sms);
    ASSERT_EQ(sms.Count(), 2);
    EXPECT_EQ(sms.SMS(0)->ID, u"0B");
    EXPECT_EQ(sms.SMS(0)->Content, u"second");
    EXPECT_EQ(sms.SMS(0)->Flag, 0);
    EXPECT_EQ(sms.SMS(1)->ID, u"0A");
    EXPECT_EQ(sms.SMS(1)->Flag, 1);

    // In the transport array B is row 1 and A row 2.
    const Variant data = CollectionToTransport(sms);
    // Row 0 holds the column headings, so two records give an upper bound of 2 and record i stands
    // in row i + 1.
    ASSERT_EQ(data.Array().UBound(1), 2);
    EXPECT_EQ(data.Array()(1, 2).ToText(), u"0B");
    EXPECT_EQ(data.Array()(2, 2).ToText(), u"0A");
}

TEST(ParseSMSList, FieldsOfOneRecord) {
    TSMSCollection sms;
    sms.Append();  // records are appended after what is there
    // In the text line a tab stands for a line feed and a backspace for a carriage return, so
    // "a\tb\b" must arrive as "a\nb\r". Sender and Recipients stay empty, since the parser puts
    // the chosen party in Mobile.
    ParseSMSList(Block(u"03000000AABBCC", u"Ann <+111>", u"+222;+333", kTime,
                       u"2006-01-01 00:00:00.000", u"3", u"a\tb\b"),
                 5, sms);
    ASSERT_EQ(sms.Count(), 2);
    const TSMSItem& item = *sms.SMS(1);
    EXPECT_EQ(item.ID, u"03000000AABBCC");
    EXPECT_EQ(item.Mobile, u"Ann <+111>");
    EXPECT_EQ(item.Content, u"a\nb\r");
    EXPECT_NEAR(item.DateTime, Ole(2005, 7, 1, 14, 3, 59, 250), 1e-9);
    EXPECT_EQ(item.FolderId, 5);
    EXPECT_EQ(item.Flag, 3);
    EXPECT_EQ(item.Sender, u"");
    EXPECT_EQ(item.Recipients, u"");
    EXPECT_EQ(item.TypeId, 0);
}

// Folder 0 takes the sender even when it is empty; folders 1, 2 and 4 take the recipients. Folders
// 3 and 7 take the sender and fall back to the recipients when there is none.
TEST(ParseSMSList, MobileByFolder) {
    struct {
        std::int32_t folder;
        std::u16string sender;
        std::u16string mobile;
    } cases[] = {
        {0, u"+111", u"+111"}, {0, u"", u""},         {1, u"+111", u"+222"}, {2, u"+111", u"+222"},
        {4, u"+111", u"+222"}, {3, u"+111", u"+111"}, {7, u"+111", u"+111"}, {7, u"", u"+222"},
    };
    for (const auto& c : cases) {
        TSMSCollection sms;
        ParseSMSList(Block(u"01", c.sender, u"+222", kTime, u"", u"0", u"x"), c.folder, sms);
        ASSERT_EQ(sms.Count(), 1);
        EXPECT_EQ(sms.SMS(0)->Mobile, c.mobile)
            << "folder " << c.folder << " sender '" << WideToUtf8(c.sender) << "'";
        EXPECT_EQ(sms.SMS(0)->FolderId, c.folder);
    }
}

TEST(ParseSMSList, SenderAndRecipientLinesAreUnescaped) {
    for (std::int32_t folder : {0, 1}) {
        TSMSCollection sms;
        ParseSMSList(
            Block(u"01", u"\"Ann\tLee\b\" <+1>", u"\"Bo\tX\" <+2>", kTime, u"", u"0", u"x"), folder,
            sms);
        ASSERT_EQ(sms.Count(), 1);
        EXPECT_EQ(sms.SMS(0)->Mobile, folder == 0 ? u"\"Ann\nLee\r\" <+1>" : u"\"Bo\nX\" <+2>");
    }
}

// The delivered stamp is tried first, then the modified one, and 0 is the result when neither
// decodes. Block 02 has month 13 in the first and so takes its time from the second.
TEST(ParseSMSList, TimeStampThatDoesNotDecodeKeepsNoStaleValue) {
    // Records are processed last first: the valid stamp of the second block
    // must not leak into the first.
    const std::u16string text =
        Block(u"01", u"+1", u"", u"garbage", u"garbage", u"0", u"both bad") +
        Block(u"02", u"+1", u"", u"2005-13-40", u"2004-02-03 04:05:06.007", u"0", u"fallback") +
        Block(u"03", u"+1", u"", kTime, u"", u"0", u"good");
    TSMSCollection sms;
    ParseSMSList(text, 0, sms);
    ASSERT_EQ(sms.Count(), 3);
    EXPECT_NEAR(sms.SMS(0)->DateTime, Ole(2005, 7, 1, 14, 3, 59, 250), 1e-9);
    EXPECT_NEAR(sms.SMS(1)->DateTime, Ole(2004, 2, 3, 4, 5, 6, 7), 1e-9);
    EXPECT_EQ(sms.SMS(2)->DateTime, 0);
}

// Were CR or U+2028 taken as a line end, the first block would grow past eight lines and the
// second would be read from the wrong offsets.
TEST(ParseSMSList, CarriageReturnInsideATextShiftsNothing) {
    const std::u16string text = Block(u"01", u"+1", u"", kTime, u"", u"0", u"a\rb\u2028c") +
                                Block(u"02", u"+2", u"", kTime, u"", u"1", u"d");
    TSMSCollection sms;
    ParseSMSList(text, 0, sms);
    ASSERT_EQ(sms.Count(), 2);
    EXPECT_EQ(sms.SMS(1)->Content, u"a\rb\u2028c");
    EXPECT_EQ(sms.SMS(0)->Mobile, u"+2");
}

TEST(ParseSMSList, FlagThatIsNoNumberIsAConversionError) {
    const std::u16string text = Block(u"01", u"+1", u"", kTime, u"", u"read", u"x") +
                                Block(u"02", u"+2", u"", kTime, u"", u"0", u"y");
    TSMSCollection sms;
    // Parsing starts at the last block, so 02 is already in the collection when the flag "read" of
    // 01 throws. A caller that catches the error is left with a partly filled collection. An empty
    // flag line throws as well.
    EXPECT_THROW(ParseSMSList(text, 0, sms), VariantConversionError);
    ASSERT_EQ(sms.Count(), 1);  // the record before it stays
    EXPECT_EQ(sms.SMS(0)->ID, u"02");
    EXPECT_THROW(ParseSMSList(Block(u"01", u"+1", u"", kTime, u"", u"", u"x"), 0, sms),
                 VariantConversionError);
}

TEST(SMSRecordText, OneBlockWithEscapedText) {
    TSMSItem item;
    item.Mobile = u"+4912345";
    item.Content = u"a\nb\r";
    item.DateTime = Ole(2005, 7, 1, 14, 3, 59, 250);
    item.ID = u"ignored";
    item.Flag = 3;
    // The number fills both the sender and the recipients line, while ID, modified time and flag
    // go out as empty lines, whatever the item holds in ID and Flag.
    EXPECT_EQ(SMSRecordText(item),
              u"\n+4912345\n+4912345\n2005-07-01 14:03:59.250\n\n\na\tb\b\n~\n");

    // A text read from the phone goes back in the same escaped form.
    TSMSCollection sms;
    ParseSMSList(Block(u"01", u"+1", u"", kTime, u"", u"0", u"a\tb\b"), 0, sms);
    EXPECT_EQ(SplitListLines(SMSRecordText(*sms.SMS(0)))[6], u"a\tb\b");

    // A line break in the number would cut the block; it goes escaped too.
    item.Mobile = u"+49\n123";
    const std::u16string text = SMSRecordText(item);
    const auto lines = SplitListLines(text);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[1], u"+49\t123");
    EXPECT_EQ(lines[7], u"~");
}

TEST(SplitRecipients, LongListsGoInPartsOfTwenty) {
    // The first longNumbers entries have five digits and the rest four, which lets a list hit an
    // exact length: 48 entries with one long are 5 + 47 * 4 digits and 47 semicolons, 240
    // characters.
    auto list = [](int count, int longNumbers) {
        std::vector<std::u16string> numbers;
        for (int i = 0; i < count; ++i) numbers.push_back(i < longNumbers ? u"12345" : u"1234");
        return Join(numbers, u";");
    };
    // 48 recipients in exactly 240 characters: one part.
    const std::u16string at240 = list(48, 1);
    ASSERT_EQ(at240.size(), 240u);
    EXPECT_EQ(SplitRecipients(at240), std::vector<std::u16string>{at240});

    // 45 recipients in 241 characters: 20, 20 and 5.
    const std::u16string at241 = list(45, 17);
    // 17 * 5 + 28 * 4 digits and 44 semicolons make 241, one character over the length that still
    // goes in one piece.
    ASSERT_EQ(at241.size(), 241u);
    const auto parts = SplitRecipients(at241);
    ASSERT_EQ(parts.size(), 3u);
    const std::size_t expectedCounts[] = {20, 20, 5};
    for (std::size_t i = 0; i < 3; ++i) {
        std::u16string p = parts[i];
        // A part that is followed by another keeps its closing semicolon, so joining the parts
        // gives back the exact list.
        if (i < 2) {
            ASSERT_EQ(p.back(), u';') << i;
            p.pop_back();
        }
        EXPECT_EQ(Split(p, u";").size(), expectedCounts[i]) << i;
    }
    EXPECT_EQ(parts[0] + parts[1] + parts[2], at241);

    // A list that ends at a cut has no empty last part.
    std::u16string forty;
    // 40 entries of seven characters are 280, so the list is split; the second cut falls on the
    // very end of the text.
    for (int i = 0; i < 40; ++i) forty += u"123456;";
    EXPECT_EQ(SplitRecipients(forty).size(), 2u);
}
