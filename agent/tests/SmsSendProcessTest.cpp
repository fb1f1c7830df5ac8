// Sending and the new-SMS notice of the real agent, as a process on a
// temporary phone with a message store, against a test desktop listening on
// 127.0.0.1:9035.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "AgentProcess.h"
#include "AgentTestSupport.h"
#include "DeviceProfile.h"
#include "LinkPayloads.h"
#include "SendTestSupport.h"
#include "SmsRadio.h"
#include "Sql.h"
#include "StoreAdmin.h"
#include "TestLoopback.h"
#include "TestPeer.h"
#include "WideText.h"

namespace plx::agent {
namespace {

namespace dl = plx::devlink;
using test::AgentProcess;
using test::TestPeer;
using test::WaitUntil;

// A status of its own, unlike the E_FAIL and E_HANDLE expected elsewhere, so a report carrying it
// must have come from the radio's settings.
constexpr HRESULT kRefused = MakeHResult(0x80040200u);
// Stored in the profile as the phone's number; what is sent to it comes back into the Inbox.
constexpr char16_t kOwnNumber[] = u"+4915550000";
// This test's own desktop address, out of reach of other tests' agents.
const std::string kDesktopAddress = plxtest::ProcessLoopback();

// Runs a tool from the build's bin folder and waits for it; its exit code,
// or -1 when it could not run.
int RunTool(const std::string& name, std::vector<std::string> args) {
    // The program's path goes in front of its arguments.
    args.insert(args.begin(), std::string(PLX_BIN_DIR) + "/" + name);
    // What the tool prints (the new entry id) is not needed here.
    return plx::test::RunProgram(std::move(args)).code;
}

// A recipient list joined by semicolons, without one at the end: Numbers(3) gives
// +491701000;+491701001;+491701002, and a count of 0 gives an empty string. Counting from 1000
// keeps the numbers distinct and, up to 9000 of them, equally long.
std::u16string Numbers(int count, std::u16string_view prefix = u"+49170") {
    std::u16string list;
    for (int i = 0; i < count; ++i) {
        if (i) list += u";";
        list += std::u16string(prefix) + Utf8ToWide(std::to_string(1000 + i));
    }
    return list;
}

// Runs a real agent process for each test, with m_peer as its desktop. Requests and replies go
// over the link, while the radio's record and the message store are read straight from the phone's
// files, so what the agent reports can be compared with what it did.
class SmsSendProcess : public ::testing::Test {
protected:
    // The agent connects to the desktop, not the other way round. The peer must therefore listen,
    // and the profile, the partner address and the store must be in place, before the process
    // starts.
    void SetUp() override {
        ASSERT_TRUE(m_peer.Listening()) << "port 9035 is taken";
        m_profile = phone::MakeDefaultProfile(u"PocketPC", 5);
        m_profile.ownNumber = kOwnNumber;
        SaveProfile();
        m_phone.SetRegistryString(Hive::HKLM, u"Software\\Vesk\\Tidewire", u"PartnerHost",
                                  Utf8ToWide(kDesktopAddress));
        if (m_withStore) {
            ASSERT_EQ(mapi::CreateStandardStore(m_phone.Root()), S_OK);
        }
        m_agent =
            std::make_unique<AgentProcess>(m_phone.Root(), std::vector<std::string>{"RemoteStart"});
        ASSERT_TRUE(m_agent->Started());
        ASSERT_TRUE(m_peer.Accept(10000));
        // The agent counts itself connected from its first request on;
        // notices before that are dropped.
        ASSERT_TRUE(m_peer.Send(dl::LM_DEVICE_ID));
        // Taking the reply off the link here leaves it empty for the first read of the test.
        auto reply = m_peer.Read(10000);
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->code, dl::LM_DEVICE_ID);
    }
    // A failed save ends just this function; the caller runs on with the failure recorded.
    void SaveProfile() { ASSERT_TRUE(m_phone.SaveProfile(m_profile)); }

    // Returns once the request is written, without waiting for the echo. A flags value of 2 asks
    // for a copy in Sent Items; with 3 the draft test also finds a status report requested from
    // the radio. A draft id names the message that the copy replaces.
    bool Send(std::int32_t id, std::u16string recipients, std::u16string text,
              std::int32_t flags = 0, dl::ByteBuffer draft = {}) {
        dl::SmsRecord record;
        record.recipients = std::move(recipients);
        record.subject = std::move(text);
        record.flags = flags;
        record.entryId = std::move(draft);
        dl::LinkMessage request{id, dl::LM_SEND_SMS, 0, {}};
        record.Write(request.payload);
        return m_peer.Send(request);
    }
    // requestId names the send to stop, id is the cancel message's own: Cancel(77, 78) stops send
    // 77 and is echoed under 78.
    bool Cancel(std::int32_t requestId, std::int32_t id = 0) {
        dl::LinkMessage request{id, dl::LM_CANCEL_SEND, 0, {}};
        dl::CancelSendRequest{requestId}.Write(request.payload);
        return m_peer.Send(request);
    }
    // Every message arriving until none has come for quietMs.
    std::vector<dl::LinkMessage> ReadUntilQuiet(int quietMs) {
        // The wait starts anew after each message, so quietMs limits the gap between messages and
        // not the whole time. A silent link costs one quietMs.
        std::vector<dl::LinkMessage> out;
        while (auto m = m_peer.Read(quietMs)) out.push_back(*m);
        return out;
    }
    // Reads until count messages with this code arrived (false on time-out).
    bool ReadUntil(std::vector<dl::LinkMessage>& out, std::uint32_t code, std::size_t count,
                   int timeoutMs = 20000) {
        // One deadline for the whole call: each read gets just the time left, so messages with
        // other codes can't stretch it.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // Counts over the whole vector, including what earlier calls put there. The count asked
        // for is thus a total, not a number of new messages, and a count of 0 returns at once
        // without reading.
        auto seen = [&] {
            std::size_t n = 0;
            for (const auto& m : out) n += m.code == code;
            return n;
        };
        while (seen() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) return false;
            auto m = m_peer.Read(static_cast<int>(left));
            if (!m) return false;
            out.push_back(*m);
        }
        return true;
    }
    // Reads the phone's record afresh on each call, so a send shows up here whether or not its
    // progress notice reached the desktop.
    std::vector<phone::SentMessage> RadioSent() {
        std::vector<phone::SentMessage> sent;
        phone::ReadSentMessages(m_phone.Device(), sent);
        return sent;
    }
    // The radio's count once it has not changed for a second: the jobs are done.
    std::size_t SettledRadioCount() {
        std::size_t last = RadioSent().size();
        // Needs ten equal samples in a row, 100 ms apart; a change sets the run back to 0. A send
        // seen at the ninth sample therefore costs ten more. A job that pauses for longer than a
        // second would look finished.
        for (int quiet = 0; quiet < 10;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const std::size_t now = RadioSent().size();
            quiet = now == last ? quiet + 1 : 0;
            last = now;
        }
        return last;
    }
    // Dumps the store from the phone's root, apart from the agent, and picks messages by the
    // folder's name. This works while the agent runs as well as after it was killed.
    std::vector<mapi::DumpedMessage> MessagesIn(std::u16string_view folder) {
        mapi::StoreDump dump;
        EXPECT_EQ(mapi::DumpStore(m_phone.Root(), dump), S_OK);
        std::vector<mapi::DumpedMessage> out;
        for (auto& m : dump.messages)
            if (m.folderName == folder) out.push_back(m);
        return out;
    }
    // Keeps the order of arrival, which the checks by index depend on.
    static std::vector<dl::LinkMessage> WithCode(const std::vector<dl::LinkMessage>& all,
                                                 std::uint32_t code) {
        std::vector<dl::LinkMessage> out;
        for (const auto& m : all)
            if (m.code == code) out.push_back(m);
        return out;
    }

    bool m_withStore = true;
    test::TempPhone m_phone;
    phone::DeviceProfile m_profile;
    TestPeer m_peer{dl::kLinkPort, 60000, kDesktopAddress.c_str()};
    // The last member is destroyed first, so the process ends before its desktop and the phone's
    // files go away.
    std::unique_ptr<AgentProcess> m_agent;
};

TEST_F(SmsSendProcess, ThreeRecipientsAreEchoedThenReportedOneByOne) {
    // Three ways to write a recipient: a name with the number in angle brackets, a national number
    // and an international one.
    ASSERT_TRUE(Send(0x51, u"\"Ann\" <+4917011>;017022;+4417033", u"Hello"));
    std::vector<dl::LinkMessage> got;
    ASSERT_TRUE(ReadUntil(got, dl::LM_SEND_PROGRESS, 3));
    // One echo and three notices; a stray message would make it five.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].code, dl::LM_SEND_SMS);  // the echo first
    EXPECT_EQ(got[0].id, 0x51);
    EXPECT_EQ(got[0].result, S_OK);

    const std::u16string texts[] = {u"\"Ann\" <+4917011>", u"017022", u"+4417033"};
    for (int i = 0; i < 3; ++i) {
        const dl::LinkMessage& m = got[i + 1];
        EXPECT_EQ(m.code, dl::LM_SEND_PROGRESS);
        EXPECT_EQ(m.id, 0x51);
        EXPECT_EQ(m.result, S_OK);
        // The notice counts from 1 and repeats the recipient as it was written, name and brackets
        // included: the first is 1 of 3 with "Ann" still in it.
        EXPECT_EQ(dl::SendProgressNotice::Read(m.payload),
                  (dl::SendProgressNotice{i + 1, 3, texts[i]}));
    }
    const auto radio = RadioSent();
    ASSERT_EQ(radio.size(), 3u);
    // Type 1 belongs to the numbers with a leading plus, also when it stands inside the brackets;
    // 017022 gets 0.
    const std::uint32_t types[] = {1, 0, 1};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(radio[i].destination.addressType, types[i]);
        EXPECT_EQ(radio[i].text, u"Hello");
    }
    EXPECT_TRUE(MessagesIn(u"Sent Items").empty());  // no copy asked for
}

TEST_F(SmsSendProcess, TheTextHookSetsTheAddressTypeOfEveryRecipient) {
    // Without the marker in the text these two recipients would get types 1 and 0, as in the test
    // above; with it both get 5.
    ASSERT_TRUE(Send(1, u"+4917011;017022", u"VMCTest:SAT5 check"));
    std::vector<dl::LinkMessage> got;
    ASSERT_TRUE(ReadUntil(got, dl::LM_SEND_PROGRESS, 2));
    const auto radio = RadioSent();
    ASSERT_EQ(radio.size(), 2u);
    for (const auto& m : radio) EXPECT_EQ(m.destination.addressType, 5u) << m.id;
}

TEST_F(SmsSendProcess, TheCopyInSentItemsReplacesTheDraft) {
    mapi::NewMessage draft;
    draft.subject = u"Keep me";
    std::vector<mapi::EntryId> ids;
    ASSERT_EQ(
        mapi::DeliverMessages(m_phone.Root(), mapi::StandardFolder::Drafts, {draft}, {}, &ids),
        S_OK);
    // Flags 3 and the draft's id: the job makes a copy, and the draft has to disappear in
    // exchange.
    ASSERT_TRUE(Send(2, u"+4917011", u"Keep me", 3, ids[0]));
    std::vector<dl::LinkMessage> got;
    ASSERT_TRUE(ReadUntil(got, dl::LM_SEND_PROGRESS, 1));
    // The copy is made after the last notice; no LM_NEW_SMS comes for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (const auto& m : ReadUntilQuiet(1000)) EXPECT_NE(m.code, dl::LM_NEW_SMS);

    const auto sent = MessagesIn(u"Sent Items");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].subject, u"Keep me");
    // A message without a sender is not announced, which is why the copy causes no LM_NEW_SMS.
    EXPECT_EQ(sent[0].sender, u"");
    EXPECT_EQ(sent[0].messageClass, u"IPM.SMSText");
    EXPECT_EQ(sent[0].flags, 0x21);
    ASSERT_EQ(sent[0].recipients.size(), 1u);
    EXPECT_EQ(sent[0].recipients[0].address, u"+4917011");
    EXPECT_TRUE(sent[0].deliveryTime);
    EXPECT_TRUE(MessagesIn(u"Drafts").empty());
    EXPECT_TRUE(RadioSent()[0].providerData.messageOptions ==
                phone::PS_MESSAGE_OPTION_STATUSREPORT);
}

TEST_F(SmsSendProcess, WhenTheCopyIsKeptAndWhatEachRecipientReports) {
    // Matches 09991 and 09992 but not +4917, so a row picks its failing recipient by the number.
    m_profile.radio.failPatterns = {u"0999*"};
    m_profile.radio.failStatus = kRefused;
    // The last recipient decides about the copy: refused then sent keeps it, sent then refused
    // drops it. An empty list has no failure and keeps it too. A failure doesn't end the job, so
    // each recipient gets its own status.
    struct Row {
        const char* name;
        std::u16string recipients;
        bool radio;
        std::vector<HRESULT> statuses;
        bool copy;
    } rows[] = {
        {"no recipients: no notice, a copy", u"", true, {}, true},
        {"a failing first recipient, the job goes on",
         u"09991;+4917",
         true,
         {kRefused, S_OK},
         true},
        {"a failing last recipient: no copy", u"+4917;09992", true, {S_OK, kRefused}, false},
        {"no radio: every recipient fails, no copy",
         u"+4917;+4918",
         false,
         {E_HANDLE, E_HANDLE},
         false},
    };
    std::int32_t id = 100;
    for (const Row& r : rows) {
        m_profile.radio.available = r.radio;
        // The profile is rewritten while the agent runs, and has to be on disk before the send
        // that depends on it.
        SaveProfile();
        const std::size_t copiesBefore = MessagesIn(u"Sent Items").size();
        // A new id for each row, from 101 on, ties the notices to their row.
        ASSERT_TRUE(Send(++id, r.recipients, u"x", 2)) << r.name;
        std::vector<dl::LinkMessage> got;
        // The row without recipients asks for 0 notices and passes here at once; the quiet read
        // below then collects the echo and would catch a notice too many.
        ASSERT_TRUE(ReadUntil(got, dl::LM_SEND_PROGRESS, r.statuses.size())) << r.name;
        for (const auto& m : ReadUntilQuiet(700)) got.push_back(m);
        const auto progress = WithCode(got, dl::LM_SEND_PROGRESS);
        ASSERT_EQ(progress.size(), r.statuses.size()) << r.name;
        for (std::size_t i = 0; i < progress.size(); ++i) {
            EXPECT_EQ(progress[i].id, id) << r.name;
            EXPECT_EQ(progress[i].result, r.statuses[i]) << r.name << " recipient " << i + 1;
        }
        // Copies of earlier rows stay in the folder, so the number added is compared.
        EXPECT_EQ(MessagesIn(u"Sent Items").size() - copiesBefore, r.copy ? 1u : 0u) << r.name;
        // A copy made for a send that failed is gone, not only out of sight.
        std::int64_t unsaved = -1;
        EXPECT_EQ(mapi::CountUnsavedMessages(m_phone.Root(), unsaved), S_OK);
        EXPECT_EQ(unsaved, 0) << r.name;
    }
}

// Kill -9 while send jobs are making their copies: Sent Items shows only whole
// copies, never an empty or half-written one.
TEST_F(SmsSendProcess, KilledDuringSendsWithCopiesLeavesOnlyWholeCopies) {
    constexpr int kSends = 20;
    // Text and number share their index: send 7 has the text s7 and goes to +491707. That lets a
    // copy be checked against itself after the kill.
    for (int i = 0; i < kSends; ++i)
        ASSERT_TRUE(Send(200 + i, u"+49170" + Utf8ToWide(std::to_string(i)),
                         u"s" + Utf8ToWide(std::to_string(i)), 2));
    std::mt19937 random(std::random_device{}());
    // A value from 3 to 17, so the kill comes when some jobs have reported and others may still be
    // at work.
    const std::size_t killAfter = std::uniform_int_distribution<std::size_t>(3, kSends - 3)(random);
    std::vector<dl::LinkMessage> got;
    ASSERT_TRUE(ReadUntil(got, dl::LM_SEND_PROGRESS, killAfter));
    // Up to 3 ms more move the kill to a different point inside a job from run to run.
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
    m_agent.reset();

    // How many copies exist depends on the moment of the kill, so the number isn't checked, just
    // that each one is complete.
    for (const auto& m : MessagesIn(u"Sent Items")) {
        SCOPED_TRACE(WideToUtf8(m.subject));
        // A prefix test: it fails for an empty subject and so also guards the substr(1) below.
        ASSERT_EQ(m.subject.rfind(u"s", 0), 0u);
        EXPECT_EQ(m.messageClass, u"IPM.SMSText");
        EXPECT_EQ(m.flags, 0x21);
        EXPECT_TRUE(m.deliveryTime);
        ASSERT_EQ(m.recipients.size(), 1u);
        EXPECT_EQ(m.recipients[0].address, u"+49170" + m.subject.substr(1));
    }
    mapi::StoreDump dump;
    ASSERT_EQ(mapi::DumpStore(m_phone.Root(), dump), S_OK);
    // Looks at the whole store, so a half-made message that landed in another folder would be
    // noticed.
    for (const auto& m : dump.messages) EXPECT_EQ(m.folderName, u"Sent Items");
}

// The copy is written before the radio sends: an agent killed while the
// radio records the send leaves a copy that nobody ever sees, and the next
// open of the store removes it.
TEST_F(SmsSendProcess, ACopyHeldBackWhenTheAgentIsKilledNeverAppearsAndGoesAtTheNextOpen) {
    // The radio's record waits for this writer, so the job stops inside its send.
    sqlite3* radio = nullptr;
    ASSERT_EQ(sqlite3_open(m_phone.Device().RadioPath().c_str(), &radio), SQLITE_OK);
    ASSERT_TRUE(sql::SetWal(radio, 5000));
    // Takes SQLite's write lock on the radio's database at once. The agent can still prepare its
    // copy, but can't record the send until the lock is released.
    ASSERT_TRUE(sql::Exec(radio, "BEGIN IMMEDIATE"));
    ASSERT_TRUE(Send(300, u"+4917011", u"held", 2));
    auto unsaved = [&] {
        std::int64_t n = -1;
        EXPECT_EQ(mapi::CountUnsavedMessages(m_phone.Root(), n), S_OK);
        return n;
    };
    // One unsaved message while the radio is blocked proves that the copy comes before the send.
    ASSERT_TRUE(WaitUntil([&] { return unsaved() == 1; }));
    EXPECT_TRUE(MessagesIn(u"Sent Items").empty());
    {
        // Another process's open leaves the copy of a running agent alone.
        std::shared_ptr<mapi::IMAPISession> session;
        ASSERT_EQ(mapi::LogonSession(m_phone.Root(), session), S_OK);
    }
    EXPECT_EQ(unsaved(), 1);

    // The kill has to come before the rollback. Released first, the lock would let the waiting
    // send go through and the job save its copy.
    m_agent.reset();  // kill -9
    sql::Exec(radio, "ROLLBACK");
    sqlite3_close(radio);
    EXPECT_TRUE(RadioSent().empty());
    EXPECT_TRUE(MessagesIn(u"Sent Items").empty());
    std::shared_ptr<mapi::IMAPISession> session;
    // Now the process that owned the copy is dead, so this logon clears it, while the one above
    // had to leave it.
    ASSERT_EQ(mapi::LogonSession(m_phone.Root(), session), S_OK);
    EXPECT_EQ(unsaved(), 0);
    EXPECT_TRUE(MessagesIn(u"Sent Items").empty());
}

TEST_F(SmsSendProcess, CancelStopsARunningJobBeforeItsNextRecipient) {
    // Long enough for the job to be still running when the cancel arrives after its first notice.
    constexpr int kMany = 400;
    ASSERT_TRUE(Send(77, Numbers(kMany), u"long run", 2));
    std::vector<dl::LinkMessage> got;
    ASSERT_TRUE(ReadUntil(got, dl::LM_SEND_PROGRESS, 1));
    // Its own id 78 keeps the cancel's echo apart from the messages of send 77.
    ASSERT_TRUE(Cancel(77, 78));
    ASSERT_TRUE(ReadUntil(got, dl::LM_CANCEL_SEND, 1));
    // Reading stopped at the cancel's echo, so this is exactly the number of notices that came
    // before it.
    const std::size_t beforeEcho = WithCode(got, dl::LM_SEND_PROGRESS).size();
    for (const auto& m : ReadUntilQuiet(1000)) got.push_back(m);
    const auto progress = WithCode(got, dl::LM_SEND_PROGRESS);

    // At most the recipient under way when the cancel came is still reported.
    EXPECT_LE(progress.size(), beforeEcho + 1);
    EXPECT_LT(progress.size(), static_cast<std::size_t>(kMany));
    // Each send the radio recorded was also reported, including the one under way at the cancel.
    EXPECT_EQ(SettledRadioCount(), progress.size());
    // A copy was asked for with flags 2, and the recipients reached may all have succeeded; a
    // cancelled job still leaves none.
    EXPECT_TRUE(MessagesIn(u"Sent Items").empty());
    const dl::LinkMessage echo = WithCode(got, dl::LM_CANCEL_SEND)[0];
    EXPECT_EQ(echo.id, 78);
    EXPECT_EQ(echo.result, S_OK);
}

TEST_F(SmsSendProcess, CancelOfAnUnknownIdAnswersZero) {
    // No send has this id. The desktop can't always know that a job has ended, so a late cancel
    // must not look like an error.
    ASSERT_TRUE(Cancel(4242, 9));
    auto echo = m_peer.Read();
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->code, dl::LM_CANCEL_SEND);
    EXPECT_EQ(echo->id, 9);
    EXPECT_EQ(echo->result, S_OK);
    EXPECT_EQ(dl::CancelSendRequest::Read(echo->payload).sendRequestId, 4242);
}

TEST_F(SmsSendProcess, TheDesktopGoneStopsTheJobWithoutACopy) {
    constexpr int kMany = 400;
    ASSERT_TRUE(Send(5, Numbers(kMany), u"x", 2));
    std::vector<dl::LinkMessage> got;
    ASSERT_TRUE(ReadUntil(got, dl::LM_SEND_PROGRESS, 1));
    m_peer.CloseConnection();
    // With the connection closed no more notices can be read, so the radio's record has to show
    // where the job stopped.
    const std::size_t sent = SettledRadioCount();
    EXPECT_GE(sent, 1u);
    EXPECT_LT(sent, static_cast<std::size_t>(kMany));
    EXPECT_TRUE(MessagesIn(u"Sent Items").empty());
    // Losing the desktop ends the job, not the process.
    EXPECT_TRUE(m_agent->Running());
}

TEST_F(SmsSendProcess, AReceivedSmsIsAnnouncedOnceAndMessagesWithoutASenderNever) {
    // The tool is a process of its own working on the same phone, so the notice has to cross from
    // its write to the agent's registration.
    ASSERT_EQ(RunTool("phonesim", {"--root", m_phone.Root(), "receive", "--from",
                                   "\"Bob\" <+4917099>", "--text", "Hi there"}),
              0);
    std::vector<dl::LinkMessage> got;
    ASSERT_TRUE(ReadUntil(got, dl::LM_NEW_SMS, 1, 5000));
    // A draft from the phone's editor: no sender, no notice.
    mapi::NewMessage draft;
    draft.subject = u"draft";
    ASSERT_EQ(mapi::DeliverMessages(m_phone.Root(), mapi::StandardFolder::Drafts, {draft}), S_OK);
    for (const auto& m : ReadUntilQuiet(1500)) got.push_back(m);

    const auto notices = WithCode(got, dl::LM_NEW_SMS);
    ASSERT_EQ(notices.size(), 1u);
    // Nothing else arrived either: the draft caused no message of any code.
    EXPECT_EQ(got.size(), 1u);
    EXPECT_LT(notices[0].id, 0);
    EXPECT_EQ(notices[0].result, S_OK);
    const dl::SmsRecord record = dl::SmsRecord::FromPayload(notices[0].payload);
    EXPECT_EQ(record.folder, 0);
    EXPECT_EQ(record.sender, u"\"Bob\" <+4917099>");
    EXPECT_EQ(record.subject, u"Hi there");
    EXPECT_EQ(record.messageClass, u"IPM.SMSText");
    EXPECT_FALSE(record.entryId.empty());
    EXPECT_EQ(record.flags & 1, 0);  // unread
}

TEST_F(SmsSendProcess, EveryMessageTheDesktopWritesIsAnnouncedOnceAndWhole) {
    constexpr int kWrites = 100;
    // All writes go out before an echo is read, so echoes and notices may arrive mixed.
    for (int i = 0; i < kWrites; ++i) {
        dl::SmsRecord record;
        record.folder = dl::kFolderInbox;
        // A record without a sender would be stored but not announced. The index in both sender
        // and subject lets each notice be checked for parts of another message.
        record.sender = u"+4917" + Utf8ToWide(std::to_string(i));
        record.subject = u"w" + Utf8ToWide(std::to_string(i));
        dl::LinkMessage write{1000 + i, dl::LM_WRITE_SMS, 0, {}};
        record.Write(write.payload);
        ASSERT_TRUE(m_peer.Send(write));
    }
    std::vector<dl::LinkMessage> got;
    ASSERT_TRUE(ReadUntil(got, dl::LM_WRITE_SMS, kWrites));
    // The result is ignored on purpose: a shortfall is reported by the counts below, after late
    // messages were collected. Notices that came between the echoes are already in got and count
    // here.
    ReadUntil(got, dl::LM_NEW_SMS, kWrites, 10000);
    for (const auto& m : ReadUntilQuiet(700)) got.push_back(m);
    std::set<std::u16string> subjects;
    for (const auto& notice : WithCode(got, dl::LM_NEW_SMS)) {
        const dl::SmsRecord record = dl::SmsRecord::FromPayload(notice.payload);
        // Subject w7 must come with sender +49177; a mix of two messages would not fit.
        EXPECT_EQ(record.sender, u"+4917" + record.subject.substr(1));
        subjects.insert(record.subject);
    }
    EXPECT_EQ(WithCode(got, dl::LM_NEW_SMS).size(), static_cast<std::size_t>(kWrites));
    // 100 notices with 100 different subjects mean that none is missing and none came twice.
    EXPECT_EQ(subjects.size(), static_cast<std::size_t>(kWrites));
}

TEST_F(SmsSendProcess, NoticeIdsStayDistinctAcrossJobsAndTheNotification) {
    // Sends to the phone's own number come back into the Inbox from the job
    // threads, while other processes deliver SMS of their own.
    constexpr int kJobs = 4, kEach = 3, kReceives = 3;
    // The own number three times makes three sends per job, and each comes back as a received
    // message.
    const std::u16string own = std::u16string(kOwnNumber) + u";" + kOwnNumber + u";" + kOwnNumber;
    for (int j = 1; j <= kJobs; ++j) ASSERT_TRUE(Send(j, own, u"loop"));
    std::vector<std::thread> receivers;
    for (int r = 0; r < kReceives; ++r)
        receivers.emplace_back([this, r] {
            EXPECT_EQ(RunTool("phonesim", {"--root", m_phone.Root(), "receive", "--from",
                                           "+4930" + std::to_string(r), "--text", "in"}),
                      0);
        });
    for (auto& t : receivers) t.join();

    std::vector<dl::LinkMessage> got;
    // 4 jobs with 3 sends each and 3 received messages make 15 notices.
    ASSERT_TRUE(ReadUntil(got, dl::LM_NEW_SMS, kJobs * kEach + kReceives));
    for (const auto& m : ReadUntilQuiet(1000)) got.push_back(m);
    const auto notices = WithCode(got, dl::LM_NEW_SMS);
    EXPECT_EQ(notices.size(), static_cast<std::size_t>(kJobs * kEach + kReceives));
    std::set<std::int32_t> ids;
    for (const auto& m : notices) {
        EXPECT_LT(m.id, 0);
        ids.insert(m.id);
    }
    // A set drops repeats, so equal sizes mean that no id was used twice.
    EXPECT_EQ(ids.size(), notices.size());
    // The returning messages don't stand in for progress: the 12 sends are still reported one by
    // one.
    EXPECT_EQ(WithCode(got, dl::LM_SEND_PROGRESS).size(), static_cast<std::size_t>(kJobs * kEach));
}

TEST_F(SmsSendProcess, SendsListingsAndNoticesAtOnceKeepEveryFrameWhole) {
    constexpr int kInbox = 40, kRounds = 6, kRecipients = 8;
    // Their notices stream from the notification thread meanwhile.
    std::vector<mapi::NewMessage> inbox(kInbox);
    for (int i = 0; i < kInbox; ++i) {
        inbox[i].sender = u"+4930" + Utf8ToWide(std::to_string(i));
        inbox[i].subject = u"in " + Utf8ToWide(std::to_string(i));
    }
    // Delivered before the first listing is asked for, so each listing has to find all 40.
    ASSERT_EQ(mapi::DeliverMessages(m_phone.Root(), mapi::StandardFolder::Inbox, inbox), S_OK);
    for (int r = 0; r < kRounds; ++r) {
        ASSERT_TRUE(
            Send(1000 + r, Numbers(kRecipients), u"stress " + Utf8ToWide(std::to_string(r))));
        dl::ListSmsRequest list;
        list.folder = dl::kFolderInbox;
        // With last at -1 the listing is expected to run to the end of the Inbox.
        list.last = -1;
        dl::LinkMessage request{2000 + r, dl::LM_LIST_SMS, 0, {}};
        list.Write(request.payload);
        ASSERT_TRUE(m_peer.Send(request));
    }

    // Two echoes per round make 12, the recipients 48, the listed items 240 and the notices for
    // the Inbox 40: 340 messages.
    const std::size_t expected = 2 * kRounds + kRounds * kRecipients + kRounds * kInbox + kInbox;
    std::vector<dl::LinkMessage> got;
    while (got.size() < expected) {
        auto body = m_peer.ReadBody(20000);
        ASSERT_TRUE(body) << "after " << got.size() << " of " << expected;
        const dl::LinkMessage m = dl::LinkMessage::FromBody(*body);
        // Parsing and writing the message again must give the same bytes. Frames of two threads
        // mixed together would leave a body that doesn't.
        ASSERT_EQ(m.Write(), *body) << "frame " << got.size() << " is not one whole message";
        got.push_back(m);
    }
    EXPECT_FALSE(m_peer.Read(1000)) << "more than expected";

    std::map<std::int32_t, std::vector<std::int32_t>> done;  // send id -> done values
    std::map<std::int32_t, int> items;                       // listing id -> items so far
    std::set<std::int32_t> sendEchoes, listEchoes, noticeIds;
    for (const dl::LinkMessage& m : got) {
        switch (m.code) {
            case dl::LM_SEND_SMS:
                EXPECT_EQ(m.result, S_OK);
                sendEchoes.insert(m.id);
                break;
            case dl::LM_SEND_PROGRESS: {
                // Checked while walking in order of arrival: a send's echo must already be in the
                // set when its first notice turns up.
                EXPECT_TRUE(sendEchoes.count(m.id)) << "progress of " << m.id << " before its echo";
                const auto p = dl::SendProgressNotice::Read(m.payload);
                dl::ByteBuffer again;
                p.Write(again);
                EXPECT_EQ(again, m.payload);
                EXPECT_EQ(p.total, kRecipients);
                done[m.id].push_back(p.done);
                break;
            }
            case dl::LM_SMS_ITEM: {
                // The echo closes a listing, so no item with its id may follow.
                EXPECT_FALSE(listEchoes.count(m.id)) << "item of " << m.id << " after its echo";
                dl::ByteBuffer again;
                dl::SmsRecord::FromPayload(m.payload).Write(again);
                EXPECT_EQ(again, m.payload);
                ++items[m.id];
                break;
            }
            case dl::LM_LIST_SMS:
                EXPECT_EQ(m.result, S_OK);
                // All 40 items must have come by now. An id without items reads as 0 and fails.
                EXPECT_EQ(items[m.id], kInbox) << "listing " << m.id;
                listEchoes.insert(m.id);
                break;
            case dl::LM_NEW_SMS:
                EXPECT_LT(m.id, 0);
                // insert reports false in second when the id was already there.
                EXPECT_TRUE(noticeIds.insert(m.id).second) << "notice id " << m.id << " twice";
                break;
            default:
                ADD_FAILURE() << "unexpected code " << std::hex << m.code;
        }
    }
    EXPECT_EQ(sendEchoes.size(), static_cast<std::size_t>(kRounds));
    EXPECT_EQ(listEchoes.size(), static_cast<std::size_t>(kRounds));
    EXPECT_EQ(noticeIds.size(), static_cast<std::size_t>(kInbox));
    std::vector<std::int32_t> inOrder(kRecipients);
    for (int i = 0; i < kRecipients; ++i) inOrder[i] = i + 1;
    ASSERT_EQ(done.size(), static_cast<std::size_t>(kRounds));
    // Notices of different sends may be mixed, but within one send they must run from 1 to 8
    // without a gap or repeat.
    for (const auto& [id, seen] : done) EXPECT_EQ(seen, inOrder) << "send " << id;
    EXPECT_EQ(SettledRadioCount(), static_cast<std::size_t>(kRounds * kRecipients));
}

class SmsSendWithoutStore : public SmsSendProcess {
protected:
    // Runs before SetUp, which reads the flag to decide whether to create the store.
    SmsSendWithoutStore() { m_withStore = false; }
};

TEST_F(SmsSendWithoutStore, ASendFailsAtOnceAndNothingFollows) {
    // A copy is asked for, but there is no store to hold it: the echo carries the failure, and
    // neither notice nor radio send follows.
    ASSERT_TRUE(Send(3, u"+4917011", u"x", 2));
    auto echo = m_peer.Read();
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->code, dl::LM_SEND_SMS);
    EXPECT_EQ(echo->result, E_FAIL);
    EXPECT_TRUE(ReadUntilQuiet(1000).empty());
    EXPECT_TRUE(RadioSent().empty());
}

}  // namespace
}  // namespace plx::agent
