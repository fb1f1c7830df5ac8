// The Outlook SMS collection and its tasks: filing received SMS, the receive
// watermarks, sending the Outbox, the receive-all rule, with the real mobile
// agent over the scripted phone driver and a real mail profile.
#include "OutlookContents.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "MobileAgentU.h"
#include "OutlookContacts.h"
#include "OutlookTestSupport.h"
#include "ScriptedMobile.h"
#include "eClasses.h"

namespace plx::outlooktest {
namespace {

using plxtest::ScriptedMobile;

struct Row {
    const char16_t* mobile;
    const char16_t* text;
    const char16_t* time;  // yyyy-mm-dd hh:nn:ss.zzz
    int folder = 0;
};

OleDate T(const char16_t* text) {
    return ParseSMSDateTime(text);
}

Variant Rows(std::initializer_list<Row> rows) {
    TSMSCollection c;
    for (const Row& r : rows) {
        TSMSItem* item = c.AppendSMS();
        item->Mobile = r.mobile;
        item->Content = r.text;
        item->DateTime = T(r.time);
        item->FolderId = r.folder;
    }
    return CollectionToTransport(c);
}

std::vector<std::u16string> Subjects(MAPIFolder* folder) {
    std::vector<std::u16string> s;
    for (const auto& item : ItemsOf(folder)) s.push_back(item->Subject());
    std::sort(s.begin(), s.end());
    return s;
}

class OutlookContentsTest : public OutlookFixture {
protected:
    void SetUp() override {
        OutlookFixture::SetUp();
        SetClockForTesting([] { return std::int64_t(1356000000000); });  // 2012-12-20 10:40 UTC
        ASSERT_TRUE(Root());
        InitSMSRootFolder();
        m_agent = std::make_unique<TMobileAgentX>();
        m_driver = MakeComObject<ScriptedMobile>();
        m_agent->AttachDriver(m_driver);
        WireMobileAgentHooks(*m_agent);
        SetSMSMobileAgent(m_agent.get());
        m_notify.SetMessageHandler(kNewSMSAlertMessage, [this](WPARAM, LPARAM) {
            ++m_alerts;
            return LRESULT(0);
        });
        SetSMSNotifyComponent(&m_notify);
        SMSAlert() = {};
    }
    void TearDown() override {
        SetSMSNotifyComponent(nullptr);
        SetSMSMobileAgent(nullptr);
        m_agent.reset();
        SMSAlert() = {};
        OutlookFixture::TearDown();
    }

    // Runs the UI thread until every queued task has run.
    bool Drain() {
        auto done = std::make_shared<std::atomic<bool>>(false);
        m_agent->QueueCall(u"drain", nullptr, false,
                           [done](TCustomWork&, TPublishedObject*) { *done = true; });
        const bool ok = worktest::RunUntil([&] { return done->load(); }) &&
                        worktest::RunUntil([&] { return !m_agent->Work().Busy(); });
        worktest::Pump(std::chrono::milliseconds(20));
        return ok;
    }
    // One receive of the Inbox through the agent, the phone answering rows.
    void ReceiveInbox(const Variant& rows, bool fetchAll = false) {
        m_driver->readResult = rows;
        ReceiveFolder(0, u"Inbox", fetchAll);
        ASSERT_TRUE(Drain());
    }
    std::u16string StoredWatermark(const std::u16string& path) {
        std::string bytes = test::ReadAll(ReceiveFilePath());
        return ListValue(SplitList(Utf8ToWide(bytes), u""), path);
    }
    // A contact the manager shows +4915112345 as.
    ComPtr<ContactItem> SaveAnnLee() {
        ComPtr<ContactItem> ann;
        ComPtr<OutlookItem> contact =
            Ns()->GetDefaultFolder(olFolderContacts)->Items()->Add(olContactItem);
        if (FAILED(contact.As(ann))) return nullptr;
        ann->SetFullName(u"Ann Lee");
        ann->SetMobileTelephoneNumber(u"+4915112345");
        contact->Save();
        return ann;
    }
    std::vector<std::string> Calls() { return m_driver->Snapshot().calls; }
    int CountCalls(const std::string& prefix) {
        int n = 0;
        for (const auto& c : Calls()) n += c.rfind(prefix, 0) == 0;
        return n;
    }

    std::unique_ptr<TMobileAgentX> m_agent;
    ComPtr<ScriptedMobile> m_driver;
    THandleComponent m_notify;
    int m_alerts = 0;
};

// ---------------------------------------------------------------------------
// Filing

TEST_F(OutlookContentsTest, ReceivedSMSAreFiledByFolder) {
    test::ScopedTz tz("PLX-3");
    // A known contact: the manager shows the number as the contact.
    ComPtr<ContactItem> ann = SaveAnnLee();
    ASSERT_TRUE(ann);
    TContactManager manager;
    manager.RefreshContacts(true);
    ASSERT_TRUE(worktest::RunUntil([&] { return manager.Loaded() && !manager.Busy(); }));
    struct Case {
        const char* label;
        int folder;
        const char* path;
        const char16_t* status;
        const char* sender;
        const char16_t* to;
    } cases[] = {
        {"Inbox", 0, "Inbox", u"RECEIVE", "\"Ann Lee\" <+4915112345>", u""},
        {"a phone folder of its own", 7, "Work", u"NEW", "", u"\"Ann Lee\" <+4915112345>"},
    };
    for (const auto& c : cases) {
        TOutlookSMSCollection collection(c.folder);
        collection.FolderPath = Utf8ToWide(c.path);
        collection.OutlookFolder = ForceSMSFolderPath(collection.FolderPath);
        collection.SetReceiveFrom(T(u"2004-01-01 00:00:00"));
        collection.SetResult(
            Rows({{u"+4915112345", u"hello", u"2004-05-01 13:45:10.250", c.folder}}));
        const auto items = ItemsOf(collection.OutlookFolder.Get());
        ASSERT_EQ(items.size(), 1u) << c.label;
        OutlookItem* item = items[0].Get();
        EXPECT_TRUE(IsSMSItem(item)) << c.label;
        EXPECT_EQ(item->Subject(), u"hello") << c.label;
        EXPECT_EQ(BccOf(item), c.status) << c.label;
        EXPECT_EQ(ToOf(item), c.to) << c.label;
        EXPECT_EQ(RawProp(item, PR_SENDER_NAME_W), c.sender) << c.label;
        EXPECT_EQ(RawProp(item, kPR_SENDER_NAME_0066_W), c.sender) << c.label;
        EXPECT_EQ(RawProp(item, PR_CLIENT_SUBMIT_TIME), "2004-05-01 10:45:10.250") << c.label;
        EXPECT_EQ(StoredWatermark(collection.FolderPath), u"2004-05-01 13:45:10.250") << c.label;
        // The alert shows the newest SMS.
        EXPECT_EQ(SMSAlert().LastNewSMS, items[0]) << c.label;
        EXPECT_EQ(SMSAlert().NumberText, u"+4915112345") << c.label;
        EXPECT_EQ(SMSAlert().SMSText, u"hello") << c.label;
    }
    worktest::Pump();
    EXPECT_EQ(m_alerts, 2);
}

TEST_F(OutlookContentsTest, ASendersNameFollowsTheContactBookFromOneReceiveToTheNext) {
    // Receives take on the display texts the last one looked up, but only
    // while the contact book is the same.
    ComPtr<ContactItem> ann = SaveAnnLee();
    ASSERT_TRUE(ann);
    auto manager = std::make_unique<TContactManager>();
    auto refresh = [&] {
        manager->RefreshContacts(true);
        ASSERT_TRUE(worktest::RunUntil([&] { return manager->Loaded() && !manager->Busy(); }));
    };
    refresh();
    int second = 0;
    auto receive = [&](const char16_t* text) {
        TOutlookSMSCollection collection(0);
        collection.FolderPath = u"Inbox";
        collection.OutlookFolder = ForceSMSFolderPath(collection.FolderPath);
        collection.SetReceiveFrom(T(u"2004-01-01 00:00:00"));
        const std::u16string time = u"2004-05-01 13:45:" + IntToWide(10 + second++) + u".000";
        collection.SetResult(Rows({{u"+4915112345", text, time.c_str()}}));
        for (const auto& item : ItemsOf(collection.OutlookFolder.Get()))
            if (item->Subject() == text) return RawProp(item.Get(), PR_SENDER_NAME_W);
        return std::string("not filed");
    };
    EXPECT_EQ(receive(u"one"), "\"Ann Lee\" <+4915112345>");
    EXPECT_EQ(receive(u"two"), "\"Ann Lee\" <+4915112345>");
    ann->SetFullName(u"Ann Berg");
    ann.As<OutlookItem>()->Save();
    refresh();
    EXPECT_EQ(receive(u"three"), "\"Ann Berg\" <+4915112345>");
    // Another manager's book, though it holds the same contacts.
    manager.reset();
    manager = std::make_unique<TContactManager>();
    EXPECT_EQ(receive(u"four"), "+4915112345");
    refresh();
    EXPECT_EQ(receive(u"five"), "\"Ann Berg\" <+4915112345>");
}

TEST_F(OutlookContentsTest, WatermarksAreReadAndWrittenByFolderPath) {
    const OleDate now = NowOle();
    const double margin = kReceiveMargin;
    struct Case {
        const char* label;
        std::string line;
        OleDate watermark;
    } cases[] = {
        {"a stored time", "Inbox=2004-05-01 10:20:30.456\r\n", T(u"2004-05-01 10:20:30.456")},
        {"not a time", "Inbox=yesterday\r\n", now - 365},
        {"month 13", "Inbox=2004-13-01 10:20:30.456\r\n", now - 365},
        {"no line for the folder", "Other=2004-05-01 10:20:30.456\r\n", now - 365},
        {"another form of a time", "Inbox=1999-12-31 23:59:58\r\n", T(u"1999-12-31 23:59:58")},
        {"the key without regard to case", "INBOX=2011-01-02 03:04:05.006\r\n",
         T(u"2011-01-02 03:04:05.006")},
    };
    for (const auto& c : cases) {
        m_dir.Write("app/VeskSMSReceive.ini", c.line);
        TOutlookSMSCollection collection(0);
        collection.FolderPath = u"Inbox";
        collection.LoadStartTime();
        EXPECT_NEAR(collection.Watermark, c.watermark, 1e-9) << c.label;
        // The phone is asked from a little before it.
        EXPECT_NEAR(collection.StartTime, c.watermark - margin, 1e-9) << c.label;
    }
    std::filesystem::remove(ReceiveFilePath());
    TOutlookSMSCollection none(0);
    none.FolderPath = u"Inbox";
    none.LoadStartTime();
    EXPECT_NEAR(none.Watermark, now - 365, 1e-9);

    // Saving replaces the folder's line and keeps the others.
    m_dir.Write(
        "app/VeskSMSReceive.ini",
        "Inbox,\"My Friends\"=2004-05-01 10:20:30.456\r\nInbox=2001-01-01 00:00:00.000\r\n");
    TOutlookSMSCollection friends(5);
    friends.FolderPath = u"Inbox,\"My Friends\"";
    friends.Watermark = T(u"2005-06-07 08:09:10.011");
    friends.SaveStartTime();
    EXPECT_EQ(test::ReadAll(ReceiveFilePath()),
              "Inbox,\"My Friends\"=2005-06-07 08:09:10.011\r\nInbox=2001-01-01 00:00:00.000\r\n");
}

TEST_F(OutlookContentsTest, RowsOlderThanTheWatermarkKeepItAndStillRaiseTheAlert) {
    m_dir.Write("app/VeskSMSReceive.ini", "Inbox=2004-05-01 10:20:30.456\r\n");
    ReceiveInbox(Rows({{u"1", u"older", u"2004-04-01 00:00:00.000"},
                       {u"2", u"oldest", u"2004-03-01 00:00:00.000"}}));
    EXPECT_NEAR(m_driver->Snapshot().startTime, T(u"2004-05-01 10:20:30.456") - kReceiveMargin,
                1e-9);
    EXPECT_EQ(Subjects(GetSMSFolder(u"Inbox").Get()),
              (std::vector<std::u16string>{u"older", u"oldest"}));
    EXPECT_EQ(StoredWatermark(u"Inbox"), u"2004-05-01 10:20:30.456");
    EXPECT_EQ(m_alerts, 1);
    ASSERT_TRUE(SMSAlert().LastNewSMS);
    EXPECT_EQ(SMSAlert().LastNewSMS->Subject(), u"oldest");
    // A receive that brings nothing changes nothing and raises no alert.
    ReceiveInbox(Rows({}));
    EXPECT_EQ(StoredWatermark(u"Inbox"), u"2004-05-01 10:20:30.456");
    EXPECT_EQ(m_alerts, 1);
}

// ---------------------------------------------------------------------------
// Each SMS exactly once

TEST_F(OutlookContentsTest, FetchAllTwiceFilesEachSMSOnce) {
    m_dir.Write("app/VeskSMSReceive.ini", "Inbox=2012-01-01 00:00:00.000\r\n");
    const Variant phone = Rows({{u"1", u"a", u"2010-01-01 10:00:00.000"},
                                {u"2", u"b", u"2011-01-01 10:00:00.000"},
                                {u"2", u"b", u"2011-01-01 10:00:01.000"}});
    ReceiveInbox(phone, true);
    // Fetch All asks 1000 days back whatever the watermark, then stores the
    // newest time it received.
    EXPECT_NEAR(m_driver->Snapshot().startTime, NowOle() - 1000, 1e-9);
    EXPECT_EQ(StoredWatermark(u"Inbox"), u"2011-01-01 10:00:01.000");
    ReceiveInbox(phone, true);
    EXPECT_EQ(Subjects(GetSMSFolder(u"Inbox").Get()),
              (std::vector<std::u16string>{u"a", u"b", u"b"}));
    // The second brought nothing new: no second alert.
    EXPECT_EQ(m_alerts, 1);
    // What was deleted since, here or by another mail client on the profile,
    // is missing again: Fetch All brings it back, and only it.
    const std::vector<std::u16string> all{u"a", u"b", u"b"}, bs{u"b", u"b"};
    GetSMSFolder(u"Inbox")->Items()->Item(1)->Delete();  // "a", filed first
    ASSERT_EQ(Subjects(GetSMSFolder(u"Inbox").Get()), bs);
    ReceiveInbox(phone, true);
    EXPECT_EQ(Subjects(GetSMSFolder(u"Inbox").Get()), all);
    {
        ComPtr<Application> other = OpenApplication(m_profile);
        other->GetNamespace(u"MAPI")
            ->GetItemFromID(GetSMSFolder(u"Inbox")->Items()->Item(3)->EntryID())  // "a" again
            ->Delete();
        other->Quit();
    }
    ASSERT_EQ(Subjects(GetSMSFolder(u"Inbox").Get()), bs);
    ReceiveInbox(phone, true);
    EXPECT_EQ(Subjects(GetSMSFolder(u"Inbox").Get()), all);
    // An SMS written by the user with the same text is not a phone copy.
    ASSERT_TRUE(WriteNewSMSItem(u"Inbox", u"", u"c", T(u"2011-06-01 00:00:00")));
    ReceiveInbox(Rows({{u"", u"c", u"2011-06-01 00:00:00.000"}}), true);
    EXPECT_EQ(Subjects(GetSMSFolder(u"Inbox").Get()).size(), 5u);
}

TEST_F(OutlookContentsTest, AMailClientKilledBeforeTheWatermarkLosesNothingAndFilesNothingTwice) {
    m_dir.Write("app/VeskSMSReceive.ini", "Inbox=2012-01-01 00:00:00.000\r\n");
    const Variant phone = Rows({{u"1", u"first", u"2012-02-01 00:00:00.000"},
                                {u"1", u"second", u"2012-02-02 00:00:00.000"}});
    {
        // The items are saved one by one; the client dies before the
        // watermark is written.
        TOutlookSMSCollection killed(0);
        killed.FolderPath = u"Inbox";
        killed.OutlookFolder = ForceSMSFolderPath(u"Inbox");
        killed.LoadStartTime();
        killed.TSMSCollection::SetResult(phone);
    }
    CloseMail();
    OpenMail();
    EXPECT_EQ(StoredWatermark(u"Inbox"), u"2012-01-01 00:00:00.000");
    ReceiveInbox(phone);
    EXPECT_EQ(Subjects(GetSMSFolder(u"Inbox").Get()),
              (std::vector<std::u16string>{u"first", u"second"}));
    EXPECT_EQ(StoredWatermark(u"Inbox"), u"2012-02-02 00:00:00.000");
}

TEST_F(OutlookContentsTest, TwoSMSWithOneTimeBothArriveWhenTheSecondComesLater) {
    ReceiveInbox(Rows({{u"1", u"one", u"2012-03-01 12:00:00.000"}}));
    EXPECT_EQ(StoredWatermark(u"Inbox"), u"2012-03-01 12:00:00.000");
    // The phone is asked from before the watermark, so the second SMS of the
    // same second is in its answer, with the first one again.
    ReceiveInbox(Rows(
        {{u"1", u"one", u"2012-03-01 12:00:00.000"}, {u"2", u"two", u"2012-03-01 12:00:00.000"}}));
    EXPECT_LT(m_driver->Snapshot().startTime, T(u"2012-03-01 12:00:00.000"));
    EXPECT_EQ(Subjects(GetSMSFolder(u"Inbox").Get()),
              (std::vector<std::u16string>{u"one", u"two"}));
    EXPECT_EQ(m_alerts, 2);
    ASSERT_TRUE(SMSAlert().LastNewSMS);
    EXPECT_EQ(SMSAlert().LastNewSMS->Subject(), u"two");
}

// A phone folder of count SMS from first on, secondsApart apart, listed by
// time as the phone driver lists the Inbox: the 800 oldest newer than the
// time asked. It notes the times it was asked from.
struct PagedPhone {
    std::vector<std::pair<std::u16string, OleDate>> sms;  // text, time; oldest first
    std::vector<double> askedFrom;
    PagedPhone(int count, OleDate first, int secondsApart) {
        for (int i = 0; i < count; ++i)
            sms.emplace_back(u"sms " + IntToWide(i), first + i * secondsApart / 86400.0);
    }
    // The scripted driver's answer; listing number failAt (from 0) fails.
    std::function<HRESULT(std::int32_t, double, Variant&)> Listing(int failAt = -1) {
        return [this, failAt](std::int32_t, double from, Variant& out) {
            if (int(askedFrom.size()) == failAt) {
                askedFrom.push_back(from);
                return ReportError(E_FAIL, u"The phone went away", u"Scripted", IMobile::kIid);
            }
            out = List(from);
            return S_OK;
        };
    }
    Variant List(double from) {
        askedFrom.push_back(from);
        TSMSCollection c;
        for (const auto& [text, time] : sms) {
            if (time <= from) continue;
            if (c.Count() == 800) break;
            TSMSItem* item = c.AppendSMS();
            item->Mobile = u"+4915100001";
            item->Content = text;
            item->DateTime = time;
        }
        return CollectionToTransport(c);
    }
};

TEST_F(OutlookContentsTest, AReceiveGoesOnWhileItsListingsComeBackFull) {
    const OleDate first = T(u"2012-05-01 08:00:00.000");
    struct Case {
        const char16_t* path;
        int count, secondsApart;
        std::size_t listings;
        int filed;
        const char16_t* watermark;  // the newest filed
    } cases[] = {
        {u"Short", 499, 1, 1, 499, u"2012-05-01 08:08:18.000"},
        // The second brings the last seconds again.
        {u"OneFull", 800, 1, 2, 800, u"2012-05-01 08:13:19.000"},
        {u"ThreePages", 1900, 1, 3, 1900, u"2012-05-01 08:31:39.000"},
        // A listing by time cannot get past more SMS of one time than it
        // holds: the receive stops rather than asking the same again.
        {u"OneSecond", 900, 0, 2, 800, u"2012-05-01 08:00:00.000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.path));
        m_dir.Write("app/VeskSMSReceive.ini", "");
        PagedPhone phone(c.count, first, c.secondsApart);
        m_driver->readByTime = phone.Listing();
        const int alerts = m_alerts;
        ReceiveFolder(0, c.path, true);
        ASSERT_TRUE(Drain());
        ASSERT_EQ(phone.askedFrom.size(), c.listings);
        EXPECT_EQ(ItemsOf(GetSMSFolder(c.path).Get()).size(), std::size_t(c.filed));
        EXPECT_EQ(StoredWatermark(c.path), c.watermark);
        // Each listing after the first asks from the newest SMS of the one
        // before, less the margin.
        if (c.listings == 3) {
            EXPECT_NEAR(phone.askedFrom[1], phone.sms[799].second - kReceiveMargin, 1e-9);
        }
        // One alert for the whole receive, for its newest SMS.
        EXPECT_EQ(m_alerts, alerts + 1);
        ASSERT_TRUE(SMSAlert().LastNewSMS);
        if (c.secondsApart > 0) {
            EXPECT_EQ(SMSAlert().LastNewSMS->Subject(), phone.sms[std::size_t(c.filed) - 1].first);
        }
    }
    m_driver->readByTime = nullptr;
}

TEST_F(OutlookContentsTest, AReceiveListsOnWhileItsListingsAreStored) {
    m_dir.Write("app/VeskSMSReceive.ini", "");
    PagedPhone phone(2400, T(u"2012-05-01 08:00:00.000"), 1);
    std::mutex lock;
    std::condition_variable asked;
    std::size_t listings = 0;
    m_driver->readByTime = [&, listing = phone.Listing()](std::int32_t folder, double from,
                                                          Variant& out) {
        const HRESULT hr = listing(folder, from, out);
        std::lock_guard guard(lock);
        ++listings;
        asked.notify_all();
        return hr;
    };
    // The first listing is stored once the phone has been asked for as many
    // after it as may wait, and no more.
    std::size_t beforeFirstStored = 0;
    m_agent->OnBeforeSetResult = [&](TPublishedObject*, const Variant&, bool&) {
        std::unique_lock guard(lock);
        if (beforeFirstStored) return;
        asked.wait_for(guard, std::chrono::seconds(5), [&] { return listings >= 3; });
        // A fourth listing would have begun by now.
        guard.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        guard.lock();
        beforeFirstStored = listings;
    };
    ReceiveFolder(0, u"Inbox", true);
    ASSERT_TRUE(Drain());
    m_agent->OnBeforeSetResult = nullptr;
    m_driver->readByTime = nullptr;
    EXPECT_EQ(beforeFirstStored, 3u);
    EXPECT_EQ(phone.askedFrom.size(), 4u);
    EXPECT_EQ(ItemsOf(GetSMSFolder(u"Inbox").Get()).size(), 2400u);
    EXPECT_EQ(StoredWatermark(u"Inbox"), u"2012-05-01 08:39:59.000");
    EXPECT_EQ(m_alerts, 1);
}

TEST_F(OutlookContentsTest, AReceiveMovesItsWatermarkOnAfterEachListing) {
    // The watermark of a listing but the last is written beside the filing
    // of the next: by the time a listing is stored, the one before is
    // vouched for on the disk, and a mail client killed then keeps it.
    m_dir.Write("app/VeskSMSReceive.ini", "");
    PagedPhone phone(2400, T(u"2012-05-01 08:00:00.000"), 1);
    m_driver->readByTime = phone.Listing();
    std::vector<std::u16string> seen;
    const std::u16string before[] = {u"2012-05-01 08:13:19.000", u"2012-05-01 08:26:34.000",
                                     u"2012-05-01 08:39:49.000"};
    m_agent->OnBeforeSetResult = [&](TPublishedObject*, const Variant&, bool&) {
        if (seen.size() == std::size(before)) return;
        const std::u16string want = seen.empty() ? u"" : before[seen.size() - 1];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::u16string now = StoredWatermark(u"Inbox");
        while (now != want && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            now = StoredWatermark(u"Inbox");
        }
        seen.push_back(now);
    };
    ReceiveFolder(0, u"Inbox", true);
    ASSERT_TRUE(Drain());
    m_agent->OnBeforeSetResult = nullptr;
    m_driver->readByTime = nullptr;
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"", before[0], before[1]}));
    EXPECT_EQ(StoredWatermark(u"Inbox"), u"2012-05-01 08:39:59.000");
    EXPECT_EQ(ItemsOf(GetSMSFolder(u"Inbox").Get()).size(), 2400u);
}

TEST_F(OutlookContentsTest, AReceiveWhoseSMSCannotBeFiledAsksNoFurther) {
    m_dir.Write("app/VeskSMSReceive.ini", "Inbox=2012-01-01 00:00:00.000\r\n");
    // Eleven listings, had the first been filed.
    PagedPhone phone(8000, T(u"2012-05-01 08:00:00.000"), 1);
    m_driver->readByTime = phone.Listing();
    auto collection = std::make_unique<TOutlookSMSCollection>(0);
    collection->FolderPath = u"Inbox";
    collection->LoadStartTime();  // no Outlook folder: nothing can be filed
    m_agent->QueueOperation(u"M_SMS_Receive", u"Receive_SMS", false, collection.release());
    ASSERT_TRUE(Drain());
    // The next listing is stored too; then the receive ends, the watermark
    // where it was. Asked for at most: the first, the two waiting to be
    // stored and the one begun when the next was taken.
    EXPECT_GE(phone.askedFrom.size(), 2u);
    EXPECT_LE(phone.askedFrom.size(), 4u);
    EXPECT_EQ(StoredWatermark(u"Inbox"), u"2012-01-01 00:00:00.000");
    EXPECT_EQ(m_alerts, 0);
    m_driver->readByTime = nullptr;
}

TEST_F(OutlookContentsTest, AReceiveWhoseNextListingFailsKeepsWhatCameAndAlertsForIt) {
    m_dir.Write("app/VeskSMSReceive.ini", "");
    PagedPhone phone(1900, T(u"2012-05-01 08:00:00.000"), 1);
    m_driver->readByTime = phone.Listing(1);
    ReceiveFolder(0, u"Inbox", true);
    ASSERT_TRUE(Drain());
    EXPECT_EQ(phone.askedFrom.size(), 2u);
    EXPECT_EQ(ItemsOf(GetSMSFolder(u"Inbox").Get()).size(), 800u);
    EXPECT_EQ(StoredWatermark(u"Inbox"), u"2012-05-01 08:13:19.000");
    EXPECT_EQ(m_alerts, 1);
    ASSERT_TRUE(SMSAlert().LastNewSMS);
    EXPECT_EQ(SMSAlert().LastNewSMS->Subject(), u"sms 799");
    // The next receive brings the rest.
    m_driver->readByTime = phone.Listing();
    ReceiveFolder(0, u"Inbox", false);
    ASSERT_TRUE(Drain());
    EXPECT_EQ(ItemsOf(GetSMSFolder(u"Inbox").Get()).size(), 1900u);
    m_driver->readByTime = nullptr;
}

TEST_F(OutlookContentsTest, AnSMSWhoseValuesCannotBeMadeFailsAloneInALongListing) {
    m_dir.Write("app/VeskSMSReceive.ini", "");
    // Long enough for its values to be made in parts; the bad one in the
    // middle of a part.
    TSMSCollection listing;
    for (int i = 0; i < 600; ++i) {
        TSMSItem* item = listing.AppendSMS();
        item->Mobile = u"+4915112345";
        item->Content = u"sms " + IntToWide(i);
        item->DateTime = T(u"2012-05-01 08:00:00.000") + i / 86400.0;
    }
    listing.SMS(250)->DateTime = 3e6;  // past the year 9999: no file time
    ReceiveInbox(CollectionToTransport(listing));
    std::vector<std::u16string> others;
    for (int i = 0; i < 600; ++i)
        if (i != 250) others.push_back(u"sms " + IntToWide(i));
    std::sort(others.begin(), others.end());
    EXPECT_EQ(Subjects(GetSMSFolder(u"Inbox").Get()), others);
    EXPECT_NE(test::ReadAll(LogFilePath()).find("error:not a valid time"), std::string::npos);
}

TEST_F(OutlookContentsTest, AnSMSThatCannotBeFiledHoldsTheWatermarkBack) {
    m_dir.Write("app/VeskSMSReceive.ini", "Inbox=2012-01-01 00:00:00.000\r\n");
    TOutlookSMSCollection collection(0);
    collection.FolderPath = u"Inbox";
    collection.LoadStartTime();  // no Outlook folder: nothing can be filed
    collection.SetResult(Rows({{u"1", u"lost?", u"2012-02-01 00:00:00.000"}}));
    EXPECT_EQ(StoredWatermark(u"Inbox"), u"2012-01-01 00:00:00.000");
    EXPECT_NE(test::ReadAll(LogFilePath()).find("error:no folder to file the SMS in"),
              std::string::npos);
    // The next receive brings it.
    ReceiveInbox(Rows({{u"1", u"lost?", u"2012-02-01 00:00:00.000"}}));
    EXPECT_EQ(Subjects(GetSMSFolder(u"Inbox").Get()), std::vector<std::u16string>{u"lost?"});
}

// ---------------------------------------------------------------------------
// Sending

TEST_F(OutlookContentsTest, SendOutboxSendsEachSMSAndFilesItAsSent) {
    // An empty Outbox queues nothing.
    SendOutbox();
    ASSERT_TRUE(Drain());
    EXPECT_EQ(CountCalls("SendSMS"), 0);
    EXPECT_EQ(CountCalls("Connect"), 0);

    WriteSettings("", "bRequestReport=True\r\nbSaveCopy=False\r\n");
    SetDateFormats(u"yyyy-mm-dd", u"hh:mm:ss");
    ASSERT_TRUE(WriteNewSMSItem(u"Outbox", u"\"Ann\" <138>", u"first", T(u"2012-01-01 00:00:00")));
    ASSERT_TRUE(WriteNewSMSItem(u"Outbox", u"139", u"second", T(u"2012-01-02 00:00:00")));
    // A second Send/Receive while sending queues no second send.
    std::mutex lock;
    std::condition_variable cv;
    bool sending = false, again = false;
    m_driver->onSend = [&](const std::u16string&, const std::u16string&) {
        std::unique_lock<std::mutex> guard(lock);
        sending = true;
        cv.notify_all();
        cv.wait_for(guard, std::chrono::seconds(5), [&] { return again; });
    };
    SendOutbox();
    ASSERT_TRUE(worktest::RunUntil([&] {
        std::lock_guard<std::mutex> guard(lock);
        return sending;
    }));
    EXPECT_GT(m_agent->Sending(), 0);
    SendOutbox();
    {
        std::lock_guard<std::mutex> guard(lock);
        again = true;
    }
    cv.notify_all();
    ASSERT_TRUE(Drain());
    EXPECT_EQ(CountCalls("SendSMS"), 2);
    EXPECT_EQ(CountCalls("SendSMS \"Ann\" <138>|first|-1|0"), 1);
    EXPECT_EQ(CountCalls("SendSMS 139|second|-1|0"), 1);
    EXPECT_TRUE(Items(1).empty());
    const auto sent = Items(2);
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& item : sent) {
        EXPECT_EQ(BccOf(item.Get()), u"SENT");
        EXPECT_EQ(GetItemPropText(item.Get(), PR_CLIENT_SUBMIT_TIME), DateTimeToText(NowOle()));
    }
}

TEST_F(OutlookContentsTest, LoadingReadsTheTimeOfTheFolder) {
    ASSERT_TRUE(WriteNewSMSItem(u"Drafts", u"138", u"draft", T(u"2012-01-01 10:00:00")));
    ASSERT_TRUE(WritePhoneSMSItem(GetSMSFolder(u"Inbox").Get(), 0, u"Ann <140>", u"", u"in",
                                  T(u"2012-01-02 10:00:00")));
    ComPtr<OutlookItem> noTime =
        WriteNewSMSItem(u"Inbox", u"", u"no time", T(u"2012-01-03 10:00:00"));
    struct Case {
        int type;
        const char16_t* mobile;
        const char16_t* text;
        OleDate time;
    } cases[] = {
        {4, u"138", u"draft", T(u"2012-01-01 10:00:00")},
        {0, u"Ann <140>", u"in", T(u"2012-01-02 10:00:00")},
        {0, u"", u"no time", NowOle()},
    };
    TOutlookSMSCollection drafts(4), inbox(0);
    drafts.LoadFolderItems(4);
    inbox.LoadFolderItems(0);
    ASSERT_EQ(drafts.Count(), 1);
    ASSERT_EQ(inbox.Count(), 2);
    const TOutlookSMSItem* loaded[] = {drafts.OutlookSMS(0), inbox.OutlookSMS(0),
                                       inbox.OutlookSMS(1)};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(loaded[i]->Mobile, cases[i].mobile) << i;
        EXPECT_EQ(loaded[i]->Content, cases[i].text) << i;
        EXPECT_EQ(loaded[i]->FolderId, cases[i].type) << i;
        EXPECT_NEAR(loaded[i]->DateTime, cases[i].time, 1.0 / 86400) << i;
    }
    EXPECT_EQ(inbox.OutlookFolder->EntryID(), GetSMSFolder(u"Inbox")->EntryID());
}

// ---------------------------------------------------------------------------
// Receive all

TEST_F(OutlookContentsTest, ReceiveAllTakesTheCheckedFolders) {
    SaveFolderMap({u"0=-1,Inbox", u"1=-1,Outbox", u"2=-1,Sent Items", u"3=-1,Deleted Items",
                   u"4=-1,Drafts", u"5=0,My Friends", u"6=-1,Work", u"x=-1,junk"});
    struct Case {
        const char* label;
        std::string options;
        std::vector<std::string> reads;
    } cases[] = {
        {"nothing checked", "", {}},
        {"Inbox", "bCheckInbox=True\r\n", {"ReadSMSByTime 0"}},
        {"Inbox with folder sync",
         "bCheckInbox=true\r\nbSyncSMSFolders=T\r\n",
         {"ReadSMSByTime 0", "ReadSMSByTime 5", "ReadSMSByTime 6"}},
        {"folder sync alone: only the top-level folder of the phone",
         "bSyncSMSFolders=True\r\n",
         {"ReadSMSByTime 6"}},
        {"Sent and Drafts",
         "bCheckSentItems=True\r\nbCheckDrafts=True\r\nbCheckInbox=Yes\r\n",
         {"ReadSMSByTime 2", "ReadSMSByTime 4"}},
    };
    for (const auto& c : cases) {
        WriteSettings("", c.options);
        const std::size_t before = Calls().size();
        ReceiveAllFolders(false);
        ASSERT_TRUE(Drain());
        std::vector<std::string> reads;
        const auto calls = Calls();
        for (std::size_t i = before; i < calls.size(); ++i)
            if (calls[i].rfind("ReadSMSByTime", 0) == 0) reads.push_back(calls[i]);
        EXPECT_EQ(reads, c.reads) << c.label;
    }
    // The sub-folder's SMS folder was made below the Inbox.
    EXPECT_EQ(ForceSMSFolderPath(u"Inbox,\"My Friends\"")->FolderPath(), u"SMS/Inbox/My Friends");

    struct Checked {
        int id;
        const char* options;
        bool checked;
    } checked[] = {{0, "bCheckInbox=True\r\n", true},
                   {0, "", false},
                   {2, "bCheckSentItems=True\r\n", true},
                   {4, "bCheckDrafts=True\r\n", true},
                   {1, "bCheckInbox=True\r\n", false},
                   {3, "", false},
                   {5, "", true},
                   {-1, "", false}};
    for (const auto& c : checked) {
        WriteSettings("", c.options);
        EXPECT_EQ(FolderChecked(c.id), c.checked) << c.id << " " << c.options;
    }
}

TEST_F(OutlookContentsTest, TheAgentsOutlookStepsRunHere) {
    InitSMSRootFolder();
    m_driver->folderList = u"E0\r\n0\r\nIn\r\n-1\r\nE5\r\n5\r\nClub\r\n0\r\n";
    SyncSMSFolders();
    ASSERT_TRUE(Drain());
    EXPECT_EQ(GetSMSFolderName(0), u"In");
    EXPECT_EQ(ForceSMSFolderPath(u"In,Club")->FolderPath(), u"SMS/In/Club");
    EXPECT_EQ(LoadFolderMap(), (WStringList{u"0=-1,In", u"5=0,Club"}));

    RemoveSMSDataFile();
    ReloadDataFile();
    ASSERT_TRUE(Drain());
    EXPECT_TRUE(Ns()->Folders()->Item(u"SMS"));

    // Write to phone and the remote manager's synchronisation hand their
    // collections to the driver; no collection, no task.
    // The write-to-phone collection is freed by its task.
    struct TWatchedCollection : TOutlookSMSCollection {
        explicit TWatchedCollection(bool& freed) : m_freed(freed) {}
        ~TWatchedCollection() override { m_freed = true; }
        bool& m_freed;
    };
    bool freed = false;
    auto* toPhone = new TWatchedCollection(freed);
    toPhone->AppendSMS()->Flag = 3;
    UpdatePhoneSMS(toPhone);
    SyncPhoneSMS(nullptr);
    ASSERT_TRUE(Drain());
    EXPECT_EQ(CountCalls("UpdateSMS"), 1);
    EXPECT_TRUE(freed);
    EXPECT_EQ(CountCalls("SyncSMS"), 0);
    SyncPhoneSMS(new TOutlookSMSCollection(2));
    ASSERT_TRUE(Drain());
    EXPECT_EQ(CountCalls("SyncSMS"), 1);

    // The folder list of the remote manager comes back as one text.
    TOutlookFolders folders;
    std::vector<Variant> results;
    folders.OnProcessResult = [&](TOutlookFolders&, const Variant& r) { results.push_back(r); };
    folders.SetResult(Variant(u"0=-1,In"));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], Variant(u"0=-1,In"));
    EXPECT_EQ(folders.Count(), 0);
}

}  // namespace
}  // namespace plx::outlooktest
