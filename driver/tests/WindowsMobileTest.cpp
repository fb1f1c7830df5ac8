/*
 * Drives TWindowsMobile through its IMobile methods against a FakeSMSAgent, and compares both what
 * the driver returns and the exact calls that reach the link. The fixture publishes the fake as
 * the running SMSAgent; the driver looks for it when it first needs a link, so a test can still
 * script or withdraw it beforehand. Tests queue texts, failures or send answers on the fake, call
 * the driver, then read link->calls. Two tests go through the class registry instead: one creates
 * a real link object, the other registers the driver and creates it by ProgID.
 */
#include "WindowsMobile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "ClassRegistry.h"
#include "DateTime.h"
#include "FakeSMSAgent.h"
#include "Registry.h"
#include "RunningObjects.h"
#include "SMSListText.h"
#include "TempFolder.h"
#include "WideText.h"

using namespace plx;
using plxtest::Block;
using plxtest::FakeSMSAgent;

// The driver's own registration entry points, called directly by the last test instead of through
// regsvr.
extern "C" HRESULT DllRegisterServer();
extern "C" HRESULT DllUnregisterServer();

namespace {

constexpr char16_t kTime[] = u"2005-07-01 14:03:59.250";

// Stands in for the application's event sink and keeps the order of the driver's notifications.
// Arguments of Progress are dropped, so tests can compare plain names.
class RecordingEvents final : public ComObject<IMobileEvents> {
public:
    std::vector<std::string> log;
    void Connected() override { log.push_back("Connected"); }
    void Disconnected() override { log.push_back("Disconnected"); }
    void Progress(const std::u16string&, std::int32_t) override { log.push_back("Progress"); }
    void NewSMS() override { log.push_back("NewSMS"); }
};

// The error a failed call left, or a note that it left none.
std::u16string LastError() {
    // Call it straight after the failing call, before another one can replace the error
    // information. The interface must be IMobile even when the text came from the link, since that
    // is the interface the caller used.
    ErrorInfo info;
    if (!GetErrorInfo(info)) return u"(no error information)";
    EXPECT_FALSE(info.source.empty());  // the driver's, or the link's that it passes on
    EXPECT_EQ(info.iid, IMobile::kIid);
    return info.description;
}

// Undoes the transport packing, so tests can look at records by index instead of by row and
// column.
std::unique_ptr<TSMSCollection> Load(const Variant& data) {
    auto sms = std::make_unique<TSMSCollection>();
    TransportToCollection(data, *sms);
    return sms;
}

// A transport array of SMS with the given (ID, Flag, FolderId).
Variant Items(std::initializer_list<std::tuple<const char16_t*, int, int>> items) {
    // Mobile and Content are derived from the ID, so a record can be recognised in a recorded
    // call. DateTime is not set, which is why written records show the stamp 1899-12-30
    // 00:00:00.000.
    TSMSCollection sms;
    for (auto [id, flag, folder] : items) {
        TSMSItem* item = sms.AppendSMS();
        item->ID = id;
        item->Flag = flag;
        item->FolderId = folder;
        item->Mobile = u"+49" + std::u16string(id);
        item->Content = u"text of " + std::u16string(id);
    }
    return CollectionToTransport(sms);
}

// Every test gets an empty desktop registry and a scripted link registered
// as the running SMSAgent, which the driver takes before creating one.
class WindowsMobileTest : public ::testing::Test {
protected:
    // The variable points the desktop registry at a file in a temporary folder before the first
    // test runs. That file is shared by the suite, so a test that registers a class must
    // unregister it before it ends.
    static void SetUpTestSuite() {
        s_dir = std::make_unique<plx::test::TempFolder>();
        setenv("PLX_REGISTRY", s_dir->file("registry.db").c_str(), 1);
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    void SetUp() override {
        // The fake has to be in the running object table before the driver first needs a link. The
        // cast picks the ISMSAgent part of an object that implements several interfaces. If
        // registration fails, gtest skips the test body but still runs TearDown, with the driver
        // null.
        link = MakeComObject<FakeSMSAgent>();
        ASSERT_EQ(
            RegisterActiveObject(static_cast<ISMSAgent*>(link.Get()), CLSID_SMSAgent, m_cookie),
            S_OK);
        driver = MakeComObject<TWindowsMobile>();
    }
    // The driver goes first: its release may still call Stop on the link and withdraw its event
    // sink. The cookie is 0 when Unregister has already revoked the object.
    void TearDown() override {
        driver = nullptr;
        if (m_cookie) RevokeActiveObject(m_cookie);
    }
    // Withdraws the fake ahead of time, and must run before the driver's first use of a link to
    // have an effect. Zeroing the cookie keeps TearDown from revoking it twice.
    void Unregister() {
        RevokeActiveObject(m_cookie);
        m_cookie = 0;
    }

    ComPtr<FakeSMSAgent> link;
    ComPtr<TWindowsMobile> driver;
    static inline std::unique_ptr<plx::test::TempFolder> s_dir;

private:
    std::uint32_t m_cookie = 0;
};

// Parameter names are compared without regard to case, so MOBILEIDEN overwrites MobileIden and
// GetMobileIden returns the new value. Reading an absent name succeeds with an empty text. The
// outputs start out as "stale" or 1 to show that the driver clears them.
TEST_F(WindowsMobileTest, VersionParametersAndTheMethodsThatDoNothing) {
    std::u16string text = u"stale";
    ASSERT_EQ(driver->GetVersion(&text), S_OK);
    EXPECT_EQ(text, u"IMobile 1.0.2005.07.01");

    ASSERT_EQ(driver->SetParam(u"MobileIden", u"Ann's phone"), S_OK);
    ASSERT_EQ(driver->SetParam(u"bSetReadAfertDownload", u"True"), S_OK);
    ASSERT_EQ(driver->SetParam(u"MOBILEIDEN", u"+4912345"), S_OK);  // same name
    ASSERT_EQ(driver->GetMobileIden(&text), S_OK);
    EXPECT_EQ(text, u"+4912345");
    ASSERT_EQ(driver->GetParam(u"bsetreadafertdownload", &text), S_OK);
    EXPECT_EQ(text, u"True");
    ASSERT_EQ(driver->SetParam(u"MobileIden", u""), S_OK);  // empty removes
    text = u"stale";
    ASSERT_EQ(driver->GetMobileIden(&text), S_OK);
    EXPECT_EQ(text, u"");
    ASSERT_EQ(driver->GetParam(u"NoSuchName", &text), S_OK);
    EXPECT_EQ(text, u"");

    Variant out = Variant(1);
    ASSERT_EQ(driver->ReadContacts(u"vCard", &out), S_OK);
    EXPECT_TRUE(out.IsEmpty());
    out = Variant(1);
    ASSERT_EQ(driver->Reserved2(&out), S_OK);
    EXPECT_TRUE(out.IsEmpty());
    out = Variant(1);
    ASSERT_EQ(driver->Reserved3(1, 2, &out), S_OK);
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_EQ(driver->Reserved1(7), S_OK);
    EXPECT_EQ(driver->DeleteContacts(u"SM"), S_OK);
    EXPECT_EQ(driver->WriteContacts(Items({{u"1", 0, 0}})), S_OK);
    EXPECT_EQ(driver->DeleteContactRecords(Items({{u"1", 0, 0}})), S_OK);
    EXPECT_TRUE(link->calls.empty());  // none of these reached the link
}

// Open starts the link on port 9035 and Close stops it. The texts come back exactly as the link
// gave them, without parsing, and the calls are compared before TearDown can add any.
TEST_F(WindowsMobileTest, PassThroughCallsAndTheirArguments) {
    driver->Open();
    link->texts["GetFolderList"] = {u"01\n0\nInbox\n-1\n"};
    std::u16string text;
    ASSERT_EQ(driver->GetFolderList(&text), S_OK);
    EXPECT_EQ(text, u"01\n0\nInbox\n-1\n");
    ASSERT_EQ(driver->GetDeviceInfo(&text), S_OK);
    EXPECT_EQ(text, u"DeviceType=\r\nOwnerName=Ann\r\n");
    ASSERT_EQ(driver->GetDeviceID(&text), S_OK);
    EXPECT_EQ(text, u"00000000-0000-0000-0000-000000000000");
    ASSERT_EQ(driver->DeleteFolderSMS(4), S_OK);
    driver->Close();
    EXPECT_EQ(link->calls,
              (std::vector<std::string>{"Start(9035)", "GetFolderList()", "GetDeviceInfo()",
                                        "GetDeviceID()", "DeleteFolderSMS(4)", "Stop()"}));
}

// The fake answers S_OK but leaves its started output at 0, and Connect still succeeds. With a
// socket already up there is nothing to start and the link gets no call beyond the property read,
// which the fake does not record.
TEST_F(WindowsMobileTest, ConnectStartsTheAgentOnlyWithoutASocket) {
    ASSERT_EQ(driver->Connect(), S_OK);
    EXPECT_EQ(link->calls, std::vector<std::string>{"StartDeviceAgent(Tidewire.exe)"});
    link->calls.clear();
    link->socketConnected = 1;
    ASSERT_EQ(driver->Connect(), S_OK);
    EXPECT_TRUE(link->calls.empty());
}

TEST_F(WindowsMobileTest, ReadingAFolderReturnsItsRecordsLastFirst) {
    link->texts["ReadFolderSMS"] = {Block(u"0A", u"+111", u"+999", kTime, u"", u"1", u"A") +
                                    Block(u"0B", u"+222", u"+999", kTime, u"", u"0", u"B")};
    Variant data;
    ASSERT_EQ(driver->ReadFolderSMS(1, &data), S_OK);
    // The driver adds the maximum of 10000 records itself; IMobile's method has no argument for
    // it.
    EXPECT_EQ(link->calls, std::vector<std::string>{"ReadFolderSMS(1,10000)"});
    ASSERT_TRUE(data.IsArray());
    EXPECT_EQ(data.Array()(0, 2).ToText(), u"ID");
    auto sms = Load(data);
    ASSERT_EQ(sms->Count(), 2);
    EXPECT_EQ(sms->SMS(0)->ID, u"0B");
    EXPECT_EQ(sms->SMS(0)->Mobile, u"+999");  // Outbox: the recipients
    EXPECT_EQ(sms->SMS(1)->ID, u"0A");
    EXPECT_EQ(sms->SMS(1)->FolderId, 1);
}

TEST_F(WindowsMobileTest, EmptyListsAreEmptyVariantsExceptTheInboxByTime) {
    // The fake has no texts queued, so each listing is an empty text. Starting from Variant(1)
    // shows that the output is really emptied and not just left alone.
    Variant data = Variant(1);
    ASSERT_EQ(driver->ReadFolderSMS(2, &data), S_OK);
    EXPECT_TRUE(data.IsEmpty());
    data = Variant(1);
    ASSERT_EQ(driver->ReadUnreadSMS(0, &data), S_OK);
    EXPECT_TRUE(data.IsEmpty());
    data = Variant(1);
    ASSERT_EQ(driver->ReadSMSByTime(3, 38534.5, &data), S_OK);
    EXPECT_TRUE(data.IsEmpty());
    // Folder 0 by time is the exception: it returns an array with a heading row and no records, so
    // a caller must handle both forms of an empty list. The recorded calls also show its larger
    // maximum, 800 against 500 for folder 3. The time 38534.5 is noon on 1 July 2005.
    ASSERT_EQ(driver->ReadSMSByTime(0, 38534.5, &data), S_OK);
    ASSERT_TRUE(data.IsArray());
    EXPECT_EQ(data.Array().UBound(1), 0);  // the header row only
    EXPECT_EQ(data.Array().UBound(2), 9);
    EXPECT_EQ(link->calls, (std::vector<std::string>{"ReadFolderSMS(2,10000)", "ReadUnReadSMS(0)",
                                                     "ReadSMSByTime(3,38534.500000,500)",
                                                     "ReadSMSByTime(0,38534.500000,800)"}));
}

// With the parameter on, a listing of folder 0 by time has two steps: its unread records are
// marked on the phone, then the phone's unread SMS are fetched, appended and marked too. "True"
// counts in any case; "False" and an absent parameter leave the phone untouched.
TEST_F(WindowsMobileTest, SetReadAfterDownload) {
    struct {
        const char* name;
        const char16_t* value;  // null: absent
        bool marks;
    } cases[] = {
        {"True", u"True", true},
        {"lower-case t", u"tRUE", true},
        {"False", u"False", false},
        {"absent", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        link->calls.clear();
        link->texts["ReadSMSByTime"] = {Block(u"01", u"+1", u"", kTime, u"", u"0", u"a") +
                                        Block(u"02", u"+2", u"", kTime, u"", u"1", u"b") +
                                        Block(u"03", u"+3", u"", kTime, u"", u"0", u"c")};
        link->texts["ReadUnReadSMS"] = {Block(u"04", u"+4", u"", kTime, u"", u"0", u"d")};
        // Setting an empty value removes the parameter, which is how the absent case is made after
        // the earlier cases have set it.
        ASSERT_EQ(driver->SetParam(u"bSetReadAfertDownload", c.value ? c.value : u""), S_OK);
        Variant data;
        ASSERT_EQ(driver->ReadSMSByTime(0, 0, &data), S_OK);
        auto sms = Load(data);
        std::vector<std::u16string> ids;
        std::vector<int> flags;
        for (int i = 0; i < sms->Count(); ++i) {
            ids.push_back(sms->SMS(i)->ID);
            flags.push_back(sms->SMS(i)->Flag);
        }
        if (c.marks) {
            // The listing comes last record first, and the extra unread SMS is appended behind it,
            // so 04 is at the end although it was read last.
            EXPECT_EQ(ids, (std::vector<std::u16string>{u"03", u"02", u"01", u"04"}));
            EXPECT_EQ(flags, (std::vector<int>{1, 1, 1, 1}));
            // Marking follows the order of the text, 01 before 03, the reverse of the result.
            // Record 02 already has flag 1 and gets no call. The returned flags are 1 because the
            // records reflect the marking.
            EXPECT_EQ(link->calls,
                      (std::vector<std::string>{"ReadSMSByTime(0,0.000000,800)",
                                                "SetReadFlag(01,1)", "SetReadFlag(03,1)",
                                                "ReadUnReadSMS(0)", "SetReadFlag(04,1)"}));
        } else {
            EXPECT_EQ(ids, (std::vector<std::u16string>{u"03", u"02", u"01"}));
            EXPECT_EQ(flags, (std::vector<int>{0, 1, 0}));
            EXPECT_EQ(link->calls, std::vector<std::string>{"ReadSMSByTime(0,0.000000,800)"});
        }
        link->texts.clear();
    }
}

TEST_F(WindowsMobileTest, AListCutAtItsMaximumTakesNoUnreadSMSNewerThanItself) {
    // 800 read SMS, one a second from 10:00:00; the phone's unread ones: one
    // among them (listed again) and one after the 800th, beyond the list.
    std::u16string list;
    // Record i is stamped i seconds after 10:00:00, so the last, L799, is at 10:13:19. The count
    // equals the maximum the driver asks for, and so the list must be taken as cut short.
    for (int i = 0; i < 800; ++i)
        list += Block(u"L" + IntToWide(i), u"+1", u"",
                      FormatW(u"2005-07-01 10:%02d:%02d.000", i / 60, i % 60), u"", u"1", u"read");
    link->texts["ReadSMSByTime"] = {list};
    link->texts["ReadUnReadSMS"] = {
        Block(u"U1", u"+2", u"", u"2005-07-01 10:05:00.500", u"", u"0", u"within") +
        Block(u"U2", u"+3", u"", u"2005-07-01 11:00:00.000", u"", u"0", u"beyond")};
    ASSERT_EQ(driver->SetParam(u"bSetReadAfertDownload", u"True"), S_OK);
    Variant data;
    ASSERT_EQ(driver->ReadSMSByTime(0, 0, &data), S_OK);
    auto sms = Load(data);
    // U1 at 10:05:00.500 lies before 10:13:19 and is taken as record 801; U2 at 11:00 lies after
    // it and is left out. Taking U2 would mark it read while other SMS between it and the end of
    // the list had not been fetched.
    ASSERT_EQ(sms->Count(), 801);
    EXPECT_EQ(sms->SMS(800)->ID, u"U1");
    EXPECT_EQ(sms->SMS(800)->Flag, 1);
    // Only the one taken is marked read; the other waits for the next list.
    EXPECT_EQ(link->calls.back(), "SetReadFlag(U1,1)");
    for (const std::string& call : link->calls) EXPECT_EQ(call.find("U2"), std::string::npos);
    // A list that is not cut brought everything up to now: both are taken.
    link->calls.clear();
    // One record is below the maximum of 800, so the end of the list is no limit and U2 at 23:00
    // is taken although it is newer than the listed 14:03:59.
    link->texts["ReadSMSByTime"] = {Block(u"L0", u"+1", u"", kTime, u"", u"1", u"read")};
    link->texts["ReadUnReadSMS"] = {
        Block(u"U2", u"+3", u"", u"2005-07-01 23:00:00.000", u"", u"0", u"later")};
    ASSERT_EQ(driver->ReadSMSByTime(0, 0, &data), S_OK);
    sms = Load(data);
    ASSERT_EQ(sms->Count(), 2);
    EXPECT_EQ(sms->SMS(1)->ID, u"U2");
    link->texts.clear();
}

// A long listing is read in parts at once: its array is the one a reading
// in one piece gives, last record first; a bad record fails it whichever
// part it is in.
TEST_F(WindowsMobileTest, ALongListingReadInPartsIsTheListingReadWhole) {
    for (std::int32_t folder : {0, 1}) {
        SCOPED_TRACE(folder);
        // One part, two, three and four (where the machine has the cores).
        for (int count : {255, 256, 400, 801}) {
            // Sender, recipients and text carry the index, so a record lost, repeated or out of
            // place where two parts meet makes the arrays differ. ParseSMSList over the whole text
            // supplies the expected result.
            SCOPED_TRACE(count);
            std::u16string list;
            for (int i = 0; i < count; ++i)
                list += Block(u"L" + IntToWide(i), u"+1" + IntToWide(i), u"+2" + IntToWide(i),
                              FormatW(u"2005-07-01 10:%02d:%02d.000", i / 60 % 60, i % 60), u"",
                              IntToWide(i % 2), u"text\t" + IntToWide(i));
            TSMSCollection whole;
            ParseSMSList(list, folder, whole);
            link->texts["ReadSMSByTime"] = {list};
            Variant data;
            ASSERT_EQ(driver->ReadSMSByTime(folder, 0, &data), S_OK);
            EXPECT_TRUE(data == CollectionToTransport(whole));
            // The three positions put the bad record near the start, in the middle and near the
            // end; for 801 records they are 3, 400 and 798.
            for (int bad : {3, count / 2, count - 3}) {
                std::u16string broken = list;
                // Finds the flag line of that one record together with its text line. For 3 this
                // is "\n1\ntext\t3\n"; the closing line feed keeps it from matching record 30. The
                // flag then becomes "x", which does not convert to a number.
                const std::u16string flag =
                    u"\n" + IntToWide(bad % 2) + u"\ntext\t" + IntToWide(bad) + u"\n";
                broken.replace(broken.find(flag), flag.size(),
                               u"\nx\ntext\t" + IntToWide(bad) + u"\n");
                link->texts["ReadSMSByTime"] = {broken};
                // The exact code is not checked, just that the listing fails as a whole, whichever
                // part meets the bad flag.
                EXPECT_NE(driver->ReadSMSByTime(folder, 0, &data), S_OK) << bad;
            }
        }
    }
    link->texts.clear();
}

// Flag 2 asks for a delete and flag 3 for a write into the record's folder; 0E with flag 1 causes
// no call. Working backwards, the driver writes 0D and then fails at 0C, so 0B and 0A are not
// reached. What was done before the failure stays done.
TEST_F(WindowsMobileTest, UpdateSMSWritesAndDeletesLastFirstAndStopsAtAFailingDelete) {
    link->failWith = [](const std::string& call) {
        return call == "DeleteSMS(2,0C)" ? kErrDeleteFailed : 0;
    };
    const Variant data =
        Items({{u"0A", 2, 1}, {u"0B", 3, 4}, {u"0C", 2, 2}, {u"0D", 3, 4}, {u"0E", 1, 0}});
    EXPECT_EQ(driver->UpdateSMS(data), E_FAIL);
    EXPECT_EQ(LastError(), u"Delete failed");
    EXPECT_EQ(link->calls, (std::vector<std::string>{
                               "WriteSMSToDevice(\n+490D\n+490D\n1899-12-30 00:00:00.000\n\n\n"
                               "text of 0D\n~\n,4)",
                               "DeleteSMS(2,0C)"}));

    link->calls.clear();
    link->failWith = nullptr;
    // The same data without the failure goes through to the front: two writes, and the deletes of
    // 0C and 0A in that order.
    ASSERT_EQ(driver->UpdateSMS(data), S_OK);
    EXPECT_EQ(link->CallsOf("DeleteSMS"),
              (std::vector<std::string>{"DeleteSMS(2,0C)", "DeleteSMS(1,0A)"}));
    EXPECT_EQ(link->CallsOf("WriteSMSToDevice").size(), 2u);
    // Nothing to do is no error, and no array at all appends nothing.
    EXPECT_EQ(driver->UpdateSMS(Variant()), S_OK);
}

TEST_F(WindowsMobileTest, SyncSMSDeletesTheFlaggedAndReturnsTheRestOrTheWholeFolder) {
    // Just the records with flag 2 are deleted, again from the last to the first. Unlike in
    // UpdateSMS, the failure for 0A neither stops the run nor shows in the result.
    const Variant data = Items({{u"0A", 2, 3}, {u"0B", 0, 3}, {u"0C", 2, 3}, {u"0D", 1, 3}});
    // A failing delete is ignored and the item still leaves the result.
    link->failWith = [](const std::string& call) {
        return call == "DeleteSMS(3,0A)" ? kErrDeleteFailed : 0;
    };
    Variant result;
    ASSERT_EQ(driver->SyncSMS(3, data, VARIANT_TRUE, &result), S_OK);
    auto rest = Load(result);
    // With VARIANT_TRUE the result is what remains of the caller's own records, in their original
    // order, and the folder is not read again.
    ASSERT_EQ(rest->Count(), 2);
    EXPECT_EQ(rest->SMS(0)->ID, u"0B");
    EXPECT_EQ(rest->SMS(1)->ID, u"0D");
    EXPECT_EQ(link->calls, (std::vector<std::string>{"DeleteSMS(3,0C)", "DeleteSMS(3,0A)"}));

    link->calls.clear();
    link->failWith = nullptr;
    link->texts["ReadFolderSMS"] = {Block(u"0B", u"+1", u"", kTime, u"", u"0", u"b") +
                                    Block(u"0D", u"+1", u"", kTime, u"", u"1", u"d") +
                                    Block(u"0F", u"+1", u"", kTime, u"", u"1", u"f")};
    // With VARIANT_FALSE the deletes are followed by a fresh reading of the folder, so the result
    // includes 0F, which the caller did not have, and comes last record first.
    ASSERT_EQ(driver->SyncSMS(3, data, VARIANT_FALSE, &result), S_OK);
    auto folder = Load(result);
    ASSERT_EQ(folder->Count(), 3);
    EXPECT_EQ(folder->SMS(0)->ID, u"0F");
    EXPECT_EQ(link->calls, (std::vector<std::string>{"DeleteSMS(3,0C)", "DeleteSMS(3,0A)",
                                                     "ReadFolderSMS(3,10000)"}));
}

TEST_F(WindowsMobileTest, SendSMSSplitsLongRecipientListsAndStopsAtAFailingPart) {
    std::u16string recipients;
    // 45 numbers of eight characters and 44 semicolons make 404 characters, which SplitRecipients
    // cuts into 20, 20 and 5. Each part becomes a send of its own with the same text and options.
    for (int i = 0; i < 45; ++i) recipients += (i ? u";" : u"") + std::u16string(u"+4912345");
    ASSERT_GT(recipients.size(), 240u);
    ASSERT_EQ(driver->SendSMS(recipients, u"hi", VARIANT_TRUE, VARIANT_FALSE), S_OK);
    const auto sends = link->CallsOf("SendSMS");
    ASSERT_EQ(sends.size(), 3u);
    for (const auto& s : sends) EXPECT_NE(s.find(",hi,1,0)"), std::string::npos) << s;

    link->calls.clear();
    ASSERT_EQ(driver->SendSMS(u"+1;+2", u"short", VARIANT_FALSE, VARIANT_TRUE), S_OK);
    EXPECT_EQ(link->calls, std::vector<std::string>{"SendSMS(+1;+2,short,0,1)"});

    link->calls.clear();
    int count = 0;
    // The counter goes up for SendSMS calls alone, thanks to the short circuit, and the second one
    // fails. By then the first 20 recipients have their SMS, so an error from a long send does not
    // mean that nothing went out.
    link->failWith = [&](const std::string& call) {
        return call.rfind("SendSMS(", 0) == 0 && ++count == 2 ? kErrPhoneNotConnected : 0;
    };
    EXPECT_EQ(driver->SendSMS(recipients, u"hi", VARIANT_FALSE, VARIANT_FALSE), E_FAIL);
    EXPECT_EQ(LastError(), u"Phone is not connected");
    EXPECT_EQ(link->CallsOf("SendSMS").size(), 2u);  // the third part is not tried
}

// The caller files an SMS as sent once SendSMS succeeds: that must mean the
// phone's radio sent it, not merely that the request went out.
TEST_F(WindowsMobileTest, SendSMSSucceedsOnlyOnceThePhoneAnswersThatItSent) {
    // An empty optional in answers makes the fake drop the connection instead of answering. Then
    // the outcome is unknown, and the driver reports kE_SEND_UNCONFIRMED rather than a plain
    // failure.
    struct Case {
        const char* name;
        std::deque<std::optional<std::int32_t>> answers;
        HRESULT hr;
        std::u16string error;
    };
    const Case cases[] = {
        {"sent", {0}, S_OK, u""},
        {"radio failed",
         {std::int32_t(E_FAIL)},
         E_FAIL,
         u"The phone could not send the SMS (0x80004005)"},
        {"connection lost first",
         {std::nullopt},
         kE_SEND_UNCONFIRMED,
         u"The phone went away before it sent the SMS"},
    };
    // A link that names its sends, and one that cannot.
    for (const bool tells : {true, false}) {
        // The fake consults this flag when it is asked for ISMSAgentSends, so a new driver is made
        // after each change; one that had already taken its link could have asked before.
        link->tellsSends = tells;
        auto fresh = MakeComObject<TWindowsMobile>();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (tells ? "" : ", untracked link"));
            link->calls.clear();
            // The fake fires the answer before its send call returns. The driver must therefore be
            // listening before it sends, or it would miss the answer and wait until its timeout.
            link->sendAnswers = c.answers;
            EXPECT_EQ(fresh->SendSMS(u"+1;+2", u"hi", VARIANT_FALSE, VARIANT_TRUE), c.hr);
            if (FAILED(c.hr)) {
                EXPECT_EQ(LastError(), c.error);
            }
            EXPECT_EQ(link->calls, std::vector<std::string>{"SendSMS(+1;+2,hi,0,1)"});
        }
    }
    // Set back before the fixture's own driver is used for the first time, so that driver finds a
    // link that names its sends.
    link->tellsSends = true;

    // A part the phone could not send ends a long send there.
    std::u16string recipients;
    for (int i = 0; i < 45; ++i) recipients += (i ? u";" : u"") + std::u16string(u"+4912345");
    link->calls.clear();
    // The first part is answered as sent and the second with E_FAIL, so two sends are recorded and
    // the third part is not tried.
    link->sendAnswers = {0, std::int32_t(E_FAIL)};
    EXPECT_EQ(driver->SendSMS(recipients, u"hi", VARIANT_FALSE, VARIANT_FALSE), E_FAIL);
    EXPECT_EQ(link->CallsOf("SendSMS").size(), 2u);

    // An answer with no send in flight confirms nothing later.
    link->Fire([](_ISMSAgentEvents* e) { e->OnSMSSent(0); });
    link->calls.clear();
    // The success fired just before came while no send was waiting. If the driver kept it, this
    // send would return S_OK although the connection drops without an answer.
    link->sendAnswers = {std::nullopt};
    EXPECT_EQ(driver->SendSMS(u"+1", u"hi", VARIANT_FALSE, VARIANT_FALSE), kE_SEND_UNCONFIRMED);
}

// A phone that does not answer within the link's Timeout: the SMS may have
// gone, and the answer that comes later must not be taken for the next one.
TEST_F(WindowsMobileTest, SendSMSGivesUpAfterTheTimeoutAndALateAnswerConfirmsNothingLater) {
    // The driver waits for as long as the link's Timeout says; the measured bounds below show that
    // 1 means about a second.
    link->timeout = 1;
    link->sendAnswers = {FakeSMSAgent::kSilent};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(driver->SendSMS(u"+1", u"first", VARIANT_FALSE, VARIANT_TRUE), kE_SEND_UNCONFIRMED);
    EXPECT_EQ(LastError(), u"The phone did not confirm that it sent the SMS");
    const auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the driver did wait instead of giving up at once; the wide upper
    // one leaves room for a slow machine.
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(10));
    // The id of the send that was given up. The later cases use it to let that send's end arrive
    // during another one.
    const std::int32_t first = link->lastSendId;

    // The first send's answer comes while the second waits for its own.
    link->lateAnswers = {{first, 0}};
    // The late success of send 1 is fired during send 2, which gets no answer itself. It also
    // comes as an OnSMSSent without an id, so the driver has to go by the id in OnSendDone;
    // otherwise the second SMS would count as sent. This case waits out the timeout again.
    link->sendAnswers = {FakeSMSAgent::kSilent};
    EXPECT_EQ(driver->SendSMS(u"+2", u"second", VARIANT_FALSE, VARIANT_TRUE), kE_SEND_UNCONFIRMED);
    // Its own answer still counts when it beats a late one.
    link->lateAnswers = {{first, std::int32_t(E_FAIL)}};
    // Here the late event is a failure and the send's own answer a success; the driver must pass
    // over the first and return the second.
    link->sendAnswers = {0};
    EXPECT_EQ(driver->SendSMS(u"+3", u"third", VARIANT_FALSE, VARIANT_TRUE), S_OK);
    // And a late success does not hide its own failure.
    link->lateAnswers = {{first, 0}};
    link->sendAnswers = {std::int32_t(E_FAIL)};
    EXPECT_EQ(driver->SendSMS(u"+4", u"fourth", VARIANT_FALSE, VARIANT_TRUE), E_FAIL);
}

TEST_F(WindowsMobileTest, LinkFailuresAndBadTextsAreErrorResults) {
    // Only GetFolderList fails, so the folder reading further down gets its text and fails for a
    // different reason, in the driver's own parsing.
    link->failWith = [](const std::string& call) {
        return call == "GetFolderList()" ? kErrGetFoldersFailed : 0;
    };
    std::u16string text = u"stale";
    EXPECT_EQ(driver->GetFolderList(&text), E_FAIL);
    EXPECT_EQ(LastError(), u"Get Folders failed");
    EXPECT_EQ(text, u"");  // outputs are cleared first

    link->texts["ReadFolderSMS"] = {Block(u"01", u"+1", u"", kTime, u"", u"unread", u"x")};
    Variant data = Variant(1);
    // The flag line "unread" does not convert to a number. The parser's exception must not leave
    // the method: it becomes an HRESULT with error information, and the output stays empty rather
    // than holding part of a list.
    EXPECT_EQ(driver->ReadFolderSMS(0, &data), DISP_E_TYPEMISMATCH);
    EXPECT_NE(LastError().find(u"Could not convert"), std::u16string::npos);
    EXPECT_TRUE(data.IsEmpty());

    // Open and Close throw instead.
    link->failWith = [](const std::string& call) {
        return call == "Start(9035)" ? kErrCommInitFailed : 0;
    };
    // Open gives no HRESULT to check, so the link's text is read from the exception. FAIL reports
    // the case in which nothing was thrown.
    try {
        driver->Open();
        FAIL();
    } catch (const ComError& e) {
        EXPECT_EQ(e.Description(), u"Comm module init failed");
    }
}

TEST_F(WindowsMobileTest, UnregisteredLinkClassFailsWithTheComError) {
    // The fake itself stays alive through the fixture's pointer, so the empty call list at the end
    // shows that the driver did not get to it.
    Unregister();  // no running link, and the registry knows no SMSAgent
    std::u16string text;
    EXPECT_EQ(driver->GetFolderList(&text), REGDB_E_CLASSNOTREG);
    // The text names the class that could not be created, the link's and not the driver's. Open
    // meets the same condition but throws it.
    EXPECT_EQ(LastError(), u"Class not registered: {626B6353-173B-4705-9CDB-DF81ACF03F87}");
    try {
        driver->Open();
        FAIL();
    } catch (const ComError& e) {
        EXPECT_EQ(e.Hr(), REGDB_E_CLASSNOTREG);
    }
    EXPECT_TRUE(link->calls.empty());
}

TEST_F(WindowsMobileTest, WithoutARunningLinkANewOneIsCreatedFromTheRegistry) {
    Unregister();
    ClassRegistration reg;
    reg.clsid = CLSID_SMSAgent;
    reg.progId = kSMSAgentProgId;
    reg.description = kSMSAgentDescription;
    // Points the class entry at the real link module, so with no running object the driver has to
    // load that module and create the link from it.
    reg.modulePath = PLX_LINK_MODULE;
    ASSERT_EQ(RegisterClassEntry(reg), S_OK);
    // A new link has no device session: its agent start fails with its own
    // text, which only a real link object can give.
    EXPECT_EQ(driver->Connect(), E_FAIL);
    EXPECT_EQ(LastError(), u"RAPI Init failed");
    // Releasing the driver lets go of the link object it created before the class entry is
    // removed. The entry must go, because the registry file is shared and the test for an
    // unregistered link expects to find none.
    driver = nullptr;
    ASSERT_EQ(UnregisterClassEntry(reg), S_OK);
    EXPECT_TRUE(link->calls.empty());
}

TEST_F(WindowsMobileTest, LinkEventsReachTheSinkUntilItIsDetached) {
    auto events = MakeComObject<RecordingEvents>();
    // The sink is set before there is a link, and it must still get the events of the link that
    // Open brings in.
    ASSERT_EQ(driver->SetEvents(events.Get()), S_OK);
    driver->Open();  // makes the link object and advises the driver's sink
    EXPECT_EQ(link->Events().SinkCount(), 1u);

    link->Fire([](_ISMSAgentEvents* e) { e->OnSocketConnect(); });
    link->Fire([](_ISMSAgentEvents* e) { e->OnSMS(); });
    link->Fire([](_ISMSAgentEvents* e) { e->OnSMSSent(0); });
    link->Fire([](_ISMSAgentEvents* e) { e->OnDeviceDisconnect(); });
    link->Fire([](_ISMSAgentEvents* e) { e->OnSocketDisconnect(); });
    // Five events give three notifications: the end of a send and the undocking of the device are
    // not passed on, while the socket's connect and disconnect become Connected and Disconnected.
    EXPECT_EQ(events->log, (std::vector<std::string>{"Connected", "NewSMS", "Disconnected"}));

    // A docked device gets its agent started, sink or not.
    ASSERT_EQ(driver->SetEvents(nullptr), S_OK);
    link->calls.clear();
    // Starting the agent is the driver's own reaction to a docked device, so it goes on after the
    // sink is detached. The OnSMS that follows has no receiver, and the log stays at three
    // entries.
    link->Fire([](_ISMSAgentEvents* e) { e->OnDeviceConnect(); });
    link->Fire([](_ISMSAgentEvents* e) { e->OnSMS(); });
    EXPECT_EQ(events->log.size(), 3u);
    EXPECT_EQ(link->calls, std::vector<std::string>{"StartDeviceAgent(Tidewire.exe)"});

    // A failing agent start inside an event goes nowhere.
    link->failWith = [](const std::string&) { return kErrRapiInitFailed; };
    link->Fire([](_ISMSAgentEvents* e) { e->OnDeviceConnect(); });

    // Releasing the driver stops the link and withdraws the sink.
    link->failWith = nullptr;
    link->calls.clear();
    // The driver is released without a call to Close, so the Stop and the withdrawn sink come from
    // its destruction. A sink left behind would let the link call into an object that is gone.
    driver = nullptr;
    EXPECT_EQ(link->calls, std::vector<std::string>{"Stop()"});
    EXPECT_EQ(link->Events().SinkCount(), 0u);
}

// ---------------------------------------------------------------------------
// The in-process server

TEST_F(WindowsMobileTest, RegistersAndIsCreatedByProgId) {
    // Registration runs against the suite's temporary registry, so the machine's own is untouched.
    ASSERT_EQ(DllRegisterServer(), S_OK);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"VWindowsMobile.WindowsMobile", clsid), S_OK);
    EXPECT_EQ(GuidToRegistryString(clsid), "{D69F1834-6A82-4062-BB99-04A5C8BAB697}");
    // Only the file name is compared, as the folder depends on where the module was built.
    EXPECT_EQ(std::filesystem::path(InprocServerPath(clsid)).filename(), "libVWindowsMobile.so");
    const std::u16string clsidKey = u"CLSID\\{D69F1834-6A82-4062-BB99-04A5C8BAB697}";
    EXPECT_EQ(Registry::Desktop().GetString(Hive::HKCR, clsidKey, u""), u"WindowsMobile");
    EXPECT_EQ(Registry::Desktop().GetString(Hive::HKCR, clsidKey + u"\\InprocServer32",
                                            u"ThreadingModel"),
              u"Apartment");

    // Takes the route an application takes, from ProgID to class id to module, in place of the
    // fixture's direct MakeComObject.
    ComPtr<IMobile> mobile = CreateMobileDriver(u"VWindowsMobile.WindowsMobile");
    ASSERT_TRUE(mobile);
    std::u16string version;
    ASSERT_EQ(mobile->GetVersion(&version), S_OK);
    EXPECT_EQ(version, kIMobileVersion);
    mobile = nullptr;  // stops the running fake link

    ASSERT_EQ(DllUnregisterServer(), S_OK);
    // Once the module is unregistered the ProgID must no longer resolve, which also leaves the
    // shared registry without the class for other tests.
    EXPECT_EQ(CLSIDFromProgID(u"VWindowsMobile.WindowsMobile", clsid), CO_E_CLASSSTRING);
}

}  // namespace
