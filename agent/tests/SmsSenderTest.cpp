// Send jobs against the real radio of a temporary phone, with a recording
// link and store.
#include "SmsSender.h"

#include <gtest/gtest.h>

#include <set>

#include "AgentTestSupport.h"
#include "DeviceProfile.h"
#include "Dispatch.h"
#include "SendTestSupport.h"

namespace plx::agent {
namespace {

namespace dl = plx::devlink;
using test::RecordingLink;
using test::RecordingStore;
using test::WaitUntil;

// Two different failure codes, so a refused message and a radio that will not open can be set up
// apart. Both have the top bit set, which is what FAILED() tests.
constexpr HRESULT kRefused = MakeHResult(0x80040200u);
constexpr HRESULT kNoRadio = MakeHResult(0x80040300u);

// The rows fix an order of precedence: a text that starts with the hook decides alone, and the
// address is looked at only without it. So "VMCTest:SAT" with no digits gives 0 even for "+1",
// which would otherwise give 1. Digits are read up to the first other character ("SAT145x" gives
// 145), and a number beyond 32 bits becomes 0xFFFFFFFF instead of wrapping round.
TEST(SendAddressType, FollowsTheTextHookThenThePlusSign) {
    struct Row {
        const char* name;
        std::u16string_view text, address;
        std::uint32_t type;
    } rows[] = {
        {"plus is international", u"hi", u"+4917012", 1},
        {"digit is unknown", u"hi", u"017012", 0},
        {"empty address", u"hi", u"", 0},
        {"hook number wins over plus", u"VMCTest:SAT5 hello", u"+4917012", 5},
        {"hook number for a plain number", u"VMCTest:SAT5", u"017012", 5},
        {"hook with several digits", u"VMCTest:SAT145x", u"+1", 145},
        {"hook without digits", u"VMCTest:SAT", u"+1", 0},
        {"hook is case-sensitive", u"vmctest:SAT5", u"+1", 1},
        {"hook only at the start", u" VMCTest:SAT5", u"017", 0},
        {"hook too large saturates", u"VMCTest:SAT99999999999", u"+1", 0xFFFFFFFFu},
    };
    for (const Row& r : rows) EXPECT_EQ(SendAddressType(r.text, r.address), r.type) << r.name;
}

// Flags 2 and 3 are there to show that bit 1, which asks for a kept copy, does not leak into the
// radio options: 2 gives no status report, 3 gives one because of its bit 0. Class and replace
// option stay the same for every value.
TEST(SendProviderData, StatusReportFromBitZeroOnly) {
    for (std::int32_t flags : {0, 1, 2, 3}) {
        const phone::TextProviderData data = SendProviderData(flags);
        EXPECT_EQ(data.messageOptions, (flags & 1) ? phone::PS_MESSAGE_OPTION_STATUSREPORT
                                                   : phone::PS_MESSAGE_OPTION_NONE);
        EXPECT_EQ(data.messageClass, phone::PS_MESSAGE_CLASS1);
        EXPECT_EQ(data.replaceOption, phone::PSRO_NONE);
    }
}

// Jobs run on their own threads, so a test starts a job, waits until none is running and only then
// reads what the link, the store and the radio recorded. Tests that look in the middle of a job
// hold the link inside a notice instead.
class SmsSenderTest : public ::testing::Test {
protected:
    // The profile is saved before anything is sent, and the store is declared open because SendSms
    // answers E_FAIL until then.
    void SetUp() override {
        m_profile = phone::MakeDefaultProfile(u"PocketPC", 5);
        SaveProfile();
        m_sender.StoreOpened();
    }
    // A test that fails early can leave a job held inside a notice. The link is released first so
    // that such a job can finish when the sender is closed.
    void TearDown() override {
        m_link.Release();
        m_sender.Close();
    }
    // Changes to m_profile count only once they are saved here. Tests save again between jobs and
    // expect the same sender to follow the new radio settings. A failed ASSERT leaves only this
    // helper, not the test that called it.
    void SaveProfile() { ASSERT_TRUE(m_phone.SaveProfile(m_profile)); }

    // The message text travels in the subject, not in the body. In flags, 1 asks for a status
    // report and 2 for a copy in Sent Items; the default asks for neither.
    static dl::SmsRecord Request(std::u16string recipients, std::u16string text,
                                 std::int32_t flags = 0) {
        dl::SmsRecord r;
        r.recipients = std::move(recipients);
        r.subject = std::move(text);
        r.messageClass = u"IPM.SMSText";
        r.flags = flags;
        return r;
    }
    // As the dispatcher does: start, then tell the job its echo is out.
    HRESULT Start(std::int32_t id, const dl::SmsRecord& record) {
        // SendReplied is called whatever SendSms answered. Without it the job would keep its first
        // notice back and WaitIdle would run out of time.
        const HRESULT hr = m_sender.SendSms(id, record);
        m_sender.SendReplied(id);
        return hr;
    }
    // Once no job is running, all sends, notices and copies of the started jobs are done, so the
    // recorders can be read without racing a job.
    bool WaitIdle() {
        return WaitUntil([this] { return m_sender.RunningJobs() == 0; });
    }
    std::vector<phone::SentMessage> RadioSent() {
        std::vector<phone::SentMessage> sent;
        EXPECT_TRUE(phone::ReadSentMessages(m_phone.Device(), sent));
        return sent;
    }
    static dl::SendProgressNotice Progress(const dl::LinkMessage& m) {
        EXPECT_EQ(m.code, dl::LM_SEND_PROGRESS);
        return dl::SendProgressNotice::Read(m.payload);
    }

    test::TempPhone m_phone;
    phone::DeviceProfile m_profile;
    RecordingLink m_link;
    RecordingStore m_store;
    // Built from the phone, the store and the link, so it must stay declared after them. It is
    // then also destroyed first, while they still exist.
    SmsSender m_sender{m_phone.Device(), m_store, m_link};
};

TEST_F(SmsSenderTest, ThreeRecipientsAreSentAndReportedInOrder) {
    // Three ways to write a recipient: a name with a bracketed number, a bare number and a
    // bracketed number alone. Flag 1 asks for status reports and no copy.
    dl::SmsRecord request = Request(u"\"Ann\" <+4917011>;017022;<+4417033>", u"Hello there", 1);
    ASSERT_EQ(Start(41, request), S_OK);
    ASSERT_TRUE(WaitIdle());

    const auto sent = m_link.Sent();
    ASSERT_EQ(sent.size(), 3u);
    // A notice names the recipient as the request wrote it, with name and brackets, except that a
    // number in brackets without a name loses the brackets.
    const std::u16string texts[] = {u"\"Ann\" <+4917011>", u"017022", u"+4417033"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sent[i].id, 41);
        EXPECT_EQ(sent[i].result, S_OK);
        // The progress count starts at 1 and includes the recipient being reported, so the notices
        // read 1 of 3, 2 of 3 and 3 of 3.
        EXPECT_EQ(Progress(sent[i]), (dl::SendProgressNotice{i + 1, 3, texts[i]}));
    }

    const auto radio = RadioSent();
    ASSERT_EQ(radio.size(), 3u);
    // The radio gets the number alone, whatever name or brackets stood around it, and the address
    // type follows from its plus sign.
    const std::u16string numbers[] = {u"+4917011", u"017022", u"+4417033"};
    const std::uint32_t types[] = {1, 0, 1};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(radio[i].destination.address, numbers[i]);
        EXPECT_EQ(radio[i].destination.addressType, types[i]);
        EXPECT_EQ(radio[i].text, u"Hello there");
        // "Hello there" is 11 UTF-16 units of two bytes each, so 22 bytes; a terminator would make
        // it 24.
        EXPECT_EQ(radio[i].data.size(), 22u);  // no terminator
        EXPECT_TRUE(radio[i].serviceCentre.address.empty());
        EXPECT_EQ(radio[i].providerData.messageOptions, phone::PS_MESSAGE_OPTION_STATUSREPORT);
        EXPECT_EQ(radio[i].providerData.messageClass, phone::PS_MESSAGE_CLASS1);
        EXPECT_EQ(radio[i].dataEncoding, phone::SMSDE_OPTIMAL);
        EXPECT_EQ(radio[i].options, phone::SMS_OPTION_DELIVERY_NONE);
    }
    EXPECT_TRUE(m_store.written.empty());  // no copy asked for
}

TEST_F(SmsSenderTest, TheCopyGoesToSentItemsAndTheDraftIsRemoved) {
    dl::SmsRecord request = Request(u"+4917011;+4917022", u"Keep me", 2);
    // Sender, entry id and delivery time are filled in so that the checks below can show that none
    // of them reaches the copy.
    request.sender = u"\"Me\" <+49170>";
    request.entryId = {1, 2, 3};
    request.deliveryTime = {2001, 2, 0, 3, 4, 5, 6, 7};
    // Taken before the job starts, so the time stamped on the copy cannot be earlier than this.
    const SystemTime before = LocalNow();
    ASSERT_EQ(Start(7, request), S_OK);
    ASSERT_TRUE(WaitIdle());

    // One copy for the whole message, not one for each of the two recipients.
    ASSERT_EQ(m_store.written.size(), 1u);
    const dl::SmsRecord& copy = m_store.written[0];
    EXPECT_EQ(copy.folder, dl::kFolderSentItems);
    EXPECT_EQ(copy.sender, u"");
    EXPECT_EQ(copy.recipients, request.recipients);
    EXPECT_EQ(copy.subject, u"Keep me");
    EXPECT_EQ(copy.messageClass, u"IPM.SMSText");
    // The request had flags 2. The copy gets a value of its own, so the wish for a copy is not
    // stored with the message.
    EXPECT_EQ(copy.flags, 0x21);
    EXPECT_TRUE(copy.entryId.empty());
    EXPECT_EQ(copy.deliveryTime, copy.modificationTime);
    // Both times are turned into milliseconds so that their distance can be measured. The ten
    // seconds leave room for a slow machine.
    std::int64_t beforeMs = 0, copyMs = 0;
    ASSERT_TRUE(SystemTimeToUnixMs(before, beforeMs));
    ASSERT_TRUE(SystemTimeToUnixMs(copy.deliveryTime, copyMs));
    EXPECT_GE(copyMs, beforeMs);
    EXPECT_LT(copyMs - beforeMs, 10000);

    // The draft is removed once, by the entry id that the request carried, and looked for in
    // Drafts.
    ASSERT_EQ(m_store.deleted.size(), 1u);
    EXPECT_EQ(m_store.deleted[0], (dl::DeleteSmsRequest{dl::kFolderDrafts, {1, 2, 3}, 1}));
}

// With recipients, the result of the last one decides: "0999;+4917" keeps a copy although its
// first send fails, "+4917;0999" does not. Without recipients it depends on whether the radio can
// be opened. Flag 2 is needed in either case.
TEST_F(SmsSenderTest, WhetherACopyIsKept) {
    m_profile.radio.failPatterns = {u"0999*"};
    m_profile.radio.failStatus = kRefused;
    SaveProfile();
    struct Row {
        const char* name;
        std::u16string recipients;
        std::int32_t flags;
        bool radioAvailable;
        bool copy;
    } rows[] = {
        {"no recipients, radio open", u"", 2, true, true},
        {"no recipients, no radio", u"", 2, false, false},
        {"no recipients, no copy asked", u"", 0, true, false},
        {"first fails, last succeeds", u"0999;+4917", 2, true, true},
        {"last fails", u"+4917;0999", 2, true, false},
        {"no radio", u"+4917;+4918", 2, false, false},
    };
    for (const Row& r : rows) {
        // The radio setting must be on the phone before the job starts, so each row saves its own.
        m_profile.radio.available = r.radioAvailable;
        SaveProfile();
        // All rows share one recording store, so each looks only at what its own job added.
        const std::size_t before = m_store.written.size();
        ASSERT_EQ(Start(1, Request(r.recipients, u"x", r.flags)), S_OK) << r.name;
        ASSERT_TRUE(WaitIdle()) << r.name;
        EXPECT_EQ(m_store.written.size() - before, r.copy ? 1u : 0u) << r.name;
    }
    EXPECT_TRUE(m_store.deleted.empty());  // no draft named
}

TEST_F(SmsSenderTest, NoRecipientsSendNoNotice) {
    // Only separators, so splitting leaves no recipient at all. That is not an error: the job
    // starts, reports nothing and still keeps the copy.
    ASSERT_EQ(Start(3, Request(u";;", u"x", 2)), S_OK);
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(m_link.Sent().empty());
    EXPECT_TRUE(RadioSent().empty());
    EXPECT_EQ(m_store.written.size(), 1u);
}

TEST_F(SmsSenderTest, AFailingRecipientCarriesItsStatusAndTheJobGoesOn) {
    // The pattern matches the middle recipient alone, so the sends on both sides of the failure
    // show that it changes neither of them.
    m_profile.radio.failPatterns = {u"+4400*"};
    m_profile.radio.failStatus = kRefused;
    SaveProfile();
    ASSERT_EQ(Start(9, Request(u"+4917;+44001;+4918", u"x")), S_OK);
    ASSERT_TRUE(WaitIdle());
    const auto sent = m_link.Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].result, S_OK);
    EXPECT_EQ(sent[1].result, kRefused);
    EXPECT_EQ(Progress(sent[1]).recipient, u"+44001");
    EXPECT_EQ(sent[2].result, S_OK);
    EXPECT_EQ(Progress(sent[2]).done, 3);
    // The radio also records the message it refused, hence three and not two.
    EXPECT_EQ(RadioSent().size(), 3u);
}

TEST_F(SmsSenderTest, WithoutARadioEveryRecipientFails) {
    m_profile.radio.available = false;
    m_profile.radio.openFailStatus = kNoRadio;
    SaveProfile();
    // The job starts although the radio cannot be opened. The failure is told in the notices, one
    // for each recipient, and not in the result of SendSms.
    ASSERT_EQ(Start(5, Request(u"+4917;+4918", u"x", 2)), S_OK);
    ASSERT_TRUE(WaitIdle());
    const auto sent = m_link.Sent();
    ASSERT_EQ(sent.size(), 2u);
    // Only failure as such is checked here, not which code the notice carries.
    for (const auto& m : sent) EXPECT_TRUE(FAILED(m.result));
    EXPECT_EQ(Progress(sent[1]).done, 2);
    EXPECT_TRUE(RadioSent().empty());
    EXPECT_TRUE(m_store.written.empty());
}

TEST_F(SmsSenderTest, TheDesktopGoneStopsAfterTheCurrentRecipientWithoutACopy) {
    // The link is down from the start, so the first notice already fails. By then the first
    // message has left through the radio, and it cannot be called back.
    m_link.SetConnected(false);
    ASSERT_EQ(Start(5, Request(u"+4917;+4918;+4919", u"x", 2)), S_OK);
    ASSERT_TRUE(WaitIdle());
    // The recording link also lists a notice that could not be delivered, so one entry means one
    // attempt.
    EXPECT_EQ(m_link.Sent().size(), 1u);
    EXPECT_EQ(RadioSent().size(), 1u);
    EXPECT_TRUE(m_store.written.empty());
}

// A desktop that dies before it hears that the SMS went asks the phone's
// Sent Items on its next send: the copy must be there by then.
TEST_F(SmsSenderTest, TheCopyIsKeptBeforeTheLastNoticeAndWhenThatNoticeCannotGo) {
    m_link.HoldFrom(1);  // the job waits inside its notice
    ASSERT_EQ(Start(6, Request(u"+4917", u"x", 2)), S_OK);
    ASSERT_TRUE(m_link.WaitForCount(1));
    // Read while the job is still held inside its only notice, so a copy found here was written
    // before that notice could go out.
    EXPECT_EQ(m_store.written.size(), 1u);
    m_link.Release();
    ASSERT_TRUE(WaitIdle());

    // Now the notice fails instead of waiting. As the job's only recipient was already sent, the
    // copy stays, unlike when the link is lost with recipients still to go.
    m_link.SetConnected(false);
    ASSERT_EQ(Start(7, Request(u"+4918", u"y", 2)), S_OK);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(m_link.Sent().size(), 2u);  // one notice each, the second unheard
    EXPECT_EQ(RadioSent().size(), 2u);
    ASSERT_EQ(m_store.written.size(), 2u);
    EXPECT_EQ(m_store.written[1].subject, u"y");
}

TEST_F(SmsSenderTest, CancelStopsARunningJobBeforeItsNextRecipient) {
    m_link.HoldFrom(1);  // the job waits inside its first notice
    ASSERT_EQ(Start(12, Request(u"+4917;+4918;+4919", u"x", 2)), S_OK);
    ASSERT_EQ(Start(13, Request(u"+4417", u"y")), S_OK);
    // The count reaches two only when both jobs stand in their first notice, so both are running
    // when the cancel arrives.
    ASSERT_TRUE(m_link.WaitForCount(2));
    m_sender.CancelSend(99);  // unknown: nothing happens
    m_sender.CancelSend(12);
    m_link.Release();
    ASSERT_TRUE(WaitIdle());

    int notices12 = 0;
    // Counts job 12 alone, as the other job's notice is in the same list.
    for (const auto& m : m_link.Sent()) notices12 += m.id == 12;
    EXPECT_EQ(notices12, 1);
    // One message from each job: the first recipient of job 12, sent before the cancel, and the
    // only one of job 13, which the cancel must not touch.
    EXPECT_EQ(RadioSent().size(), 2u);
    EXPECT_TRUE(m_store.written.empty());
}

TEST_F(SmsSenderTest, ALongAddressIsCutToWhatTheRadioTakes) {
    // 301 characters with the plus sign. The radio gets the first 256, so the plus and 255 digits.
    const std::u16string longNumber = u"+" + std::u16string(300, u'1');
    ASSERT_EQ(Start(4, Request(longNumber, u"x")), S_OK);
    ASSERT_TRUE(WaitIdle());
    const auto radio = RadioSent();
    ASSERT_EQ(radio.size(), 1u);
    EXPECT_EQ(radio[0].destination.address, longNumber.substr(0, 256));
    ASSERT_EQ(m_link.Sent().size(), 1u);
    EXPECT_EQ(m_link.Sent()[0].result, S_OK);
    EXPECT_EQ(Progress(m_link.Sent()[0]).recipient, longNumber);  // reported as given
}

TEST_F(SmsSenderTest, NoticesWaitForTheEcho) {
    // SendSms is called directly and not through Start, because Start would announce the echo at
    // once.
    ASSERT_EQ(m_sender.SendSms(30, Request(u"+4917;+4918", u"x")), S_OK);
    // The first recipient is sent meanwhile; only its notice waits.
    // (Polled quietly: radio.db may be half made while the first send runs.)
    ASSERT_TRUE(WaitUntil([this] {
        // Exactly one message: the second recipient has to wait until the first one's notice has
        // gone out.
        std::vector<phone::SentMessage> sent;
        return phone::ReadSentMessages(m_phone.Device(), sent) && sent.size() == 1;
    }));
    // That nothing arrives can only be seen by giving a notice sent too early time to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(m_link.Sent().empty());
    m_sender.SendReplied(31);  // another request's echo releases nothing
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(m_link.Sent().empty());
    m_sender.SendReplied(30);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(m_link.Sent().size(), 2u);
}

TEST_F(SmsSenderTest, ThroughTheDispatcherTheEchoComesFirst) {
    Dispatcher dispatcher(m_phone.Device(), m_store, m_sender, m_link);
    // Twenty requests in a row give each new job a chance to overtake its own echo; a single one
    // could pass by luck.
    for (std::int32_t id = 1; id <= 20; ++id) {
        dl::LinkMessage request{id, dl::LM_SEND_SMS, 0, {}};
        Request(u"+4917", u"x").Write(request.payload);
        ASSERT_TRUE(dispatcher.Dispatch(request.Write()));
    }
    ASSERT_TRUE(WaitIdle());
    const auto sent = m_link.Sent();
    // One echo and one notice for each of the 20 requests.
    ASSERT_EQ(sent.size(), 40u);
    std::set<std::int32_t> echoed;
    // Requests may mix with each other in this list. The order matters only within one id: its
    // echo has to come before its notice.
    for (const auto& m : sent) {
        if (m.code == dl::LM_SEND_SMS) {
            EXPECT_EQ(m.result, S_OK);
            echoed.insert(m.id);
        } else {
            EXPECT_EQ(m.code, dl::LM_SEND_PROGRESS);
            EXPECT_TRUE(echoed.count(m.id)) << "notice of " << m.id << " before its echo";
        }
    }
}

TEST_F(SmsSenderTest, WithoutAnOpenStoreNothingStarts) {
    // A second sender on the same phone that was never told the store is open, unlike m_sender
    // from SetUp.
    SmsSender closed(m_phone.Device(), m_store, m_link);
    EXPECT_EQ(closed.SendSms(1, Request(u"+4917", u"x")), E_FAIL);
    // Opened and closed again must refuse just like never opened.
    closed.StoreOpened();
    closed.StoreClosing();
    EXPECT_EQ(closed.SendSms(1, Request(u"+4917", u"x")), E_FAIL);
    EXPECT_EQ(closed.RunningJobs(), 0u);
    EXPECT_TRUE(m_link.Sent().empty());
    EXPECT_TRUE(RadioSent().empty());
}

TEST_F(SmsSenderTest, ClosingTheStoreStopsAndWaitsForRunningJobs) {
    m_link.HoldFrom(1);
    ASSERT_EQ(Start(20, Request(u"+4917;+4918", u"x", 2)), S_OK);
    ASSERT_TRUE(m_link.WaitForCount(1));
    // StoreClosing returns only when the running jobs have ended, so it needs a thread of its own
    // while this one releases the link.
    std::thread closer([this] { m_sender.StoreClosing(); });
    // The closer waits for the held job; let it go once the closer is waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Expected and not asserted: leaving the test before the join would destroy a joinable thread,
    // and that ends the whole process.
    EXPECT_EQ(m_sender.RunningJobs(), 1u);
    m_link.Release();
    closer.join();
    EXPECT_EQ(m_sender.RunningJobs(), 0u);
    // The job ends with the notice it was held in. The second recipient is not sent and no copy is
    // written, though one was asked for.
    EXPECT_EQ(m_link.Sent().size(), 1u);
    EXPECT_TRUE(m_store.written.empty());
    EXPECT_EQ(m_sender.SendSms(21, Request(u"+4917", u"x")), E_FAIL);
}

TEST_F(SmsSenderTest, AFailedCopyKeepsTheDraft) {
    // The recording store still lists a write that it fails, so the attempt can be counted below.
    m_store.writeResult = E_FAIL;
    dl::SmsRecord request = Request(u"+4917", u"x", 2);
    request.entryId = {9, 9};
    ASSERT_EQ(Start(2, request), S_OK);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(m_store.written.size(), 1u);
    // With no copy in Sent Items the draft is the only text left on the phone, so it must not be
    // deleted.
    EXPECT_TRUE(m_store.deleted.empty());
}

TEST_F(SmsSenderTest, JobsRunSideBySideAndEachReportsInOrder) {
    constexpr int kJobs = 6, kRecipients = 5;
    std::u16string recipients;
    // Makes "+49170;" to "+49174;". The semicolon after the last number must not count as a sixth
    // recipient.
    for (int r = 0; r < kRecipients; ++r)
        recipients += u"+4917" + std::u16string(1, u'0' + r) + u";";
    for (int j = 1; j <= kJobs; ++j) ASSERT_EQ(Start(j, Request(recipients, u"x")), S_OK);
    // Thirty sends in all, so this wait gets a longer limit of its own than WaitIdle.
    ASSERT_TRUE(WaitUntil([this] { return m_sender.RunningJobs() == 0; }, 20000));

    // Notices of different jobs may mix in the link's list, so they are sorted by job id first.
    // Within each job they must read 1 to 5 in order.
    std::map<std::int32_t, std::vector<std::int32_t>> done;
    for (const auto& m : m_link.Sent()) {
        EXPECT_EQ(m.result, S_OK) << "job " << m.id << " recipient " << Progress(m).done;
        done[m.id].push_back(Progress(m).done);
    }
    ASSERT_EQ(done.size(), static_cast<std::size_t>(kJobs));
    for (const auto& [id, seen] : done)
        EXPECT_EQ(seen, (std::vector<std::int32_t>{1, 2, 3, 4, 5})) << "job " << id;
    EXPECT_EQ(RadioSent().size(), static_cast<std::size_t>(kJobs * kRecipients));
}

}  // namespace
}  // namespace plx::agent
