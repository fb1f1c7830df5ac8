/*
 * Exercises the message store from outside: most tests go through a session to folders, messages,
 * tables, streams and advise sinks, and a few open StoreDb or raw SQLite on the same file to check
 * what the object model does not show. The recurring pattern is to read something first, so that a
 * snapshot, kept rows or a remembered batch exists, then commit a change through this connection,
 * another session or a child process, and read again. The child process is this same program,
 * started by RunChild to run one disabled test that acts on the directory named in its
 * environment. State shared within a test is the fixture's directory, session, store and folders.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include "StoreDb.h"
#include "StoreFixture.h"
#include "WideText.h"

namespace plx::mapi::test {
namespace {

// 24 * 3600 seconds of 10,000,000 ticks each, since a FILETIME tick is 100 ns.
constexpr std::int64_t kDay = 864000000000LL;       // FILETIME ticks
// 13,350,000,000 seconds after 1601, which is 2024-01-17 21:20:00 UTC. Tests add small offsets or
// whole kDay steps to it, so the order of times in a test can be read from the offsets alone.
constexpr std::int64_t kT0 = 133500000000000000LL;  // early 2024

using MsgStoreTest = StoreFixture;

// CreateStandardStore is run again on the fixture's directory, so one file holds two stores and
// the table must list both, the fixture's "SMS" first. The second half finds the top folder
// through the store's property and compares its hierarchy with the folders the fixture holds.
TEST_F(MsgStoreTest, StoreTableAndStandardFolders) {
    ASSERT_EQ(CreateStandardStore(m_dir, u".DEFAULT"), S_OK);
    std::shared_ptr<IMAPITable> table;
    ASSERT_EQ(m_session->GetMsgStoresTable(0, table), S_OK);
    ASSERT_EQ(table->SetColumns({PR_ENTRYID, PR_DISPLAY_NAME_W}, MAPI_UNICODE), S_OK);
    std::vector<std::u16string> names;
    RowSet rows;
    // The end of a table is S_OK with an empty row set, not an error, so the loop needs both
    // conditions: the status alone would keep it running for good.
    while (table->QueryRows(1, 0, rows) == S_OK && !rows.empty()) {
        ASSERT_EQ(rows.size(), 1u);
        ASSERT_EQ(rows[0].size(), 2u);
        EXPECT_EQ(rows[0][0].ulPropTag, PR_ENTRYID);
        names.push_back(rows[0][1].str);
    }
    EXPECT_EQ(names, (std::vector<std::u16string>{u"SMS", u".DEFAULT"}));

    // The standard folders sit under the top folder named by the IPM subtree.
    PropValue subtree;
    ASSERT_EQ(HrGetOneProp(m_store.get(), PR_IPM_SUBTREE_ENTRYID, subtree), S_OK);
    std::shared_ptr<IMAPIProp> top;
    ULONG type = 0;
    // OpenEntry hands back the general IMAPIProp and reports the kind apart in type, which is why
    // the folder interface is reached by a cast below.
    ASSERT_EQ(m_store->OpenEntry(subtree.bin, 0, &type, top), S_OK);
    EXPECT_EQ(type, MAPI_FOLDER);
    std::shared_ptr<IMAPITable> hierarchy;
    ASSERT_EQ(std::dynamic_pointer_cast<IMAPIFolder>(top)->GetHierarchyTable(0, hierarchy), S_OK);
    ASSERT_EQ(hierarchy->SetColumns({PR_ENTRYID, PR_SUBFOLDERS, PR_DISPLAY_NAME_W}, 0), S_OK);
    ULONG count = 0;
    ASSERT_EQ(hierarchy->GetRowCount(0, count), S_OK);
    EXPECT_EQ(count, 5u);
    // The rows must come in the order of the StandardFolder values. The bound has to agree with
    // the 5 counted above: with a smaller one the query after the loop would still find a row,
    // with a larger one a query inside it would find none.
    for (int i = 0; i < kStandardFolderCount; ++i) {
        ASSERT_EQ(hierarchy->QueryRows(1, 0, rows), S_OK);
        ASSERT_EQ(rows.size(), 1u);
        PropValue id;
        ASSERT_EQ(HrGetOneProp(m_folders[i].get(), PR_ENTRYID, id), S_OK);
        EXPECT_EQ(EntryOf(rows[0]), id.bin);
        EXPECT_EQ(rows[0][1].ulPropTag, PR_SUBFOLDERS);
        EXPECT_FALSE(rows[0][1].b);
        EXPECT_EQ(rows[0][2].str, StandardFolderName(StandardFolder(i)));
    }
    ASSERT_EQ(hierarchy->QueryRows(1, 0, rows), S_OK);
    EXPECT_TRUE(rows.empty());
}

TEST_F(MsgStoreTest, PropertiesRoundTripByTagAndSurviveReopen) {
    // One value of each stored shape, with the awkward cases of each: a character outside the
    // 16-bit range (two code units), a text with a zero in the middle, and bytes including 0 and
    // 255. The body is built with an explicit length of 3, because a plain literal would end at
    // its zero and test only "a".
    const std::vector<PropValue> values = {
        PropValue::Text(PR_SUBJECT_W, u"Hello \u00e9\U0001F600 text"),
        PropValue::Text(PR_MESSAGE_CLASS_W, u"IPM.SMSText"),
        PropValue::Text(PR_SENDER_EMAIL_ADDRESS_W, u"Ann <+4912345>"),
        PropValue::Text(PR_SENDER_NAME_W, u"Ann"),
        PropValue::Long(PR_MESSAGE_FLAGS, MSGFLAG_READ | MSGFLAG_FROMME),
        PropValue::Time(PR_MESSAGE_DELIVERY_TIME, kT0),
        PropValue::Time(PR_LAST_MODIFICATION_TIME, kT0 + 12345),
        PropValue::Text(PR_BODY_W, std::u16string(u"a\0b", 3)),
        PropValue::Binary(PROP_TAG(PT_BINARY, 0x6700), {0, 1, 2, 255}),
        PropValue::Bool(PROP_TAG(PT_BOOLEAN, 0x6701), true),
    };
    std::shared_ptr<IMessage> msg;
    ASSERT_EQ(Folder(StandardFolder::Inbox)->CreateMessage(0, msg), S_OK);
    ASSERT_EQ(msg->SetProps(values), S_OK);
    // Until this call only the message's own object finds it, so the second session below could
    // not open it.
    ASSERT_EQ(msg->SaveChanges(0), S_OK);
    PropValue id;
    ASSERT_EQ(HrGetOneProp(msg.get(), PR_ENTRYID, id), S_OK);

    std::vector<ULONG> tags;
    for (const auto& v : values) tags.push_back(v.ulPropTag);
    tags.push_back(PR_DISPLAY_TO_W);  // never set

    // A second session is a second connection, as another process would have.
    std::shared_ptr<IMAPISession> other;
    ASSERT_EQ(LogonSession(m_dir, other), S_OK);
    std::shared_ptr<IMessage> reread;
    ASSERT_EQ(other->OpenMessage(id.bin, 0, reread), S_OK);
    std::vector<PropValue> got;
    // One missing tag turns the result into a warning, while the values found are still delivered.
    // Callers that test for S_OK alone would wrongly treat this as a failure.
    ASSERT_EQ(reread->GetProps(tags, MAPI_UNICODE, got), MAPI_W_ERRORS_RETURNED);
    // The result has one entry for each tag asked for, in the same order; a missing one keeps its
    // place as an error value. That is what lets the loop compare by index and the checks after it
    // use back().
    ASSERT_EQ(got.size(), tags.size());
    // All members are compared for each value, not just the one its type uses, so the members a
    // type leaves alone must come back with their defaults too.
    for (std::size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].ulPropTag, values[i].ulPropTag);
        EXPECT_EQ(got[i].l, values[i].l);
        EXPECT_EQ(got[i].b, values[i].b);
        EXPECT_EQ(got[i].ft, values[i].ft);
        EXPECT_EQ(got[i].str, values[i].str);
        EXPECT_EQ(got[i].bin, values[i].bin);
    }
    EXPECT_EQ(got.back().ulPropTag, CHANGE_PROP_TYPE(PR_DISPLAY_TO_W, PT_ERROR));
    EXPECT_EQ(got.back().err, MAPI_E_NOT_FOUND);

    // A tag replaces the value of its id; deleted properties read as missing.
    ASSERT_EQ(HrSetOneProp(msg.get(), PropValue::Long(PR_MESSAGE_FLAGS, 0)), S_OK);
    ASSERT_EQ(msg->DeleteProps({PR_SENDER_NAME_W}), S_OK);
    PropValue v;
    ASSERT_EQ(HrGetOneProp(reread.get(), PR_MESSAGE_FLAGS, v), S_OK);
    EXPECT_EQ(v.l, 0);
    EXPECT_EQ(HrGetOneProp(reread.get(), PR_SENDER_NAME_W, v), MAPI_E_NOT_FOUND);

    // Reopening the file from scratch finds the same.
    msg.reset();
    reread.reset();
    other.reset();
    m_store.reset();
    m_session.reset();
    ASSERT_EQ(LogonSession(m_dir, m_session), S_OK);
    ASSERT_EQ(m_session->OpenMessage(id.bin, 0, reread), S_OK);
    ASSERT_EQ(HrGetOneProp(reread.get(), PR_SUBJECT_W, v), S_OK);
    EXPECT_EQ(v.str, values[0].str);
}

// Calls share a read snapshot while nothing changes; a commit by any other
// connection must still show in the very next call.
TEST_F(MsgStoreTest, ReadsSeeOtherConnectionsChangesAtOnce) {
    const EntryId id = AddMessage(StandardFolder::Inbox, u"0", kT0);
    std::shared_ptr<IMAPISession> other;
    ASSERT_EQ(LogonSession(m_dir, other), S_OK);
    std::shared_ptr<IMessage> mine, theirs;
    ASSERT_EQ(m_session->OpenMessage(id, 0, mine), S_OK);
    ASSERT_EQ(other->OpenMessage(id, MAPI_MODIFY, theirs), S_OK);
    for (int i = 1; i <= 20; ++i) {
        PropValue v;
        ASSERT_EQ(HrGetOneProp(mine.get(), PR_SUBJECT_W, v), S_OK);
        // A different text each round, as long as the round number (round 3 writes "xxx"), so a
        // value left from any earlier round cannot pass for the current one.
        const std::u16string text(static_cast<std::size_t>(i), u'x');
        ASSERT_EQ(HrSetOneProp(theirs.get(), PropValue::Text(PR_SUBJECT_W, text)), S_OK);
        ASSERT_EQ(HrGetOneProp(mine.get(), PR_SUBJECT_W, v), S_OK);
        ASSERT_EQ(v.str, text) << "after change " << i;
        // At this point the Inbox holds the first message and one more for each earlier round: 1 +
        // (i - 1) = i. The message received next makes it i + 1, and round 20 ends with 21.
        EXPECT_EQ(ContentsOf(Folder(StandardFolder::Inbox)).size(), static_cast<std::size_t>(i));
        // The record runs year, month, day of the week, day, then the time. This is 2024-01-01
        // 00:00 with day of the week 0, although that day was a Monday: the call succeeds without
        // a matching weekday.
        ASSERT_EQ(ReceiveSms(m_dir, u"+1", u"t", {2024, 1, 0, 1, 0, 0, 0, 0}), S_OK);
        EXPECT_EQ(ContentsOf(Folder(StandardFolder::Inbox)).size(),
                  static_cast<std::size_t>(i + 1));
    }
}

// A session that may write tidies the file when it logs on, which waits for
// the write lock; a reading one logs on beside a writer holding it, reads,
// and cannot write.
TEST_F(MsgStoreTest, AReadingSessionLogsOnBesideAWriterAndOnlyReads) {
    const EntryId id = AddMessage(StandardFolder::Inbox, u"kept", kT0);
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(StoreFilePath(m_dir).c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::shared_ptr<IMAPISession> reader;
    // The result is kept and checked only after the writer has committed and closed. An ASSERT
    // here would return from the test at once and leave the writer open with its lock held.
    const HRESULT logon = LogonReadingSession(m_dir, reader);
    sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
    ASSERT_EQ(logon, S_OK);

    std::shared_ptr<IMessage> message;
    // Asking for MAPI_MODIFY is accepted on a reading session; the refusal comes with the first
    // change. The test accepts any failure code there, then checks through the fixture's session
    // that the text is still the old one.
    ASSERT_EQ(reader->OpenMessage(id, MAPI_MODIFY, message), S_OK);
    PropValue v;
    ASSERT_EQ(HrGetOneProp(message.get(), PR_SUBJECT_W, v), S_OK);
    EXPECT_EQ(v.str, u"kept");
    EXPECT_TRUE(FAILED(HrSetOneProp(message.get(), PropValue::Text(PR_SUBJECT_W, u"changed"))));
    std::shared_ptr<IMessage> mine;
    ASSERT_EQ(m_session->OpenMessage(id, 0, mine), S_OK);
    ASSERT_EQ(HrGetOneProp(mine.get(), PR_SUBJECT_W, v), S_OK);
    EXPECT_EQ(v.str, u"kept");

    std::shared_ptr<IMAPISession> none;
    // A reading session does not create the file, so a directory without one is a failed logon
    // rather than an empty store.
    EXPECT_EQ(LogonReadingSession(m_dir / "missing", none), MAPI_E_LOGON_FAILED);
}

// The state is a value to compare for equality: two equal states mean that nothing was committed
// in between, whichever connection asks. It is checked first across reads alone, which must leave
// it as it was, then across three kinds of commit, each of which must change it.
TEST_F(MsgStoreTest, TheStoreStateChangesWithEveryCommitOfAnyConnection) {
    const EntryId id = AddMessage(StandardFolder::Inbox, u"0", kT0);
    std::shared_ptr<IMAPISession> other;
    ASSERT_EQ(LogonSession(m_dir, other), S_OK);
    StoreState before, now;
    ASSERT_TRUE(StoreStateOf(*m_session, before));
    // Reads change nothing, on either connection; both tell the same state.
    std::shared_ptr<IMessage> mine, theirs;
    ASSERT_EQ(m_session->OpenMessage(id, MAPI_MODIFY, mine), S_OK);
    ASSERT_EQ(other->OpenMessage(id, MAPI_MODIFY, theirs), S_OK);
    PropValue subject;
    ASSERT_EQ(HrGetOneProp(theirs.get(), PR_SUBJECT_W, subject), S_OK);
    ASSERT_TRUE(StoreStateOf(*m_session, now));
    EXPECT_EQ(now, before);
    ASSERT_TRUE(StoreStateOf(*other, now));
    EXPECT_EQ(now, before);
    // A commit by the other connection, by this one, by another process.
    const std::function<void()> commits[] = {
        [&] { ASSERT_EQ(HrSetOneProp(theirs.get(), PropValue::Text(PR_SUBJECT_W, u"a")), S_OK); },
        [&] { ASSERT_EQ(HrSetOneProp(mine.get(), PropValue::Text(PR_SUBJECT_W, u"b")), S_OK); },
        [&] {
            ASSERT_EQ(ReceiveSms(m_dir, u"+1", u"t", {2024, 1, 0, 1, 0, 0, 0, 0}), S_OK);
        },
    };
    for (const auto& commit : commits) {
        commit();
        ASSERT_TRUE(StoreStateOf(*m_session, now));
        EXPECT_NE(now, before);
        // The new state becomes the reference before the snapshot is released, so the second
        // comparison in the round shows that dropping and retaking a snapshot does not count as a
        // change.
        before = now;
        // A released snapshot is taken again by the next call.
        ReleaseSnapshot(*m_session);
        PropValue v;
        ASSERT_EQ(HrGetOneProp(mine.get(), PR_SUBJECT_W, v), S_OK);
        ASSERT_TRUE(StoreStateOf(*m_session, now));
        EXPECT_EQ(now, before);
    }
}

// Covers who may write and what may be written: an object opened without MAPI_MODIFY refuses each
// kind of change, and a writable one still refuses a computed property and an error value.
TEST_F(MsgStoreTest, ComputedAndReadOnlyRules) {
    const EntryId id = AddMessage(StandardFolder::Drafts, u"x", kT0);
    std::shared_ptr<IMessage> readOnly, writable;
    ASSERT_EQ(m_session->OpenMessage(id, 0, readOnly), S_OK);
    ASSERT_EQ(m_session->OpenMessage(id, MAPI_MODIFY, writable), S_OK);
    std::shared_ptr<IStream> stream;
    EXPECT_EQ(readOnly->SetProps({PropValue::Text(PR_SUBJECT_W, u"y")}), MAPI_E_NO_ACCESS);
    EXPECT_EQ(readOnly->OpenProperty(PR_BODY_W, MAPI_CREATE | MAPI_MODIFY, stream),
              MAPI_E_NO_ACCESS);
    // The row list is empty, so there would be nothing to add, and the call is refused all the
    // same: access is decided before the rows matter.
    EXPECT_EQ(readOnly->ModifyRecipients(MODRECIP_ADD, {}), MAPI_E_NO_ACCESS);
    EXPECT_EQ(writable->SetProps({PropValue::Binary(PR_ENTRYID, {1})}), MAPI_E_INVALID_PARAMETER);
    EXPECT_EQ(writable->SetProps({PropValue::Error(PR_SUBJECT_W, E_FAIL)}),
              MAPI_E_INVALID_PARAMETER);

    std::vector<PropValue> got;
    // These three are not stored with the message but worked out from where it is: its folder, its
    // kind and its store. They are compared with the entry ids that the folder and the store give
    // for themselves.
    ASSERT_EQ(writable->GetProps({PR_PARENT_ENTRYID, PR_OBJECT_TYPE, PR_STORE_ENTRYID}, 0, got),
              S_OK);
    PropValue drafts, store;
    ASSERT_EQ(HrGetOneProp(Folder(StandardFolder::Drafts), PR_ENTRYID, drafts), S_OK);
    ASSERT_EQ(HrGetOneProp(m_store.get(), PR_ENTRYID, store), S_OK);
    EXPECT_EQ(got[0].bin, drafts.bin);
    EXPECT_EQ(got[1].l, static_cast<std::int32_t>(MAPI_MESSAGE));
    EXPECT_EQ(got[2].bin, store.bin);
    ASSERT_EQ(Folder(StandardFolder::Drafts)->GetProps({PR_CONTENT_COUNT}, 0, got), S_OK);
    EXPECT_EQ(got[0].l, 1);
}

// The body can be reached as a text property and as a stream of its UTF-16LE bytes, and both must
// show the same content. Opening a missing body without MAPI_CREATE fails instead of giving an
// empty stream.
TEST_F(MsgStoreTest, BodyIsAStream) {
    const EntryId id = AddMessage(StandardFolder::Drafts, u"", kT0);
    std::shared_ptr<IMessage> msg;
    ASSERT_EQ(m_session->OpenMessage(id, MAPI_MODIFY, msg), S_OK);
    std::shared_ptr<IStream> stream;
    EXPECT_EQ(msg->OpenProperty(PR_BODY_W, 0, stream), MAPI_E_NOT_FOUND);

    const std::u16string body = u"Body \u4e2d\u6587 text";
    const std::vector<std::uint8_t> bytes = WideToUtf16Le(body);
    ASSERT_EQ(msg->OpenProperty(PR_BODY_W, MAPI_CREATE | MAPI_MODIFY, stream), S_OK);
    // Written in two pieces split inside a character.
    ULONG written = 0;
    // The text has 12 code units, so 24 bytes. Seven bytes end after "Bod" and the first half of
    // "y", and the other 17 follow. The stream must join pieces by bytes and must not expect whole
    // characters in each call.
    ASSERT_EQ(stream->Write(bytes.data(), 7, &written), S_OK);
    ASSERT_EQ(stream->Write(bytes.data() + 7, static_cast<ULONG>(bytes.size() - 7), &written),
              S_OK);
    // The count is of the last call alone, 17, and not the total written so far.
    EXPECT_EQ(written, bytes.size() - 7);
    stream.reset();

    std::shared_ptr<IMessage> reader;
    ASSERT_EQ(m_session->OpenMessage(id, 0, reader), S_OK);
    ASSERT_EQ(reader->OpenProperty(PR_BODY_W, 0, stream), S_OK);
    std::uint64_t size = 0;
    ASSERT_EQ(stream->Stat(size), S_OK);
    ASSERT_EQ(size, bytes.size());
    std::vector<std::uint8_t> back(size);
    ULONG read = 0;
    ASSERT_EQ(stream->Read(back.data(), static_cast<ULONG>(size), &read), S_OK);
    EXPECT_EQ(read, size);
    EXPECT_EQ(back, bytes);
    // Reading at the end succeeds with a count of 0, so a reader must stop on the count and not
    // wait for an error.
    ASSERT_EQ(stream->Read(back.data(), 4, &read), S_OK);
    EXPECT_EQ(read, 0u);
    PropValue v;
    ASSERT_EQ(HrGetOneProp(reader.get(), PR_BODY_W, v), S_OK);
    EXPECT_EQ(v.str, body);

    // MAPI_CREATE starts from empty.
    ASSERT_EQ(msg->OpenProperty(PR_BODY_W, MAPI_CREATE | MAPI_MODIFY, stream), S_OK);
    ASSERT_EQ(HrGetOneProp(reader.get(), PR_BODY_W, v), S_OK);
    EXPECT_EQ(v.str, u"");
}

TEST_F(MsgStoreTest, ContentsTableSortsByDeliveryTimeOneRowPerQuery) {
    // Created out of time order; two share a time (creation order breaks the tie).
    const std::int64_t times[] = {kT0 + 3 * kDay, kT0, kT0 + 5 * kDay, kT0 + kDay, kT0 + kDay};
    std::vector<EntryId> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(AddMessage(StandardFolder::Inbox, u"m", times[i], i == 1 ? MSGFLAG_READ : 0));

    struct Case {
        const char* name;
        ULONG order;
        std::vector<int> expected;
    } cases[] = {
        {"newest first", TABLE_SORT_DESCEND, {2, 0, 4, 3, 1}},
        {"oldest first", TABLE_SORT_ASCEND, {1, 3, 4, 0, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<IMAPITable> table;
        ASSERT_EQ(Folder(StandardFolder::Inbox)->GetContentsTable(0, table), S_OK);
        ASSERT_EQ(table->SetColumns({PR_ENTRYID, PR_MESSAGE_DELIVERY_TIME, PR_MESSAGE_FLAGS}, 0),
                  S_OK);
        ASSERT_EQ(table->SortTable({{PR_MESSAGE_DELIVERY_TIME, c.order}}, 0), S_OK);
        ULONG count = 0;
        ASSERT_EQ(table->GetRowCount(0, count), S_OK);
        EXPECT_EQ(count, 5u);
        // Each expected number is the index of a message in creation order. Message 1 is the one
        // made with MSGFLAG_READ, which explains the flag value of 1 checked for it alone.
        for (int expected : c.expected) {
            RowSet rows;
            ASSERT_EQ(table->QueryRows(1, 0, rows), S_OK);
            ASSERT_EQ(rows.size(), 1u);
            ASSERT_EQ(rows[0].size(), 3u);
            EXPECT_EQ(EntryOf(rows[0]), ids[expected]);
            EXPECT_EQ(rows[0][1].ft, times[expected]);
            EXPECT_EQ(rows[0][2].l, expected == 1 ? 1 : 0);
        }
        RowSet rows;
        ASSERT_EQ(table->QueryRows(1, 0, rows), S_OK);
        EXPECT_TRUE(rows.empty());
        // Back to the start, and several rows at once.
        ASSERT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
        // Asking for more rows than there are is no error: 10 are asked for and the 5 that exist
        // come back.
        ASSERT_EQ(table->QueryRows(10, 0, rows), S_OK);
        EXPECT_EQ(rows.size(), 5u);
    }
}

// A folder big enough to be walked in the order of the time index: the same
// order as a sort, ties by creation, nothing of another folder, and a message
// without the time still in its place (before every time, as a sort has it).
TEST_F(MsgStoreTest, BigContentsTableSortsByDeliveryTimeAsASmallOneDoes) {
    constexpr int kCount = 90;
    std::vector<EntryId> ids;
    std::vector<std::int64_t> times;
    for (int i = 0; i < kCount; ++i) {
        // 37 and 50 have no common factor, so the day numbers run through all of 0 to 49 before
        // they repeat: messages 0, 1, 2 get days 0, 37, 24. Message i + 50 gets the day of message
        // i (51 gets 37 again), which makes 40 tied pairs among the 90.
        times.push_back(kT0 + (i * 37 % 50) * kDay);  // out of order, with ties
        ids.push_back(AddMessage(StandardFolder::Inbox, u"m", times.back()));
        // Each Inbox message has a twin in another folder with the very same time, so a walk along
        // the times that did not keep to one folder would show at once.
        AddMessage(StandardFolder::SentItems, u"elsewhere", times.back());
    }
    // Lists the Inbox through a new table each time and returns the ids. It uses EXPECT and an
    // early return because ASSERT cannot be used in a function that returns a value.
    auto listed = [&](ULONG order) {
        std::vector<EntryId> out;
        std::shared_ptr<IMAPITable> table;
        EXPECT_EQ(Folder(StandardFolder::Inbox)->GetContentsTable(0, table), S_OK);
        if (!table) return out;
        EXPECT_EQ(table->SetColumns({PR_ENTRYID}, 0), S_OK);
        EXPECT_EQ(table->SortTable({{PR_MESSAGE_DELIVERY_TIME, order}}, 0), S_OK);
        RowSet rows;
        // Reads 50 rows a call, so a full listing takes calls of 50 and 40 rows and an empty one,
        // and the order has to hold across the boundary between calls.
        while (SUCCEEDED(table->QueryRows(50, 0, rows)) && !rows.empty())
            for (const Row& row : rows) out.push_back(EntryOf(row));
        return out;
    };
    // Missing times are the smallest; ties keep creation order, reversed newest first.
    auto expected = [&](ULONG order, const std::vector<bool>& timed) {
        std::vector<int> index(kCount);
        for (int i = 0; i < kCount; ++i) index[i] = i;
        auto key = [&](int i) {
            return std::pair(timed[i] ? times[i] : std::numeric_limits<std::int64_t>::min(), i);
        };
        std::sort(index.begin(), index.end(), [&](int a, int b) {
            return order == TABLE_SORT_DESCEND ? key(b) < key(a) : key(a) < key(b);
        });
        std::vector<EntryId> out;
        for (int i : index) out.push_back(ids[i]);
        return out;
    };
    std::vector<bool> timed(kCount, true);
    // The order of the two passes matters: the second one takes the time away from a message and
    // nothing puts it back.
    for (bool oneUntimed : {false, true}) {
        if (oneUntimed) {
            std::shared_ptr<IMessage> m;
            ASSERT_EQ(m_session->OpenMessage(ids[7], MAPI_MODIFY, m), S_OK);
            ASSERT_EQ(m->DeleteProps({PR_MESSAGE_DELIVERY_TIME}), S_OK);
            // Message 7 had day 259 % 50 = 9, in the middle of the list. Without a time it must
            // move to the very front oldest first and to the very end newest first, and must not
            // drop out of the listing.
            timed[7] = false;
        }
        for (ULONG order : {TABLE_SORT_DESCEND, TABLE_SORT_ASCEND}) {
            SCOPED_TRACE(std::string(oneUntimed ? "one without a time, " : "all timed, ") +
                         (order == TABLE_SORT_DESCEND ? "newest first" : "oldest first"));
            EXPECT_EQ(listed(order), expected(order, timed));
        }
    }
}

// Deletes each row as soon as it is read. A cursor that counted positions in the shrinking folder
// would delete messages 0 and 2, then find itself at the end with 1 and 3 left; the count of 4
// shows that the cursor keeps its place among the rows as taken.
TEST_F(MsgStoreTest, DeletingWhileReadingTheContentsTableEmptiesTheFolder) {
    for (int i = 0; i < 4; ++i) AddMessage(StandardFolder::Outbox, u"m", kT0 + i);
    IMAPIFolder* outbox = Folder(StandardFolder::Outbox);
    std::shared_ptr<IMAPITable> table;
    ASSERT_EQ(outbox->GetContentsTable(0, table), S_OK);
    ASSERT_EQ(table->SetColumns({PR_ENTRYID}, 0), S_OK);
    int deleted = 0;
    RowSet rows;
    while (table->QueryRows(1, 0, rows) == S_OK && !rows.empty()) {
        ASSERT_EQ(outbox->DeleteMessages({EntryOf(rows[0])}, 0), S_OK);
        ++deleted;
    }
    EXPECT_EQ(deleted, 4);
    EXPECT_TRUE(ContentsOf(outbox).empty());
}

// A listing reads its rows first and opens the messages after: the rows of
// every batch read before, with the messages' recipients, serve the opens and
// recipient tables until anything changes.
TEST_F(MsgStoreTest, MessagesOfEarlierBatchesOpenAsTheyAreNow) {
    std::shared_ptr<IMAPISession> other;
    ASSERT_EQ(LogonSession(m_dir, other), S_OK);
    // Makes an address that names both its message and its place, such as "+50-1" for the second
    // recipient of message 50, so recipients given to the wrong message or in the wrong order are
    // visible.
    auto addressOf = [](int message, int k) {
        return u"+" + IntToWide(message) + u"-" + IntToWide(k);
    };
    std::vector<EntryId> ids;
    for (int i = 0; i < 100; ++i) {
        ids.push_back(AddMessage(StandardFolder::Drafts, u"old", kT0 + i));
        std::shared_ptr<IMessage> m;
        ASSERT_EQ(m_session->OpenMessage(ids.back(), MAPI_MODIFY, m), S_OK);
        RowSet recipients;
        // Messages get 0, 1 or 2 recipients in turn, and the messages without one matter as much:
        // their remembered recipient list must read as empty. ModifyRecipients is called for them
        // too, with no rows, and succeeds.
        for (int k = 0; k < i % 3; ++k)
            recipients.push_back({PropValue::Text(PR_EMAIL_ADDRESS_W, addressOf(i, k))});
        ASSERT_EQ(m->ModifyRecipients(MODRECIP_ADD, recipients), S_OK);
    }
    EXPECT_EQ(ContentsOf(Folder(StandardFolder::Drafts)), ids);
    // On failure it returns a text that no message has as its subject, so the comparison in the
    // caller fails and shows why. The explicit type keeps both returns of the lambda the same.
    auto subjectOf = [&](const EntryId& id) {
        std::shared_ptr<IMessage> m;
        PropValue v;
        if (m_session->OpenMessage(id, 0, m) != S_OK ||
            HrGetOneProp(m.get(), PR_SUBJECT_W, v) != S_OK)
            return std::u16string(u"(none)");
        return v.str;
    };
    // Opens the message and reads its recipient table to a list. A step that fails adds
    // "(failed)", which is not an address any message here has, so a failure cannot look like an
    // empty list.
    auto recipientsOf = [&](const EntryId& id) {
        std::vector<std::u16string> out;
        std::shared_ptr<IMessage> m;
        std::shared_ptr<IMAPITable> table;
        RowSet rows;
        if (m_session->OpenMessage(id, 0, m) != S_OK || m->GetRecipientTable(0, table) != S_OK ||
            table->SetColumns({PR_EMAIL_ADDRESS_W}, 0) != S_OK ||
            table->QueryRows(10, 0, rows) != S_OK)
            out.push_back(u"(failed)");
        for (const Row& row : rows) out.push_back(row[0].str);
        return out;
    };
    // Counted in batches of 32 from the first row, messages 0 to 2 fall in the first, 50 in the
    // second and 98 in the fourth. They should have 0, 1, 2, 2 and 2 recipients.
    for (int i : {0, 1, 2, 50, 98}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(subjectOf(ids[i]), u"old");
        std::vector<std::u16string> expected;
        for (int k = 0; k < i % 3; ++k) expected.push_back(addressOf(i, k));
        EXPECT_EQ(recipientsOf(ids[i]), expected);
    }
    std::shared_ptr<IMessage> changer;
    ASSERT_EQ(other->OpenMessage(ids[1], MAPI_MODIFY, changer), S_OK);
    ASSERT_EQ(HrSetOneProp(changer.get(), PropValue::Text(PR_SUBJECT_W, u"new")), S_OK);
    EXPECT_EQ(subjectOf(ids[1]), u"new");
    // Lists the folder again after the change so that rows and recipients can be remembered under
    // the new snapshot. Without this there would be nothing kept for the recipient change that
    // follows to make out of date.
    EXPECT_EQ(ContentsOf(Folder(StandardFolder::Drafts)), ids);
    ASSERT_EQ(changer->ModifyRecipients(0, {{PropValue::Text(PR_EMAIL_ADDRESS_W, u"+9")}}), S_OK);
    EXPECT_EQ(recipientsOf(ids[1]), std::vector<std::u16string>{u"+9"});
}

// A batch read gives each object it names once, however often named, with
// its properties in id order and a message's recipients in order; an id that
// names nothing is left out.
TEST_F(MsgStoreTest, ABatchReadsEachObjectOnce) {
    const EntryId a = AddMessage(StandardFolder::Drafts, u"a", kT0);
    const EntryId b = AddMessage(StandardFolder::Drafts, u"b", kT0 + 1);
    std::shared_ptr<IMessage> m;
    ASSERT_EQ(m_session->OpenMessage(b, MAPI_MODIFY, m), S_OK);
    ASSERT_EQ(m->ModifyRecipients(MODRECIP_ADD, {{PropValue::Text(PR_EMAIL_ADDRESS_W, u"+1")},
                                                 {PropValue::Text(PR_EMAIL_ADDRESS_W, u"+2")}}),
              S_OK);
    std::shared_ptr<detail::StoreDb> db;
    ASSERT_EQ(detail::StoreDb::Open(StoreFilePath(m_dir), true, db), S_OK);
    ULONG kind = 0;
    std::int64_t ia = 0, ib = 0;
    ASSERT_TRUE(db->ParseEntryId(a, kind, ia));
    ASSERT_TRUE(db->ParseEntryId(b, kind, ib));
    // Lock() is taken before the read because the connection must be used under its mutex, and it
    // also opens the read transaction that the queries run in.
    const auto lock = db->Lock();
    // Both messages are named twice, in mixed order, and 1 << 30 is far above any id this small
    // file has given out. The unknown id must neither fail the call nor leave an empty entry
    // behind.
    const std::int64_t ids[] = {ia, ib, ia, 1 << 30, ib};
    detail::StoreDb::ReadBatch batch;
    ASSERT_EQ(db->ReadObjects(ids, std::size(ids), batch), S_OK);
    EXPECT_EQ(batch.size(), 4u);  // a, b and b's two recipients
    ASSERT_TRUE(batch.count(ia) && batch.count(ib));
    // The properties are expected in the order of their ids, whatever order they were set in.
    // recipientsRead must be true even for the message without recipients: it is what tells "has
    // none" from "was not looked up".
    for (std::int64_t id : {ia, ib}) {
        std::vector<ULONG> pids;
        for (const auto& p : batch.at(id).props) pids.push_back(p.pid);
        EXPECT_EQ(pids,
                  (std::vector<ULONG>{PROP_ID(PR_SUBJECT_W), PROP_ID(PR_MESSAGE_DELIVERY_TIME),
                                      PROP_ID(PR_MESSAGE_FLAGS)}));
        EXPECT_TRUE(batch.at(id).recipientsRead);
    }
    EXPECT_TRUE(batch.at(ia).recipients.empty());
    std::vector<std::u16string> addresses;
    // The message's entry holds just the ids of its recipients; their properties are in entries of
    // their own in the same batch, which is why the batch counts 4 objects.
    for (std::int64_t r : batch.at(ib).recipients)
        for (const auto& p : batch.at(r).props)
            if (p.pid == PROP_ID(PR_EMAIL_ADDRESS_W)) addresses.push_back(p.s);
    EXPECT_EQ(addresses, (std::vector<std::u16string>{u"+1", u"+2"}));
}

// Objects prefetched by entry id are remembered, recipients and all, as a
// table's batch reads them, and serve opens only while nothing commits.
TEST_F(MsgStoreTest, PrefetchedObjectsServeOpensUntilAChange) {
    std::vector<EntryId> ids;
    // 40 is more than kReadBatch, so the prefetch needs two reads, of at most 32 objects each, and
    // ids from both must still be remembered at the end.
    for (int i = 0; i < 40; ++i) ids.push_back(AddMessage(StandardFolder::Drafts, u"old", kT0 + i));
    std::shared_ptr<detail::StoreDb> db;
    ASSERT_EQ(detail::StoreDb::Open(StoreFilePath(m_dir), true, db), S_OK);
    {
        const auto lock = db->Lock();
        std::vector<EntryId> asked = ids;
        asked.push_back(EntryId(ids[0].size(), 0));  // names nothing
        ASSERT_EQ(db->Prefetch(asked), S_OK);
        detail::StoreDb::ReadBatch direct;
        // For each id the remembered entry is compared with a read made now under the same lock,
        // and so under the same snapshot: both must have the same number of properties.
        for (const EntryId& eid : ids) {
            ULONG kind = 0;
            std::int64_t id = 0;
            ASSERT_TRUE(db->ParseEntryId(eid, kind, id));
            const auto batch = db->Remembered(id);
            ASSERT_TRUE(batch);
            ASSERT_EQ(db->ReadObjects(&id, 1, direct), S_OK);
            EXPECT_EQ(batch->at(id).props.size(), direct.at(id).props.size());
            EXPECT_TRUE(batch->at(id).recipientsRead);
        }
    }
    // Through a session: a change by another connection after the prefetch
    // shows at the next open.
    ASSERT_EQ(PrefetchObjects(*m_session, ids), S_OK);
    std::shared_ptr<IMAPISession> other;
    ASSERT_EQ(LogonSession(m_dir, other), S_OK);
    std::shared_ptr<IMessage> changer, reader;
    ASSERT_EQ(other->OpenMessage(ids[5], MAPI_MODIFY, changer), S_OK);
    ASSERT_EQ(HrSetOneProp(changer.get(), PropValue::Text(PR_SUBJECT_W, u"new")), S_OK);
    PropValue v;
    ASSERT_EQ(m_session->OpenMessage(ids[5], 0, reader), S_OK);
    ASSERT_EQ(HrGetOneProp(reader.get(), PR_SUBJECT_W, v), S_OK);
    EXPECT_EQ(v.str, u"new");
    // This message was not touched, but the commit ended the snapshot for all of them. It must
    // still open correctly, now from a new read.
    ASSERT_EQ(m_session->OpenMessage(ids[6], 0, reader), S_OK);
    ASSERT_EQ(HrGetOneProp(reader.get(), PR_SUBJECT_W, v), S_OK);
    EXPECT_EQ(v.str, u"old");
}

// Rows are read ahead and opened objects keep the values read with them, but
// only within one read snapshot: a change by this connection or another one
// between two calls shows in the second.
TEST_F(MsgStoreTest, ValuesReadAheadAreNeverStale) {
    std::shared_ptr<IMAPISession> other;
    ASSERT_EQ(LogonSession(m_dir, other), S_OK);
    // The same steps run once with the change made on the reading connection and once on another
    // one, because the snapshot ends in different ways: by this connection's own write, or by
    // noticing a foreign commit.
    for (IMAPISession* writer : {m_session.get(), other.get()}) {
        SCOPED_TRACE(writer == m_session.get() ? "this connection" : "another connection");
        std::vector<EntryId> ids;
        for (int i = 0; i < 40; ++i)
            ids.push_back(AddMessage(StandardFolder::Drafts, u"old", kT0 + i));
        std::shared_ptr<IMAPITable> table;
        ASSERT_EQ(Folder(StandardFolder::Drafts)->GetContentsTable(0, table), S_OK);
        ASSERT_EQ(table->SetColumns({PR_ENTRYID, PR_SUBJECT_W}, 0), S_OK);
        RowSet rows;
        // Only row 0 is asked for, but rows after it may be read ahead with it. The changes below
        // go to rows 1 and 2 for that reason: they come after the cursor and may be in hand
        // already.
        ASSERT_EQ(table->QueryRows(1, 0, rows), S_OK);
        ASSERT_EQ(EntryOf(rows[0]), ids[0]);

        std::shared_ptr<IMessage> reader, changer;
        ASSERT_EQ(m_session->OpenMessage(ids[1], 0, reader), S_OK);
        ASSERT_EQ(writer->OpenMessage(ids[1], MAPI_MODIFY, changer), S_OK);
        ASSERT_EQ(HrSetOneProp(changer.get(), PropValue::Text(PR_SUBJECT_W, u"new")), S_OK);
        std::shared_ptr<IMAPIFolder> drafts;
        ASSERT_EQ(writer->OpenFolder(FolderEntryOf(StandardFolder::Drafts), 0, drafts), S_OK);
        ASSERT_EQ(drafts->DeleteMessages({ids[2]}, 0), S_OK);

        PropValue v;
        ASSERT_EQ(HrGetOneProp(reader.get(), PR_SUBJECT_W, v), S_OK);
        EXPECT_EQ(v.str, u"new");
        std::shared_ptr<IMessage> reopened;
        ASSERT_EQ(m_session->OpenMessage(ids[1], 0, reopened), S_OK);
        ASSERT_EQ(HrGetOneProp(reopened.get(), PR_SUBJECT_W, v), S_OK);
        EXPECT_EQ(v.str, u"new");
        EXPECT_EQ(m_session->OpenMessage(ids[2], 0, reopened), MAPI_E_NOT_FOUND);
        // Two rows are asked for and two come back although row 2 is gone: a deleted row is passed
        // over and the next one takes its place, so the caller gets messages 1 and 3 and not a
        // short result that looks like the end.
        ASSERT_EQ(table->QueryRows(2, 0, rows), S_OK);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(FindProp(rows[0], PR_SUBJECT_W)->str, u"new");
        EXPECT_EQ(EntryOf(rows[1]), ids[3]);  // the deleted one is skipped

        // A recipient table comes whole at its first read; a change after it still shows.
        ASSERT_EQ(changer->ModifyRecipients(0, {{PropValue::Text(PR_EMAIL_ADDRESS_W, u"+1")}}),
                  S_OK);
        std::shared_ptr<IMAPITable> recipients;
        ASSERT_EQ(reader->GetRecipientTable(0, recipients), S_OK);
        ULONG count = 0;
        // This first read of the recipient table is what loads its rows. The change below comes
        // between it and QueryRows, which must return the new address and not the loaded one.
        ASSERT_EQ(recipients->GetRowCount(0, count), S_OK);
        ASSERT_EQ(count, 1u);
        ASSERT_EQ(recipients->SetColumns({PR_ROWID, PR_EMAIL_ADDRESS_W}, 0), S_OK);
        // MODRECIP_MODIFY finds its recipient by PR_ROWID. The replacement above left one
        // recipient, and its row id is 0.
        ASSERT_EQ(changer->ModifyRecipients(
                      MODRECIP_MODIFY,
                      {{PropValue::Long(PR_ROWID, 0), PropValue::Text(PR_EMAIL_ADDRESS_W, u"+2")}}),
                  S_OK);
        ASSERT_EQ(recipients->QueryRows(5, 0, rows), S_OK);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(FindProp(rows[0], PR_EMAIL_ADDRESS_W)->str, u"+2");

        // Empties the folder so that the second pass starts as the first did; messages left over
        // would come before ids[0] in the table.
        ASSERT_EQ(Folder(StandardFolder::Drafts)->DeleteMessages(ContentsOf(drafts.get()), 0),
                  S_OK);
    }
}

// Follows two messages through copy, move and delete, and tests the rule that a call naming
// several messages does all of its work or none of it.
TEST_F(MsgStoreTest, CopyMoveAndDeleteMessages) {
    IMAPIFolder* inbox = Folder(StandardFolder::Inbox);
    IMAPIFolder* trash = Folder(StandardFolder::DeletedItems);
    const EntryId a = AddMessage(StandardFolder::Inbox, u"a", kT0);
    const EntryId b = AddMessage(StandardFolder::Inbox, u"b", kT0 + 1);
    {
        std::shared_ptr<IMessage> m;
        ASSERT_EQ(m_session->OpenMessage(a, MAPI_MODIFY, m), S_OK);
        ASSERT_EQ(m->ModifyRecipients(MODRECIP_ADD, {{PropValue::Text(PR_EMAIL_ADDRESS_W, u"+1"),
                                                      PropValue::Long(PR_RECIPIENT_TYPE, MAPI_TO),
                                                      PropValue::Text(PR_ADDRTYPE_W, u"SMS")}}),
                  S_OK);
    }

    // Copy: a new message with the same properties and recipients.
    ASSERT_EQ(inbox->CopyMessages({a}, trash, 0), S_OK);
    std::vector<EntryId> inTrash = ContentsOf(trash);
    ASSERT_EQ(inTrash.size(), 1u);
    EXPECT_NE(inTrash[0], a);
    std::shared_ptr<IMessage> copy;
    ASSERT_EQ(m_session->OpenMessage(inTrash[0], 0, copy), S_OK);
    PropValue v;
    ASSERT_EQ(HrGetOneProp(copy.get(), PR_SUBJECT_W, v), S_OK);
    EXPECT_EQ(v.str, u"a");
    std::shared_ptr<IMAPITable> recipients;
    ASSERT_EQ(copy->GetRecipientTable(0, recipients), S_OK);
    ULONG count = 0;
    ASSERT_EQ(recipients->GetRowCount(0, count), S_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(ContentsOf(inbox).size(), 2u);

    // Move: the message keeps its entry id and leaves the source.
    ASSERT_EQ(inbox->CopyMessages({b}, trash, MESSAGE_MOVE), S_OK);
    EXPECT_EQ(ContentsOf(inbox), std::vector<EntryId>{a});
    inTrash = ContentsOf(trash);
    EXPECT_EQ(inTrash.size(), 2u);
    EXPECT_NE(std::find(inTrash.begin(), inTrash.end(), b), inTrash.end());

    // A message that is not in the source folder: nothing happens at all.
    EXPECT_EQ(inbox->CopyMessages({a, b}, trash, MESSAGE_MOVE), MAPI_E_NOT_FOUND);
    EXPECT_EQ(ContentsOf(inbox), std::vector<EntryId>{a});
    EXPECT_EQ(trash->DeleteMessages({b, a}, 0), MAPI_E_NOT_FOUND);
    EXPECT_EQ(ContentsOf(trash).size(), 2u);

    // Delete: gone, with its recipients.
    ASSERT_EQ(inbox->DeleteMessages({a}, 0), S_OK);
    EXPECT_TRUE(ContentsOf(inbox).empty());
    std::shared_ptr<IMessage> gone;
    EXPECT_EQ(m_session->OpenMessage(a, 0, gone), MAPI_E_NOT_FOUND);
    std::shared_ptr<detail::StoreDb> db;
    ASSERT_EQ(detail::StoreDb::Open(StoreFilePath(m_dir), true, db), S_OK);
    // Asks the table of objects itself, because recipients whose message is gone cannot be seen
    // through the object model. Kind 6 is MAPI_MAILUSER, under which recipients are stored.
    auto q = db->Prepare("SELECT count(*) FROM objects WHERE kind=6");
    ASSERT_EQ(q.Step(), SQLITE_ROW);
    EXPECT_EQ(q.Int(0), 1);  // the copy's recipient only
}

TEST_F(MsgStoreTest, FoldersCreateAndDeleteWithSubfoldersAndMessages) {
    PropValue subtree;
    ASSERT_EQ(HrGetOneProp(m_store.get(), PR_IPM_SUBTREE_ENTRYID, subtree), S_OK);
    std::shared_ptr<IMAPIFolder> root;
    ASSERT_EQ(m_session->OpenFolder(subtree.bin, 0, root), S_OK);

    std::shared_ptr<IMAPIFolder> work, sub, again;
    ASSERT_EQ(root->CreateFolder(FOLDER_GENERIC, u"Work", u"", MAPI_UNICODE, work), S_OK);
    // Folder names are compared without regard to case: "work" collides with "Work", and with
    // OPEN_IF_EXISTS the name "WORK" opens the existing folder, as the equal entry ids show.
    EXPECT_EQ(root->CreateFolder(FOLDER_GENERIC, u"work", u"", 0, again), MAPI_E_COLLISION);
    ASSERT_EQ(root->CreateFolder(FOLDER_GENERIC, u"WORK", u"", OPEN_IF_EXISTS, again), S_OK);
    PropValue workId, againId;
    ASSERT_EQ(HrGetOneProp(work.get(), PR_ENTRYID, workId), S_OK);
    ASSERT_EQ(HrGetOneProp(again.get(), PR_ENTRYID, againId), S_OK);
    EXPECT_EQ(workId.bin, againId.bin);
    ASSERT_EQ(work->CreateFolder(FOLDER_GENERIC, u"Sub", u"", 0, sub), S_OK);
    std::shared_ptr<IMessage> m;
    ASSERT_EQ(sub->CreateMessage(0, m), S_OK);
    ASSERT_EQ(m->SaveChanges(0), S_OK);
    PropValue msgId, subId;
    ASSERT_EQ(HrGetOneProp(m.get(), PR_ENTRYID, msgId), S_OK);
    ASSERT_EQ(HrGetOneProp(sub.get(), PR_ENTRYID, subId), S_OK);

    // The hierarchy says which folders have subfolders.
    std::shared_ptr<IMAPITable> table;
    ASSERT_EQ(root->GetHierarchyTable(0, table), S_OK);
    ASSERT_EQ(table->SetColumns({PR_ENTRYID, PR_SUBFOLDERS}, 0), S_OK);
    RowSet rows;
    ASSERT_EQ(table->QueryRows(10, 0, rows), S_OK);
    // The five standard folders and Work, which comes last because it was created last. Its
    // PR_SUBFOLDERS is true through Sub.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(EntryOf(rows[5]), workId.bin);
    EXPECT_TRUE(rows[5][1].b);

    // Renaming is setting the display name.
    ASSERT_EQ(HrSetOneProp(work.get(), PropValue::Text(PR_DISPLAY_NAME_W, u"Job")), S_OK);
    PropValue name;
    // Read through the second object for the same folder, so the new name must come from the store
    // and not from the object it was set on.
    ASSERT_EQ(HrGetOneProp(again.get(), PR_DISPLAY_NAME_W, name), S_OK);
    EXPECT_EQ(name.str, u"Job");

    // Without the flags a non-empty folder stays; with them its subtree goes.
    EXPECT_EQ(root->DeleteFolder(workId.bin, 0), MAPI_E_HAS_FOLDERS);
    EXPECT_EQ(root->DeleteFolder(workId.bin, DEL_FOLDERS), MAPI_E_HAS_MESSAGES);
    // Sub exists but is a child of Work, not of root. DeleteFolder accepts direct children, even
    // with both flags given.
    EXPECT_EQ(root->DeleteFolder(subId.bin, DEL_FOLDERS | DEL_MESSAGES), MAPI_E_NOT_FOUND);
    ASSERT_EQ(root->DeleteFolder(workId.bin, DEL_FOLDERS | DEL_MESSAGES), S_OK);
    std::shared_ptr<IMAPIProp> obj;
    for (const EntryId* id : {&workId.bin, &subId.bin, &msgId.bin})
        EXPECT_EQ(m_session->OpenEntry(*id, 0, nullptr, obj), MAPI_E_NOT_FOUND);
    // The object for Sub is still held here, while its folder went with the subtree. Using it
    // gives MAPI_E_OBJECT_DELETED, not the MAPI_E_NOT_FOUND of looking up an id.
    EXPECT_EQ(sub->CreateMessage(0, m), MAPI_E_OBJECT_DELETED);
    ASSERT_EQ(root->GetHierarchyTable(0, table), S_OK);
    ULONG count = 0;
    ASSERT_EQ(table->GetRowCount(0, count), S_OK);
    EXPECT_EQ(count, 5u);
}

TEST_F(MsgStoreTest, RecipientsKeepExactlyTheirPropertiesAndAddModeAppends) {
    const EntryId id = AddMessage(StandardFolder::Outbox, u"t", kT0);
    std::shared_ptr<IMessage> m;
    ASSERT_EQ(m_session->OpenMessage(id, MAPI_MODIFY, m), S_OK);
    // The second row has a display name and the first has none, so that the test can tell a
    // property that is missing from one that was filled in for the caller.
    const RowSet add = {
        {PropValue::Text(PR_EMAIL_ADDRESS_W, u"+111"), PropValue::Long(PR_RECIPIENT_TYPE, MAPI_TO),
         PropValue::Text(PR_ADDRTYPE_W, u"SMS")},
        {PropValue::Text(PR_EMAIL_ADDRESS_W, u"+222"), PropValue::Long(PR_RECIPIENT_TYPE, MAPI_TO),
         PropValue::Text(PR_ADDRTYPE_W, u"SMS"), PropValue::Text(PR_DISPLAY_NAME_W, u"Bo")},
    };
    ASSERT_EQ(m->ModifyRecipients(MODRECIP_ADD, add), S_OK);

    // Reads without calling SetColumns, so each row has the properties its recipient really has
    // and rows may differ in length.
    auto readAll = [&] {
        std::shared_ptr<IMAPITable> t;
        EXPECT_EQ(m->GetRecipientTable(0, t), S_OK);
        RowSet rows;
        EXPECT_EQ(t->QueryRows(100, 0, rows), S_OK);
        return rows;
    };
    RowSet rows = readAll();
    ASSERT_EQ(rows.size(), 2u);
    // Every property of a row: PR_ROWID, then exactly what was given.
    EXPECT_EQ(rows[0].size(), 1u + 3u);
    EXPECT_EQ(rows[1].size(), 1u + 4u);
    EXPECT_EQ(rows[0][0].ulPropTag, PR_ROWID);
    EXPECT_EQ(FindProp(rows[0], PR_DISPLAY_NAME_W), nullptr);
    ASSERT_NE(FindProp(rows[1], PR_DISPLAY_NAME_W), nullptr);
    EXPECT_EQ(FindProp(rows[1], PR_DISPLAY_NAME_W)->str, u"Bo");
    EXPECT_EQ(FindProp(rows[1], PR_EMAIL_ADDRESS_W)->str, u"+222");

    // Add mode adds again; replacing (flags 0) and removing by row id do not.
    ASSERT_EQ(m->ModifyRecipients(MODRECIP_ADD, add), S_OK);
    EXPECT_EQ(readAll().size(), 4u);
    ASSERT_EQ(m->ModifyRecipients(0, add), S_OK);
    rows = readAll();
    ASSERT_EQ(rows.size(), 2u);
    // The row passed for removal holds nothing but PR_ROWID, taken from position 0, where the
    // check above found it. The address plays no part in finding the recipient.
    ASSERT_EQ(m->ModifyRecipients(MODRECIP_REMOVE, {{rows[0][0]}}), S_OK);
    rows = readAll();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(FindProp(rows[0], PR_EMAIL_ADDRESS_W)->str, u"+222");
    EXPECT_EQ(m->ModifyRecipients(MODRECIP_REMOVE, {{PropValue::Long(PR_ROWID, 99)}}),
              MAPI_E_NOT_FOUND);
}

TEST_F(MsgStoreTest, EntryIdsAreShortAndUnknownOnesAreNotFound) {
    const EntryId msg = AddMessage(StandardFolder::Inbox, u"x", kT0);
    PropValue store, folder;
    ASSERT_EQ(HrGetOneProp(m_store.get(), PR_ENTRYID, store), S_OK);
    ASSERT_EQ(HrGetOneProp(Folder(StandardFolder::Inbox), PR_ENTRYID, folder), S_OK);
    for (const EntryId* id : std::initializer_list<const EntryId*>{&store.bin, &folder.bin, &msg}) {
        EXPECT_FALSE(id->empty());
        EXPECT_LE(id->size(), kMaxEntryIdBytes);
    }

    // An id of another file, of a deleted message, or bytes that are no id.
    plx::test::TempFolder otherDirTmp;
    const std::filesystem::path otherDir = otherDirTmp.path();
    ASSERT_EQ(CreateStandardStore(otherDir), S_OK);
    std::shared_ptr<IMAPISession> otherSession;
    std::shared_ptr<IMsgStore> otherStore;
    ASSERT_EQ(LogonSession(otherDir, otherSession), S_OK);
    ASSERT_EQ(OpenStore(otherSession, u"SMS", otherStore), S_OK);
    PropValue foreign;
    ASSERT_EQ(HrGetOneProp(otherStore.get(), PR_CE_IPM_INBOX_ENTRYID, foreign), S_OK);
    const EntryId deleted = AddMessage(StandardFolder::Inbox, u"y", kT0);
    ASSERT_EQ(Folder(StandardFolder::Inbox)->DeleteMessages({deleted}, 0), S_OK);
    EntryId truncated(msg.begin(), msg.end() - 1);
    // Byte 12 is the place of the kind in an entry id. The copy keeps the file's key and the
    // object number of a real message but claims to be a folder, so a lookup has to compare the
    // kind with the stored object. A change to the layout of entry ids must change this index too.
    EntryId otherKind = msg;
    otherKind[12] = static_cast<std::uint8_t>(MAPI_FOLDER);

    struct Case {
        const char* name;
        EntryId id;
        HRESULT expected;
    } cases[] = {
        {"empty", {}, MAPI_E_INVALID_PARAMETER},
        {"random bytes", {1, 2, 3, 4, 5}, MAPI_E_NOT_FOUND},
        {"truncated", truncated, MAPI_E_NOT_FOUND},
        {"other file", foreign.bin, MAPI_E_NOT_FOUND},
        {"deleted", deleted, MAPI_E_NOT_FOUND},
        {"wrong kind", otherKind, MAPI_E_NOT_FOUND},
        {"too long", EntryId(40, 0), MAPI_E_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<IMAPIProp> obj;
        // Each bad id is tried at three doors: the session's OpenEntry, the store's OpenEntry and
        // OpenMsgStore. They agree except on the empty id, which the store takes as its own top
        // folder and the session rejects as a bad parameter.
        EXPECT_EQ(m_session->OpenEntry(c.id, 0, nullptr, obj), c.expected);
        EXPECT_EQ(m_store->OpenEntry(c.id, 0, nullptr, obj),
                  c.id.empty() ? S_OK : c.expected);  // empty: the store's top folder
        std::shared_ptr<IMsgStore> s;
        EXPECT_EQ(m_session->OpenMsgStore(c.id, 0, s), c.expected);
    }
    std::shared_ptr<IMessage> asMessage;
    // The id is good and names an existing folder, so this is an error about the kind of object
    // and must not be reported as not found.
    EXPECT_EQ(m_session->OpenMessage(folder.bin, 0, asMessage), MAPI_E_INTERFACE_NOT_SUPPORTED);
}

// Another process: this test program started again to run StoreChild.Act
// with PLX_STORE_CHILD naming what it does. Returns its wait status.
// One number from the store file, read past the object model.
std::int64_t RawCount(const std::filesystem::path& dir, const char* sql) {
    sqlite3* db = nullptr;
    // Stays -1 when the file cannot be opened, the query cannot be prepared or it gives no row. No
    // count is -1, so a failed query cannot pass a check for 0.
    std::int64_t n = -1;
    if (sqlite3_open_v2(StoreFilePath(dir).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &q, nullptr) == SQLITE_OK &&
            sqlite3_step(q) == SQLITE_ROW)
            n = sqlite3_column_int64(q, 0);
        // The statement must be finalized before the close, which otherwise refuses and leaves the
        // connection open. Finalizing null does nothing, so the path where preparing failed needs
        // no branch.
        sqlite3_finalize(q);
    }
    // Outside the branch on purpose: sqlite3_open_v2 normally gives a handle even when it fails,
    // and that handle has to be closed as well.
    sqlite3_close(db);
    return n;
}

TEST_F(MsgStoreTest, AFileWithoutTheTimeIndexGainsItWhenOpened) {
    const char* hasIndex = "SELECT count(*) FROM sqlite_schema WHERE name='props_time'";
    ASSERT_EQ(RawCount(m_dir, hasIndex), 1);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(StoreFilePath(m_dir).c_str(), &db), SQLITE_OK);
    // The result is kept until the connection is closed, so a failed ASSERT does not leave it
    // open. The count of 0 below then proves that the index was really gone before the logon that
    // has to put it back.
    const int dropped = sqlite3_exec(db, "DROP INDEX props_time", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ASSERT_EQ(dropped, SQLITE_OK);
    ASSERT_EQ(RawCount(m_dir, hasIndex), 0);
    std::shared_ptr<IMAPISession> again;
    ASSERT_EQ(LogonSession(m_dir, again), S_OK);
    EXPECT_EQ(RawCount(m_dir, hasIndex), 1);
}

// Forks and runs this same executable with a filter for one test. The action and the directory
// travel in environment variables, which are set after the fork and so change the child alone. The
// result is the raw wait status: callers use WIFEXITED or WIFSIGNALED before reading a code from
// it.
int RunChild(const std::string& action, const std::filesystem::path& dir) {
    const std::string filter = "--gtest_filter=StoreChild.DISABLED_Act";
    // The link names the running program whatever the working directory or the way it was started.
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("PLX_STORE_CHILD", action.c_str(), 1);
        setenv("PLX_STORE_CHILD_DIR", dir.c_str(), 1);
        // The test has the DISABLED_ prefix so that a normal run leaves it alone; it needs both
        // the filter and the extra flag to run here. The list ends in a typed null pointer because
        // a variadic call does not convert one.
        execl(exe.c_str(), exe.c_str(), filter.c_str(), "--gtest_also_run_disabled_tests",
              static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit ends the child without running the exit handlers or
        // flushing the buffers it inherited from the parent.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

HRESULT OpenInbox(const std::shared_ptr<IMAPISession>& session,
                  std::shared_ptr<IMAPIFolder>& inbox) {
    // Each step runs only if the one before succeeded, and the first failure is what the caller
    // gets. It takes any session, so the same code serves the fixture's, a second one and the
    // child's.
    std::shared_ptr<IMsgStore> store;
    PropValue id;
    HRESULT hr = OpenStore(session, u"SMS", store);
    if (SUCCEEDED(hr)) hr = HrGetOneProp(store.get(), PR_CE_IPM_INBOX_ENTRYID, id);
    return SUCCEEDED(hr) ? session->OpenFolder(id.bin, 0, inbox) : hr;
}

// Rows of entry id and delivery time, newest first, as the agent lists them.
using Listing = std::vector<std::pair<EntryId, std::int64_t>>;

// Returns null when any step fails; RowsOf turns that into a listing that equals no real one, so
// callers need no check of their own.
std::shared_ptr<IMAPITable> InboxTable(IMAPIFolder& inbox) {
    std::shared_ptr<IMAPITable> table;
    if (inbox.GetContentsTable(0, table) != S_OK ||
        table->SetColumns({PR_ENTRYID, PR_MESSAGE_DELIVERY_TIME}, 0) != S_OK ||
        table->SortTable({{PR_MESSAGE_DELIVERY_TIME, TABLE_SORT_DESCEND}}, 0) != S_OK)
        return nullptr;
    return table;
}

// Up to count rows from the table's cursor, one a call.
Listing RowsOf(IMAPITable* table, std::size_t count = SIZE_MAX) {
    // Reading goes on from wherever the table's cursor is, so a second call on the same table
    // gives the rest. The listing test depends on this: it takes one row, makes a change and then
    // reads what is left.
    Listing out;
    RowSet rows;
    while (table && out.size() < count && table->QueryRows(1, 0, rows) == S_OK && !rows.empty()) {
        const PropValue* time = FindProp(rows[0], PR_MESSAGE_DELIVERY_TIME);
        out.emplace_back(EntryOf(rows[0]), time ? time->ft : -1);
    }
    if (!table) out.emplace_back(EntryId{0xEE}, -1);  // no table: matches no listing
    return out;
}

Listing InboxNewestFirst(IMAPIFolder& inbox) {
    return RowsOf(InboxTable(inbox).get());
}

// The delivery time of each message as opened through session (-1: not found).
std::vector<std::int64_t> OpenedTimes(IMAPISession& session, const Listing& listing) {
    // The result has one entry for each row of the listing, in its order, with -1 for a message
    // that cannot be opened. Two sessions can therefore be compared over the same listing even
    // after one of its messages was deleted.
    std::vector<std::int64_t> out;
    for (const auto& [id, time] : listing) {
        std::shared_ptr<IMessage> m;
        PropValue v;
        const bool read = session.OpenMessage(id, 0, m) == S_OK &&
                          HrGetOneProp(m.get(), PR_MESSAGE_DELIVERY_TIME, v) == S_OK;
        out.push_back(read ? v.ft : -1);
    }
    return out;
}

// One change to the Inbox through session: "add" a message between the
// others' times, "delete" the first one made, or "retime" it to the newest.
HRESULT ChangeInbox(const std::shared_ptr<IMAPISession>& session, const std::string& change) {
    // Used by this process and by the child alike, so each writer makes exactly the same change.
    // Any word other than "add" and "delete" is treated as "retime".
    std::shared_ptr<IMAPIFolder> inbox;
    HRESULT hr = OpenInbox(session, inbox);
    if (FAILED(hr)) return hr;
    if (change == "add") {
        std::shared_ptr<IMessage> m;
        hr = inbox->CreateMessage(0, m);
        if (SUCCEEDED(hr))
            hr = m->SetProps({PropValue::Text(PR_SUBJECT_W, u"added"),
                              PropValue::Time(PR_MESSAGE_DELIVERY_TIME, kT0 + kDay / 2)});
        // The message joins the Inbox here, not at CreateMessage. Its time, half a day after kT0,
        // puts it between the oldest message (kT0) and the next one (kT0 + kDay), so it has to be
        // sorted in and not merely added at an end.
        return SUCCEEDED(hr) ? m->SaveChanges(0) : hr;
    }
    std::shared_ptr<IMAPITable> table;
    RowSet rows;
    hr = inbox->GetContentsTable(0, table);
    if (SUCCEEDED(hr)) hr = table->SetColumns({PR_ENTRYID}, 0);
    // The table is not sorted, so its first row is the first message created, which in the listing
    // test is also the oldest, at kT0.
    if (SUCCEEDED(hr)) hr = table->QueryRows(1, 0, rows);
    if (FAILED(hr) || rows.empty()) return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
    if (change == "delete") return inbox->DeleteMessages({EntryOf(rows[0])}, 0);
    std::shared_ptr<IMessage> m;
    hr = session->OpenMessage(EntryOf(rows[0]), MAPI_MODIFY, m);
    if (FAILED(hr)) return hr;
    // 900 days is beyond the newest time the listing test uses (79 days after kT0), so the message
    // moves from the last place to the first.
    return HrSetOneProp(m.get(), PropValue::Time(PR_MESSAGE_DELIVERY_TIME, kT0 + 900 * kDay));
}

// The child's side of RunChild. Each action ends the process itself with _exit or a signal, so the
// exit code is the whole answer: 0 for done, 1 for a failed action, 3 when the setup before the
// kill failed, 4 for an unknown action. Without the two variables it skips itself.
TEST(StoreChild, DISABLED_Act) {
    const char* action = std::getenv("PLX_STORE_CHILD");
    const char* dirText = std::getenv("PLX_STORE_CHILD_DIR");
    if (!action || !dirText) GTEST_SKIP() << "only run by RunChild";
    const std::filesystem::path dir = dirText;
    const std::string what = action;
    if (what == "receive") {
        _exit(ReceiveSms(dir, u"Ann <+4912345>", u"hi", {2024, 5, 0, 6, 7, 8, 9, 0}) == S_OK ? 0
                                                                                             : 1);
    }
    if (what.rfind("change:", 0) == 0) {
        std::shared_ptr<IMAPISession> s;
        // "change:" has 7 characters; what follows is the word for ChangeInbox, as in
        // "change:retime".
        _exit(LogonSession(dir, s) == S_OK && ChangeInbox(s, what.substr(7)) == S_OK ? 0 : 1);
    }
    if (what == "create-and-die") {
        std::shared_ptr<IMAPISession> s;
        std::shared_ptr<IMsgStore> store;
        std::shared_ptr<IMAPIFolder> inbox;
        std::shared_ptr<IMessage> m;
        PropValue inboxId, id;
        if (LogonSession(dir, s) != S_OK || OpenStore(s, u"SMS", store) != S_OK ||
            HrGetOneProp(store.get(), PR_CE_IPM_INBOX_ENTRYID, inboxId) != S_OK ||
            s->OpenFolder(inboxId.bin, 0, inbox) != S_OK || inbox->CreateMessage(0, m) != S_OK ||
            m->SetProps({PropValue::Text(PR_SUBJECT_W, u"kept")}) != S_OK ||
            m->SaveChanges(0) != S_OK || HrGetOneProp(m.get(), PR_ENTRYID, id) != S_OK)
            _exit(3);
        // A second one is half written when the process dies.
        std::shared_ptr<IMessage> half;
        PropValue halfId;
        if (inbox->CreateMessage(0, half) != S_OK ||
            half->SetProps({PropValue::Text(PR_SUBJECT_W, u"half")}) != S_OK ||
            HrGetOneProp(half.get(), PR_ENTRYID, halfId) != S_OK)
            _exit(3);
        {
            std::ofstream out(dir / "child-id");
            out << EntryIdToHex(id.bin) << ' ' << EntryIdToHex(halfId.bin);
        }
        // Ends the process with no chance to tidy up: the object for the half-written message
        // never gets to delete it, and its rows stay in the file for the next opening to remove.
        raise(SIGKILL);
    }
    _exit(4);
}

// A sorted listing keeps its rows, and the messages opened after it are read
// ahead, while nothing changes; a message added, deleted or moved in the order
// by this connection, another one or another process shows in the very next
// listing, in the rest of a table read before, and in the next open, in small
// folders and in big ones (walked in the order of the time index).
TEST_F(MsgStoreTest, ListingsAgainSeeEveryChangeBetweenThem) {
    std::shared_ptr<IMAPISession> other;
    ASSERT_EQ(LogonSession(m_dir, other), S_OK);
    IMAPIFolder* inbox = Folder(StandardFolder::Inbox);
    for (int size : {10, 80}) {
        for (const char* writer : {"this connection", "another connection", "another process"}) {
            for (const char* change : {"add", "delete", "retime"}) {
                SCOPED_TRACE(std::to_string(size) + " messages, " + change + " by " + writer);
                // Starts each combination from an empty Inbox. In the first one there is nothing
                // to delete, and a call with no messages still has to give S_OK.
                ASSERT_EQ(inbox->DeleteMessages(ContentsOf(inbox), 0), S_OK);
                std::vector<NewMessage> messages(static_cast<std::size_t>(size));
                for (int i = 0; i < size; ++i) messages[i].deliveryTime = kT0 + i * kDay;
                ASSERT_EQ(DeliverMessages(m_dir, StandardFolder::Inbox, messages), S_OK);
                const Listing before = InboxNewestFirst(*inbox);
                ASSERT_EQ(before.size(), static_cast<std::size_t>(size));
                ASSERT_EQ(before.back().second, kT0);
                ASSERT_EQ(InboxNewestFirst(*inbox), before);  // from the kept rows
                std::vector<std::int64_t> times;
                for (const auto& row : before) times.push_back(row.second);
                // Opens all the messages once before the change, so that their values have been
                // read ahead and would give a wrong answer later if they were still used.
                ASSERT_EQ(OpenedTimes(*m_session, before), times);
                const std::shared_ptr<IMAPITable> begun = InboxTable(*inbox);
                // Takes the newest row and leaves the cursor after it. The table stays open across
                // the change, and its remaining rows are checked at the end.
                ASSERT_EQ(RowsOf(begun.get(), 1).size(), 1u);

                const std::string w = writer;
                if (w == "another process") {
                    const int status = RunChild(std::string("change:") + change, m_dir);
                    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
                } else {
                    ASSERT_EQ(ChangeInbox(w == "this connection" ? m_session : other, change),
                              S_OK);
                }
                std::shared_ptr<IMAPISession> fresh;
                std::shared_ptr<IMAPIFolder> freshInbox;
                ASSERT_EQ(LogonSession(m_dir, fresh), S_OK);
                ASSERT_EQ(OpenInbox(fresh, freshInbox), S_OK);
                const Listing now = InboxNewestFirst(*freshInbox);
                // Guards the test itself: if the change had done nothing, the old and new listings
                // would agree and the checks below would prove nothing.
                EXPECT_NE(now, before);
                EXPECT_EQ(InboxNewestFirst(*inbox), now);
                EXPECT_EQ(OpenedTimes(*m_session, before), OpenedTimes(*fresh, before));
                // The rest of a table begun before: its rows as taken, their
                // values as they are now, the deleted one left out.
                Listing rest;
                // Starts at 1 because row 0 was read before the change. An added message is not
                // expected, since the loop goes over the old rows. With 10 messages, "delete"
                // leaves 8 rows, and "retime" leaves 9, with the changed message still last but
                // showing its new time.
                for (std::size_t i = 1; i < before.size(); ++i) {
                    auto at = std::find_if(now.begin(), now.end(), [&](const auto& row) {
                        return row.first == before[i].first;
                    });
                    if (at != now.end()) rest.push_back(*at);
                }
                EXPECT_EQ(RowsOf(begun.get()), rest);
            }
        }
    }
}

TEST_F(MsgStoreTest, SavedChangesSurviveTheProcessBeingKilledAndUnsavedOnesLeaveNothing) {
    const int status = RunChild("create-and-die", m_dir);
    // Being killed by a signal shows that the child got as far as its last step; a failure on the
    // way would be a normal exit with code 3.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    std::string hex, halfHex;
    std::ifstream(m_dir / "child-id") >> hex >> halfHex;
    EntryId id, halfId;
    ASSERT_TRUE(EntryIdFromHex(hex, id));
    ASSERT_TRUE(EntryIdFromHex(halfHex, halfId));
    ASSERT_FALSE(id.empty());

    std::shared_ptr<IMAPISession> fresh;
    ASSERT_EQ(LogonSession(m_dir, fresh), S_OK);
    std::shared_ptr<IMessage> m;
    ASSERT_EQ(fresh->OpenMessage(id, 0, m), S_OK);
    PropValue v;
    ASSERT_EQ(HrGetOneProp(m.get(), PR_SUBJECT_W, v), S_OK);
    EXPECT_EQ(v.str, u"kept");
    EXPECT_EQ(fresh->OpenMessage(halfId, 0, m), MAPI_E_NOT_FOUND);
    EXPECT_EQ(ContentsOf(Folder(StandardFolder::Inbox)), std::vector<EntryId>{id});
    // Opening the file dropped the half-written message itself, not only its sight.
    EXPECT_EQ(RawCount(m_dir, "SELECT count(*) FROM props WHERE value='half'"), 0);
}

// Records notifications and counts references as the agent's sink does.
class RecordingSink final : public IMAPIAdviseSink {
public:
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override { return --m_refs; }
    ULONG OnNotify(ULONG count, const Notification* n) override {
        std::lock_guard lock(m_lock);
        m_counts.push_back(count);
        for (ULONG i = 0; i < count; ++i) {
            m_seen.push_back(n[i]);
            // Runs with m_lock held. The callback may use the store but must not call WaitFor,
            // Seen or Counts, which would deadlock on the same mutex. In return, once WaitFor has
            // seen a notification its callback has finished, so the test can read what the
            // callback wrote.
            if (m_onNotify) m_onNotify(n[i]);
        }
        m_changed.notify_all();
        return 0;
    }
    // Waits until n notifications arrived; false after the timeout.
    bool WaitFor(std::size_t n, std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_lock);
        // Counts all notifications since the sink was made, not new ones, so after two have
        // arrived a test waits for 3 to see another. A false result doubles as a check for
        // silence: nothing more came within the timeout.
        return m_changed.wait_for(lock, timeout, [&] { return m_seen.size() >= n; });
    }
    std::vector<Notification> Seen() {
        std::lock_guard lock(m_lock);
        return m_seen;
    }
    std::vector<ULONG> Counts() {
        std::lock_guard lock(m_lock);
        return m_counts;
    }
    std::atomic<int> m_refs{0};
    // Assigned without the lock, so it has to be set before anything is created that the sink
    // would be told about.
    std::function<void(const Notification&)> m_onNotify;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Notification> m_seen;
    std::vector<ULONG> m_counts;
};

TEST_F(MsgStoreTest, ObjectCreatedNotificationsFromThisAndOtherProcesses) {
    AddMessage(StandardFolder::Inbox, u"before", kT0);  // before Advise: never announced
    RecordingSink sink;
    ULONG connection = 0;
    // An empty entry id asks for events of the whole store. The count of 1 checked next shows that
    // the store holds its own reference to the sink.
    ASSERT_EQ(m_store->Advise({}, fnevObjectCreated, &sink, connection), S_OK);
    EXPECT_EQ(sink.m_refs, 1);

    // The sink may read the message it is told about.
    std::u16string senderSeen;
    // The test's own message has no sender, so for it the read fails and senderSeen stays empty;
    // the text can only come from the received SMS.
    sink.m_onNotify = [&](const Notification& n) {
        std::shared_ptr<IMessage> m;
        PropValue v;
        if (n.ulObjType == MAPI_MESSAGE && m_session->OpenMessage(n.entryId, 0, m) == S_OK &&
            HrGetOneProp(m.get(), PR_SENDER_EMAIL_ADDRESS_W, v) == S_OK)
            senderSeen = v.str;
    };

    // This connection.
    const auto start = std::chrono::steady_clock::now();
    const EntryId own = AddMessage(StandardFolder::Drafts, u"own", kT0);
    ASSERT_TRUE(sink.WaitFor(1, std::chrono::seconds(2)));

    // Another process: a received SMS.
    const int status = RunChild("receive", m_dir);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(sink.WaitFor(2, std::chrono::seconds(2)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

    const auto seen = sink.Seen();
    ASSERT_EQ(seen.size(), 2u);
    // Two calls with one notification each: the first was delivered before the second object
    // existed, so they cannot have come together.
    EXPECT_EQ(sink.Counts(), (std::vector<ULONG>{1, 1}));
    EXPECT_EQ(seen[0].ulEventType, fnevObjectCreated);
    EXPECT_EQ(seen[0].ulObjType, MAPI_MESSAGE);
    EXPECT_EQ(seen[0].entryId, own);
    PropValue drafts, inbox;
    ASSERT_EQ(HrGetOneProp(Folder(StandardFolder::Drafts), PR_ENTRYID, drafts), S_OK);
    ASSERT_EQ(HrGetOneProp(Folder(StandardFolder::Inbox), PR_ENTRYID, inbox), S_OK);
    EXPECT_EQ(seen[0].parentId, drafts.bin);
    EXPECT_EQ(seen[1].parentId, inbox.bin);
    EXPECT_EQ(senderSeen, u"Ann <+4912345>");

    // After Unadvise nothing more arrives and the sink is released.
    ASSERT_EQ(m_store->Unadvise(connection), S_OK);
    EXPECT_EQ(sink.m_refs, 0);
    AddMessage(StandardFolder::Inbox, u"after", kT0);
    // The wait for a third one has to time out. Unadvise with the same connection number then
    // fails, which shows that the number is gone once it was used.
    EXPECT_FALSE(sink.WaitFor(3, std::chrono::milliseconds(600)));
    EXPECT_EQ(m_store->Unadvise(connection), MAPI_E_NOT_FOUND);
}

// Builds a message step by step and looks at it from every side before it is saved: its own
// object, another session, the contents table, the folder's count and the sink. The sink reads the
// subject when it is told, which shows that the message is complete by the time it is announced.
TEST_F(MsgStoreTest, ANewMessageAppearsAndIsAnnouncedWholeOnlyWhenSaved) {
    RecordingSink sink;
    std::u16string subjectSeen;
    sink.m_onNotify = [&](const Notification& n) {
        std::shared_ptr<IMessage> seen;
        PropValue v;
        if (m_session->OpenMessage(n.entryId, 0, seen) == S_OK &&
            HrGetOneProp(seen.get(), PR_SUBJECT_W, v) == S_OK)
            subjectSeen = v.str;
    };
    ULONG connection = 0;
    ASSERT_EQ(m_store->Advise({}, fnevObjectCreated, &sink, connection), S_OK);
    std::shared_ptr<IMAPISession> other;
    ASSERT_EQ(LogonSession(m_dir, other), S_OK);

    std::shared_ptr<IMessage> m;
    ASSERT_EQ(Folder(StandardFolder::Drafts)->CreateMessage(0, m), S_OK);
    ASSERT_EQ(m->ModifyRecipients(MODRECIP_ADD, {{PropValue::Text(PR_EMAIL_ADDRESS_W, u"+1")}}),
              S_OK);
    ASSERT_EQ(HrSetOneProp(m.get(), PropValue::Text(PR_SUBJECT_W, u"whole")), S_OK);
    PropValue id, count;
    // The entry id exists before the message is saved, which is how the test can ask the other
    // session for something it must not find.
    ASSERT_EQ(HrGetOneProp(m.get(), PR_ENTRYID, id), S_OK);
    ASSERT_EQ(HrGetOneProp(m.get(), PR_SUBJECT_W, count), S_OK);  // its own object sees it
    std::shared_ptr<IMessage> early;
    EXPECT_EQ(other->OpenMessage(id.bin, 0, early), MAPI_E_NOT_FOUND);
    EXPECT_TRUE(ContentsOf(Folder(StandardFolder::Drafts)).empty());
    ASSERT_EQ(HrGetOneProp(Folder(StandardFolder::Drafts), PR_CONTENT_COUNT, count), S_OK);
    EXPECT_EQ(count.l, 0);
    EXPECT_FALSE(sink.WaitFor(1, std::chrono::milliseconds(500)));

    ASSERT_EQ(m->SaveChanges(0), S_OK);
    ASSERT_TRUE(sink.WaitFor(1, std::chrono::seconds(2)));
    EXPECT_EQ(subjectSeen, u"whole");
    EXPECT_EQ(ContentsOf(Folder(StandardFolder::Drafts)), std::vector<EntryId>{id.bin});
    EXPECT_EQ(other->OpenMessage(id.bin, 0, early), S_OK);
    ASSERT_EQ(m->SaveChanges(0), S_OK);  // saved again: no second notice
    EXPECT_FALSE(sink.WaitFor(2, std::chrono::milliseconds(500)));

    // Dropped unsaved, a new message is gone with everything written to it.
    ASSERT_EQ(Folder(StandardFolder::Drafts)->CreateMessage(0, m), S_OK);
    ASSERT_EQ(HrSetOneProp(m.get(), PropValue::Text(PR_SUBJECT_W, u"dropped")), S_OK);
    // Dropping the last reference to an unsaved message deletes its rows. The saved message from
    // before is untouched by this, so the folder still counts 1.
    m.reset();
    EXPECT_EQ(RawCount(m_dir, "SELECT count(*) FROM props WHERE value='dropped'"), 0);
    EXPECT_EQ(ContentsOf(Folder(StandardFolder::Drafts)).size(), 1u);
    // The store belongs to the fixture and outlives the sink on this stack, so the advise must end
    // here.
    ASSERT_EQ(m_store->Unadvise(connection), S_OK);
}

TEST_F(MsgStoreTest, ABurstOfDeliveriesIsAnnouncedWholeAndInOrder) {
    RecordingSink sink;
    ULONG connection = 0;
    ASSERT_EQ(m_store->Advise({}, fnevObjectCreated, &sink, connection), S_OK);
    std::vector<EntryId> ids;
    ASSERT_EQ(
        DeliverMessages(m_dir, StandardFolder::Inbox, std::vector<NewMessage>(2500), {}, &ids),
        S_OK);
    ASSERT_TRUE(sink.WaitFor(ids.size(), std::chrono::seconds(5)));
    const auto seen = sink.Seen();
    ASSERT_EQ(seen.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(seen[i].entryId, ids[i]) << i;
    ASSERT_EQ(m_store->Unadvise(connection), S_OK);
}

TEST_F(MsgStoreTest, FolderAdviseSeesOnlyItsFolderAndDroppingTheStoreReleasesSinks) {
    PropValue outbox;
    ASSERT_EQ(HrGetOneProp(Folder(StandardFolder::Outbox), PR_ENTRYID, outbox), S_OK);
    RecordingSink sink;
    ULONG connection = 0;
    ASSERT_EQ(m_store->Advise(outbox.bin, fnevObjectCreated, &sink, connection), S_OK);
    // This message comes first, so if the sink were told of other folders, it would be the first
    // one seen and the check of Seen()[0] would fail.
    AddMessage(StandardFolder::Inbox, u"elsewhere", kT0);
    const EntryId here = AddMessage(StandardFolder::Outbox, u"here", kT0);
    ASSERT_TRUE(sink.WaitFor(1, std::chrono::seconds(2)));
    EXPECT_FALSE(sink.WaitFor(2, std::chrono::milliseconds(500)));
    EXPECT_EQ(sink.Seen()[0].entryId, here);
    // No Unadvise here: letting go of the store must end its advises and release the sink, or the
    // sink would be used after this test's stack is gone.
    m_store.reset();
    EXPECT_EQ(sink.m_refs, 0);
}

TEST_F(MsgStoreTest, FaultsFailTheChosenCallOnce) {
    const EntryId id = AddMessage(StandardFolder::Inbox, u"x", kT0);
    std::shared_ptr<IMessage> m;
    FailNext("OpenEntry", E_FAIL);
    // OpenMessage is counted under the name "OpenEntry". The fault is used up by the one call it
    // fails, so the same call succeeds right after.
    EXPECT_EQ(m_session->OpenMessage(id, 0, m), E_FAIL);
    EXPECT_EQ(m_session->OpenMessage(id, 0, m), S_OK);

    // The third call fails; calls of other names do not count.
    FailNext("QueryRows", MAPI_E_NOT_FOUND, 2);
    std::shared_ptr<IMAPITable> table;
    ASSERT_EQ(Folder(StandardFolder::Inbox)->GetContentsTable(0, table), S_OK);
    RowSet rows;
    EXPECT_EQ(table->QueryRows(1, 0, rows), S_OK);
    EXPECT_EQ(table->QueryRows(1, 0, rows), S_OK);
    EXPECT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
    EXPECT_EQ(table->QueryRows(1, 0, rows), MAPI_E_NOT_FOUND);
    EXPECT_EQ(table->QueryRows(1, 0, rows), S_OK);
    // The folder has one message, which the failed call would have returned. Getting it now shows
    // that the failed call did not move the cursor.
    EXPECT_EQ(rows.size(), 1u);

    // A failed change changes nothing.
    FailNext("SetProps", MakeHResult(0x80040116u));
    std::shared_ptr<IMessage> w;
    ASSERT_EQ(m_session->OpenMessage(id, MAPI_MODIFY, w), S_OK);
    // The code given to FailNext comes back unchanged, and the read after it shows that the fault
    // struck before anything was written.
    EXPECT_EQ(HrSetOneProp(w.get(), PropValue::Text(PR_SUBJECT_W, u"changed")),
              MakeHResult(0x80040116u));
    PropValue v;
    ASSERT_EQ(HrGetOneProp(w.get(), PR_SUBJECT_W, v), S_OK);
    EXPECT_EQ(v.str, u"x");

    // From the environment, for programs started by a test.
    setenv("PLX_STORE_FAULTS", "GetProps@1=0x80004005,bad,CreateMessage=0x8007000E", 1);
    detail::LoadFaultsFromEnvironment();
    unsetenv("PLX_STORE_FAULTS");
    EXPECT_EQ(HrGetOneProp(w.get(), PR_SUBJECT_W, v), S_OK);
    EXPECT_EQ(HrGetOneProp(w.get(), PR_SUBJECT_W, v), E_FAIL);
    std::shared_ptr<IMessage> created;
    EXPECT_EQ(Folder(StandardFolder::Inbox)->CreateMessage(0, created), E_OUTOFMEMORY);
    // The failed CreateMessage left nothing behind: only the message from the start is listed.
    EXPECT_EQ(ContentsOf(Folder(StandardFolder::Inbox)).size(), 1u);
}

// Converts each record to ticks and back and compares whole records. The weekday is part of the
// comparison, so each case needs the right one (0 is Sunday; 2024-02-29 is 4, a Thursday),
// although the record to convert may have it wrong elsewhere.
TEST(FileTimeTest, ConvertsToAndFromUtcRecords) {
    struct Case {
        const char* name;
        plx::SystemTime utc;
        std::int64_t ft;
    } cases[] = {
        {"first day", {1601, 1, 1, 1, 0, 0, 0, 0}, 0},
        {"unix epoch", {1970, 1, 4, 1, 0, 0, 0, 0}, kFileTimeUnixEpoch},
        {"leap day",
         {2024, 2, 4, 29, 12, 34, 56, 789},
         kFileTimeUnixEpoch + 1709210096789LL * 10000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at -1 because the first case expects 0: a function that returned true without
        // storing a result would otherwise pass it.
        std::int64_t ft = -1;
        ASSERT_TRUE(SystemTimeToFileTime(c.utc, ft));
        EXPECT_EQ(ft, c.ft);
        plx::SystemTime back;
        ASSERT_TRUE(FileTimeToSystemTime(ft, back));
        EXPECT_EQ(back, c.utc);
    }
    std::int64_t ft = 0;
    // Month 13 does not exist, and 1600-12-31 is the day before tick 0. Negative tick counts are
    // refused in the other direction too, so 1601-01-01 is the lower limit both ways.
    EXPECT_FALSE(SystemTimeToFileTime({2024, 13, 0, 1, 0, 0, 0, 0}, ft));
    EXPECT_FALSE(SystemTimeToFileTime({1600, 12, 0, 31, 0, 0, 0, 0}, ft));
    plx::SystemTime t;
    EXPECT_FALSE(FileTimeToSystemTime(-1, t));
}

}  // namespace
}  // namespace plx::mapi::test
