/*
 * Drives a TMobileAgentX through its operation queue against a ScriptedMobile driver that records
 * calls and replays prepared results. Each test uses the fixture's agent: it queues operations or
 * raises driver events, lets the UI thread run where queued work must finish, then compares the
 * driver's call list, the collections, the event counters and the message boxes shown. The tracked
 * collections at the top note which thread touched them and whether the agent freed them, since
 * operations run on a worker while items are reloaded and posted on the UI thread. Collections on
 * a test's stack refuse auto-free, and those made with new are handed over to the agent.
 */
#include "MobileAgentU.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "AppPublic.h"
#include "ClassRegistry.h"
#include "DateTime.h"
#include "Presenter.h"
#include "ScriptedMobile.h"
#include "WideText.h"
#include "WorkTestSupport.h"
#include "eMobileContent.h"
#include "mLanguage.h"

namespace plx {
namespace {

using plxtest::ScriptedMobile;
using worktest::RunUntil;

// ---------------------------------------------------------------------------
// Collections that let a test see what the agent did to them

// An SMS item that notes the thread it was reloaded on.
class TTrackedSMSItem : public TSMSItem {
public:
    // Stands in for a reload from the store: whatever SendStarted held is replaced by the stored
    // mark. A test therefore sets up an interrupted send through stored, not through SendStarted.
    void LoadItem() override {
        loadedOn = std::this_thread::get_id();
        SendStarted = stored;
    }
    // Writes to the store side only, so SendStarted keeps its old value until the next LoadItem. A
    // time of 0 clears the mark, and that clearing is counted in marks as well.
    void MarkSending(double time) override {
        marks.push_back(time);
        stored = time;
    }
    std::thread::id loadedOn;
    double stored = 0;          // the send mark its store keeps
    std::vector<double> marks;  // every MarkSending, in order
};

// Kept by the test (no auto-free), with the thread of every Post.
class TTestSMSCollection : public TSMSCollection {
public:
    TTestSMSCollection() : TSMSCollection(ItemClassOf<TTrackedSMSItem>()) {}
    // These collections live on the stack of a test, so the agent must not delete them.
    bool AutoFree() override { return m_autoFree; }
    // The base Post is not called; one entry is added per call, so the size of postedOn is also
    // the number of posts.
    void Post() override { postedOn.push_back(std::this_thread::get_id()); }
    // The cast holds because the constructor fixes the item class to TTrackedSMSItem.
    TTrackedSMSItem* Tracked(int i) const { return static_cast<TTrackedSMSItem*>(Item(i)); }

    // New items start with folder 1 and type 1, which Sent() reports as not sent.
    void AddSMS(const std::u16string& mobile, const std::u16string& content) {
        TSMSItem* item = AppendSMS();
        item->Mobile = mobile;
        item->Content = content;
        item->FolderId = 1;
        item->TypeId = 1;
    }
    // Both fields have to change: an item moved to folder 2 but still of type 1 does not count as
    // sent.
    bool Sent(int i) const { return SMS(i)->FolderId == 2 && SMS(i)->TypeId == 2; }

    std::vector<std::thread::id> postedOn;
    bool m_autoFree = false;
};

// An auto-freeing collection that reports its destruction.
template <class Base>
class TWatched : public Base {
public:
    // Only a reference is kept, so the flag must outlive the collection. Tests declare the flag
    // before they create the collection.
    explicit TWatched(std::atomic<bool>& destroyed) : m_destroyed(destroyed) {}
    ~TWatched() override { m_destroyed = true; }

private:
    std::atomic<bool>& m_destroyed;
};
using TWatchedSMS = TWatched<TSMSCollection>;

// A contact that carries the record status the contact collections keep.
class TStatusContact : public TvCardContactItem {
public:
    // Chains to the parent's table, so the contact's own fields stay reachable by name and Status
    // is added to them. The static local is built once, at the first call.
    static const TFieldTable& ClassFields() {
        static const TFieldTable table(&TvCardContactItem::ClassFields(),
                                       {MemberField(u"Status", &TStatusContact::Status)});
        return table;
    }
    // The virtual lookup has to return this class's table; with the inherited one, Status would
    // not be found by name.
    const TFieldTable& Fields() const override { return ClassFields(); }
    std::int32_t Status = 0;
};

// A folder-list collection that takes its result as it comes.
class TFolderListCollection : public TObjectCollection {
public:
    TFolderListCollection() : TObjectCollection(ItemClassOf<TFolderItem>()) {}
    bool AutoFree() override { return false; }
    // Keeps the raw value instead of turning it into items, so a test can compare exactly what the
    // agent delivered, and how many times.
    void SetResult(const Variant& data) override { results.push_back(data); }
    std::vector<Variant> results;
};

// A transport array of SMS records with these numbers.
Variant SmsTransport(std::initializer_list<const char16_t*> numbers) {
    TSMSCollection c;
    for (const char16_t* n : numbers) {
        TSMSItem* item = c.AppendSMS();
        item->Mobile = n;
        item->Content = u"text of " + std::u16string(n);
    }
    return CollectionToTransport(c);
}

// Reads one field from each row of a transport, in row order. A transport without rows gives an
// empty list, which the sync test relies on.
std::vector<std::u16string> Names(const Variant& transport, const char16_t* field) {
    std::vector<std::u16string> names;
    TVariantCollection rows(transport);
    for (rows.First(); !rows.Eof(); rows.Next()) names.push_back(rows.GetValue(field).ToText());
    return names;
}

// Binary mode keeps the bytes as written. A file that cannot be opened reads as an empty string,
// so a search for a log line in it fails the test.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------------------

class MobileAgentTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        worktest::EnsureApp();
        s_registryDir = new worktest::TempFolder;
        // Set before the driver is registered, so the registration already runs with the temporary
        // registry path in place.
        setenv("PLX_REGISTRY", s_registryDir->file("registry.db").c_str(), 1);
        ASSERT_EQ(plxtest::RegisterScriptedMobile(), S_OK);
    }
    static void TearDownTestSuite() {
        delete s_registryDir;
        s_registryDir = nullptr;
    }

    // The order matters: settings and language files exist before the application and the language
    // are loaded from them, and the agent is created after both. Attaching the driver makes it
    // record "SetEvents sink", which is why expected call lists on m_driver begin with that entry.
    void SetUp() override {
        WriteSettings("");
        // Holds the texts that the tests expect to see translated. "%s" takes the number or driver
        // name, so M_SMS_sending gives "Sending to 101".
        m_dir.Write("lang.ini",
                    "[Messages]\r\n"
                    "M_SMS_Send=Send SMS\r\n"
                    "M_SMS_sending=Sending to %s\r\n"
                    "M_Sync_sms=Synchronising\r\n"
                    "E_MobileAgent_Not_Register=Driver \"%s\" is not registered\r\n"
                    "E_Start=The driver did not start\r\n"
                    "M_Step=Phone step\r\n");
        InitializeAppPublic(m_dir.path());
        LoadLanguage(m_dir.file("lang.ini"));
        m_agent = std::make_unique<TMobileAgentX>();
        m_agent->OnProcessStart = [this](TMobileAgent&) { ++m_starts; };
        m_agent->OnProcessEnd = [this](TMobileAgent&) { ++m_ends; };
        m_driver = MakeComObject<ScriptedMobile>();
        m_agent->AttachDriver(m_driver);
    }
    // The agent goes first, while the language and the application it works with are still loaded.
    // The clock is reset last so that a fixed time set by one test does not reach the next.
    void TearDown() override {
        m_agent.reset();
        UnloadLanguage();
        FinalizeAppPublic();
        SetClockForTesting({});
    }

    // The extra text continues the [system] section until it opens its own. In
    // "MobileAgent=X\r\n[Option]\r\nMobileIden=42\r\n" the first key belongs to [system] and the
    // second to [Option].
    void WriteSettings(const std::string& extra) {
        m_dir.Write("PLX.ini", "[system]\r\nDEBUG=OFF\r\n" + extra);
    }

    // Queues a task behind everything queued so far and runs the UI thread
    // until it has run.
    // showProgress applies to the running task as well, so it matches the
    // task's own.
    bool Drain(bool showProgress = false) {
        // Shared with the queued task rather than captured by reference: if the wait gives up, the
        // task may still run after this function has returned.
        auto done = std::make_shared<std::atomic<bool>>(false);
        // A plain call raises neither OnProcessStart nor OnProcessEnd, so draining does not
        // disturb the counts in m_starts and m_ends.
        m_agent->QueueCall(u"drain", nullptr, showProgress,
                           [done](TCustomWork&, TPublishedObject*) { *done = true; });
        // The flag is set inside the drain task, when the worker is still busy with it. The second
        // wait lets that task finish too, so the caller finds the agent idle. A false result means
        // that one of the waits was not met.
        return RunUntil([&] { return done->load(); }) &&
               RunUntil([&] { return !m_agent->Work().Busy(); });
    }

    // Runs the UI thread for a moment first, so that a box still on its way to it is counted.
    // Without this a check for no boxes could pass too early.
    std::vector<MessageBoxRequest> Boxes() {
        worktest::Pump(std::chrono::milliseconds(20));
        return m_presenter->Boxes();
    }

    static inline worktest::TempFolder* s_registryDir = nullptr;
    worktest::TempFolder m_dir;
    // Declared before m_scoped, which is initialised from it; members are built in declaration
    // order and destroyed in reverse.
    std::shared_ptr<RecordingPresenter> m_presenter = std::make_shared<RecordingPresenter>();
    ScopedPresenter m_scoped{m_presenter};
    std::unique_ptr<TMobileAgentX> m_agent;
    ComPtr<ScriptedMobile> m_driver;
    std::atomic<int> m_starts{0}, m_ends{0};
    // The fixture is built on the thread that runs the test and pumps in RunUntil, so this is the
    // id that UI-side callbacks must show.
    const std::thread::id m_ui = std::this_thread::get_id();
};

// ---------------------------------------------------------------------------
// Sending

TEST_F(MobileAgentTest, SendingReportsProgressAndMarksEachItemBeforeTheNext) {
    TTestSMSCollection sms;
    sms.AddSMS(u"101", u"Hello 1");
    sms.AddSMS(u"102", u"Hello 2");
    sms.AddSMS(u"103", u"Hello 3");
    // Shows up as the -1 (VARIANT_TRUE) in the third field of the recorded SendSMS calls. The last
    // field follows SaveCopy, left unset here, and is 0.
    sms.StatusReport = true;

    struct Seen {
        int position;
        std::u16string text;
        std::vector<bool> sent;
        int sending;
    };
    std::vector<Seen> seen;  // written on the worker while the UI thread waits in RunUntil
    // Runs in the middle of each send, so every entry shows the agent's state before the current
    // item has been filed.
    m_driver->onSend = [&](const std::u16string&, const std::u16string&) {
        seen.push_back({m_agent->Work().Position(),
                        m_agent->Work().ProgressText(),
                        {sms.Sent(0), sms.Sent(1), sms.Sent(2)},
                        m_agent->Sending()});
    };
    m_agent->QueueOperation(u"M_SMS_Send", u"Send_sms", true, &sms);
    ASSERT_TRUE(Drain(true));

    ASSERT_EQ(seen.size(), 3u);
    // The position is taken while an item is being sent, so the first message already shows 20 and
    // the last one shows 66, not the end of the scale.
    const int positions[] = {20, 43, 66};
    const char16_t* texts[] = {u"Sending to 101", u"Sending to 102", u"Sending to 103"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[i].position, positions[i]) << i;
        EXPECT_EQ(seen[i].text, texts[i]) << i;
        EXPECT_EQ(seen[i].sending, 2) << i;
        // While item i is being sent, exactly the earlier ones are filed: for i = 1 that is true,
        // false, false. Filing all of them after the loop, or before the send, would break this.
        for (int j = 0; j < 3; ++j) EXPECT_EQ(seen[i].sent[j], j < i) << i << "," << j;
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(sms.Sent(i)) << i;
        EXPECT_EQ(sms.Tracked(i)->loadedOn, m_ui) << i;  // reloaded on the UI thread
    }
    // One post for each of the three items, all on the UI thread.
    EXPECT_EQ(sms.postedOn, (std::vector<std::thread::id>(3, m_ui)));
    // Sending() was 2 during each send and has to drop back to 0 when the operation ends.
    EXPECT_EQ(m_agent->Sending(), 0);
    EXPECT_FALSE(sms.Processing());
    auto state = m_driver->Snapshot();
    EXPECT_EQ(state.calls,
              (std::vector<std::string>{"SetEvents sink", "Connect", "SendSMS 101|Hello 1|-1|0",
                                        "SendSMS 102|Hello 2|-1|0", "SendSMS 103|Hello 3|-1|0"}));
    EXPECT_EQ(m_starts, 1);
    EXPECT_EQ(m_ends, 1);
    EXPECT_TRUE(Boxes().empty());
    // Every send is logged, whatever the debug switch.
    std::string log = ReadAll(LogFilePath());
    EXPECT_NE(log.find("sending sms:101  Hello 1"), std::string::npos) << log;
    EXPECT_NE(log.find("sending sms:103  Hello 3"), std::string::npos) << log;
}

TEST_F(MobileAgentTest, AFailedSendStopsAtThatItemAndShowsTheDriversMessage) {
    TTestSMSCollection sms;
    sms.AddSMS(u"101", u"a");
    sms.AddSMS(u"102", u"b");
    sms.AddSMS(u"103", u"c");
    // The index counts from 0, so the first message goes out and the second is refused.
    m_driver->failSendAt = 1;
    m_agent->QueueOperation(u"M_SMS_Send", u"Send_sms", false, &sms);
    ASSERT_TRUE(Drain());

    EXPECT_TRUE(sms.Sent(0));
    EXPECT_FALSE(sms.Sent(1));
    EXPECT_FALSE(sms.Sent(2));
    EXPECT_EQ(m_agent->Sending(), 0);
    EXPECT_FALSE(sms.Processing());
    // The refused attempt is counted too: one success and one failure make 2, and the third
    // message was never tried.
    EXPECT_EQ(m_driver->Snapshot().sends, 2);
    auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    // The caption is the translated title the operation was queued with, while the text comes from
    // the driver.
    EXPECT_EQ(boxes[0].caption, u"Send SMS");
    EXPECT_EQ(boxes[0].text, u"The radio refused the message");
    EXPECT_EQ(boxes[0].icon, MsgIcon::Error);
    EXPECT_EQ(m_ends, 1);  // the frame's end ran after the failure
}

// A mail client killed after the radio sent, before it filed the SMS,
// leaves it in the Outbox with its send mark: the phone's copy in Sent Items
// tells that it went.
TEST_F(MobileAgentTest, AnSMSMarkedAsBeingSentIsFiledWhenThePhoneKeptItsCopy) {
    // OLE times count in days, so 1.0 / 24 puts the mark one hour back.
    const double marked = NowOle() - 1.0 / 24;
    TTestSMSCollection sms;
    // Makes the phone keep a copy of each message sent; without it the agent has no copy to look
    // for and sends a marked message again.
    sms.SaveCopy = true;
    sms.AddSMS(u"Ann <101>", u"a");  // marked, and the phone kept it
    sms.AddSMS(u"102", u"b");        // marked, but no copy: it did not go
    sms.AddSMS(u"103", u"c");        // never tried
    sms.AddSMS(u"101", u"a");        // the same again: the one copy is the first's
    // Item 2 keeps a mark of 0 and stands for a message that was never tried.
    for (int i : {0, 1, 3}) sms.Tracked(i)->stored = marked;
    TSMSCollection phone;  // newest first, as the phone lists
    const struct {
        const char16_t* id;
        const char16_t* mobile;
        const char16_t* content;
        double time;
    } copies[] = {
        {u"C1", u"102", u"other", marked + 2.0 / 86400},
        {u"C2", u"\"Ann\" <101>", u"a", marked + 1.0 / 86400},
        {u"C3", u"101", u"a", marked - 1.0 / 24},  // an earlier send of the same text
    };
    // Against item 0, C1 fails on number and text, C2 matches despite the quoted name and lies one
    // second after the mark, and C3 matches but lies an hour before it. C1 does share its number
    // with item 1, but not the text. For item 3, C2 is already used up and C3 is too old, so that
    // message has to be sent.
    for (const auto& c : copies) {
        TSMSItem* copy = phone.AppendSMS();
        copy->ID = c.id;
        copy->Mobile = c.mobile;
        copy->Content = c.content;
        copy->DateTime = c.time;
        // Folder 2 is the one the agent reads, as "ReadFolderSMS 2" in the expected calls shows.
        copy->FolderId = 2;
    }
    m_driver->readResult = CollectionToTransport(phone);
    std::vector<std::size_t> marksAtSend;
    // Finds the item being sent by its text. Items 0 and 3 share the text "a", but item 0 is
    // already filed by then, so the check on Sent leaves item 3.
    m_driver->onSend = [&](const std::u16string&, const std::u16string& text) {
        for (int i = 0; i < sms.Count(); ++i)
            if (sms.SMS(i)->Content == text && !sms.Sent(i))
                marksAtSend.push_back(sms.Tracked(i)->marks.size());
    };
    m_agent->QueueOperation(u"M_SMS_Send", u"Send_sms", false, &sms);
    ASSERT_TRUE(Drain());

    EXPECT_TRUE(Boxes().empty());
    // All four end up filed although the driver sees just three sends.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(sms.Sent(i)) << i;
    const auto state = m_driver->Snapshot();
    // Sent Items are read once, at the first marked SMS.
    EXPECT_EQ(state.calls, (std::vector<std::string>{"SetEvents sink", "Connect", "ReadFolderSMS 2",
                                                     "SendSMS 102|b|0|-1", "SendSMS 103|c|0|-1",
                                                     "SendSMS 101|a|0|-1"}));
    // Each SMS sent was marked first; the one filed from its copy was not.
    EXPECT_TRUE(sms.Tracked(0)->marks.empty());
    for (int i : {1, 2, 3}) {
        ASSERT_EQ(sms.Tracked(i)->marks.size(), 1u) << i;
        // 1.0 / 1440 of a day is one minute, enough to tell the fresh mark from the hour-old one.
        EXPECT_NEAR(sms.Tracked(i)->marks[0], NowOle(), 1.0 / 1440) << i;
    }
    // Each size is taken during the send, so a 1 proves that the mark was stored before the driver
    // was called. Marking afterwards would give 0.
    EXPECT_EQ(marksAtSend, (std::vector<std::size_t>{1, 1, 1}));
    EXPECT_NE(ReadAll(LogFilePath()).find("sent before, found in the phone's Sent Items:Ann <101>"),
              std::string::npos);
}

// Whether the mark stays after a failed send: only while the SMS may have
// gone. Without SaveCopy the phone keeps no copy, so a marked SMS is sent
// again without asking.
TEST_F(MobileAgentTest, AFailedSendKeepsItsMarkOnlyWhenTheSMSMayHaveGone) {
    struct Case {
        const char* name;
        bool saveCopy;
        HRESULT failure;  // S_OK: the send works
        std::size_t marks;
        double stored;  // 0: forgotten
    };
    // A refusal means the message did not go, so the mark is written and then cleared with 0: two
    // marks, nothing stored. With an unconfirmed send the message may have gone, so the single
    // mark stays. A stored value of -1 stands for a mark of about the present time.
    const Case cases[] = {
        {"refused by the phone", true, E_FAIL, 2, 0},
        {"no answer", true, kE_SEND_UNCONFIRMED, 1, -1},
        {"no copies kept", false, S_OK, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh driver per case starts the send count at 0 and carries over no failure settings.
        m_driver = MakeComObject<ScriptedMobile>();
        m_agent->AttachDriver(m_driver);
        TTestSMSCollection sms;
        sms.SaveCopy = c.saveCopy;
        sms.AddSMS(u"101", u"a");
        // The old mark is a full day back, so a stored value near the present can only come from
        // the new attempt.
        sms.Tracked(0)->stored = NowOle() - 1;
        // An index of -1 matches no send, so nothing fails; 0 makes the first send fail.
        m_driver->failSendAt = SUCCEEDED(c.failure) ? -1 : 0;
        m_driver->failureHr = c.failure;
        m_agent->QueueOperation(u"M_SMS_Send", u"Send_sms", false, &sms);
        ASSERT_TRUE(Drain());
        EXPECT_EQ(sms.Sent(0), SUCCEEDED(c.failure));
        EXPECT_EQ(m_driver->Snapshot().sends, 1);
        EXPECT_EQ(sms.Tracked(0)->marks.size(), c.marks);
        if (c.stored == 0)
            EXPECT_EQ(sms.Tracked(0)->stored, 0);
        else
            EXPECT_NEAR(sms.Tracked(0)->stored, NowOle(), 1.0 / 1440);
    }
}

TEST_F(MobileAgentTest, SendingAnEmptyCollectionSendsNothing) {
    std::atomic<bool> destroyed{false};
    // Passed as a bare pointer without a delete in the test: the agent takes it over and frees it
    // when the operation is done.
    auto* sms = new TWatchedSMS(destroyed);
    m_agent->QueueOperation(u"M_SMS_Send", u"Send_sms", false, sms);
    ASSERT_TRUE(Drain());
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(m_driver->Snapshot().sends, 0);
    EXPECT_EQ(m_agent->Sending(), 0);
    // The start and end events frame the operation even when there is nothing to send.
    EXPECT_EQ(m_starts, 1);
    EXPECT_EQ(m_ends, 1);
    EXPECT_TRUE(destroyed);  // handed over, so freed when done
}

TEST_F(MobileAgentTest, CancellingEndsTheSendAtTheNextReportWithoutEndEvent) {
    TTestSMSCollection sms;
    sms.AddSMS(u"101", u"a");
    sms.AddSMS(u"102", u"b");
    sms.AddSMS(u"103", u"c");
    // The cancel arrives during the first send. It takes effect at the next progress report, which
    // comes after the first item has been filed, so that item is not left looking unsent.
    m_driver->onSend = [&](const std::u16string&, const std::u16string&) {
        m_agent->Work().Cancel();  // as the window's button does
    };
    m_agent->QueueOperation(u"M_SMS_Send", u"Send_sms", true, &sms);
    ASSERT_TRUE(Drain(true));
    EXPECT_TRUE(sms.Sent(0));  // the first was sent before the cancel took effect
    EXPECT_FALSE(sms.Sent(1));
    EXPECT_FALSE(sms.Sent(2));
    EXPECT_EQ(m_driver->Snapshot().sends, 1);
    EXPECT_EQ(m_agent->Sending(), 0);
    EXPECT_FALSE(sms.Processing());
    EXPECT_EQ(m_starts, 1);
    // A cancelled operation skips the end event, unlike a failed send, where it still runs.
    EXPECT_EQ(m_ends, 0);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_FALSE(m_agent->Work().ProcessForm().Visible());
}

// ---------------------------------------------------------------------------
// Results

TEST_F(MobileAgentTest, ARefusedResultStopsDeliveryButNotAppending) {
    // Each case starts with one record and the driver returns two. Replacing leaves 2, a refused
    // replacement keeps the 1, and appending gives 1 + 2 = 3 whether it is refused or not.
    struct Case {
        const char* label;
        const char16_t* operation;
        bool refuse;
        int records;
        int afterEvents;
    } cases[] = {
        {"deliver accepted replaces", u"Refresh_sms", false, 2, 1},
        {"deliver refused keeps the records", u"Refresh_sms", true, 1, 0},
        {"append accepted adds", u"Receive_NewSMS", false, 3, 1},
        {"append ignores the refusal", u"Receive_NewSMS", true, 3, 1},
    };
    for (const auto& c : cases) {
        TTestSMSCollection sms;
        sms.AddSMS(u"900", u"already here");
        std::vector<std::thread::id> beforeOn;
        int after = 0;
        // The flag arrives as true and the handler may clear it. Clearing it stops a delivery and
        // its after event, but an append goes on and still raises the after event.
        m_agent->OnBeforeSetResult = [&](TPublishedObject* target, const Variant&, bool& set) {
            EXPECT_EQ(target, &sms);
            EXPECT_TRUE(set);
            beforeOn.push_back(std::this_thread::get_id());
            if (c.refuse) set = false;
        };
        m_agent->OnAfterSetResult = [&](TPublishedObject*, const Variant&, bool&) { ++after; };
        m_driver->readResult = SmsTransport({u"201", u"202"});
        m_agent->QueueOperation(u"M_Step", c.operation, false, &sms);
        ASSERT_TRUE(Drain()) << c.label;
        EXPECT_EQ(sms.Count(), c.records) << c.label;
        EXPECT_EQ(after, c.afterEvents) << c.label;
        // The comparison with a list of one entry checks both that the handler ran exactly once
        // and that it ran on the UI thread.
        EXPECT_EQ(beforeOn, std::vector<std::thread::id>{m_ui}) << c.label;
        EXPECT_TRUE(Boxes().empty()) << c.label;
    }
    // The same driver serves all four cases, so the list builds up across them: each operation
    // connects again, a refresh sends UpdateSMS before it reads the folder, and a receive reads
    // unread messages only.
    EXPECT_EQ(m_driver->Snapshot().calls,
              (std::vector<std::string>{"SetEvents sink", "Connect", "UpdateSMS", "ReadFolderSMS 0",
                                        "Connect", "UpdateSMS", "ReadFolderSMS 0", "Connect",
                                        "ReadUnreadSMS 0", "Connect", "ReadUnreadSMS 0"}));
}

TEST_F(MobileAgentTest, SyncAsksWithHasItemsAndReplacesTheCollection) {
    for (bool withItems : {false, true}) {
        TTestSMSCollection sms;
        sms.Folder = 3;
        if (withItems) sms.AddSMS(u"900", u"kept");
        m_driver->readResult = SmsTransport({u"301", u"302", u"303"});
        m_agent->QueueOperation(u"M_Sync_sms", u"Sync_sms", false, &sms);
        ASSERT_TRUE(Drain());
        auto state = m_driver->Snapshot();
        EXPECT_EQ(state.folder, 3);
        EXPECT_EQ(state.hasItems, withItems ? VARIANT_TRUE : VARIANT_FALSE);
        // This is what the collection handed to the driver, before the result came back; back()
        // picks the entry of the current pass.
        EXPECT_EQ(Names(state.synced.back(), u"Mobile"),
                  withItems ? std::vector<std::u16string>{u"900"} : std::vector<std::u16string>{});
        // The three records returned replace "900", so the count is 3 and not 4 in the second
        // pass.
        ASSERT_EQ(sms.Count(), 3);
        EXPECT_EQ(sms.SMS(0)->Mobile, u"301");
        EXPECT_FALSE(sms.Processing());
    }
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(MobileAgentTest, ReceiveAsksFromTheStartTimeOrFromAThousandDaysAgo) {
    constexpr std::int64_t now = 1700000000000;  // fixed clock
    // The lambda needs no capture because now is a compile-time constant.
    SetClockForTesting([] { return now; });
    // Taken after the clock is fixed, so the agent works from the same instant and the start time
    // can be compared to within 1e-9 of a day.
    const double nowOle = NowOle();

    // A collection of SMS that names its folder but has no StartTime.
    class TNoTime : public TObjectCollection {
    public:
        TNoTime() : TObjectCollection(ItemClassOf<TSMSItem>()) {}
        static const TFieldTable& ClassFields() {
            // The table has no parent and lists Folder alone, so a lookup of StartTime finds
            // nothing and the agent falls back to a thousand days before now.
            static const TFieldTable table(nullptr, {MemberField(u"Folder", &TNoTime::Folder)});
            return table;
        }
        const TFieldTable& Fields() const override { return ClassFields(); }
        bool AutoFree() override { return false; }
        std::int32_t Folder = 0;
    } noTime;
    m_driver->readResult = SmsTransport({u"401"});
    noTime.Folder = 2;
    m_agent->QueueOperation(u"M_SMS_receive", u"receive_sms", false, &noTime);
    ASSERT_TRUE(Drain());
    auto state = m_driver->Snapshot();
    EXPECT_EQ(state.folder, 2);
    EXPECT_NEAR(state.startTime, nowOle - 1000, 1e-9);
    EXPECT_EQ(noTime.Count(), 1);

    // A readable StartTime is used as it is.
    std::atomic<bool> freed{false};
    auto* timed = new TWatchedSMS(freed);
    timed->Folder = 4;
    timed->StartTime = 45000.5;
    // The operation name is written in a different case in each of the three receives, as lookup
    // ignores case.
    m_agent->QueueOperation(u"M_SMS_receive", u"RECEIVE_SMS", false, timed);
    ASSERT_TRUE(Drain());
    state = m_driver->Snapshot();
    EXPECT_EQ(state.folder, 4);
    EXPECT_DOUBLE_EQ(state.startTime, 45000.5);
    // A receive's collection is freed once the receive is done, off the
    // worker, and by the agent's shutdown at the latest.
    EXPECT_TRUE(worktest::RunUntil([&] { return freed.load(); }));
    EXPECT_TRUE(Boxes().empty());
    std::atomic<bool> second{false};
    m_agent->QueueOperation(u"M_SMS_receive", u"Receive_sms", false, new TWatchedSMS(second));
    ASSERT_TRUE(Drain());
    // Destroying the agent here, with no wait for the flag before it, checks the later of the two
    // moments at which the collection may be freed.
    m_agent.reset();  // shuts the agent down
    EXPECT_TRUE(second);
}

// ---------------------------------------------------------------------------
// Contacts

TEST_F(MobileAgentTest, UpdateContactWritesOrDeletesByStatus) {
    TObjectCollection contacts(ItemClassOf<TStatusContact>());
    struct Row {
        const char16_t* name;
        // Status 0 and 3 are written, 2 is deleted, and 1 and the unlisted value 7 lead to no
        // driver call.
        int status;
    } rows[] = {{u"new", 0}, {u"same", 1}, {u"gone", 2}, {u"changed", 3}, {u"odd", 7}};
    for (const auto& r : rows) {
        contacts.Append();
        // Append makes the new item the current one, which is how it is reached here.
        auto* item = static_cast<TStatusContact*>(contacts.CurrentItem());
        item->Name = r.name;
        item->Status = r.status;
    }
    m_agent->QueueOperation(u"M_Step", u"Update_contact", false, &contacts);
    ASSERT_TRUE(Drain());
    auto state = m_driver->Snapshot();
    std::vector<std::u16string> written, deleted;
    // Each driver call carries a single contact, so its first row is the whole of it; at() throws
    // if a transport came without rows.
    for (const auto& v : state.written) written.push_back(Names(v, u"Name").at(0));
    for (const auto& v : state.deleted) deleted.push_back(Names(v, u"Name").at(0));
    EXPECT_EQ(written, (std::vector<std::u16string>{u"new", u"changed"}));
    EXPECT_EQ(deleted, (std::vector<std::u16string>{u"gone"}));
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(contacts.Count(), 5);  // not freed by Update_contact

    // Plain contact items carry no Status: the conversion fails and ends the task.
    TObjectCollection plain(ItemClassOf<TvCardContactItem>());
    plain.Append();
    m_agent->QueueOperation(u"M_Step", u"Update_contact_vCard", false, &plain);
    ASSERT_TRUE(Drain());
    // Still the two writes from the first part: the failure came before the driver was called.
    EXPECT_EQ(m_driver->Snapshot().written.size(), 2u);
    auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"Phone step");
}

TEST_F(MobileAgentTest, ExportWithoutACollectionDoesNothingAtAll) {
    m_agent->QueueOperation(u"M_Export_Contact", u"Export_contact", false, nullptr);
    ASSERT_TRUE(Drain());
    // With no collection the operation returns before the start event and before connecting, so
    // the driver has seen nothing but its attachment.
    EXPECT_EQ(m_starts, 0);
    EXPECT_EQ(m_ends, 0);
    EXPECT_EQ(m_driver->Snapshot().calls, std::vector<std::string>{"SetEvents sink"});

    std::atomic<bool> freed{false};
    // TWatched does not serve here because it passes nothing to its base, and this base is given
    // an item class.
    class TContacts : public TObjectCollection {
    public:
        explicit TContacts(std::atomic<bool>& f)
            : TObjectCollection(ItemClassOf<TvCardContactItem>()), m_f(f) {}
        ~TContacts() override { m_f = true; }
        std::atomic<bool>& m_f;
    };
    auto* list = new TContacts(freed);
    list->Append();
    static_cast<TvCardContactItem*>(list->CurrentItem())->Name = u"Ann";
    m_agent->QueueOperation(u"M_Export_Contact", u"Export_contact", false, list);
    ASSERT_TRUE(Drain());
    // Counts the second export only, as the one without a collection raised no events.
    EXPECT_EQ(m_starts, 1);
    EXPECT_EQ(m_ends, 1);
    auto state = m_driver->Snapshot();
    ASSERT_EQ(state.written.size(), 1u);
    EXPECT_EQ(Names(state.written[0], u"Name"), std::vector<std::u16string>{u"Ann"});
    EXPECT_TRUE(freed);
}

// ---------------------------------------------------------------------------
// Folders, data file, queueing

TEST_F(MobileAgentTest, FolderListBecomesMapLines) {
    // Sync_SMSFolders applies the map on the UI thread; Sync_SMSFolders2 appends it as text.
    m_driver->folderList = u"E1\r\n0\r\nInbox\r\n-1\r\nE9\r\n6\r\nWork\r\n0";
    std::u16string applied;
    std::thread::id appliedOn;
    m_agent->OnApplyDeviceFolderList = [&](const std::u16string& map) {
        applied = map;
        appliedOn = std::this_thread::get_id();
    };
    m_agent->QueueOperation(u"M_SMS_SyncFolders", u"Sync_SMSFolders", false, nullptr);
    TFolderListCollection folders;
    m_agent->QueueOperation(u"M_SMS_SyncFolders", u"Sync_SMSFolders2", false, &folders);
    ASSERT_TRUE(Drain());
    // The driver's list comes in groups of four lines, and each group becomes
    // "second=fourth,third" with the first line dropped: E1, 0, Inbox, -1 turns into "0=-1,Inbox".
    EXPECT_EQ(applied, u"0=-1,Inbox\r\n6=0,Work");
    EXPECT_EQ(appliedOn, m_ui);
    ASSERT_EQ(folders.results.size(), 1u);
    EXPECT_EQ(folders.results[0], Variant(u"0=-1,Inbox\r\n6=0,Work"));
    // Both operations raise the start event even though neither connects.
    EXPECT_EQ(m_starts, 2);
    // Neither asks the phone side to start.
    for (const auto& call : m_driver->Snapshot().calls) EXPECT_NE(call, "Connect");
}

TEST_F(MobileAgentTest, QueueingByNameConnectAndDataFileReload) {
    std::thread::id reloadedOn;
    std::atomic<bool> reloaded{false};
    m_agent->OnReloadSMSDataFile = [&] {
        reloadedOn = std::this_thread::get_id();
        reloaded = true;
    };
    m_agent->QueueOperation(u"M_Reload_pstFile", u"reload_PSTFILE", false, nullptr);
    m_agent->QueueConnect();
    m_agent->QueueDisconnect();
    m_agent->QueueOperation(u"M_Delete_Contact", u"delete_contact", false, nullptr);
    // An unknown name runs an empty task and leaves its argument alone.
    std::atomic<bool> freed{false};
    auto* sms = new TWatchedSMS(freed);
    m_agent->QueueOperation(u"M_Step", u"No_such_operation", true, sms);
    ASSERT_TRUE(Drain());
    EXPECT_TRUE(reloaded);
    EXPECT_EQ(reloadedOn, m_ui);
    // The connect and disconnect tasks give the first "Connect" and "Close"; the contact deletion
    // then connects by itself. Neither the reload nor the unknown operation calls the driver.
    EXPECT_EQ(m_driver->Snapshot().calls,
              (std::vector<std::string>{"SetEvents sink", "Connect", "Close", "Connect",
                                        "DeleteContacts vCard"}));
    EXPECT_FALSE(freed);
    // The agent did not take the collection over, so the test still owns it.
    delete sms;
    EXPECT_TRUE(Boxes().empty());
    EXPECT_FALSE(m_agent->FindOperation(u"no such"));
    EXPECT_TRUE(m_agent->FindOperation(u"SEND_SMS"));
}

// ---------------------------------------------------------------------------
// Driver events and binding

TEST_F(MobileAgentTest, DriverEventsBecomeAgentEvents) {
    // Atomic because the driver's events are raised on whichever thread calls the sink, here
    // linkThread first and the test's own thread later.
    std::atomic<int> connected{0}, disconnected{0}, newSms{0};
    m_agent->OnConnected = [&](TMobileAgent&) { ++connected; };
    m_agent->OnDisconnected = [&](TMobileAgent&) { ++disconnected; };
    m_agent->OnNewSMS = [&](TMobileAgent&) { ++newSms; };
    ComPtr<IMobileEvents> sink = m_driver->Sink();
    ASSERT_TRUE(sink);
    std::thread linkThread([&] {
        sink->Connected();
        sink->NewSMS();
    });
    // The counters are checked right after the join without pumping, so the handlers must have run
    // inside the sink calls.
    linkThread.join();
    EXPECT_TRUE(m_agent->IsConnected());
    EXPECT_EQ(connected, 1);
    EXPECT_EQ(newSms, 1);
    sink->Disconnected();
    EXPECT_FALSE(m_agent->IsConnected());
    EXPECT_EQ(disconnected, 1);

    // A driver's progress during a task reaches the worker, translated.
    std::promise<void> inTask, reported;
    auto reportedFuture = reported.get_future().share();
    std::atomic<int> position{-1};
    std::u16string text;
    m_agent->QueueCall(u"call", nullptr, true, [&](TCustomWork& w, TPublishedObject*) {
        inTask.set_value();
        reportedFuture.wait();
        position = w.Position();
        text = w.ProgressText();
    });
    // Blocks the UI thread instead of pumping it, so the task has to be able to start without help
    // from that thread.
    inTask.get_future().wait();
    sink->Progress(u"M_Step", 35);
    reported.set_value();
    ASSERT_TRUE(Drain(true));
    EXPECT_EQ(position, 35);
    EXPECT_EQ(text, u"Phone step");
}

TEST_F(MobileAgentTest, LoadingASecondDriverDetachesTheFirstFirst) {
    // One log shared by both drivers shows the order across them, which their separate call lists
    // could not.
    std::vector<std::string> log;
    auto first = MakeComObject<plxtest::ScriptedMobile>();
    first->name = "first";
    first->log = &log;
    auto second = MakeComObject<plxtest::ScriptedMobile>();
    second->name = "second";
    second->log = &log;
    // This already replaces the fixture's driver, which is where its "SetEvents none" comes from.
    m_agent->AttachDriver(first);
    m_agent->AttachDriver(second);
    EXPECT_EQ(log, (std::vector<std::string>{"first:attach", "first:detach", "second:attach"}));
    EXPECT_EQ(first->Sink(), nullptr);
    EXPECT_EQ(second->Sink().Get(), static_cast<IMobileEvents*>(m_agent.get()));
    EXPECT_EQ(m_driver->Snapshot().calls,
              (std::vector<std::string>{"SetEvents sink", "SetEvents none"}));
    // Done here rather than left to TearDown, because the second driver still writes its detach to
    // the local log.
    m_agent.reset();  // the agent detaches as it goes
    EXPECT_EQ(log.back(), "second:detach");
}

TEST_F(MobileAgentTest, StartSequenceHandsTheOptionsToTheDriverAndOpensIt) {
    WriteSettings(
        "MobileAgent=PlxTest.ScriptedMobile\r\n"
        "[Option]\r\nbSaveCopy=True\r\nMobileIden=42\r\nCheck_com=True\r\n");
    // The settings were rewritten after the application was initialised, so this also shows that
    // the driver name and options are read at the start.
    EXPECT_TRUE(m_agent->StartDriver());
    auto* driver = static_cast<ScriptedMobile*>(m_agent->Mobile().Get());
    // The driver is created anew from its ProgID, so it must not be the object attached by the
    // fixture.
    ASSERT_NE(driver, m_driver.Get());
    // The link is closed first, the options follow in file order, then the port, and Open comes
    // last so that it finds them all set. Check_com=True selects COM, and without com_value the
    // port is COM1.
    EXPECT_EQ(
        driver->Snapshot().calls,
        (std::vector<std::string>{"SetEvents sink", "Close", "SetParam bSaveCopy=True",
                                  "SetParam MobileIden=42", "SetParam Check_com=True",
                                  "SetParam PortType=COM", "SetParam PortValue=COM1", "Open"}));
    EXPECT_EQ(m_driver->Snapshot().calls.back(), "SetEvents none");
    EXPECT_TRUE(Boxes().empty());

    // A link that does not start shows "E_Start"; the driver stays loaded.
    WriteSettings(
        "MobileAgent=PlxTest.ScriptedMobile\r\n"
        "[Option]\r\nFakeOpenFails=True\r\ncom_value=COM7\r\n");
    EXPECT_FALSE(m_agent->StartDriver());
    driver = static_cast<ScriptedMobile*>(m_agent->Mobile().Get());
    EXPECT_EQ(driver->Snapshot().calls.back(), "Open");
    // One copy is searched, so that begin and end belong to the same vector.
    auto calls = driver->Snapshot().calls;
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SetParam PortValue=COM7"), calls.end());
    // Without Check_com the port type becomes irDA, while the port value is still taken from
    // com_value.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SetParam PortType=irDA"), calls.end());
    auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"The driver did not start");
}

TEST_F(MobileAgentTest, AMissingOrUnknownDriverIsNotRegistered) {
    struct Case {
        const char* label;
        std::string settings;
        std::u16string shown;
    } cases[] = {
        {"no MobileAgent key", "", u"Driver \"\" is not registered"},
        {"unknown ProgID", "MobileAgent=PlxTest.NoSuchDriver\r\n",
         u"Driver \"PlxTest.NoSuchDriver\" is not registered"},
    };
    for (const auto& c : cases) {
        // Empties the record so that each case counts its own box.
        m_presenter->Clear();
        WriteSettings(c.settings);
        EXPECT_FALSE(m_agent->StartDriver()) << c.label;
        auto boxes = Boxes();
        ASSERT_EQ(boxes.size(), 1u) << c.label;
        EXPECT_EQ(boxes[0].text, c.shown) << c.label;
    }
    EXPECT_EQ(PhoneFamily(), 0);
    // The earlier driver was left attached; with none, operations fail.
    m_agent->AttachDriver(nullptr);
    m_presenter->Clear();
    m_agent->QueueConnect();
    ASSERT_TRUE(Drain());
    auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    // The fixture's language file has no entry for this caption, so it appears untranslated.
    EXPECT_EQ(boxes[0].caption, u"connected");
}

}  // namespace
}  // namespace plx
