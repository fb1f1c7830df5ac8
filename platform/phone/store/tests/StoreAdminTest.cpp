/*
 * Checks the store calls that work on a directory path, such as delivering, receiving and dumping,
 * against what a logged-on session sees. The fixture supplies that directory and an open session
 * on it, so a test writes through the path-based call and then reads back by entry id through the
 * session. The dump goes the other way: messages and folders are set up first, then one call
 * gathers them into a plain structure. Later tests need no fixture and cover logon to a directory
 * without stores and the hex text form of entry ids.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "StoreFixture.h"

namespace plx::mapi::test {
namespace {

using StoreAdminTest = StoreFixture;

// Runs the test body with TZ set, restoring the zone after.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* tz) {
        // The old value is copied into a string at once, because the setenv below may invalidate
        // the pointer getenv returned. m_old stays empty when TZ was unset, and the destructor
        // then removes the variable.
        if (const char* old = std::getenv("TZ")) m_old = old;
        setenv("TZ", tz, 1);
        // The C library caches the zone, so tzset must follow each change to TZ, here and in the
        // destructor.
        tzset();
    }
    ~ZoneGuard() {
        if (m_old.empty())
            unsetenv("TZ");
        else
            setenv("TZ", m_old.c_str(), 1);
        tzset();
    }

private:
    std::string m_old;
};

TEST_F(StoreAdminTest, ReceivedSmsArrivesWholeInTheInboxWithUtcTimes) {
    // POSIX TZ offsets count westward, so the minus sign puts the zone east of UTC.
    ZoneGuard zone("XST-03");  // device local time is UTC+3
    EntryId id;
    // The time fields run year, month, weekday, day, hour: 10 March 2024, 12:00 local. Less three
    // hours this is 09:00 UTC on the same day, as checked below.
    ASSERT_EQ(ReceiveSms(m_dir, u"Ann <+4912345>", u"See you", {2024, 3, 0, 10, 12, 0, 0, 0}, &id),
              S_OK);
    EXPECT_LE(id.size(), kMaxEntryIdBytes);
    EXPECT_EQ(ContentsOf(Folder(StandardFolder::Inbox)), std::vector<EntryId>{id});

    std::shared_ptr<IMessage> m;
    ASSERT_EQ(m_session->OpenMessage(id, 0, m), S_OK);
    std::vector<PropValue> v;
    // Values come back in the order of the requested tags, which the indexes into v rely on.
    ASSERT_EQ(m->GetProps({PR_MESSAGE_CLASS_W, PR_SUBJECT_W, PR_SENDER_EMAIL_ADDRESS_W,
                           PR_MESSAGE_FLAGS, PR_MESSAGE_DELIVERY_TIME, PR_LAST_MODIFICATION_TIME},
                          0, v),
              S_OK);
    EXPECT_EQ(v[0].str, u"IPM.SMSText");
    EXPECT_EQ(v[1].str, u"See you");
    EXPECT_EQ(v[2].str, u"Ann <+4912345>");
    EXPECT_EQ(v[3].l, 0);  // unread
    plx::SystemTime utc;
    ASSERT_TRUE(FileTimeToSystemTime(v[4].ft, utc));
    EXPECT_EQ(utc.wDay, 10);
    EXPECT_EQ(utc.wHour, 9);
    EXPECT_EQ(v[5].ft, v[4].ft);

    // Month 13 is refused. The id output is optional and left out here.
    EXPECT_EQ(ReceiveSms(m_dir, u"x", u"y", {2024, 13, 0, 1, 0, 0, 0, 0}),
              MAPI_E_INVALID_PARAMETER);
}

TEST_F(StoreAdminTest, DeliverMessagesPicksTheStoreAndIsAllOrNothing) {
    ASSERT_EQ(CreateStandardStore(m_dir, u"Other"), S_OK);
    NewMessage m;
    m.subject = u"to other";
    m.recipients = {{u"", u"+1"}, {u"Bo", u"+2"}};
    std::vector<EntryId> ids;
    // The same message is passed twice and must give two entries, each with its own id.
    ASSERT_EQ(DeliverMessages(m_dir, StandardFolder::SentItems, {m, m}, u"Other", &ids), S_OK);
    EXPECT_EQ(ids.size(), 2u);
    EXPECT_TRUE(ContentsOf(Folder(StandardFolder::SentItems)).empty());  // the SMS store's
    std::shared_ptr<IMessage> msg;
    // The session finds the message by entry id alone, without being told which store holds it.
    ASSERT_EQ(m_session->OpenMessage(ids[1], 0, msg), S_OK);
    std::shared_ptr<IMAPITable> recipients;
    ASSERT_EQ(msg->GetRecipientTable(0, recipients), S_OK);
    RowSet rows;
    ASSERT_EQ(recipients->QueryRows(10, 0, rows), S_OK);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].size(), 1u + 3u);  // no name, no PR_DISPLAY_NAME_W
    EXPECT_EQ(rows[1].size(), 1u + 4u);

    EXPECT_EQ(DeliverMessages(m_dir, StandardFolder::Inbox, {m}, u"Missing"), MAPI_E_NOT_FOUND);
    // Makes the next delivery fail with E_FAIL. The Inbox must still be empty afterwards.
    FailNext("DeliverMessages", E_FAIL);
    EXPECT_EQ(DeliverMessages(m_dir, StandardFolder::Inbox, {m}), E_FAIL);
    EXPECT_TRUE(ContentsOf(Folder(StandardFolder::Inbox)).empty());
}

TEST_F(StoreAdminTest, DumpListsFoldersDepthFirstAndMessagesOldestFirst) {
    PropValue subtree;
    ASSERT_EQ(HrGetOneProp(m_store.get(), PR_IPM_SUBTREE_ENTRYID, subtree), S_OK);
    std::shared_ptr<IMAPIFolder> root, trips, y2024;
    ASSERT_EQ(m_session->OpenFolder(subtree.bin, 0, root), S_OK);
    ASSERT_EQ(root->CreateFolder(FOLDER_GENERIC, u"Trips", u"", 0, trips), S_OK);
    ASSERT_EQ(trips->CreateFolder(FOLDER_GENERIC, u"2024", u"", 0, y2024), S_OK);

    // The newer message goes first in the batch, so the dump can only list 100 before 200 by
    // sorting on delivery time, not by insertion order.
    NewMessage later, earlier;
    later.subject = u"later";
    later.deliveryTime = 200;
    later.sender = u"+9";
    earlier.subject = u"earlier";
    earlier.deliveryTime = 100;
    earlier.flags = MSGFLAG_READ;
    earlier.recipients = {{u"Bo", u"+2"}};
    ASSERT_EQ(DeliverMessages(m_dir, StandardFolder::Inbox, {later, earlier}), S_OK);
    // Taken after the last delivery, so a changed time further down would mean that the dump
    // itself wrote to the file.
    const auto before = std::filesystem::last_write_time(StoreFilePath(m_dir));

    StoreDump dump;
    ASSERT_EQ(DumpStore(m_dir, dump), S_OK);
    ASSERT_EQ(dump.stores.size(), 1u);
    EXPECT_EQ(dump.stores[0].name, u"SMS");
    std::vector<std::u16string> names;
    for (const auto& f : dump.folders) names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Root", u"Inbox", u"Outbox", u"Sent Items",
                                                  u"Deleted Items", u"Drafts", u"Trips", u"2024"}));
    EXPECT_TRUE(dump.folders[0].parentEntryId.empty());
    EXPECT_EQ(dump.folders[1].parentEntryId, dump.folders[0].entryId);
    EXPECT_EQ(dump.folders[7].parentEntryId, dump.folders[6].entryId);

    ASSERT_EQ(dump.messages.size(), 2u);
    EXPECT_EQ(dump.messages[0].subject, u"earlier");
    EXPECT_EQ(dump.messages[0].folderName, u"Inbox");
    EXPECT_EQ(dump.messages[0].flags, MSGFLAG_READ);
    ASSERT_EQ(dump.messages[0].recipients.size(), 1u);
    EXPECT_EQ(dump.messages[0].recipients[0].name, u"Bo");
    EXPECT_EQ(dump.messages[0].recipients[0].addrType, u"SMS");
    EXPECT_EQ(dump.messages[1].subject, u"later");
    EXPECT_EQ(dump.messages[1].sender, u"+9");
    EXPECT_EQ(dump.messages[1].deliveryTime, std::optional<std::int64_t>(200));
    // The optional keeps "never set" apart from a time of zero.
    EXPECT_FALSE(dump.messages[1].modificationTime.has_value());
    EXPECT_EQ(std::filesystem::last_write_time(StoreFilePath(m_dir)), before);

    // With no connection open (the store's log files are gone) it still reads.
    plx::test::TempFolder quietTmp;
    const std::filesystem::path quiet = quietTmp.path();
    ASSERT_EQ(CreateStandardStore(quiet, u"Quiet"), S_OK);
    // The same dump object is reused: one store and six folders (the root and five standard ones)
    // show that earlier results are replaced, not added to.
    ASSERT_EQ(DumpStore(quiet, dump), S_OK);
    ASSERT_EQ(dump.stores.size(), 1u);
    EXPECT_EQ(dump.stores[0].name, u"Quiet");
    EXPECT_EQ(dump.folders.size(), 6u);

    // No phone store: not found, and no file is made.
    plx::test::TempFolder emptyTmp;
    const std::filesystem::path empty = emptyTmp.path();
    EXPECT_EQ(DumpStore(empty, dump), MAPI_E_NOT_FOUND);
    EXPECT_FALSE(std::filesystem::exists(StoreFilePath(empty)));
}

// An existing directory without a store is a valid logon with an empty stores table, while a
// missing directory fails. The count starts at 1 so that reading 0 proves the call wrote it.
TEST(StoreLogonTest, AnEmptyFileHasNoStoresAndAMissingFolderFailsLogon) {
    plx::test::TempFolder dirTmp;
    const std::filesystem::path dir = dirTmp.path();
    std::shared_ptr<IMAPISession> session;
    EXPECT_EQ(LogonSession(dir / "missing", session), MAPI_E_LOGON_FAILED);
    ASSERT_EQ(LogonSession(dir, session), S_OK);
    std::shared_ptr<IMAPITable> table;
    ASSERT_EQ(session->GetMsgStoresTable(0, table), S_OK);
    ULONG count = 1;
    ASSERT_EQ(table->GetRowCount(0, count), S_OK);
    EXPECT_EQ(count, 0u);
}

// Output is upper case with leading zero bytes kept, and input may mix cases.
TEST(EntryIdHexTest, RoundTripsAndRejectsBadText) {
    const EntryId id = {0x00, 0xAB, 0x10, 0xFF};
    EXPECT_EQ(EntryIdToHex(id), "00AB10FF");
    EntryId back;
    ASSERT_TRUE(EntryIdFromHex("00ab10FF", back));
    EXPECT_EQ(back, id);
    // In turn: an odd number of digits, a character that is not hex, and 66 valid digits, which
    // would make 33 bytes and are refused for length alone.
    for (const std::string& bad : {std::string("0"), std::string("0G"), std::string(66, '0')}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(EntryIdFromHex(bad, back));
    }
}

}  // namespace
}  // namespace plx::mapi::test
