/*
 * Pins the exact text forms of entry ids, dates, SMS lists, folder lists and device information,
 * and reads back those that have a reader. The SMS list builds on the others: a record becomes
 * seven lines holding the id text, two date texts and escaped fields, closed by a tilde line.
 * Reading goes the other way in two steps, first splitting the text into blocks, then turning one
 * block into a record. Malformed input is checked beside the round trips.
 */
#include "LinkTexts.h"

#include <gtest/gtest.h>

#include "WideText.h"

namespace plx::link {
namespace {

using plx::devlink::FolderRecord;
using plx::devlink::SmsRecord;

// Narrow strings let a failed comparison print readable text.
std::string U8(std::u16string_view s) {
    return plx::WideToUtf8(s);
}

// --- entry-id text ---------------------------------------------------------

TEST(EntryIdText, WritesLengthAndBytesWithoutTrailingZeros) {
    struct Case {
        const char* name;
        ByteBuffer id;
        std::u16string text;
    };
    // The text is the id's length as four little-endian bytes, then its bytes, two hex digits
    // each, with zero bytes cut from the end of the whole. For 0A FF 00 the length gives 03000000
    // and the last 00 is dropped; reading restores it from the length. For 00 00 the cut runs on
    // into the length itself and leaves just 02.
    const Case cases[] = {
        {"three bytes", {0x0A, 0x00, 0xFF}, u"030000000A00FF"},
        {"trailing zero dropped", {0x0A, 0xFF, 0x00}, u"030000000AFF"},
        {"all zero keeps the length", {0x00, 0x00}, u"02"},
        {"empty", {}, u""},
        {"32 bytes", ByteBuffer(32, 0x11), u"20000000" + std::u16string(64, u'1')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(U8(EntryIdToText(c.id)), U8(c.text)) << c.name;
        ByteBuffer back;
        ASSERT_EQ(EntryIdFromText(c.text, back), S_OK) << c.name;
        EXPECT_EQ(back, c.id) << c.name;
    }
}

TEST(EntryIdText, ReadsLowerCaseAndMissingBytesAsZero) {
    ByteBuffer id;
    // The length says three but one byte follows, so the other two are filled in as zero.
    ASSERT_EQ(EntryIdFromText(u"030000000a", id), S_OK);
    EXPECT_EQ(id, (ByteBuffer{0x0A, 0x00, 0x00}));
    ASSERT_EQ(EntryIdFromText(u"0400000001020304000000", id), S_OK);  // zero padding past the id
    EXPECT_EQ(id, (ByteBuffer{1, 2, 3, 4}));
}

// 40 is 0x28, hence the prefix 28000000. The bytes run from 1 to 40, so no zero ends the text and
// all 44 pairs, 88 digits, remain.
TEST(EntryIdText, LongIdsTravelWhole) {
    ByteBuffer id(40);
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(i + 1);
    const std::u16string text = EntryIdToText(id);
    EXPECT_EQ(text.size(), 2u * (4 + 40));
    EXPECT_EQ(U8(text.substr(0, 8)), "28000000");
    ByteBuffer back;
    ASSERT_EQ(EntryIdFromText(text, back), S_OK);
    EXPECT_EQ(back, id);
}

TEST(EntryIdText, RefusesTextsThatNameNoId) {
    const std::pair<const char*, std::u16string> cases[] = {
        {"odd digit count", u"030000000A0"},
        {"not hex", u"03000000ZZ"},
        {"blank inside", u"03000000 A"},
        // Bytes past the announced length would be lost: a 36-pair text of a
        // 2-byte id with more after it.
        {"non-zero past the id", u"02000000AABBCC"},
        {"length above the limit", u"FFFFFFFF01"},
    };
    for (const auto& [name, text] : cases) {
        // Starts with a byte in it, so the check below proves that a refusal empties the output
        // instead of leaving the old id.
        ByteBuffer id{9};
        EXPECT_EQ(EntryIdFromText(text, id), E_INVALIDARG) << name;
        EXPECT_TRUE(id.empty()) << name;
    }
}

// --- date-time text ----------------------------------------------------------

TEST(DateTimeText, WritesThePatternAndReadsItBack) {
    // The third value is the day of the week and the fourth the day of the month. The text carries
    // no weekday, so it reads back as 0.
    const plx::SystemTime t{2005, 7, 5, 1, 14, 3, 59, 250};
    EXPECT_EQ(U8(DateTimeToText(t)), "2005-07-01 14:03:59.250");
    plx::SystemTime expected = t;
    expected.wDayOfWeek = 0;
    EXPECT_EQ(DateTimeFromText(DateTimeToText(t)), expected);
    // The year is padded with blanks to four places, while the other fields are padded with zeros.
    EXPECT_EQ(U8(DateTimeToText(plx::SystemTime{})), "   0-00-00 00:00:00.000");
    EXPECT_EQ(U8(DateTimeToText(plx::SystemTime{999, 1, 0, 2, 3, 4, 5, 6})),
              " 999-01-02 03:04:05.006");
}

TEST(DateTimeText, ReadsAsScanfWouldAndStopsAtAMismatch) {
    EXPECT_EQ(DateTimeFromText(u" 999-01-02 03:04:05.006"),
              (plx::SystemTime{999, 1, 0, 2, 3, 4, 5, 6}));
    EXPECT_EQ(DateTimeFromText(u""), plx::SystemTime{});
    EXPECT_EQ(DateTimeFromText(u"2024-03-05"), (plx::SystemTime{2024, 3, 0, 5, 0, 0, 0, 0}));
    // Reading stops at the first slash: the year 2024 is already stored and all later fields stay
    // zero. A text that simply ends early, as above, keeps what was read in the same way.
    EXPECT_EQ(DateTimeFromText(u"2024/03/05 10:00:00.000"),
              (plx::SystemTime{2024, 0, 0, 0, 0, 0, 0, 0}));
}

// --- escaping and SMS list text ----------------------------------------------

TEST(SmsListText, EscapesLineBreaks) {
    // CR becomes a backspace and LF a tab, so an escaped text fits on one line of the list.
    EXPECT_EQ(EscapeText(u"a\r\nb"), u"a\b\tb");
    EXPECT_EQ(UnescapeText(u"a\b\tb"), u"a\r\nb");
    EXPECT_EQ(UnescapeText(u"x\ty"), u"x\ny");  // a tab of the message comes back as LF
    EXPECT_EQ(ComposeMessageText(u"S", u""), u"S");
    EXPECT_EQ(ComposeMessageText(u"", u"B"), u"B");
    // The separator, a blank and two line breaks, appears when both parts have text; otherwise the
    // one present stands alone.
    EXPECT_EQ(ComposeMessageText(u"S", u"B"), u"S \r\n\r\nB");
}

// A sample record. Its folder, message class and weekdays have no place in the list text, so they
// come back as defaults.
SmsRecord Record(std::u16string subject, std::u16string body = {}) {
    SmsRecord r;
    r.folder = 2;
    r.sender = u"\"Ann\" <+1555>";
    r.recipients = u"+1556;+1557";
    r.messageClass = u"IPM.SMSText";
    r.subject = std::move(subject);
    r.body = std::move(body);
    r.deliveryTime = plx::SystemTime{2024, 3, 2, 5, 14, 7, 9, 250};
    r.modificationTime = plx::SystemTime{2024, 3, 2, 5, 14, 8, 0, 0};
    r.entryId = {0x0A, 0x00, 0xFF};
    r.flags = 33;
    return r;
}

// The lines are entry id, sender, recipients, delivery time, modification time, flags and message
// text, then the tilde. Subject S and body B are first joined and then escaped, which turns the
// two line breaks between them into backspace and tab pairs.
TEST(SmsListText, BuildsSevenLinesAndATerminatorPerRecordInOrder) {
    const std::u16string text = BuildSmsListText({Record(u"a\r\nb"), Record(u"S", u"B")});
    EXPECT_EQ(U8(text),
              "030000000A00FF\n\"Ann\" <+1555>\n+1556;+1557\n2024-03-05 14:07:09.250\n"
              "2024-03-05 14:08:00.000\n33\na\b\tb\n~\n"
              "030000000A00FF\n\"Ann\" <+1555>\n+1556;+1557\n2024-03-05 14:07:09.250\n"
              "2024-03-05 14:08:00.000\n33\nS \b\t\b\tB\n~\n");
    EXPECT_EQ(BuildSmsListText({}), u"");
}

TEST(SmsListText, EscapesSenderAndRecipientsSoABlockKeepsSevenLines) {
    SmsRecord r = Record(u"t");
    r.sender = u"Ann\nLee";
    r.recipients = u"+1\r\n;+2";
    const std::u16string text = BuildSmsListText({r});
    // Seven lines and the terminator make eight LFs. Unescaped, the breaks in the sender and
    // recipients would make ten and shift the later fields.
    EXPECT_EQ(std::count(text.begin(), text.end(), u'\n'), 8);
    const auto blocks = SplitSmsListText(text);
    ASSERT_EQ(blocks.size(), 1u);
    SmsRecord back;
    ASSERT_EQ(SmsRecordFromBlock(blocks[0], back), S_OK);
    EXPECT_EQ(back.sender, r.sender);
    EXPECT_EQ(back.recipients, r.recipients);
}

TEST(SmsListText, ReadsBlocksBackIntoRecords) {
    const std::u16string text = BuildSmsListText({Record(u"one\r\ntwo"), Record(u"x")});
    const auto blocks = SplitSmsListText(text);
    ASSERT_EQ(blocks.size(), 2u);
    SmsRecord r;
    ASSERT_EQ(SmsRecordFromBlock(blocks[0], r), S_OK);
    EXPECT_EQ(r.entryId, (ByteBuffer{0x0A, 0x00, 0xFF}));
    EXPECT_EQ(r.sender, u"\"Ann\" <+1555>");
    EXPECT_EQ(r.recipients, u"+1556;+1557");
    EXPECT_EQ(r.deliveryTime, (plx::SystemTime{2024, 3, 0, 5, 14, 7, 9, 250}));
    EXPECT_EQ(r.modificationTime, (plx::SystemTime{2024, 3, 0, 5, 14, 8, 0, 0}));
    EXPECT_EQ(r.flags, 33);
    // The joined text is not split again: it lands whole in the subject, and the body stays empty.
    EXPECT_EQ(r.subject, u"one\r\ntwo");
    EXPECT_EQ(r.body, u"");
    EXPECT_EQ(r.messageClass, u"");
    EXPECT_EQ(r.folder, 0);
}

TEST(SmsListText, OnlyALineThatIsExactlyATildeEndsABlock) {
    struct Case {
        const char* name;
        std::u16string text;
        std::vector<std::u16string> subjects;  // line 7 of each block read
    };
    // A tilde line ends a block once seven lines stand before it. In the second case the seventh
    // line is itself a tilde and counts as text, so the next one is the terminator. A tilde after
    // three lines yields no block, nor do lines that no terminator follows.
    const Case cases[] = {
        {"tilde inside fields", u"\nA~B\n~x\n\n\n\nhi ~ there\n~\n", {u"hi ~ there"}},
        {"text that is a tilde", u"\n\n\n\n\n\n~\n~\n", {u"~"}},
        {"last terminator without LF", u"\n\n\n\n\n\none\n~\n\n\n\n\n\n\ntwo\n~", {u"one", u"two"}},
        {"driver's record text",
         u"\n+1555\n+1555\n2024-03-05 14:07:09.000\n\n\nhello\n~\n",
         {u"hello"}},
        {"no terminator: ignored", u"\n\n\n\n\n\nlost\n", {}},
        {"fewer than seven lines", u"\n\n\n~\n", {}},
        {"text after the last block ignored", u"\n\n\n\n\n\nkept\n~\n\n\npartial", {u"kept"}},
        {"terminator with CR is no terminator", u"\n\n\n\n\n\nx\n~\r\n", {}},
    };
    for (const auto& c : cases) {
        const auto blocks = SplitSmsListText(c.text);
        std::vector<std::u16string> subjects;
        for (const auto& b : blocks) subjects.emplace_back(b[6]);
        EXPECT_EQ(subjects, c.subjects) << c.name;
    }
}

TEST(SmsListText, EmptyLinesReadAsEmptyAndZero) {
    const auto blocks = SplitSmsListText(u"\n+1\n+1\n\n\n\n\n~\n");
    ASSERT_EQ(blocks.size(), 1u);
    SmsRecord r;
    ASSERT_EQ(SmsRecordFromBlock(blocks[0], r), S_OK);
    EXPECT_TRUE(r.entryId.empty());
    EXPECT_EQ(r.flags, 0);
    EXPECT_EQ(r.deliveryTime, plx::SystemTime{});
    // Splitting does not look at the contents, so the seven-digit id still gives a block; the odd
    // digit count is refused when the block is turned into a record.
    ASSERT_EQ(SplitSmsListText(u"0300000\n\n\n\n\n\n\n~\n").size(), 1u);
    EXPECT_EQ(SmsRecordFromBlock(SplitSmsListText(u"0300000\n\n\n\n\n\n\n~\n")[0], r),
              E_INVALIDARG);
}

// --- folder list, device information, device id ---------------------------------

TEST(FolderListText, FourLinesPerFolder) {
    // Each folder gives its id text, first number, name and second number on four lines, with no
    // terminator line between folders.
    const std::vector<FolderRecord> folders{{{0xAA, 0xBB, 0xCC, 0xDD}, 5, u"Work", -1},
                                            {{0x10}, 6, u"Sub", 5}};
    EXPECT_EQ(U8(BuildFolderListText(folders)),
              "04000000AABBCCDD\n5\nWork\n-1\n0100000010\n6\nSub\n5\n");
    EXPECT_EQ(BuildFolderListText({}), u"");
    // A line break in a name stays inside its line.
    EXPECT_EQ(U8(BuildFolderListText({{{0x10}, 5, u"A\r\nB", -1}})), "0100000010\n5\nA\b\tB\n-1\n");
}

TEST(DeviceInfoText, SixLinesFromTheRecord) {
    // The record is given no device id, yet its line is still written, as zeros. These lines end
    // in CR LF, unlike the LF of the lists.
    plx::devlink::DeviceInfoRecord d;
    d.owner = u"Ann";
    d.version.majorVersion = 5;
    d.version.minorVersion = 2;
    d.version.buildNumber = 1235;
    d.system.processorType = 2577;
    d.systemLanguage = 1033;
    d.userLanguage = 1031;
    EXPECT_EQ(U8(DeviceTypeLine(u"PocketPC HTC") + DeviceInfoLines(d)),
              "DeviceType=PocketPC HTC\r\nOwnerName=Ann\r\nVersionNumber=5.2.1235\r\nCPU=2577\r\n"
              "DeviceGUID=00000000-0000-0000-0000-000000000000\r\nOSLanguage=1033\r\n"
              "UILanguage=1031\r\n");
}

TEST(DeviceIdText, LowerCaseGuidForm) {
    std::array<std::uint8_t, 16> id{};
    EXPECT_EQ(U8(DeviceIdText(id)), "00000000-0000-0000-0000-000000000000");
    // Bytes A0 to AF show the order: the first group of four and the next two groups of two are
    // written in reverse, a3a2a1a0-a5a4-a7a6, and the last eight bytes as they stand.
    for (int i = 0; i < 16; ++i) id[i] = static_cast<std::uint8_t>(0xA0 + i);
    EXPECT_EQ(U8(DeviceIdText(id)), "a3a2a1a0-a5a4-a7a6-a8a9-aaabacadaeaf");
}

}  // namespace
}  // namespace plx::link
