// Records and payloads against the shared vectors, every reader at every
// truncation point, the address text rules and notice ids.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include "LinkPayloads.h"
#include "WireVectors.h"

namespace plx::devlink {
namespace {

using test::FixtureDeviceInfoRecord;
using test::FixtureFolderRecords;
using test::FixtureSmsRecord;
using test::WireVectors;

const ByteBuffer& Vector(const std::string& name) {
    return WireVectors().at(name);
}

// Works for a type with a Write method that appends to a ByteBuffer. Starting from an empty buffer
// makes the result exactly that value's bytes.
template <typename T>
ByteBuffer Written(const T& value) {
    ByteBuffer out;
    value.Write(out);
    return out;
}

// --- Records: byte for byte against the vectors, and back ---

TEST(RecordVectors, SmsRecordRoundTrip) {
    const SmsRecord record = FixtureSmsRecord();
    EXPECT_EQ(Written(record), Vector("payload.sms_record"));
    EXPECT_EQ(SmsRecord::FromPayload(Vector("payload.sms_record")), record);
}

// The writer has to stop at the embedded zero as well. If it sent all five units, the reader would
// end the subject after "A" and take "BCD" for the next field, shifting everything behind it.
TEST(RecordVectors, AZeroInsideATextEndsItsFieldAndTheRestStaysInStep) {
    SmsRecord record = FixtureSmsRecord();
    record.body = u"body";
    // Copied before the subject is set, so the two records differ in that field alone.
    SmsRecord expected = record;
    // The explicit length 5 is needed, since the constructor without it would stop at the zero and
    // the test would check nothing.
    record.subject = std::u16string(u"A\0BCD", 5);
    expected.subject = u"A";
    EXPECT_EQ(SmsRecord::FromPayload(Written(record)), expected);
}

TEST(RecordVectors, SmsItemNoticeFrame) {
    // The id -1 is the first value a fresh NoticeIdCounter gives.
    const LinkMessage notice{-1, LM_SMS_ITEM, 0, Written(FixtureSmsRecord())};
    EXPECT_EQ(MakeFrame(notice.Write()), Vector("frame.sms_item_notice"));
}

TEST(RecordVectors, FolderRecordRoundTrip) {
    const FolderRecord record = FixtureFolderRecords()[0];
    EXPECT_EQ(Written(record), Vector("payload.folder_record"));
    // A folder record is read through a FieldReader, as it can be followed by more fields. AtEnd
    // then shows that it consumed its own bytes completely.
    FieldReader reader(Vector("payload.folder_record"));
    FolderRecord read;
    read.Read(reader);
    EXPECT_EQ(read, record);
    EXPECT_TRUE(reader.AtEnd());
}

TEST(RecordVectors, FolderListRoundTrip) {
    ByteBuffer out;
    WriteFolderList(out, FixtureFolderRecords());
    EXPECT_EQ(out, Vector("payload.folder_list"));
    EXPECT_EQ(ReadFolderList(Vector("payload.folder_list")), FixtureFolderRecords());
    // An empty payload is a valid empty list, not a failure.
    EXPECT_TRUE(ReadFolderList({}).empty());
}

TEST(RecordVectors, DeviceInfoRecordHasExactLength) {
    const DeviceInfoRecord record = FixtureDeviceInfoRecord();
    // Every fixed sub-record has its byte count as text in front, which explains the sums below.
    // The 276 version bytes take 280, because "276" and its NUL add 4. An 8-byte storage takes 10,
    // because "8" and its NUL add 2.
    const ByteBuffer out = Written(record);
    // 20 id + 18 platform + 8 owner + 6 + 6 languages + 280 version + 40 system
    // + 28 power + 36 memory + 10 + 10 storages.
    EXPECT_EQ(out.size(), 462u);
    EXPECT_EQ(out, Vector("payload.device_info_record"));
    EXPECT_EQ(DeviceInfoRecord::FromPayload(out), record);
}

// Pins the byte offsets inside the encoded sub-records. A round trip alone would not notice two
// fields swapped in both Encode and Decode.
TEST(RecordVectors, SubRecordLayouts) {
    const DeviceInfoRecord d = FixtureDeviceInfoRecord();
    const auto version = d.version.Encode();
    // Size field first, then major, minor, build, platform id, then the text.
    EXPECT_EQ(version[0], 0x14);
    // With the byte before it this gives 0x0114, or 276, the length of the whole version record in
    // little-endian order.
    EXPECT_EQ(version[1], 0x01);
    EXPECT_EQ(version[4], 4);
    EXPECT_EQ(version[8], 21);
    EXPECT_EQ(version[12], 0x40);  // 1088 = 0x440
    EXPECT_EQ(version[13], 0x04);
    EXPECT_EQ(version[16], 3);
    // The text starts after five 4-byte numbers, at offset 20. It is UTF-16, so its characters are
    // two bytes apart.
    EXPECT_EQ(version[20], 'S');
    EXPECT_EQ(version[22], 'P');
    // As in the version record, the first field holds the record's own size, here 32.
    EXPECT_EQ(d.memory.Encode()[0], 32);
    EXPECT_EQ(d.system.Encode()[32], 4);  // processor level, at the end
    EXPECT_EQ(d.power.Encode()[13], 1);   // backup battery flag after its reserved byte
    // Decode is given just a pointer and no length, so the caller must supply a complete record.
    // The array from Encode is one.
    EXPECT_EQ(OsVersionRecord::Decode(version.data()).ServicePack(), u"SP1");
}

// A text of 200 characters is cut to one less than the field holds, so the last unit stays zero
// and ServicePack() can find the end.
TEST(RecordVectors, ServicePackKeepsItsTerminator) {
    OsVersionRecord v;
    v.SetServicePack(std::u16string(200, u'x'));
    EXPECT_EQ(v.ServicePack().size(), OsVersionRecord::kServicePackChars - 1);
}

TEST(RecordVectors, ShortFixedSubRecordLeavesTheRestZero) {
    // A peer with a smaller memory record: only its 8 bytes are filled.
    ByteBuffer payload;
    // The fields are written by hand in the order DeviceInfoRecord reads them: id, platform,
    // owner, two languages, version, system, power and memory. A change of that order has to be
    // repeated here.
    const std::uint8_t id[16] = {};
    WriteFixedBlock(payload, id, 16);
    WriteWideString(payload, u"P");
    WriteWideString(payload, u"O");
    WriteTextInt(payload, 1);
    WriteTextInt(payload, 2);
    // Version, system and power in their full sizes, all zero. The temporary buffer lives until
    // the end of the call, so its data() pointer is valid for as long as it is needed.
    for (std::size_t bytes : {276, 36, 24})
        WriteFixedBlock(payload, ByteBuffer(bytes, 0).data(), bytes);
    // Two little-endian numbers, 32 and 7. The first claims a full-size record although the block
    // has 8 bytes, and the reader must go by the block's count.
    const std::uint8_t memory[8] = {32, 0, 0, 0, 7, 0, 0, 0};
    WriteFixedBlock(payload, memory, 8);
    const DeviceInfoRecord d = DeviceInfoRecord::FromPayload(payload);
    EXPECT_EQ(d.memory.size, 32u);
    EXPECT_EQ(d.memory.memoryLoad, 7u);
    EXPECT_EQ(d.memory.totalPhys, 0u);
    // The payload ends after the memory block, so the storages are missing altogether and read as
    // default records.
    EXPECT_EQ(d.storage1, StorageRecord{});
}

// --- Payloads of the message table: round trips, and the vectors where there are ---

struct PayloadRow {
    const char* name;
    std::function<ByteBuffer()> write;
    std::function<bool(ByteView)> readsBack;  // the read value equals the written one
    const char* vector;                       // nullptr: no vector
};

// T needs a Write method, a static Read that takes a view, and operator==. The lambdas capture
// value by copy because the parameter is gone once Row returns, while the row is used later.
template <typename T>
PayloadRow Row(const char* name, T value, const char* vector = nullptr) {
    return PayloadRow{name, [value] { return Written(value); },
                      [value](ByteView p) { return T::Read(p) == value; }, vector};
}

// TruncationRows() picks these rows by position, p[0] to p[12]. Add new ones at the end, or
// renumber the indexes there; otherwise a payload would be cut and read as the wrong type.
std::vector<PayloadRow> PayloadRows() {
    ListSmsRequest byTime;
    byTime.byTime = 1;
    byTime.unreadOnly = 1;
    byTime.startTime = FixtureSmsRecord().deliveryTime;
    byTime.maxCount = 50;
    // byTime keeps its default here, so the request is written in its other form, with a range of
    // positions instead of a start time and a maximum count.
    ListSmsRequest byRange;
    byRange.folder = kFolderDrafts;
    byRange.first = 10;
    byRange.last = 19;
    return {
        Row("ListSmsByTime", byTime, "payload.list_sms_by_time"),
        Row("ListSmsByRange", byRange, "payload.list_sms_by_range"),
        Row("DeleteSms", DeleteSmsRequest{3, {10, 11}, 1}),
        Row("CopySmsMove", CopySmsRequest{0, 5, {10}, 1}, "payload.copy_sms_move"),
        Row("SetReadFlag", SetReadFlagRequest{{1, 2, 3, 4, 5, 6}, 1}),
        Row("DeleteFolderSms", FolderRequest{kFirstOtherFolder}),
        Row("CancelSend", CancelSendRequest{-7}),
        Row("SendProgress", SendProgressNotice{2, 3, u"\"Bo\" <+15550102>"},
            "payload.send_progress"),
        Row("ReadSms", ReadSmsRequest{1, {9, 8, 7}}),
        Row("CreateFolder", CreateFolderRequest{kFolderRoot, u"Archiv \u00e4"}),
        Row("CreateFolderReply", CreateFolderReply{{1, 2, 3}, 7}, "payload.create_folder_reply"),
        Row("RenameFolder", RenameFolderRequest{6, u"Neu"}),
        Row("DeviceIdReply", DeviceIdReply{}),
    };
}

TEST(PayloadVectors, EveryPayloadReadsBackWhatWasWritten) {
    for (const PayloadRow& row : PayloadRows()) {
        SCOPED_TRACE(row.name);
        // Kept in a variable because readsBack receives a view of these bytes.
        const ByteBuffer payload = row.write();
        EXPECT_TRUE(row.readsBack(payload));
        // A row without a vector shows that writer and reader agree with each other. The bytes
        // themselves are pinned just for rows that name one.
        if (row.vector) {
            EXPECT_EQ(payload, Vector(row.vector));
        }
    }
}

// Any nonzero flag selects the by-time form and is stored as 1. Equality between requests
// therefore doesn't depend on which nonzero value the peer sent.
TEST(PayloadVectors, AByTimeValueOtherThanZeroOrOneIsTrue) {
    ListSmsRequest byTime;
    byTime.folder = 2;
    byTime.byTime = 1;
    byTime.startTime = plx::SystemTime{2024, 5, 3, 1, 8, 0, 0, 0};
    byTime.maxCount = 7;
    ByteBuffer payload;
    WriteTextInt(payload, 2);
    WriteTextInt(payload, 5);  // neither 0 nor 1
    WriteTextInt(payload, 0);
    const auto time = plx::EncodeSystemTime(byTime.startTime);
    WriteFixedBlock(payload, time.data(), time.size());
    WriteTextInt(payload, 7);
    // The 5 in the payload must compare equal to a request whose flag is 1.
    EXPECT_EQ(ListSmsRequest::Read(payload), byTime);
    ListSmsRequest five = byTime;
    five.byTime = 5;
    // The writer normalizes in the same way: a flag of 5 set in memory goes out as the same bytes
    // as 1.
    EXPECT_EQ(Written(five), Written(byTime));
}

TEST(PayloadVectors, TrailingFlagsAbsentReadAsZero) {
    // This vector ends after the id list, where the flag would follow. The missing field reads as
    // 0, and the fields before it are unaffected.
    const DeleteSmsRequest del = DeleteSmsRequest::Read(Vector("payload.delete_sms_no_flag"));
    EXPECT_EQ(del, (DeleteSmsRequest{3, {10, 11}, 0}));
    ByteBuffer copy;
    WriteTextInt(copy, 1);
    WriteTextInt(copy, 2);
    // ByteBuffer{4} is one byte with the value 4, not four bytes. The block is therefore "1", NUL,
    // 04 and a pad, and the payload ends before the flag.
    WriteByteBlock(copy, ByteBuffer{4});
    EXPECT_EQ(CopySmsRequest::Read(copy), (CopySmsRequest{1, 2, {4}, 0}));
}

// --- Every reader at every truncation point of a valid payload ---
//
// A reader must not look past the block it is given. Each cut is read twice,
// once followed in memory by digit bytes and once by zero bytes: a reader
// that strays past the end reads something different the two times. (The
// sanitizer builds run the same table.)

struct TruncationRow {
    const char* name;
    ByteBuffer valid;
    // Gets the same cut in two different surroundings and tells whether both gave equal results.
    std::function<bool(ByteView, ByteView)> sameReading;
};

std::vector<TruncationRow> TruncationRows() {
    std::vector<TruncationRow> rows;
    // Takes the reader as a generic lambda, so each row can have its own result type as long as it
    // has operator==. The results are compared inside the closure, and just the bool leaves it.
    const auto add = [&rows](const char* name, ByteBuffer valid, auto read) {
        rows.push_back(TruncationRow{
            name, std::move(valid), [read](ByteView a, ByteView b) { return read(a) == read(b); }});
    };
    const ByteBuffer& notice = Vector("frame.sms_item_notice");
    // Drops the 4 length bytes, since FromBody starts at the id.
    add("LinkMessageWithSmsItem", ByteBuffer(notice.begin() + 4, notice.end()),
        [](ByteView b) { return LinkMessage::FromBody(b); });
    add("SmsRecord", Vector("payload.sms_record"),
        [](ByteView b) { return SmsRecord::FromPayload(b); });
    add("FolderList", Vector("payload.folder_list"), [](ByteView b) { return ReadFolderList(b); });
    add("DeviceInfoRecord", Vector("payload.device_info_record"),
        [](ByteView b) { return DeviceInfoRecord::FromPayload(b); });
    // Every other request and reply payload of the message table.
    const std::vector<PayloadRow> p = PayloadRows();
    add("ListSmsByTime", p[0].write(), [](ByteView b) { return ListSmsRequest::Read(b); });
    add("ListSmsByRange", p[1].write(), [](ByteView b) { return ListSmsRequest::Read(b); });
    add("DeleteSms", p[2].write(), [](ByteView b) { return DeleteSmsRequest::Read(b); });
    add("CopySms", p[3].write(), [](ByteView b) { return CopySmsRequest::Read(b); });
    add("SetReadFlag", p[4].write(), [](ByteView b) { return SetReadFlagRequest::Read(b); });
    add("Folder", p[5].write(), [](ByteView b) { return FolderRequest::Read(b); });
    add("CancelSend", p[6].write(), [](ByteView b) { return CancelSendRequest::Read(b); });
    add("SendProgress", p[7].write(), [](ByteView b) { return SendProgressNotice::Read(b); });
    add("ReadSms", p[8].write(), [](ByteView b) { return ReadSmsRequest::Read(b); });
    add("CreateFolder", p[9].write(), [](ByteView b) { return CreateFolderRequest::Read(b); });
    add("CreateFolderReply", p[10].write(), [](ByteView b) { return CreateFolderReply::Read(b); });
    add("RenameFolder", p[11].write(), [](ByteView b) { return RenameFolderRequest::Read(b); });
    add("DeviceIdReply", p[12].write(), [](ByteView b) { return DeviceIdReply::Read(b); });
    return rows;
}

TEST(Truncation, NoReaderLooksPastItsBlock) {
    for (const TruncationRow& row : TruncationRows()) {
        SCOPED_TRACE(row.name);
        // Runs from the empty block up to and including the uncut payload.
        for (std::size_t cut = 0; cut <= row.valid.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            ByteBuffer digits(row.valid.begin(), row.valid.begin() + cut);
            ByteBuffer zeros = digits;
            // Both buffers really own 64 bytes beyond the cut, so a short overrun reads defined
            // memory and shows up as a difference. After a cut behind the "1" of "12", a straying
            // reader would see 1777... in one buffer and a terminated 1 in the other.
            digits.resize(cut + 64, '7');
            zeros.resize(cut + 64, 0);
            // The views claim cut bytes, not the padded size. ASSERT leaves the test at the first
            // bad cut, which keeps one faulty reader from reporting hundreds of times.
            ASSERT_TRUE(row.sameReading(ByteView(digits.data(), cut), ByteView(zeros.data(), cut)));
        }
    }
}

// Named cuts of one message, with what each field reads as.
struct MessageCutRow {
    const char* name;
    // Number of body bytes kept, counted from the start of the id.
    std::size_t cut;
    LinkMessage expected;
};

class MessageCuts : public ::testing::TestWithParam<MessageCutRow> {};

TEST_P(MessageCuts, FieldsPastTheCutReadAsZeroOrEmpty) {
    // id -12, code LM_NEW_SMS, result -1, payload "xyz":
    // "-12" 00 | "408944655" 00 | "-1" 00 00 | "3" 00 "xyz" 00
    const ByteBuffer body = LinkMessage{-12, LM_NEW_SMS, -1, {'x', 'y', 'z'}}.Write();
    ASSERT_EQ(body.size(), 24u);
    // Copied at its exact size, so nothing valid lies behind the cut.
    const ByteBuffer exact(body.begin(), body.begin() + GetParam().cut);
    EXPECT_EQ(LinkMessage::FromBody(exact), GetParam().expected);
}

// The fields start at 0, 4, 14 and 18, and the payload bytes at 20. A number without its NUL reads
// as 0 and not as the digits seen so far: a cut at 9 leaves "40894", yet the code is 0. A cut at
// 22 leaves two of three payload bytes, which reads as empty. At 17 and 23 just a pad is missing,
// and the value survives.
INSTANTIATE_TEST_SUITE_P(
    Truncation, MessageCuts,
    ::testing::Values(MessageCutRow{"Nothing", 0, {}}, MessageCutRow{"InsideId", 2, {}},
                      MessageCutRow{"AfterId", 4, {-12, 0, 0, {}}},
                      MessageCutRow{"InsideCode", 9, {-12, 0, 0, {}}},
                      MessageCutRow{"BeforeResultPad", 17, {-12, LM_NEW_SMS, -1, {}}},
                      MessageCutRow{"InsidePayloadCount", 19, {-12, LM_NEW_SMS, -1, {}}},
                      MessageCutRow{"InsidePayloadBytes", 22, {-12, LM_NEW_SMS, -1, {}}},
                      MessageCutRow{"BeforePayloadPad", 23, {-12, LM_NEW_SMS, -1, {'x', 'y', 'z'}}},
                      MessageCutRow{"Whole", 24, {-12, LM_NEW_SMS, -1, {'x', 'y', 'z'}}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Address text and recipient lists ---

struct AddressRow {
    const char* name;
    std::u16string partyName;
    std::u16string address;
    std::u16string text;
};

class AddressTexts : public ::testing::TestWithParam<AddressRow> {};

TEST_P(AddressTexts, MakeGivesTheText) {
    EXPECT_EQ(MakeAddressText(GetParam().partyName, GetParam().address), GetParam().text);
}

// Quotes and angle brackets appear when both parts are present; with one part missing, the other
// stands bare. An address that already contains a quoted name is passed on unchanged, so the name
// isn't added twice.
INSTANTIATE_TEST_SUITE_P(Address, AddressTexts,
                         ::testing::Values(AddressRow{"NameAndAddress", u"Ann Lee", u"+15550100",
                                                      u"\"Ann Lee\" <+15550100>"},
                                           AddressRow{"NoName", u"", u"+15550100", u"+15550100"},
                                           AddressRow{"NoAddress", u"Ann", u"", u"Ann"},
                                           AddressRow{"Neither", u"", u"", u""},
                                           AddressRow{"AddressAlreadyQuoted", u"Ann",
                                                      u"\"Ann\" <+1>", u"\"Ann\" <+1>"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ParseRow {
    const char* name;
    std::u16string text;
    AddressParty expected;
};

class AddressParsing : public ::testing::TestWithParam<ParseRow> {};

TEST_P(AddressParsing, ParseSplitsNameAndAddress) {
    EXPECT_EQ(ParseAddressText(GetParam().text), GetParam().expected);
}

// The parser is lenient. Blanks around the name are trimmed, a missing '>' lets the address run to
// the end, and a single leading quote is dropped. Text without an angle bracket counts as an
// address, never as a name.
INSTANTIATE_TEST_SUITE_P(
    Address, AddressParsing,
    ::testing::Values(
        ParseRow{"QuotedNameAndAddress", u"\"Ann Lee\" <+15550100>", {u"Ann Lee", u"+15550100"}},
        ParseRow{"BareNameWithBlanks", u"  Bo   <+1> ", {u"Bo", u"+1"}},
        ParseRow{"OnlyAddress", u"+15550100", {u"", u"+15550100"}},
        ParseRow{"AngleAtStartIsAllAddress", u"<+1>", {u"", u"+1"}},
        ParseRow{"UnclosedAngle", u"Ann <+1", {u"Ann", u"+1"}},
        ParseRow{"OneSidedQuote", u"\"Ann <+1>", {u"Ann", u"+1"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecipientList, JoinsWithoutBlanksAndSplitsBack) {
    const std::vector<AddressParty> parties = {{u"Ann", u"+1"}, {u"", u"+2"}, {u"Bo", u""}};
    const std::u16string text = JoinRecipientList(parties);
    // Each party is formatted by the same rules as a single address text, and the parts are joined
    // by a bare semicolon.
    EXPECT_EQ(text, u"\"Ann\" <+1>;+2;Bo");
    // A name alone comes back as an address: the text cannot tell them apart.
    EXPECT_EQ(SplitRecipientList(text),
              (std::vector<AddressParty>{{u"Ann", u"+1"}, {u"", u"+2"}, {u"", u"Bo"}}));
}

// The text splits into seven parts, and two remain. Blank parts are dropped, and so is "\"\" <>",
// which is not empty as text but has neither a name nor an address.
TEST(RecipientList, EmptyPartsAreDropped) {
    EXPECT_EQ(SplitRecipientList(u";+1;;  ;\"\" <>;+2;"),
              (std::vector<AddressParty>{{u"", u"+1"}, {u"", u"+2"}}));
    EXPECT_TRUE(SplitRecipientList(u"").empty());
}

// --- Notice ids ---

TEST(NoticeIds, CountDownFromMinusOneAndNeverZero) {
    NoticeIdCounter counter;
    EXPECT_EQ(counter.Next(), -1);
    EXPECT_EQ(counter.Next(), -2);
    EXPECT_EQ(counter.Next(), -3);
    // The constructor argument is the last number used, not the next. 0x7FFFFFFE therefore steps
    // to 0x7FFFFFFF, the largest value whose negative is still handed out.
    NoticeIdCounter nearWrap(0x7FFFFFFE);
    EXPECT_EQ(nearWrap.Next(), -0x7FFFFFFF);
    EXPECT_EQ(nearWrap.Next(), -1);  // wraps to 1, never 0 or positive
    // Stepping from all ones gives 0, which must be skipped because 0 is not a valid notice id.
    NoticeIdCounter atWrap(0xFFFFFFFF);
    EXPECT_EQ(atWrap.Next(), -1);
}

// NextNoticeId() draws from one counter shared by all callers. Other code may have used it before,
// so the test checks sign and uniqueness and no particular values.
TEST(NoticeIds, DistinctAcrossThreads) {
    constexpr int kThreads = 8;
    constexpr int kEach = 20000;
    // Sized before the threads start, so the outer vector never reallocates. Each thread appends
    // to its own element, which is why no lock is needed.
    std::vector<std::vector<std::int32_t>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&ids, t] {
            for (int i = 0; i < kEach; ++i) ids[t].push_back(NextNoticeId());
        });
    // All threads must be finished before their lists are read.
    for (auto& th : threads) th.join();
    std::set<std::int32_t> all;
    for (const auto& v : ids)
        for (std::int32_t id : v) {
            EXPECT_LT(id, 0);
            all.insert(id);
        }
    // A set drops duplicates, so one id handed out twice would make it smaller than 160000.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace plx::devlink
