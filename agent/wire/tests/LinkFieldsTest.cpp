// Field encodings and LinkMessage against the shared vectors, and the
// readers' behaviour on short or odd blocks.
#include <gtest/gtest.h>

#include "LinkFields.h"
#include "LinkMessage.h"
#include "WireVectors.h"

namespace plx::devlink {
namespace {

using test::WireVectors;

// Hands back a reference into the shared vector set instead of a copy, so a test may keep it in a
// const reference or take views into it.
const ByteBuffer& Vector(const std::string& name) {
    return WireVectors().at(name);
}

// --- Happy flows: writers give the vectors byte for byte, readers give the values back ---

struct TextIntRow {
    const char* name;
    std::int32_t value;
    // A key for Vector(), not the expected bytes themselves.
    const char* vector;
};

class TextIntVectors : public ::testing::TestWithParam<TextIntRow> {};

// The cursor check matters as much as the value. A text integer is its digits, a NUL and, if that
// leaves an odd length, one pad byte. 12 becomes '1' '2' 00 00, and a reader that forgot the pad
// would stop at 3 instead of 4 and put the next field out of step.
TEST_P(TextIntVectors, WriteAndReadBack) {
    const TextIntRow& row = GetParam();
    ByteBuffer out;
    WriteTextInt(out, row.value);
    EXPECT_EQ(out, Vector(row.vector));
    std::size_t cursor = 0;
    EXPECT_EQ(ReadTextInt(out.data(), out.size(), cursor), row.value);
    EXPECT_EQ(cursor, out.size());
}

// The two code rows cast values above INT32_MAX, so what is written is the negative number with
// the same 32 bits. INT32_MIN is listed because its magnitude has no positive int32 counterpart,
// which breaks a writer that negates first and prints digits afterwards.
INSTANTIATE_TEST_SUITE_P(Fields, TextIntVectors,
                         ::testing::Values(TextIntRow{"Zero", 0, "textint.zero"},
                                           TextIntRow{"Twelve", 12, "textint.twelve"},
                                           TextIntRow{"MinusOne", -1, "textint.minus_one"},
                                           TextIntRow{"NineDigits", 408944651, "textint.408944651"},
                                           TextIntRow{"CodeDeviceInfoNegative",
                                                      static_cast<std::int32_t>(LM_DEVICE_INFO),
                                                      "textint.code_device_info"},
                                           TextIntRow{"CodeDeviceIdNegative",
                                                      static_cast<std::int32_t>(LM_DEVICE_ID),
                                                      "textint.code_device_id"},
                                           TextIntRow{"Int32Min", INT32_MIN, "textint.int32_min"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The twenty bytes are a 4-byte length and a 16-byte body: 2 for the id "0" with its NUL, 10 for
// the code, 2 for the result and 2 for the empty payload's count.
TEST(LinkMessageVectors, WorkedExampleIsTwentyBytes) {
    LinkMessage request{0, LM_GET_FOLDERS, 0, {}};
    const ByteBuffer frame = MakeFrame(request.Write());
    ASSERT_EQ(frame.size(), 20u);
    EXPECT_EQ(frame, Vector("frame.get_folders_request"));
    // FromBody expects the body alone, so the 4 length bytes are skipped here. The view points
    // into frame, which has to stay alive while it is read.
    const ByteView body(frame.data() + 4, frame.size() - 4);
    EXPECT_EQ(LinkMessage::FromBody(body), request);
}

// Frames written in place, one after another into one buffer, are the
// frames of the messages; one too long leaves the buffer as it was.
TEST(LinkMessageVectors, FramesAppendedInPlaceAreTheMessagesFrames) {
    // The payloads cover three shapes: none, an even 20 bytes and an odd 301 bytes that need a
    // pad. The device id body serves merely as sample bytes for the second one.
    const LinkMessage messages[] = {{0, LM_GET_FOLDERS, 0, {}},
                                    {7, LM_SMS_ITEM, S_OK, Vector("body.device_id_reply")},
                                    {-3, LM_DEVICE_ID, E_FAIL, ByteBuffer(301, 0xA5)}};
    ByteBuffer frames, expected;
    for (const LinkMessage& m : messages) {
        ASSERT_TRUE(AppendFrame(frames, m.id, m.code, m.result, m.payload));
        const ByteBuffer frame = MakeFrame(m.Write());
        expected.insert(expected.end(), frame.begin(), frame.end());
    }
    EXPECT_EQ(frames, expected);
    // The payload alone already has the maximum length, so the id, code, result and count in front
    // of it push the body over the limit.
    EXPECT_FALSE(AppendFrame(frames, 1, LM_SMS_ITEM, 0, ByteBuffer(kMaxFrameLength, 0)));
    // A refused frame must leave no partial bytes behind, or the frames already in the buffer
    // would be followed by garbage in the stream.
    EXPECT_EQ(frames, expected);
}

// A code is unsigned in the message but travels as signed 32-bit text. Reading has to bring back
// the same bits, so that comparing with the unsigned constant still works after the round trip.
TEST(LinkMessageVectors, CodesAboveInt32MaxTravelAsNegativeText) {
    const LinkMessage request{0, LM_DEVICE_INFO, 0, {}};
    EXPECT_EQ(request.Write(), Vector("body.device_info_request"));
    EXPECT_EQ(LinkMessage::FromBody(Vector("body.device_info_request")), request);

    const LinkMessage reply = LinkMessage::FromBody(Vector("body.device_id_reply"));
    EXPECT_EQ(reply.code, LM_DEVICE_ID);
    EXPECT_EQ(reply.payload.size(), 20u);  // "16" NUL NUL, then 16 bytes
    EXPECT_EQ(reply.Write(), Vector("body.device_id_reply"));
}

TEST(LinkMessageVectors, EmptyPayloadIsTwoBytes) {
    ByteBuffer out;
    // A null pointer is accepted together with size 0. What remains is the count "0" and its NUL,
    // which is even and needs no pad.
    WriteByteBlock(out, nullptr, 0);
    EXPECT_EQ(out, Vector("payload.empty"));
}

// An empty body is no error for FromBody. It gives a default message, so a caller can't tell it
// from a message whose fields are all zero.
TEST(LinkMessageVectors, EmptyBodyReadsAsCodeZero) {
    EXPECT_EQ(LinkMessage::FromBody({}), LinkMessage{});
}

TEST(LinkMessageVectors, OddByteBlockPadsSoTheWideStringStartsEven) {
    const std::uint8_t block[] = {1, 2, 3};
    ByteBuffer out;
    WriteByteBlock(out, block, sizeof(block));
    // The block takes 6 bytes: "3", NUL, three data bytes and one pad. Without the pad the wide
    // string would begin at offset 5.
    const std::size_t wideAt = out.size();
    WriteWideString(out, u"Ab");
    EXPECT_EQ(out, Vector("fields.odd_block_then_wide"));
    EXPECT_EQ(wideAt % 2, 0u);

    FieldReader reader(out);
    EXPECT_EQ(reader.ByteBlock(), ByteBuffer(block, block + 3));
    // ByteBlock has to step over the pad itself, as WideString starts reading wherever the cursor
    // stands.
    EXPECT_EQ(reader.Cursor(), wideAt);
    EXPECT_EQ(reader.WideString(), u"Ab");
    EXPECT_TRUE(reader.AtEnd());
}

TEST(LinkMessageVectors, WideStringIsUtf16LittleEndian) {
    ByteBuffer out;
    // U+20AC is written as AC 20. U+1F600 becomes the pair D83D DE00, each unit low byte first,
    // and a two-byte zero ends the string.
    WriteWideString(out, u"\u20ac\U0001F600");  // one BMP unit, one surrogate pair
    EXPECT_EQ(out, (ByteBuffer{0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0x00}));
}

// --- Rainy-day flows: what short or odd blocks read as ---

enum class Field { kTextInt, kByteBlock, kFixed4, kWide };

// Turns each kind of reading into text so that one table can cover four readers with different
// result types. The cursor is passed through by reference, and the test checks it separately.
std::string Render(Field field, const ByteBuffer& block, std::size_t& cursor) {
    switch (field) {
        case Field::kTextInt:
            return std::to_string(ReadTextInt(block.data(), block.size(), cursor));
        case Field::kByteBlock: {
            const ByteBuffer b = ReadByteBlock(block.data(), block.size(), cursor);
            return "[" + std::string(b.begin(), b.end()) + "]";
        }
        case Field::kFixed4: {
            // The dots mark bytes the reader left alone: "2:ab.." means that two bytes were copied
            // and the rest of the destination was not touched.
            char dest[4] = {'.', '.', '.', '.'};
            const std::size_t n = ReadFixedBlock(block.data(), block.size(), cursor, dest, 4);
            return std::to_string(n) + ":" + std::string(dest, 4);
        }
        case Field::kWide: {
            const std::u16string s = ReadWideString(block.data(), block.size(), cursor);
            // Narrows each UTF-16 unit to one char, which is enough for the ASCII text in the
            // table.
            return "\"" + std::string(s.begin(), s.end()) + "\"";
        }
    }
    return {};
}

// Takes a string_view so that zeros inside the text survive. Rows with a \0 need the s suffix,
// because a plain literal would be cut at its first NUL.
ByteBuffer B(std::string_view text) {
    return ByteBuffer(text.begin(), text.end());
}

struct FieldRow {
    const char* name;
    Field field;
    ByteBuffer block;
    std::string expected;
    // Where the cursor must stand afterwards, also when the field read as zero or empty.
    std::size_t cursor;
};

class ReaderEdges : public ::testing::TestWithParam<FieldRow> {};

TEST_P(ReaderEdges, ReadsAsTabled) {
    const FieldRow& row = GetParam();
    // An exact-size heap copy, so a read past the end is caught by the
    // sanitizer builds as well.
    const ByteBuffer block = row.block;
    std::size_t cursor = 0;
    EXPECT_EQ(Render(row.field, block, cursor), row.expected);
    EXPECT_EQ(cursor, row.cursor);
}

using namespace std::string_literals;

// Bad fields use up bytes too, so later reads find nothing instead of misreading leftovers. A byte
// block announcing 5 bytes with 3 present reads empty and leaves the cursor at the end, while a
// fixed block announcing 4 with 2 present keeps those 2. In the last row the bytes 61 00 | 00 41 |
// 00 hold two zeros side by side, but across two units, so they don't end the string.
INSTANTIATE_TEST_SUITE_P(
    Fields, ReaderEdges,
    ::testing::Values(
        FieldRow{"TextIntWithoutNulReadsZero", Field::kTextInt, B("123"), "0", 3},
        FieldRow{"TextIntEmptyBlockReadsZero", Field::kTextInt, {}, "0", 0},
        FieldRow{"TextIntMissingPadIsTolerated", Field::kTextInt, B("12\0"s), "12", 3},
        FieldRow{"TextIntStopsAtFirstNonDigit", Field::kTextInt, B("7x\0\0"s), "7", 4},
        FieldRow{"TextIntWrapsAsThirtyTwoBits", Field::kTextInt, B("2576941057\0\0"s),
                 std::to_string(static_cast<std::int32_t>(LM_DEVICE_INFO)), 12},
        FieldRow{"ByteBlockCountPastEndReadsEmpty", Field::kByteBlock, B("5\0abc"s), "[]", 5},
        FieldRow{"ByteBlockNegativeCountReadsEmpty", Field::kByteBlock, B("-2\0\0ab"s), "[]", 6},
        FieldRow{"ByteBlockOddSkipsPad", Field::kByteBlock, B("3\0abc\0"s), "[abc]", 6},
        FieldRow{"ByteBlockMissingPadIsTolerated", Field::kByteBlock, B("3\0abc"s), "[abc]", 5},
        FieldRow{"FixedShorterThanDestinationFillsOnlyItsBytes", Field::kFixed4, B("2\0ab"s),
                 "2:ab..", 4},
        FieldRow{"FixedLongerThanDestinationStillSkipsAll", Field::kFixed4, B("6\0abcdef"s),
                 "4:abcd", 8},
        FieldRow{"FixedCutShortFillsWhatIsPresent", Field::kFixed4, B("4\0ab"s), "2:ab..", 4},
        FieldRow{"WideWithoutTerminatorReadsEmpty", Field::kWide, B("a\0b\0"s), "\"\"", 4},
        FieldRow{"WideOddTrailingByteReadsEmpty", Field::kWide, B("a\0\0"s), "\"\"", 3},
        FieldRow{"WideEmpty", Field::kWide, B("\0\0"s), "\"\"", 2},
        FieldRow{"WideZeroMustBeAligned", Field::kWide, B("a\0\0A\0"s), "\"\"", 5}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace plx::devlink
