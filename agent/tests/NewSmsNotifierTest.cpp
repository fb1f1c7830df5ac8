// The new-SMS notice: which store notifications become LM_NEW_SMS, and the
// registration on a real message store of a temporary phone.
#include "NewSmsNotifier.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "AgentLog.h"
#include "AgentTestSupport.h"
#include "SendTestSupport.h"
#include "StoreAdmin.h"

namespace plx::agent {
namespace {

namespace dl = plx::devlink;
using test::RecordingLink;
using test::RecordingStore;
using test::WaitUntil;

// Serves both as the id inside notifications and as the key of the scripted read, so the fake
// store finds its answer.
const dl::ByteBuffer kId = {0x10, 0x20, 0x30};

dl::SmsRecord Received(std::u16string sender) {
    dl::SmsRecord r;
    r.folder = 7;  // whatever the read leaves there, the notice carries 0
    r.sender = std::move(sender);
    r.messageClass = u"IPM.SMSText";
    r.subject = u"hi";
    r.entryId = kId;
    return r;
}

// A creation event as the store would report it; type decides whether it is about a message or a
// folder.
mapi::Notification Created(mapi::ULONG type, dl::ByteBuffer id) {
    mapi::Notification n;
    n.ulEventType = mapi::fnevObjectCreated;
    n.ulObjType = type;
    n.entryId = std::move(id);
    return n;
}

// Tests here call OnNotify on their own thread, so reads and frames can be checked right after the
// call, without waiting.
class NewSmsNotice : public ::testing::Test {
protected:
    RecordingStore m_store;
    RecordingLink m_link;
    NewSmsNotifier m_notifier{m_store, m_link};
};

TEST_F(NewSmsNotice, OnlyReadableMessagesWithASenderAreAnnounced) {
    // Each row other than the two announced ones breaks one condition: sender, readability, object
    // type or entry id. The unreadable message, the folder and the row without an id keep a good
    // sender, so a missing notice can't be blamed on that.
    struct Row {
        const char* name;
        mapi::ULONG type;
        dl::ByteBuffer id;
        HRESULT read;
        std::u16string sender;
        bool notice;
    } rows[] = {
        {"message with a sender", mapi::MAPI_MESSAGE, kId, S_OK, u"\"Ann\" <+4917>", true},
        {"sender with a name only", mapi::MAPI_MESSAGE, kId, S_OK, u"Ann", true},
        {"no sender (a draft, our copy)", mapi::MAPI_MESSAGE, kId, S_OK, u"", false},
        {"blank sender", mapi::MAPI_MESSAGE, kId, S_OK, u"  ", false},
        {"unreadable message", mapi::MAPI_MESSAGE, kId, E_FAIL, u"+4917", false},
        {"a folder", mapi::MAPI_FOLDER, kId, S_OK, u"+4917", false},
        {"no entry id", mapi::MAPI_MESSAGE, {}, S_OK, u"+4917", false},
    };
    for (const Row& r : rows) {
        // Overwrites the answer of the previous row, as all rows share one key.
        m_store.script[kId] = {r.read, Received(r.sender)};
        const mapi::Notification n = Created(r.type, r.id);
        // The link keeps the frames of earlier rows, so the row is judged by the difference.
        const std::size_t before = m_link.Sent().size();
        EXPECT_EQ(m_notifier.OnNotify(1, &n), 0u) << r.name;
        EXPECT_EQ(m_link.Sent().size() - before, r.notice ? 1u : 0u) << r.name;
    }
}

TEST_F(NewSmsNotice, TheNoticeCarriesTheRecordWithFolderZeroAndANegativeId) {
    m_store.script[kId] = {S_OK, Received(u"\"Ann\" <+4917>")};
    const mapi::Notification n = Created(mapi::MAPI_MESSAGE, kId);
    m_notifier.OnNotify(1, &n);
    // The same event again: it is not filtered as a duplicate, but read and announced a second
    // time under another id.
    m_notifier.OnNotify(1, &n);

    ASSERT_EQ(m_store.reads.size(), 2u);
    EXPECT_EQ(m_store.reads[0], (dl::ReadSmsRequest{0, kId}));  // no body asked for
    const auto sent = m_link.Sent();
    ASSERT_EQ(sent.size(), 2u);
    dl::SmsRecord expected = Received(u"\"Ann\" <+4917>");
    // Everything else must arrive as read; the folder alone changes, from 7 to 0.
    expected.folder = 0;
    for (const auto& m : sent) {
        EXPECT_EQ(m.code, dl::LM_NEW_SMS);
        EXPECT_EQ(m.result, S_OK);
        EXPECT_LT(m.id, 0);
        EXPECT_EQ(dl::SmsRecord::FromPayload(m.payload), expected);
    }
    EXPECT_NE(sent[0].id, sent[1].id);
}

TEST_F(NewSmsNotice, OnlyTheFirstNotificationOfACallCounts) {
    m_store.script[kId] = {S_OK, Received(u"+4917")};
    // The second entry would earn a notice by itself, so an empty link proves that it was not
    // looked at.
    const mapi::Notification two[] = {Created(mapi::MAPI_FOLDER, {1}),
                                      Created(mapi::MAPI_MESSAGE, kId)};
    m_notifier.OnNotify(2, two);
    EXPECT_TRUE(m_link.Sent().empty());
    // With a count of zero the pointer is null and must not be followed.
    EXPECT_EQ(m_notifier.OnNotify(0, nullptr), 0u);
    EXPECT_TRUE(m_link.Sent().empty());
}

// The registration on a real store: every message created anywhere in it,
// by another connection, reaches the handler; none after Unregister.
class NewSmsRegistration : public NewSmsNotice {
protected:
    // Opens the store the way a client does: log on, take the first row of the stores table and
    // open it by its entry id. A failed assertion here keeps the test body from running.
    void SetUp() override {
        ASSERT_EQ(mapi::CreateStandardStore(m_phone.Root()), S_OK);
        ASSERT_EQ(mapi::LogonSession(m_phone.Root(), m_session), S_OK);
        std::shared_ptr<mapi::IMAPITable> table;
        ASSERT_EQ(m_session->GetMsgStoresTable(0, table), S_OK);
        mapi::RowSet rows;
        ASSERT_EQ(table->QueryRows(1, 0, rows), S_OK);
        ASSERT_EQ(rows.size(), 1u);
        const mapi::PropValue* id = mapi::FindProp(rows[0], mapi::PR_ENTRYID);
        ASSERT_TRUE(id);
        ASSERT_EQ(m_session->OpenMsgStore(id->bin, 0, m_msgStore), S_OK);
    }
    // Drops a fault that a test armed but did not use up, so that it can't hit the next one.
    void TearDown() override { mapi::ClearFaults(); }

    // Writes through the phone's root path rather than m_msgStore, which makes it the other
    // connection. When no id comes back, created keeps its old value.
    HRESULT Deliver(mapi::StandardFolder folder, std::u16string sender, mapi::EntryId& created) {
        mapi::NewMessage m;
        m.sender = std::move(sender);
        m.subject = u"x";
        std::vector<mapi::EntryId> ids;
        const HRESULT hr = mapi::DeliverMessages(m_phone.Root(), folder, {m}, {}, &ids);
        if (!ids.empty()) created = ids[0];
        return hr;
    }

    // Declared before the session and store pointers, so those are released before the temporary
    // phone goes.
    test::TempPhone m_phone;
    std::shared_ptr<mapi::IMAPISession> m_session;
    std::shared_ptr<mapi::IMsgStore> m_msgStore;
};

TEST_F(NewSmsRegistration, MessagesAnywhereInTheStoreAreSeenUntilUnregistered) {
    // Entry ids are made at delivery and can't be scripted beforehand, so one answer serves them
    // all. It has a sender, hence the draft below is announced too and two notices are expected.
    m_store.anyRead = {S_OK, Received(u"+4917")};
    ASSERT_EQ(m_notifier.Register(m_msgStore), S_OK);
    EXPECT_TRUE(m_notifier.IsRegistered());

    mapi::EntryId inbox, drafts;
    ASSERT_EQ(Deliver(mapi::StandardFolder::Inbox, u"+4917", inbox), S_OK);
    ASSERT_EQ(Deliver(mapi::StandardFolder::Drafts, u"", drafts), S_OK);
    // Notifications arrive on another thread: the test has to poll, and takes the lock to look at
    // the reads.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(m_store.m_lock);
        return m_store.reads.size() >= 2;
    }));
    {
        std::lock_guard lock(m_store.m_lock);
        EXPECT_EQ(m_store.reads[0].entryId, inbox);
        EXPECT_EQ(m_store.reads[1].entryId, drafts);
    }
    // The fake records a read before the notifier can send its frame, so two reads don't yet mean
    // two frames.
    ASSERT_TRUE(m_link.WaitForCount(2));

    m_notifier.Unregister();
    EXPECT_FALSE(m_notifier.IsRegistered());
    mapi::EntryId late;
    ASSERT_EQ(Deliver(mapi::StandardFolder::Inbox, u"+4918", late), S_OK);
    // Nothing can be awaited when nothing should happen, so a late notification gets a fixed time
    // to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    std::lock_guard lock(m_store.m_lock);
    EXPECT_EQ(m_store.reads.size(), 2u);
    EXPECT_EQ(m_link.Sent().size(), 2u);
}

TEST_F(NewSmsRegistration, AFailedAdviseIsLoggedAndLeavesNoRegistration) {
    const std::string log = m_phone.Root() + "/PLX.log";
    AgentLog::Configure(log, u"1.2.3.4");
    // Only the next Advise fails, and its status must come back from Register unchanged.
    mapi::FailNext("Advise", MakeHResult(0x80040115u));
    EXPECT_EQ(m_notifier.Register(m_msgStore), MakeHResult(0x80040115u));
    EXPECT_FALSE(m_notifier.IsRegistered());
    // Logging is turned away from the file before it is read back and before the phone's folder
    // goes.
    AgentLog::Configure("", u"");

    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    // Matches from the closing bracket on, so whatever stands before it in the line doesn't
    // matter.
    EXPECT_NE(text.str().find("] m_pStore->Advise failed:0x80040115\r\n"), std::string::npos)
        << text.str();
}

}  // namespace
}  // namespace plx::agent
