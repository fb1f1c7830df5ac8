// The store requests of the real agent, as a process on a temporary phone,
// against a test desktop listening on a loopback address of its own, port 9035.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "AgentProcess.h"
#include "AgentTestSupport.h"
#include "LinkPayloads.h"
#include "StoreAdmin.h"
#include "TestLoopback.h"
#include "TestPeer.h"
#include "WideText.h"

namespace plx::agent {
namespace {

namespace dl = plx::devlink;
using namespace plx::mapi;
using test::AgentProcess;
using test::TestPeer;

SystemTime Time(int y, int mo, int d, int h, int mi, int s = 0) {
    return MakeSystemTime(y, mo, d, h, mi, s);
}

// Counts 100-nanosecond steps, the unit in which the store tools take and return times. A time
// that cannot be converted fails the test and gives 0.
std::int64_t Ticks(const SystemTime& utc) {
    std::int64_t ft = 0;
    EXPECT_TRUE(SystemTimeToFileTime(utc, ft));
    return ft;
}

// Writes a request just as it goes over the link, both for sending and for comparing with the
// payload that an echo brings back.
dl::ByteBuffer Payload(const auto& request) {
    dl::ByteBuffer out;
    request.Write(out);
    return out;
}

// A loopback address of this test process's own, so agents other tests (and
// other runs on this machine) left behind never reach this test desktop.
const std::string kDesktopAddress = plxtest::ProcessLoopback();

// The agent dials out and the test plays the desktop that accepts. The order in a test is fixed:
// make the store, put messages in, start the agent, then exchange messages over the link. The
// store itself is checked from outside with DumpStore, so an answer on the link is never the only
// proof.
class SmsStoreProcess : public ::testing::Test {
protected:
    void SetUp() override {
        // If another program holds the port, the agent could never reach this desktop, so the test
        // stops here with the reason.
        ASSERT_TRUE(m_peer.Listening()) << "port 9035 is taken";
        ASSERT_TRUE(m_phone.SaveProfile(test::VectorProfile()));
        // Tells the agent which host to dial. It must be set before StartAgent, as the agent
        // connects while starting.
        m_phone.SetRegistryString(Hive::HKLM, u"Software\\Vesk\\Tidewire", u"PartnerHost",
                                  plx::Utf8ToWide(kDesktopAddress));
    }
    std::filesystem::path Root() const { return m_phone.Root(); }

    // Returns once the agent has connected, so a test can send at once. The variables in env reach
    // only this agent process. A failed ASSERT leaves the helper, not the test.
    void StartAgent(std::map<std::string, std::string> env = {}) {
        // The new process is started before the assignment destroys the old one, so a test that
        // starts several agents resets m_agent first to keep two from running together.
        m_agent = std::make_unique<AgentProcess>(m_phone.Root(),
                                                 std::vector<std::string>{"RemoteStart"}, env);
        ASSERT_TRUE(m_agent->Started());
        ASSERT_TRUE(m_peer.Accept(10000));
    }

    // Messages in the Inbox, oldest first, a minute apart from 08:00 UTC.
    std::vector<EntryId> Deliver(int count, StandardFolder folder = StandardFolder::Inbox) {
        std::vector<NewMessage> messages;
        for (int i = 0; i < count; ++i) {
            NewMessage m;
            m.sender = u"+49" + Utf8ToWide(std::to_string(i));
            m.subject = u"m" + Utf8ToWide(std::to_string(i));
            // Message i is delivered i minutes after 08:00, at 10000000 ticks a second. The count
            // is widened to 64 bits first: from i = 4 on, the product 2400000000 would not fit an
            // int.
            m.deliveryTime = Ticks(Time(2024, 5, 1, 8, 0)) + std::int64_t{i} * 60 * 10000000;
            m.modificationTime = m.deliveryTime;
            messages.push_back(std::move(m));
        }
        std::vector<EntryId> ids;
        EXPECT_EQ(DeliverMessages(Root(), folder, messages, {}, &ids), S_OK);
        return ids;
    }

    // For requests that are answered by exactly one message; a listing needs List. If no reply
    // comes the test fails, and an empty message is returned so that the caller's checks can still
    // run.
    dl::LinkMessage Request(std::uint32_t code, dl::ByteBuffer payload = {}, std::int32_t id = 0) {
        EXPECT_TRUE(m_peer.Send(dl::LinkMessage{id, code, 0, std::move(payload)}));
        auto reply = m_peer.Read(10000);
        EXPECT_TRUE(reply);
        return reply ? *reply : dl::LinkMessage{};
    }

    // The items of one listing and its echo.
    struct Listing {
        std::vector<dl::LinkMessage> items;
        std::optional<dl::LinkMessage> echo;
    };
    // Collects items until a message of another kind arrives, which is taken as the echo. If the
    // link goes quiet or closes first, echo stays empty, so callers test it before using it.
    Listing List(const dl::ListSmsRequest& list, std::int32_t id = 0) {
        Listing out;
        EXPECT_TRUE(m_peer.Send(dl::LinkMessage{id, dl::LM_LIST_SMS, 0, Payload(list)}));
        while (auto m = m_peer.Read(10000)) {
            if (m->code != dl::LM_SMS_ITEM) {
                out.echo = *m;
                break;
            }
            out.items.push_back(*m);
        }
        return out;
    }
    static std::vector<std::u16string> Subjects(const Listing& l) {
        std::vector<std::u16string> out;
        for (const auto& item : l.items)
            out.push_back(dl::SmsRecord::FromPayload(item.payload).subject);
        return out;
    }

    std::string LogText() const {
        // Opened in binary so that the line ends stay as the agent wrote them; the searches
        // include the \r\n.
        std::ifstream in(m_phone.Root() + "/fs/PLX.log", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    test::TempPhone m_phone;
    // Declared before m_agent, so at the end of a test the agent process is gone before the
    // desktop side and the phone's folder are taken down.
    TestPeer m_peer{dl::kLinkPort, 60000, kDesktopAddress.c_str()};
    std::unique_ptr<AgentProcess> m_agent;
};

TEST_F(SmsStoreProcess, ListingsStreamEveryItemBeforeTheEcho) {
    ASSERT_EQ(CreateStandardStore(Root()), S_OK);
    Deliver(3);
    StartAgent();

    dl::ListSmsRequest range;
    // Negative positions count back from the newest message, which is -1. Ten are asked for and
    // three exist, so the range is cut to what is there.
    range.first = -10;
    range.last = -1;
    const Listing all = List(range, 41);
    // The newest comes first, although they were delivered oldest first.
    EXPECT_EQ(Subjects(all), (std::vector<std::u16string>{u"m2", u"m1", u"m0"}));
    for (const auto& item : all.items) {
        EXPECT_EQ(item.id, 41);
        EXPECT_EQ(item.result, S_OK);
        EXPECT_EQ(dl::SmsRecord::FromPayload(item.payload).folder, dl::kFolderInbox);
    }
    ASSERT_TRUE(all.echo);
    EXPECT_EQ(all.echo->code, dl::LM_LIST_SMS);
    EXPECT_EQ(all.echo->id, 41);
    EXPECT_EQ(all.echo->result, S_OK);
    // The echo carries the request back unchanged; what was found is only in the items before it.
    EXPECT_EQ(all.echo->payload, Payload(range));

    dl::ListSmsRequest byTime;
    byTime.byTime = 1;
    byTime.startTime = Time(2024, 5, 1, 7, 0);
    // All three messages lie after the start time. The limit keeps the two closest to it, m0 and
    // m1, and these are still listed newest first.
    byTime.maxCount = 2;
    EXPECT_EQ(Subjects(List(byTime)), (std::vector<std::u16string>{u"m1", u"m0"}));

    // An empty folder gives the echo alone; a folder that is not there fails.
    dl::ListSmsRequest drafts = range;
    drafts.folder = dl::kFolderDrafts;
    const Listing none = List(drafts);
    EXPECT_TRUE(none.items.empty());
    ASSERT_TRUE(none.echo);
    EXPECT_EQ(none.echo->result, S_OK);
    dl::ListSmsRequest missing = range;
    // No folder has this index. The failure shows in the echo's result, with no items before it.
    missing.folder = 42;
    const Listing failed = List(missing);
    EXPECT_TRUE(failed.items.empty());
    ASSERT_TRUE(failed.echo);
    EXPECT_EQ(failed.echo->result, E_INVALIDARG);
}

TEST_F(SmsStoreProcess, MessagesAndFoldersOverTheLink) {
    ASSERT_EQ(CreateStandardStore(Root()), S_OK);
    StartAgent();

    const dl::LinkMessage folders = Request(dl::LM_GET_FOLDERS);
    EXPECT_EQ(folders.result, S_OK);
    const auto table = dl::ReadFolderList(folders.payload);
    // The standard folders have the indexes 0 to 4, so the folder created next gets 5.
    ASSERT_EQ(table.size(), 5u);
    EXPECT_EQ(table[2].displayName, u"Sent Items");

    const dl::LinkMessage created =
        Request(dl::LM_CREATE_FOLDER, Payload(dl::CreateFolderRequest{dl::kFolderRoot, u"Work"}));
    EXPECT_EQ(created.result, S_OK);
    const auto reply = dl::CreateFolderReply::Read(created.payload);
    EXPECT_EQ(reply.folderIndex, 5);
    EXPECT_FALSE(reply.entryId.empty());

    // The rename answers its own status.
    EXPECT_EQ(Request(dl::LM_RENAME_FOLDER, Payload(dl::RenameFolderRequest{5, u"Job"})).result,
              S_OK);
    // Index 9 does not exist. A failed rename still returns its request as the payload, and only
    // the result tells the difference.
    const dl::LinkMessage badRename =
        Request(dl::LM_RENAME_FOLDER, Payload(dl::RenameFolderRequest{9, u"Nope"}));
    EXPECT_EQ(badRename.result, E_INVALIDARG);
    EXPECT_EQ(badRename.payload, Payload(dl::RenameFolderRequest{9, u"Nope"}));
    // Index 2 is Sent Items. A standard folder cannot be deleted, while folder 5, made by this
    // test, can be at the end.
    EXPECT_EQ(Request(dl::LM_DELETE_FOLDER, Payload(dl::FolderRequest{2})).result, E_INVALIDARG);

    // Written into the new folder, found again by listing and by reading.
    dl::SmsRecord record;
    record.folder = 5;
    record.recipients = u"\"Ann\" <+4930>";
    record.subject = u"hello";
    record.deliveryTime = Time(2024, 6, 1, 12, 0);
    record.modificationTime = record.deliveryTime;
    dl::ByteBuffer written;
    record.Write(written);
    const dl::LinkMessage write = Request(dl::LM_WRITE_SMS, written);
    EXPECT_EQ(write.result, S_OK);
    EXPECT_EQ(write.payload, written);
    dl::ListSmsRequest list;
    list.folder = 5;
    list.last = -1;
    const Listing listed = List(list);
    ASSERT_EQ(listed.items.size(), 1u);
    const auto item = dl::SmsRecord::FromPayload(listed.items[0].payload);
    EXPECT_EQ(item.recipients, u"\"Ann\" <+4930>");
    // The test set no message class, yet the message comes back with the one for SMS.
    EXPECT_EQ(item.messageClass, u"IPM.SMSText");

    const dl::LinkMessage read =
        Request(dl::LM_READ_SMS, Payload(dl::ReadSmsRequest{1, item.entryId}));
    EXPECT_EQ(read.result, S_OK);
    EXPECT_EQ(dl::SmsRecord::FromPayload(read.payload).subject, u"hello");

    EXPECT_EQ(
        Request(dl::LM_SET_READ_FLAG, Payload(dl::SetReadFlagRequest{item.entryId, 1})).result,
        S_OK);
    // Takes the message from folder 5 to the Inbox. The last value makes it a move: the dump below
    // finds a single message, where a copy would have left two. The entry id stays good
    // afterwards, as the delete that follows uses it again.
    EXPECT_EQ(Request(dl::LM_COPY_SMS, Payload(dl::CopySmsRequest{5, 0, item.entryId, 1})).result,
              S_OK);
    EXPECT_EQ(Request(dl::LM_DELETE_SMS, Payload(dl::DeleteSmsRequest{0, item.entryId, 0})).result,
              S_OK);
    // The first delete only moved the message to Deleted Items. Bit 0 of its flags shows that the
    // read mark set earlier came along.
    StoreDump dump;
    ASSERT_EQ(DumpStore(Root(), dump), S_OK);
    ASSERT_EQ(dump.messages.size(), 1u);
    EXPECT_EQ(dump.messages[0].folderName, u"Deleted Items");
    EXPECT_EQ(dump.messages[0].flags & 1, 1);
    // Empties Deleted Items, which removes the message for good, and then the test's own folder
    // goes too.
    EXPECT_EQ(Request(dl::LM_DELETE_FOLDER_SMS, Payload(dl::FolderRequest{3})).result, S_OK);
    EXPECT_EQ(Request(dl::LM_DELETE_FOLDER, Payload(dl::FolderRequest{5})).result, S_OK);
    ASSERT_EQ(DumpStore(Root(), dump), S_OK);
    EXPECT_TRUE(dump.messages.empty());
    EXPECT_EQ(dump.folders.size(), 6u);  // the top folder and the five
}

// Kill -9 at random moments of a run of writes: what the store shows is only
// ever whole messages, and every write the desktop heard succeed is among them.
TEST_F(SmsStoreProcess, KilledDuringWritesLeavesOnlyWholeMessagesAndEveryAcknowledgedOne) {
    ASSERT_EQ(CreateStandardStore(Root()), S_OK);
    constexpr int kWrites = 100;
    // Seeded anew for each run, so repeated runs kill the agent at different moments.
    std::mt19937 random(std::random_device{}());
    std::set<std::u16string> acknowledged;
    int next = 0;
    // Up to three agents work on the same store, each starting on what the one before left behind
    // when it was killed.
    for (int round = 0; round < 3 && next < kWrites; ++round) {
        StartAgent();
        // Picks how many writes are confirmed before the kill, at most about half of those left.
        // In the first round that is 1 to 50 of 100, so plenty are still under way. The + 1 keeps
        // the range valid when a single write is left: (100 - 99 + 1) / 2 = 1.
        const int killAfter =
            next + std::uniform_int_distribution<int>(1, (kWrites - next + 1) / 2)(random);
        // Every write goes out at once; the agent stores them one by one.
        std::map<std::int32_t, std::u16string> pending;
        // Begins after the last confirmed write. One that was stored but not confirmed before the
        // kill is sent again, so the store may hold it twice.
        for (int i = next; i < kWrites; ++i) {
            dl::SmsRecord record;
            record.folder = dl::kFolderDrafts;
            record.recipients = u"+49170" + Utf8ToWide(std::to_string(i));
            record.subject = u"w" + Utf8ToWide(std::to_string(i));
            // Body and recipient are both made from the number in the subject, so a message put
            // together from parts of two writes would give itself away below.
            record.body = u"body " + record.subject;
            dl::ByteBuffer payload;
            record.Write(payload);
            ASSERT_TRUE(m_peer.Send(dl::LinkMessage{i + 1, dl::LM_WRITE_SMS, 0, payload}));
            pending[i + 1] = record.subject;
        }
        for (int acks = next; acks < killAfter;) {
            auto reply = m_peer.Read(10000);
            ASSERT_TRUE(reply);
            ASSERT_EQ(reply->result, S_OK);
            acknowledged.insert(pending[reply->id]);
            // Ids are one higher than the write's number, so the id of a reply is also the number
            // of the next write to send: after id 30, the next round starts with w30.
            next = std::max(next, reply->id);
            ++acks;
        }
        // Somewhere inside the next save.
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
        // Destroying the object kills the process, with the remaining writes still waiting for it.
        m_agent.reset();
    }

    StoreDump dump;
    ASSERT_EQ(DumpStore(Root(), dump), S_OK);
    // A set, because a write that was sent again may be in the store twice. Each of the two must
    // still be whole.
    std::set<std::u16string> found;
    for (const auto& m : dump.messages) {
        SCOPED_TRACE(WideToUtf8(m.subject));
        ASSERT_EQ(m.folderName, u"Drafts");
        ASSERT_EQ(m.subject.rfind(u"w", 0), 0u);
        EXPECT_EQ(m.body, u"body " + m.subject);
        EXPECT_EQ(m.messageClass, u"IPM.SMSText");
        ASSERT_EQ(m.recipients.size(), 1u);
        // Subject "w17" must belong to "+4917017".
        EXPECT_EQ(m.recipients[0].address, u"+49170" + m.subject.substr(1));
        found.insert(m.subject);
    }
    // Checked in one direction only. The store may hold more than was confirmed, since the agent
    // can be killed between saving a message and answering.
    for (const auto& subject : acknowledged)
        EXPECT_TRUE(found.count(subject)) << WideToUtf8(subject);
}

TEST_F(SmsStoreProcess, TimesTravelInDeviceLocalTimeBothWays) {
    ASSERT_EQ(CreateStandardStore(Root()), S_OK);
    NewMessage in;
    in.subject = u"in";
    // 22:00 UTC is 03:30 on 2 March for the agent started below, so a mistake in the conversion
    // would show in the date as well.
    in.deliveryTime = Ticks(Time(2024, 3, 1, 22, 0));  // UTC
    ASSERT_EQ(DeliverMessages(Root(), StandardFolder::Inbox, {in}), S_OK);
    // Five and a half hours east of UTC: the phone's date is already the 2nd.
    StartAgent({{"TZ", "IST-5:30"}});

    dl::ListSmsRequest byTime;
    byTime.byTime = 1;
    byTime.startTime = Time(2024, 3, 2, 3, 29);  // local, a minute before
    const Listing listed = List(byTime);
    ASSERT_EQ(listed.items.size(), 1u);
    EXPECT_EQ(FormatSystemTime(dl::SmsRecord::FromPayload(listed.items[0].payload).deliveryTime),
              "2024-03-02 03:30:00");
    // A start time equal to the delivery time finds nothing, so only messages later than the start
    // are listed.
    byTime.startTime = Time(2024, 3, 2, 3, 30);
    EXPECT_TRUE(List(byTime).items.empty());

    dl::SmsRecord record;
    record.folder = dl::kFolderDrafts;
    record.subject = u"out";
    record.deliveryTime = Time(2024, 3, 2, 4, 0);  // local
    record.modificationTime = Time(2024, 3, 2, 4, 15);
    dl::ByteBuffer payload;
    record.Write(payload);
    ASSERT_EQ(Request(dl::LM_WRITE_SMS, payload).result, S_OK);
    StoreDump dump;
    ASSERT_EQ(DumpStore(Root(), dump), S_OK);
    // Points into dump, which must not be filled again while this is in use.
    const DumpedMessage* draft = nullptr;
    for (const auto& m : dump.messages)
        if (m.folderName == u"Drafts") draft = &m;
    ASSERT_NE(draft, nullptr);
    // 04:00 local less five and a half hours is 22:30 UTC on the day before, and 04:15 becomes
    // 22:45. The store keeps UTC; only the link speaks local time.
    EXPECT_EQ(draft->deliveryTime, Ticks(Time(2024, 3, 1, 22, 30)));
    EXPECT_EQ(draft->modificationTime, Ticks(Time(2024, 3, 1, 22, 45)));
}

TEST_F(SmsStoreProcess, APeerThatDropsMidListingStopsItAndTheAgentStaysUp) {
    ASSERT_EQ(CreateStandardStore(Root()), S_OK);
    // Enough messages that the listing is still running when the connection drops after its first
    // item.
    Deliver(3000);
    StartAgent();
    dl::ListSmsRequest all;
    all.last = -1;
    ASSERT_TRUE(m_peer.Send(dl::LinkMessage{1, dl::LM_LIST_SMS, 0, Payload(all)}));
    auto first = m_peer.Read(10000);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->code, dl::LM_SMS_ITEM);
    m_peer.CloseConnection();

    // The agent comes back and answers; nothing of the old listing follows.
    ASSERT_TRUE(m_peer.Accept(20000));
    EXPECT_TRUE(m_agent->Running());
    // Request takes the very next message as the reply, so an item left over from the old listing
    // would show up here with the wrong code.
    const dl::LinkMessage id = Request(dl::LM_DEVICE_ID, {}, 2);
    EXPECT_EQ(id.code, dl::LM_DEVICE_ID);
    EXPECT_EQ(id.id, 2);
    // A second listing shows that the dropped one left nothing behind that blocks or mixes into a
    // new one.
    dl::ListSmsRequest two;
    two.first = -2;
    two.last = -1;
    const Listing listed = List(two, 3);
    EXPECT_EQ(Subjects(listed), (std::vector<std::u16string>{u"m2999", u"m2998"}));
}

TEST_F(SmsStoreProcess, ADesktopThatStopsReadingMidListingDoesNotKeepTheAgentFromClosing) {
    ASSERT_EQ(CreateStandardStore(Root()), S_OK);
    std::vector<NewMessage> messages(3000);
    // About 6 MB of subjects in all, at two bytes a character. Together with the small receive
    // buffer this fills the connection long before the listing ends.
    for (auto& m : messages) m.subject.assign(1000, u'x');
    ASSERT_EQ(DeliverMessages(Root(), StandardFolder::Inbox, messages), S_OK);
    // Done before the agent connects, so the connections of both rows get the small buffer.
    m_peer.ShrinkReceiveBuffer();
    // Two ways to end an agent that is stuck in a send: told to by a second start, or by its own
    // idle limit. The variables shorten the waits of the second way to about a second and a half,
    // well inside the six seconds allowed.
    const struct {
        const char* name;
        std::map<std::string, std::string> env;
        bool closeByCommand;
    } rows[] = {
        {"\"1\" from a second start", {}, true},
        // The stalled send drops the connection, and then the agent is idle.
        {"its own idle exit",
         {{"PLX_LINK_SEND_STALL_MS", "500"},
          {"PLX_AGENT_IDLE_MS", "1000"},
          {"PLX_AGENT_TIMER_MS", "100"}},
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        StartAgent(row.env);
        dl::ListSmsRequest all;
        all.last = -1;
        ASSERT_TRUE(m_peer.Send(dl::LinkMessage{1, dl::LM_LIST_SMS, 0, Payload(all)}));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // its sends now block

        // Started before the closing command, so the time that the second process takes counts
        // towards the six seconds too.
        const auto start = std::chrono::steady_clock::now();
        if (row.closeByCommand) {
            AgentProcess closer(Root(), {"1"});
            ASSERT_TRUE(closer.WaitExit(10000));
        }
        EXPECT_TRUE(m_agent->WaitExit(6000));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
        // Gone before the next row starts its own agent on the same phone.
        m_agent.reset();
    }
}

TEST_F(SmsStoreProcess, NoStoreFoundDumpsTheStoresShowsTheBoxAndFailsEveryRequest) {
    // The phone has a complete store, but under a name the agent does not accept for SMS. This is
    // how it can list a store in its log and still not find the one it needs.
    ASSERT_EQ(CreateStandardStore(Root(), u"Outlook"), S_OK);
    StartAgent();
    // StartAgent has waited for the connection, so the lines about the failed start must be in the
    // log before the agent connects.
    const std::string log = LogText();
    const auto dumpAt = log.find("] Cannot find SMS store, stores dump:\r\n");
    ASSERT_NE(dumpAt, std::string::npos) << log;
    // Searched from the heading on, so the store's name counts only as part of the dump.
    EXPECT_NE(log.find("] Outlook\r\n", dumpAt), std::string::npos) << log;
    EXPECT_NE(log.find("] SMS Module Init failed : 0x8004010f, please see \\PLX.log.\r\n"),
              std::string::npos)
        << log;

    // One of each store request. Some, like creating a folder or listing the Inbox, would succeed
    // with an open store, so their failure comes from the missing store and not from their values.
    const std::vector<std::pair<std::uint32_t, dl::ByteBuffer>> requests = {
        {dl::LM_LIST_SMS, Payload(dl::ListSmsRequest{})},
        {dl::LM_DELETE_SMS, Payload(dl::DeleteSmsRequest{0, {1, 2}, 0})},
        {dl::LM_COPY_SMS, Payload(dl::CopySmsRequest{0, 3, {1, 2}, 0})},
        {dl::LM_WRITE_SMS, Payload(dl::SmsRecord{})},
        {dl::LM_SET_READ_FLAG, Payload(dl::SetReadFlagRequest{{1, 2}, 1})},
        {dl::LM_DELETE_FOLDER_SMS, Payload(dl::FolderRequest{0})},
        {dl::LM_READ_SMS, Payload(dl::ReadSmsRequest{0, {1, 2}})},
        {dl::LM_GET_FOLDERS, {}},
        {dl::LM_CREATE_FOLDER, Payload(dl::CreateFolderRequest{-1, u"x"})},
        {dl::LM_DELETE_FOLDER, Payload(dl::FolderRequest{5})},
        {dl::LM_RENAME_FOLDER, Payload(dl::RenameFolderRequest{0, u"x"})},
    };
    for (const auto& [code, payload] : requests) {
        SCOPED_TRACE(code);
        const dl::LinkMessage reply = Request(code, payload);
        // The reply still names the request it answers, so a desktop can match the failure to what
        // it asked.
        EXPECT_EQ(reply.code, code);
        EXPECT_EQ(reply.result, E_INVALIDARG);
    }
    // The refused requests must not have touched the store that is there: no message was written,
    // no folder added or removed.
    StoreDump dump;
    ASSERT_EQ(DumpStore(Root(), dump), S_OK);
    EXPECT_TRUE(dump.messages.empty());
    EXPECT_EQ(dump.folders.size(), 6u);
}

}  // namespace
}  // namespace plx::agent
