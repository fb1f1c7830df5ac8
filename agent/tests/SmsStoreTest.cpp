// SmsStore over a temporary phone's message store, in process.
#include "SmsStore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "AgentLog.h"
#include "AgentTestSupport.h"
#include "StoreAdmin.h"
#include "WideText.h"

namespace plx::agent {
namespace {

namespace dl = plx::devlink;
using namespace plx::mapi;

// The process's time zone for one test; restored afterwards.
class ScopedTimeZone {
public:
    // The old TZ value is copied into a string before setenv runs, because the pointer getenv
    // returns may point at storage that setenv changes. tzset then makes the C library's local
    // time conversions use the new zone.
    explicit ScopedTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) m_old = old;
        m_had = std::getenv("TZ") != nullptr;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    // Runs at the end of the test's scope, also when an ASSERT leaves the test early, so the zone
    // does not leak into the next test.
    ~ScopedTimeZone() {
        // Unset and empty are different states for TZ: an empty value is still a setting, while an
        // unset one falls back to the system's zone. m_old alone could not tell them apart.
        if (m_had)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string m_old;
    bool m_had = false;
};

// Carries no zone. The same value is taken as UTC when it goes through Ticks into a delivered
// message, and as device local time when it starts a listing, so tests that compare the two set
// the zone to UTC first.
SystemTime Time(int y, int mo, int d, int h, int mi, int s = 0) {
    return MakeSystemTime(y, mo, d, h, mi, s);
}

// FILETIME ticks are units of 100 nanoseconds. A time that does not convert is recorded as a test
// failure, but the caller goes on.
std::int64_t Ticks(const SystemTime& utc) {
    std::int64_t ft = 0;
    EXPECT_TRUE(SystemTimeToFileTime(utc, ft));
    return ft;
}

// Day-of-week aside, the fields a record carries.
std::string Text(const SystemTime& t) {
    // Gives "2024-02-29 23:59:58" for that moment, so a mismatch reads as a time in the test
    // output.
    return FormatSystemTime(t);
}

// One call of a listing's sink. The status belongs to this message alone; the listing as a whole
// has its own result, returned by ListByRange or ListByTime.
struct Listed {
    HRESULT status;
    dl::SmsRecord record;
};

// Keeps what the store sends; refuses everything after the first accept
// frames, like a desktop that has gone.
class RecordingSender : public LinkSender {
public:
    // The default limit is out of reach, so a sender built without an argument accepts whatever it
    // is given.
    explicit RecordingSender(std::size_t accept = SIZE_MAX) : m_accept(accept) {}
    // Counts the attempt before deciding, so refused sends show up as the difference between
    // attempts and sent. With accept 5, the sixth call finds five messages kept and returns false:
    // sent holds 5, attempts is 6.
    bool SendMessage(const dl::LinkMessage& message) override {
        ++attempts;
        if (sent.size() >= m_accept) return false;
        sent.push_back(message);
        return true;
    }
    std::vector<dl::LinkMessage> sent;
    int attempts = 0;

private:
    std::size_t m_accept;
};

// Gives a test its own temporary phone and log file. m_store stays null until the test calls
// OpenStandard or builds the store itself, so that stores, folders and faults can be set up before
// Open.
class SmsStoreTest : public ::testing::Test {
protected:
    // Faults are armed through free functions that take no phone or store, so one left over from
    // elsewhere would strike this test's first calls. The log is set before any store opens,
    // because Open writes to it.
    void SetUp() override {
        ClearFaults();
        m_log = m_phone.Root() + "/fs/PLX.log";
        AgentLog::Configure(m_log, u"2.5.0.121");
    }
    // The log is turned away from the phone's directory here, while that directory still exists:
    // TearDown runs before the fixture's members are destroyed.
    void TearDown() override {
        ClearFaults();
        AgentLog::Configure("", u"");
    }

    std::filesystem::path Root() const { return m_phone.Root(); }

    // A phone with the standard store, opened by a fresh SmsStore.
    void OpenStandard(SmsStoreOptions options = {}) {
        // The store has to be in the file before Open runs, since an Open that finds none is not
        // repeated later. The helper returns void because ASSERT macros can only be used in a
        // function without a result.
        ASSERT_EQ(CreateStandardStore(Root()), S_OK);
        m_store = std::make_unique<SmsStore>(m_phone.Device(), options);
        ASSERT_EQ(m_store->Open(), S_OK);
    }

    // Received messages in a standard folder, oldest first, one minute apart.
    std::vector<EntryId> Deliver(StandardFolder folder, const std::vector<std::u16string>& texts,
                                 const std::vector<std::int32_t>& flags = {}) {
        // Sender and subject are both built from the text, so "m3" arrives from "+4911m3" and a
        // listing can be checked by subjects alone.
        std::vector<NewMessage> messages;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            NewMessage m;
            m.sender = u"+4911" + texts[i];
            m.subject = texts[i];
            // One minute is 60 * 10,000,000 ticks. Message i is delivered i minutes after 8:00
            // UTC: index 3 at 8:03, index 63 at 9:03. Tests use this to turn a message number into
            // a start time.
            m.deliveryTime =
                Ticks(Time(2024, 5, 1, 8, 0)) + static_cast<std::int64_t>(i) * 60 * 10000000;
            m.modificationTime = m.deliveryTime;
            // flags may be shorter than texts; the messages beyond its end are unread and have no
            // other flag set.
            m.flags = i < flags.size() ? flags[i] : 0;
            messages.push_back(std::move(m));
        }
        std::vector<EntryId> ids;
        // EXPECT and not ASSERT, since the function returns a value. The ids come back in the
        // order of texts, so ids[12] is the message "m12".
        EXPECT_EQ(DeliverMessages(Root(), folder, messages, {}, &ids), S_OK);
        return ids;
    }

    // The sink accepts each message, so the whole range arrives. The optional status gets the
    // result of the listing itself, which can be S_OK although a single message in it failed.
    std::vector<Listed> ByRange(std::int32_t folder, std::int32_t first, std::int32_t last,
                                bool unreadOnly, HRESULT* status = nullptr) {
        std::vector<Listed> out;
        const HRESULT hr = m_store->ListByRange(folder, first, last, unreadOnly,
                                                [&](HRESULT s, const dl::SmsRecord& r) {
                                                    out.push_back({s, r});
                                                    return true;
                                                });
        if (status) *status = hr;
        return out;
    }
    // A store of its own (another connection) rewrites message id's subject.
    void RewriteElsewhere(const EntryId& id, const std::u16string& subject) {
        // A second SmsStore has its own connection to the same file, so m_store learns of the
        // change only through the file, as it would for another program's commit.
        SmsStore other(m_phone.Device(), {});
        ASSERT_EQ(other.Open(), S_OK);
        dl::SmsRecord changed;
        // Reading first fills the record's entry id. That id makes the WriteSms below change the
        // existing message instead of adding a new one, and the other fields go back as they were.
        ASSERT_EQ(other.ReadSms(dl::ReadSmsRequest{0, id}, changed), S_OK);
        changed.subject = subject;
        ASSERT_EQ(other.WriteSms(changed), S_OK);
    }
    // "m0" .. "m<count - 1>", the texts of numbered messages.
    static std::vector<std::u16string> Numbered(int count) {
        std::vector<std::u16string> texts;
        for (int i = 0; i < count; ++i) texts.push_back(u"m" + IntToWide(i));
        return texts;
    }
    // The standard store with count messages in the Inbox, one a minute from
    // 8:00; the ten oldest listed (a listing cut at its maximum), and time
    // for the page after them to be read ahead.
    std::vector<EntryId> ListedWithThePageAfterReadAhead(int count) {
        OpenStandard();
        const std::vector<std::u16string> texts = Numbered(count);
        std::vector<EntryId> ids = Deliver(StandardFolder::Inbox, texts);
        // 7:59 is a minute before m0, so m0 counts as newer and a maximum of 10 gives m0 to m9.
        // The start is local time while Deliver writes UTC, so the calling test has to set the
        // zone to UTC beforehand.
        ByTime(dl::kFolderInbox, Time(2024, 5, 1, 7, 59), 10, false);
        // The read-ahead runs beside the caller. The pause lets it finish before a test arms a
        // fault or commits a change, which would otherwise hit the read-ahead itself.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return ids;
    }
    // Expects S_OK on its own account, so tests of a failing listing call ListByTime directly.
    std::vector<Listed> ByTime(std::int32_t folder, const SystemTime& start, std::int32_t max,
                               bool unreadOnly) {
        std::vector<Listed> out;
        EXPECT_EQ(m_store->ListByTime(folder, start, max, unreadOnly,
                                      [&](HRESULT s, const dl::SmsRecord& r) {
                                          out.push_back({s, r});
                                          return true;
                                      }),
                  S_OK);
        return out;
    }
    // Keeps the order of the listing, so comparing the result checks the order as well as the
    // choice of messages.
    static std::vector<std::u16string> Subjects(const std::vector<Listed>& listed) {
        std::vector<std::u16string> out;
        for (const auto& l : listed) out.push_back(l.record.subject);
        return out;
    }

    // Reads by the phone's root and not through m_store, so it shows what is in the file and not
    // what the store under test believes.
    StoreDump Dump() {
        StoreDump dump;
        EXPECT_EQ(DumpStore(Root(), dump), S_OK);
        return dump;
    }
    std::vector<DumpedMessage> MessagesIn(const std::u16string& folderName) {
        std::vector<DumpedMessage> out;
        // The loop binds to a member of the temporary that Dump() returns, which keeps the whole
        // dump alive until the loop ends. A fresh dump is taken per call, so a result does not
        // follow later changes.
        for (auto& m : Dump().messages)
            if (m.folderName == folderName) out.push_back(m);
        return out;
    }
    // Opened in binary mode so that the "\r\n" line ends stay visible to tests that look for them.
    // A log that was not written yet gives an empty string.
    std::string LogText() const {
        std::ifstream in(m_log, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The messages of the log, without their time and version prefix.
    std::vector<std::string> LogMessages() const {
        std::vector<std::string> out;
        std::istringstream in(LogText());
        std::string line;
        while (std::getline(in, line)) {
            // getline removes the "\n" and leaves the "\r" of the log's line end, which would make
            // comparisons with plain texts fail.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // The prefix ends at the first "] " of the line; a line without one is kept whole.
            const auto end = line.find("] ");
            out.push_back(end == std::string::npos ? line : line.substr(end + 2));
        }
        return out;
    }

    // Declared before m_store and therefore destroyed after it: the store closes its connection
    // while the phone's files are still there.
    test::TempPhone m_phone;
    std::string m_log;
    std::unique_ptr<SmsStore> m_store;
};

// ---- finding the store ----

struct StoreNameRow {
    const char* name;
    // Created in this order on the row's phone. found says whether Open is expected to take one of
    // them.
    std::vector<std::u16string> stores;
    bool found;
};

// The names are compared whole, with case ignored. "sms" is found behind a store of another name,
// while "SMS store" in the last row merely begins with a known name and is no match.
TEST_F(SmsStoreTest, FindsTheStoreByItsNamesWithoutRegardToCase) {
    const std::vector<StoreNameRow> rows = {
        {"SMS", {u"SMS"}, true},
        {"lower-case sms after another store", {u"Outlook", u"sms"}, true},
        {".DEFAULT", {u".Default"}, true},
        {"the Chinese name", {u"\u77ED\u4FE1\u606F\u670D\u52A1"}, true},
        {"no such name", {u"Outlook", u"SMS store"}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A phone for each row: a matching store left by an earlier row would be found in the row
        // that expects none.
        test::TempPhone phone;
        for (const auto& name : row.stores)
            ASSERT_EQ(CreateStandardStore(phone.Root(), name), S_OK);
        SmsStore store(phone.Device(), {});
        EXPECT_EQ(store.Open(), row.found ? S_OK : MAPI_E_NOT_FOUND);
        EXPECT_EQ(store.IsOpen(), row.found);
        // Checks that the folders came with the store; a store that was not found must hand out
        // null and not a stale folder.
        EXPECT_EQ(store.Folder(dl::kFolderInbox) != nullptr, row.found);
    }
}

// Both names are acceptable, so only their order on the phone can decide. ".DEFAULT" is created
// first and wins over "SMS"; no name is preferred to another.
TEST_F(SmsStoreTest, TheFirstMatchingStoreIsTheOne) {
    EntryId first, second;
    ASSERT_EQ(CreateStandardStore(Root(), u".DEFAULT", &first), S_OK);
    ASSERT_EQ(CreateStandardStore(Root(), u"SMS", &second), S_OK);
    SmsStore store(m_phone.Device(), {});
    ASSERT_EQ(store.Open(), S_OK);
    PropValue id;
    // The entry id of the opened store identifies it without relying on its name.
    ASSERT_EQ(HrGetOneProp(store.Store().get(), PR_ENTRYID, id), S_OK);
    EXPECT_EQ(id.bin, first);
}

// Every request, with folder indexes that name no folder when asked to.
struct Request {
    const char* name;
    // Takes the store as an argument, so that the same requests can run against a store that did
    // not open and against an open one asked for a missing folder.
    std::function<HRESULT(SmsStore&)> call;
};

// The message id should name a message that exists. Then the folder index, or the missing store,
// is the one reason left for a request to fail.
std::vector<Request> EveryRequest(std::int32_t folder, const EntryId& message) {
    // The lambdas capture by value because they run after this function has returned, when
    // references to its parameters would no longer be valid.
    return {
        {"list by range",
         [=](SmsStore& s) {
             RecordingSender sender;
             dl::ListSmsRequest list;
             list.folder = folder;
             // -1 stands for the newest message, so the range reaches to the end of the folder.
             list.last = -1;
             const HRESULT hr = s.ListSms({5, dl::LM_LIST_SMS, 0, {}}, list, sender);
             // A listing that sent anything before failing is turned into S_OK here. The callers
             // expect E_INVALIDARG, so such a listing fails their check: a refused listing must
             // not send a single item.
             return sender.sent.empty() ? hr : S_OK;
         }},
        {"list by time",
         [=](SmsStore& s) {
             RecordingSender sender;
             dl::ListSmsRequest list;
             list.folder = folder;
             // Selects the listing by time; the start time and the maximum keep their defaults, as
             // the folder must be refused before they matter.
             list.byTime = 1;
             const HRESULT hr = s.ListSms({5, dl::LM_LIST_SMS, 0, {}}, list, sender);
             return sender.sent.empty() ? hr : S_OK;
         }},
        {"delete",
         [=](SmsStore& s) {
             // The last field is the hard flag: 0 asks for a move to Deleted Items, 1 for removal.
             // Both paths have to refuse the folder.
             return s.DeleteSms({folder, message, 0});
         }},
        {"hard delete",
         [=](SmsStore& s) {
             return s.DeleteSms({folder, message, 1});
         }},
        {"copy from",
         [=](SmsStore& s) {
             // The fields are source, target, message and move flag. Here the target, 3 (Deleted
             // Items), is valid and the source is the index under test.
             return s.CopySms({folder, 3, message, 0});
         }},
        {"move to",
         [=](SmsStore& s) {
             // The other way round: the source 0 (Inbox) is valid, and the target is refused. A
             // move that removed the message before checking its target would show in the dump.
             return s.CopySms({0, folder, message, 1});
         }},
        {"write",
         [=](SmsStore& s) {
             // The record has no entry id, so it asks for a new message and its folder field
             // decides where that would go.
             dl::SmsRecord r;
             r.folder = folder;
             r.subject = u"new";
             r.messageClass = u"IPM.SMSText";
             return s.WriteSms(r);
         }},
        {"delete contents", [=](SmsStore& s) { return s.DeleteFolderSms(folder); }},
        {"create under",
         [=](SmsStore& s) {
             // The index names the parent of the new folder.
             dl::CreateFolderReply reply;
             return s.CreateFolder({folder, u"Made"}, reply);
         }},
        {"delete folder", [=](SmsStore& s) { return s.DeleteFolder(folder); }},
        {"rename",
         [=](SmsStore& s) {
             return s.RenameFolder({folder, u"Renamed"});
         }},
    };
}

// Compares folder names and, for messages, their ids, folders and flags, position by position.
// Subjects and bodies are not compared, so a test that could change only those needs a check of
// its own.
void ExpectSameContent(const StoreDump& a, const StoreDump& b) {
    // The sizes are asserted before the loops index both dumps with the same i; without a stop
    // here a shorter dump would be read past its end.
    ASSERT_EQ(a.folders.size(), b.folders.size());
    for (std::size_t i = 0; i < a.folders.size(); ++i)
        EXPECT_EQ(a.folders[i].name, b.folders[i].name);
    ASSERT_EQ(a.messages.size(), b.messages.size());
    for (std::size_t i = 0; i < a.messages.size(); ++i) {
        EXPECT_EQ(a.messages[i].entryId, b.messages[i].entryId);
        EXPECT_EQ(a.messages[i].folderName, b.messages[i].folderName);
        EXPECT_EQ(a.messages[i].flags, b.messages[i].flags);
    }
}

TEST_F(SmsStoreTest, NoStoreDumpsTheStoresAndEveryRequestFailsTouchingNothing) {
    ASSERT_EQ(CreateStandardStore(Root(), u"Outlook"), S_OK);
    ASSERT_EQ(CreateStandardStore(Root(), u"Archive"), S_OK);
    std::vector<EntryId> ids;
    // A real message in a store that is not the SMS store: the requests below must fail although
    // the id they are given can be found on the phone.
    ASSERT_EQ(DeliverMessages(Root(), StandardFolder::Inbox, {NewMessage{}}, u"Outlook", &ids),
              S_OK);
    SmsStore store(m_phone.Device(), {});
    EXPECT_EQ(store.Open(), MAPI_E_NOT_FOUND);
    // Compared with the whole log, so this has to come before the requests below, which may write
    // lines of their own. The stores appear in the order they were created.
    EXPECT_EQ(LogMessages(), (std::vector<std::string>{
                                 "Cannot find SMS store, stores dump:", "Outlook", "Archive"}));

    const StoreDump before = Dump();
    // A store that did not open answers as it would for a folder index that names nothing, with
    // E_INVALIDARG and not with a crash on the absent store.
    for (const auto& request : EveryRequest(dl::kFolderInbox, ids[0])) {
        SCOPED_TRACE(request.name);
        EXPECT_EQ(request.call(store), E_INVALIDARG);
    }
    // These three are not in EveryRequest because they take no folder that has to exist: two go by
    // the message id and one asks for the whole table.
    dl::SmsRecord read;
    EXPECT_EQ(store.ReadSms({1, ids[0]}, read), E_INVALIDARG);
    EXPECT_EQ(store.SetReadFlag({ids[0], 1}), E_INVALIDARG);
    std::vector<dl::FolderRecord> folders;
    EXPECT_EQ(store.GetFolders(folders), E_INVALIDARG);
    EXPECT_TRUE(folders.empty());
    ExpectSameContent(before, Dump());
    // Never reopened, even once a store exists.
    ASSERT_EQ(CreateStandardStore(Root(), u"SMS"), S_OK);
    // The first result stands. A caller that wants to look again has to make a new SmsStore.
    EXPECT_EQ(store.Open(), MAPI_E_NOT_FOUND);
}

TEST_F(SmsStoreTest, AFolderIndexThatNamesNoFolderFailsTouchingNothing) {
    OpenStandard();
    const auto ids = Deliver(StandardFolder::Inbox, {u"a", u"b"});
    dl::CreateFolderReply made;
    // Created and deleted again so that its index once named a folder: the slot is there but
    // empty, which is a different case from an index that was never given out.
    ASSERT_EQ(m_store->CreateFolder({dl::kFolderRoot, u"Gone"}, made), S_OK);
    ASSERT_EQ(m_store->DeleteFolder(made.folderIndex), S_OK);

    const StoreDump before = Dump();
    // made.folderIndex is the emptied slot 5. The indexes 6 and 99 were not given to any folder,
    // and -2 is negative, so a check against the upper end alone would let it through.
    for (std::int32_t folder : {made.folderIndex, 6, 99, -2}) {
        for (const auto& request : EveryRequest(folder, ids[0])) {
            SCOPED_TRACE(std::string(request.name) + " folder " + std::to_string(folder));
            EXPECT_EQ(request.call(*m_store), E_INVALIDARG);
        }
    }
    ExpectSameContent(before, Dump());
}

// ---- open: log lines of each failing step ----

struct OpenFaultRow {
    // The name of the call to fail, as FailNext knows it.
    const char* fault;
    // How many calls of that name succeed before the failing one. This tells apart steps that use
    // the same call, such as the two GetProps of Open.
    int skip;
    // Whether Open succeeds in spite of the fault. Failures up to the list of standard folders end
    // it; a folder that does not open, or a failed walk through subfolders, is logged and passed
    // over.
    bool opens;
    std::string line;
};

// Walks a fault through the steps of Open and checks that the log names the step. An example of
// the counting: OpenEntry with skip 3 lets the root, Inbox (0) and Outbox (1) through and fails on
// index 2, hence "mail box 2".
TEST_F(SmsStoreTest, OpenLogsTheFailingStep) {
    const std::vector<OpenFaultRow> rows = {
        {"GetMsgStoresTable", 0, false, "m_pSession->GetMsgStoresTable failed:0x80004005"},
        {"SetColumns", 0, false, "GetAllStores:pTable->SetColumns failed:0x80004005"},
        {"QueryRows", 0, false, "GetAllStores:pTable->QueryRows failed:0x80004005"},
        {"OpenMsgStore", 0, false, "m_pSession->OpenMsgStore failed:0x80004005"},
        {"GetProps", 0, false, "m_pStore->GetProps:PR_IPM_SUBTREE_ENTRYID failed:0x80004005"},
        {"OpenEntry", 0, false, "m_pStore->OpenProperty:RootFolder failed:0x80004005"},
        {"GetProps", 1, false, "m_pStore->GetProps:taFolders failed:0x80004005"},
        // Root, then the standard folders in index order.
        {"OpenEntry", 3, true, "Failed to open mail box 2 : 0x80004005"},
        {"GetHierarchyTable", 0, true, "pParent->GetHierarchyTable failed:0x80004005"},
        {"SetColumns", 1, true, "OpenSubFolders:pTable->SetColumns failed:0x80004005"},
        {"QueryRows", 1, true, "OpenSubFolders:pTable->QueryRows failed:0x80004005"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.fault) + "@" + std::to_string(row.skip));
        test::TempPhone phone;
        ASSERT_EQ(CreateStandardStore(phone.Root()), S_OK);
        // The log moves to the row's own phone, so a line found in it cannot come from an earlier
        // row.
        const std::string log = phone.Root() + "/fs/PLX.log";
        AgentLog::Configure(log, u"2.5.0.121");
        SmsStore store(phone.Device(), {});
        ClearFaults();
        // Armed after the phone is set up, so that creating the store does not use up the skipped
        // calls. E_FAIL is 0x80004005, the code at the end of the expected lines.
        FailNext(row.fault, E_FAIL, row.skip);
        EXPECT_EQ(store.Open(), row.opens ? S_OK : MAPI_E_NOT_FOUND);
        ClearFaults();
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        // With the end of the prefix before it and the line end behind it, the expected text must
        // be the complete message and not a part of a longer one.
        EXPECT_NE(text.str().find("] " + row.line + "\r\n"), std::string::npos) << text.str();
        // The dump of stores belongs to an Open that fails, whatever step failed; an Open that
        // goes on with a folder missing must not write it.
        EXPECT_EQ(text.str().find("Cannot find SMS store") == std::string::npos, row.opens);
        EXPECT_EQ(store.IsOpen(), row.opens);
    }
}

TEST_F(SmsStoreTest, AStandardFolderThatDoesNotOpenLeavesItsSlotEmpty) {
    ASSERT_EQ(CreateStandardStore(Root()), S_OK);
    m_store = std::make_unique<SmsStore>(m_phone.Device(), SmsStoreOptions{});
    // Three calls pass: the root, index 0 and index 1. The fourth is Sent Items, index 2.
    FailNext("OpenEntry", MAPI_E_NOT_FOUND, 3);
    ASSERT_EQ(m_store->Open(), S_OK);
    std::vector<dl::FolderRecord> folders;
    ASSERT_EQ(m_store->GetFolders(folders), S_OK);
    std::vector<std::int32_t> indexes;
    for (const auto& f : folders) indexes.push_back(f.folderIndex);
    // The empty slot is left out of the table and the others keep their numbers. Closing the gap
    // would give Deleted Items the index the desktop uses for Sent Items.
    EXPECT_EQ(indexes, (std::vector<std::int32_t>{0, 1, 3, 4}));
    // A created folder never takes a standard folder's slot.
    dl::CreateFolderReply made;
    ASSERT_EQ(m_store->CreateFolder({dl::kFolderRoot, u"Mine"}, made), S_OK);
    EXPECT_EQ(made.folderIndex, 5);
}

// ---- the folder table ----

TEST_F(SmsStoreTest, FolderTableWalksTheTreeDepthFirst) {
    ASSERT_EQ(CreateStandardStore(Root()), S_OK);
    {
        // Folders made before the agent starts, through another session.
        std::shared_ptr<IMAPISession> session;
        ASSERT_EQ(LogonSession(Root(), session), S_OK);
        SmsStore scout(m_phone.Device(), {});
        ASSERT_EQ(scout.Open(), S_OK);
        // The folders are made directly on the store's objects and not with
        // SmsStore::CreateFolder, so the store opened later can learn of them only from the folder
        // tree itself.
        auto inbox = scout.Folder(dl::kFolderInbox);
        auto root = scout.Folder(dl::kFolderRoot);
        std::shared_ptr<IMAPIFolder> made, archive;
        ASSERT_EQ(inbox->CreateFolder(FOLDER_GENERIC, u"Family", {}, 0, made), S_OK);
        ASSERT_EQ(root->CreateFolder(FOLDER_GENERIC, u"Archive", {}, 0, archive), S_OK);
        ASSERT_EQ(archive->CreateFolder(FOLDER_GENERIC, u"2023", {}, 0, made), S_OK);
        ASSERT_EQ(root->CreateFolder(FOLDER_GENERIC, u"Work", {}, 0, made), S_OK);
    }
    // Opened after the block has closed the scout: the folder table is filled while opening, so
    // the folders must exist by then.
    m_store = std::make_unique<SmsStore>(m_phone.Device(), SmsStoreOptions{});
    ASSERT_EQ(m_store->Open(), S_OK);
    std::vector<dl::FolderRecord> folders;
    ASSERT_EQ(m_store->GetFolders(folders), S_OK);
    struct Expect {
        std::int32_t index;
        std::u16string name;
        std::int32_t parent;
    };
    // The standard folders take 0 to 4, then the walk numbers what it finds. "2023", a child of
    // Archive, gets 7 before Archive's sibling "Work" gets 8, which is what sets depth first apart
    // from level by level. A parent of -1 stands for the root.
    const std::vector<Expect> expected = {
        {0, u"Inbox", -1},         {1, u"Outbox", -1}, {2, u"Sent Items", -1},
        {3, u"Deleted Items", -1}, {4, u"Drafts", -1}, {5, u"Family", 0},
        {6, u"Archive", -1},       {7, u"2023", 6},    {8, u"Work", -1},
    };
    ASSERT_EQ(folders.size(), expected.size());
    // folders[i] can be compared with expected[i] because no slot is empty here; with a gap,
    // position and folderIndex would differ.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(folders[i].folderIndex, expected[i].index);
        EXPECT_EQ(folders[i].displayName, expected[i].name);
        EXPECT_EQ(folders[i].parentIndex, expected[i].parent);
        EXPECT_EQ(folders[i].entryId, m_store->FolderEntryId(expected[i].index));
        EXPECT_FALSE(folders[i].entryId.empty());
    }
}

TEST_F(SmsStoreTest, FoldersAreCreatedDeletedAndRenamedBySlot) {
    OpenStandard();
    // The five standard folders and the root are refused before anything is deleted; their indexes
    // are fixed and the desktop counts on them.
    for (std::int32_t standard = 0; standard < 5; ++standard)
        EXPECT_EQ(m_store->DeleteFolder(standard), E_INVALIDARG) << standard;
    EXPECT_EQ(m_store->DeleteFolder(dl::kFolderRoot), E_INVALIDARG);

    dl::CreateFolderReply a, b, c, under;
    ASSERT_EQ(m_store->CreateFolder({dl::kFolderRoot, u"A"}, a), S_OK);
    ASSERT_EQ(m_store->CreateFolder({dl::kFolderInbox, u"B"}, b), S_OK);
    // A folder below a created one: when A is deleted further down, its subfolder's slot 7 has to
    // be emptied as well.
    ASSERT_EQ(m_store->CreateFolder({a.folderIndex, u"Under A"}, under), S_OK);
    EXPECT_EQ(a.folderIndex, 5);
    EXPECT_EQ(b.folderIndex, 6);
    EXPECT_EQ(under.folderIndex, 7);
    EXPECT_EQ(a.entryId, m_store->FolderEntryId(5));

    // A message in the deleted folder goes with it.
    dl::SmsRecord record;
    record.subject = u"filed";
    ASSERT_EQ(m_store->SaveMessage(a.folderIndex, record), S_OK);
    ASSERT_EQ(m_store->DeleteFolder(a.folderIndex), S_OK);
    EXPECT_EQ(m_store->Folder(5), nullptr);
    EXPECT_TRUE(MessagesIn(u"A").empty());
    // The whole store is checked, not just the folder: the message is gone and was not moved to
    // Deleted Items.
    EXPECT_EQ(Dump().messages.size(), 0u);
    // The slot is empty now, so a second delete is an invalid index and not an error from the
    // store.
    EXPECT_EQ(m_store->DeleteFolder(a.folderIndex), E_INVALIDARG);
    // Its subfolder went with it and names no folder any more.
    EXPECT_EQ(m_store->Folder(under.folderIndex), nullptr);
    EXPECT_EQ(m_store->RenameFolder({under.folderIndex, u"x"}), E_INVALIDARG);

    ASSERT_EQ(m_store->CreateFolder({dl::kFolderRoot, u"C"}, c), S_OK);
    EXPECT_EQ(c.folderIndex, 5);  // the first empty slot
    // A name taken under the same parent is the store's collision.
    dl::CreateFolderReply again;
    // "c" and "C" differ in case alone, and the store counts them as the same name under one
    // parent. Its error code reaches the caller unchanged.
    EXPECT_EQ(m_store->CreateFolder({dl::kFolderRoot, u"c"}, again), MAPI_E_COLLISION);

    EXPECT_EQ(m_store->RenameFolder({b.folderIndex, u"B2"}), S_OK);
    // The root can be renamed although it cannot be deleted.
    EXPECT_EQ(m_store->RenameFolder({dl::kFolderRoot, u"Top"}), S_OK);
    // The refused rename must leave the name in the table alone: the expected list below still has
    // "C" at 5.
    FailNext("SetProps", MAPI_E_NO_ACCESS);
    EXPECT_EQ(m_store->RenameFolder({c.folderIndex, u"C2"}), MAPI_E_NO_ACCESS);

    std::vector<dl::FolderRecord> folders;
    ASSERT_EQ(m_store->GetFolders(folders), S_OK);
    std::vector<std::pair<std::int32_t, std::u16string>> seen;
    // Pairs of index and name show the reuse in one comparison: 5 is now C, 6 kept its place under
    // its new name, and 7 is gone with its parent.
    for (const auto& f : folders) seen.emplace_back(f.folderIndex, f.displayName);
    const std::vector<std::pair<std::int32_t, std::u16string>> want = {
        {0, u"Inbox"},  {1, u"Outbox"}, {2, u"Sent Items"}, {3, u"Deleted Items"},
        {4, u"Drafts"}, {5, u"C"},      {6, u"B2"}};
    EXPECT_EQ(seen, want);
    EXPECT_EQ(folders[6].parentIndex, dl::kFolderInbox);
    // GetFolders does not list the root, so its new name is read from the folder's property.
    PropValue rootName;
    ASSERT_EQ(HrGetOneProp(m_store->Folder(dl::kFolderRoot).get(), PR_DISPLAY_NAME_W, rootName),
              S_OK);
    EXPECT_EQ(rootName.str, u"Top");
}

// ---- listing ----

struct RangeRow {
    const char* name;
    // Both ends are included. From 0 upwards they count from the oldest message, below zero from
    // the newest, which is -1. With three messages, -2..-1 means positions 1 to 2.
    std::int32_t first, last;
    bool unreadOnly;
    // The expected subjects, newest first, whichever end the range was counted from.
    std::vector<std::u16string> listed;
};

TEST_F(SmsStoreTest, ListByRange) {
    OpenStandard();
    // a is the oldest; b has been read.
    Deliver(StandardFolder::Inbox, {u"a", u"b", u"c"}, {0, MSGFLAG_READ, 0});
    // A start before the oldest message is cut to it: -10 acts like 0 with three messages. The
    // range is chosen before the unread filter: -2..-1 picks c and b, then b is dropped as read,
    // and a is not brought in to make up for it.
    const std::vector<RangeRow> rows = {
        {"-10..-1 lists all three, newest first", -10, -1, false, {u"c", u"b", u"a"}},
        {"0..-1 lists all", 0, -1, false, {u"c", u"b", u"a"}},
        {"-2..-1 the two newest", -2, -1, false, {u"c", u"b"}},
        {"0..0 the oldest", 0, 0, false, {u"a"}},
        {"1..1 the middle one", 1, 1, false, {u"b"}},
        {"0..1 the two oldest", 0, 1, false, {u"b", u"a"}},
        {"past the end", 3, 5, false, {}},
        {"unread only skips the read one", 0, -1, true, {u"c", u"a"}},
        {"unread only inside a range", -2, -1, true, {u"c"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts as a failure, so S_OK can come only from the listing.
        HRESULT status = E_FAIL;
        const auto listed = ByRange(dl::kFolderInbox, row.first, row.last, row.unreadOnly, &status);
        EXPECT_EQ(Subjects(listed), row.listed);
        EXPECT_EQ(status, S_OK);
        for (const auto& l : listed) {
            EXPECT_EQ(l.status, S_OK);
            EXPECT_EQ(l.record.folder, dl::kFolderInbox);
        }
    }
    HRESULT status = E_FAIL;
    // An empty folder is a successful listing without items, also for 0..-1, where there is no
    // newest message to end at.
    EXPECT_TRUE(ByRange(dl::kFolderDrafts, 0, -1, false, &status).empty());
    EXPECT_EQ(status, S_OK);
}

struct TimeRow {
    const char* name;
    SystemTime start;  // device local time; the test runs in UTC
    // 0 means no limit.
    std::int32_t max;
    bool unreadOnly;
    std::vector<std::u16string> listed;
};

TEST_F(SmsStoreTest, ListByTime) {
    ScopedTimeZone utc("UTC0");
    OpenStandard();
    // Delivered 08:00 to 08:04; m4 has been read.
    Deliver(StandardFolder::Inbox, {u"m1", u"m2", u"m3", u"m4", u"m5"}, {0, 0, 0, MSGFLAG_READ, 0});
    // Newer means strictly newer than the start. A maximum keeps the oldest of the newer messages:
    // from 8:01 with 2, m3, m4 and m5 are newer, m3 and m4 stay, and they are listed as m4, m3.
    // With unreadOnly the walk goes from the newest and ends at the first read message, so m5 is
    // listed alone though m1 to m3 are unread too, and a maximum does not change that.
    const std::vector<TimeRow> rows = {
        {"all newer, no limit",
         Time(2024, 5, 1, 7, 0),
         0,
         false,
         {u"m5", u"m4", u"m3", u"m2", u"m1"}},
        {"maximum 2 of 5 lists the 2 oldest, newer first",
         Time(2024, 5, 1, 7, 0),
         2,
         false,
         {u"m2", u"m1"}},
        {"a message at the start time is not newer",
         Time(2024, 5, 1, 8, 2),
         0,
         false,
         {u"m5", u"m4"}},
        {"a start later than all lists nothing", Time(2024, 5, 2, 0, 0), 0, false, {}},
        {"unread only stops at the newest read", Time(2024, 5, 1, 7, 0), 0, true, {u"m5"}},
        {"maximum 2 of the 3 newer leaves the older out",
         Time(2024, 5, 1, 8, 1),
         2,
         false,
         {u"m4", u"m3"}},
        {"a maximum above the newer count lists them all",
         Time(2024, 5, 1, 8, 2),
         5,
         false,
         {u"m5", u"m4"}},
        {"unread only with a maximum still stops at the newest read",
         Time(2024, 5, 1, 7, 0),
         2,
         true,
         {u"m5"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Subjects(ByTime(dl::kFolderInbox, row.start, row.max, row.unreadOnly)),
                  row.listed);
    }
}

TEST_F(SmsStoreTest, ListByTimeWithAMaximumFindsTheOldestNewerOnesAnywhereInTheFolder) {
    ScopedTimeZone utc("UTC0");
    OpenStandard();
    // m0 .. m99, one minute apart from 08:00.
    constexpr int kCount = 100;
    // A hundred messages are enough for the listing to search for its start in several table reads
    // instead of finding everything in one.
    const std::vector<std::u16string> texts = Numbered(kCount);
    Deliver(StandardFolder::Inbox, texts);
    // Starts at message `after`'s time (-1: before all); the expected list is
    // the max oldest of those after it, newest first.
    for (int after : {-1, 0, 1, 36, 63, 97, 98, 99}) {
        for (int max : {1, 7, 60, 100}) {
            SCOPED_TRACE("after m" + std::to_string(after) + ", max " + std::to_string(max));
            std::vector<std::u16string> expected;
            // The newest message expected is after + max, held to the last one, 99. After m36 with
            // a maximum of 7 gives m43 down to m37; after m99 the loop does not run and nothing is
            // expected.
            for (int i = std::min(kCount - 1, after + max); i > after; --i)
                expected.push_back(u"m" + IntToWide(i));
            // Minutes beyond 59 carry into the hour: message 63 was delivered at 9:03.
            const SystemTime start =
                after < 0 ? Time(2024, 5, 1, 7, 59) : Time(2024, 5, 1, 8 + after / 60, after % 60);
            EXPECT_EQ(Subjects(ByTime(dl::kFolderInbox, start, max, false)), expected);
        }
    }
    // A failing table read on the way is the listing's status, and nothing
    // is listed: a read of the search (the first and third of its six) or
    // the read of the listing's own rows after them.
    for (int skip : {0, 2, 6}) {
        SCOPED_TRACE("QueryRows fails after " + std::to_string(skip));
        FailNext("QueryRows", MAPI_E_CALL_FAILED, skip);
        int listed = 0;
        // Called directly, because the ByTime helper expects S_OK. The start at 8:30 lies inside
        // the folder, so both the search and the final read take place.
        EXPECT_EQ(m_store->ListByTime(dl::kFolderInbox, Time(2024, 5, 1, 8, 30), 10, false,
                                      [&](HRESULT, const dl::SmsRecord&) {
                                          ++listed;
                                          return true;
                                      }),
                  MAPI_E_CALL_FAILED);
        EXPECT_EQ(listed, 0);
        // A fault that was not reached must not strike the next round.
        ClearFaults();
    }
}

TEST_F(SmsStoreTest, TheNextPageAfterACutListingShowsWhatChangedMeanwhile) {
    // A listing cut at its maximum reads the next page ahead while the
    // desktop files; what changes before that page is asked for shows in it.
    ScopedTimeZone utc("UTC0");
    OpenStandard();
    const std::vector<std::u16string> texts = Numbered(100);
    // The ids are needed to change single messages of the page that is read ahead.
    const std::vector<EntryId> ids = Deliver(StandardFolder::Inbox, texts);
    EXPECT_EQ(Subjects(ByTime(dl::kFolderInbox, Time(2024, 5, 1, 7, 59), 10, false)),
              (std::vector<std::u16string>{u"m9", u"m8", u"m7", u"m6", u"m5", u"m4", u"m3", u"m2",
                                           u"m1", u"m0"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the page read ahead

    // Other connections rewrite m12 and delete m15; this one marks m13 read.
    RewriteElsewhere(ids[12], u"m12, changed");
    SmsStore other(m_phone.Device(), {});
    ASSERT_EQ(other.Open(), S_OK);
    // The last field 1 deletes for good. m12, m13 and m15 all lie in the next page, m10 to m19,
    // which was already read with their old state.
    ASSERT_EQ(other.DeleteSms(dl::DeleteSmsRequest{dl::kFolderInbox, ids[15], 1}), S_OK);
    ASSERT_EQ(m_store->SetReadFlag(dl::SetReadFlagRequest{ids[13], 1}), S_OK);

    // 8:09 is the time of m9, the newest message received so far. The desktop pages on like this,
    // and the strict comparison keeps m9 from coming twice.
    const std::vector<Listed> next = ByTime(dl::kFolderInbox, Time(2024, 5, 1, 8, 9), 10, false);
    // Ten messages are still due, so with m15 gone the page reaches on to m20, one message beyond
    // what the page would have held.
    EXPECT_EQ(Subjects(next),
              (std::vector<std::u16string>{u"m20", u"m19", u"m18", u"m17", u"m16", u"m14", u"m13",
                                           u"m12, changed", u"m11", u"m10"}));
    // Exactly m13 carries the read flag, so the change made through this same store reaches the
    // page as well.
    for (const Listed& l : next)
        EXPECT_EQ((l.record.flags & MSGFLAG_READ) != 0, l.record.subject == u"m13")
            << WideToUtf8(l.record.subject);

    // Closing while a page is read ahead waits for it and leaves nothing open.
    ByTime(dl::kFolderInbox, Time(2024, 5, 1, 8, 20), 10, false);
    m_store->Close();
    EXPECT_FALSE(m_store->IsOpen());
}

TEST_F(SmsStoreTest, APageReadAheadIsListedAsReadWithoutOpeningItAgain) {
    ScopedTimeZone utc("UTC0");
    ListedWithThePageAfterReadAhead(30);
    // A message opened now fails: the page comes whole from what was read.
    FailNext("OpenEntry", MAPI_E_CALL_FAILED);
    // The fault waits for the first OpenEntry. Had the listing opened even one message, that item
    // would come with a failure status.
    const std::vector<Listed> next = ByTime(dl::kFolderInbox, Time(2024, 5, 1, 8, 9), 10, false);
    ClearFaults();
    ASSERT_EQ(next.size(), 10u);
    // The same as a store of its own reads them.
    SmsStore other(m_phone.Device(), {});
    // A separate store has not seen the read-ahead, so it gives an independent reading of the same
    // messages. It is opened after ClearFaults, as Open itself needs OpenEntry.
    ASSERT_EQ(other.Open(), S_OK);
    for (const Listed& l : next) {
        EXPECT_EQ(l.status, S_OK);
        dl::SmsRecord direct;
        // The folder is the caller's to fill in; ReadMessage leaves it as it is.
        direct.folder = dl::kFolderInbox;
        ASSERT_EQ(other.ReadMessage(l.record.entryId, direct), S_OK);
        EXPECT_EQ(l.record.subject, direct.subject);
        EXPECT_EQ(l.record.sender, direct.sender);
        EXPECT_EQ(l.record.recipients, direct.recipients);
        EXPECT_EQ(l.record.flags, direct.flags);
        EXPECT_EQ(l.record.deliveryTime.wMinute, direct.deliveryTime.wMinute);
    }
    // The read-ahead reads pages on: the page after that is at hand too.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    FailNext("OpenEntry", MAPI_E_CALL_FAILED);
    // From m19 on, ten messages are left of the 30, so this is the last page, m20 to m29.
    const std::vector<Listed> last = ByTime(dl::kFolderInbox, Time(2024, 5, 1, 8, 19), 10, false);
    ClearFaults();
    EXPECT_EQ(Subjects(last),
              (std::vector<std::u16string>{u"m29", u"m28", u"m27", u"m26", u"m25", u"m24", u"m23",
                                           u"m22", u"m21", u"m20"}));
    for (const Listed& l : last) EXPECT_EQ(l.status, S_OK) << WideToUtf8(l.record.subject);
}

// A receive lists its pages again from a margin before the newest SMS it
// got: what the last page and the read-ahead read goes out as a store of its
// own reads it now, without opening a message, while nothing has committed.
TEST_F(SmsStoreTest, AListingByTimeSendsThePagesReadBeforeAsTheyAreNow) {
    ScopedTimeZone utc("UTC0");
    const std::vector<EntryId> ids = ListedWithThePageAfterReadAhead(40);  // m0..m9
    SmsStore other(m_phone.Device(), {});
    ASSERT_EQ(other.Open(), S_OK);
    // Goes through ListSms and decodes the payloads, so that the frames as sent are checked and
    // not just the records behind them.
    const auto listFrom = [&](const SystemTime& after) {
        RecordingSender sender;
        dl::ListSmsRequest list;
        list.byTime = 1;
        list.startTime = after;
        list.maxCount = 10;
        EXPECT_EQ(m_store->ListSms({9, dl::LM_LIST_SMS, 0, {}}, list, sender), S_OK);
        std::vector<dl::SmsRecord> records;
        // The result is checked for each item: a message that could not be read would still be
        // sent, with its error in the frame.
        for (const dl::LinkMessage& item : sender.sent) {
            EXPECT_EQ(item.result, S_OK);
            records.push_back(dl::SmsRecord::FromPayload(item.payload));
        }
        return records;
    };
    // Reads each listed message again through the other store and compares the complete record, so
    // a page kept from earlier must match in every field and not only in its subject.
    const auto asReadNow = [&](const std::vector<dl::SmsRecord>& records) {
        for (const dl::SmsRecord& record : records) {
            dl::SmsRecord direct;
            direct.folder = dl::kFolderInbox;
            ASSERT_EQ(other.ReadMessage(record.entryId, direct), S_OK);
            EXPECT_EQ(record, direct) << WideToUtf8(record.subject);
        }
    };
    // m10..m19 read ahead; then m15..m19 again from that page, m20..m24 read
    // ahead.
    for (const auto& [after, newest] :
         {std::pair{Time(2024, 5, 1, 8, 9), u"m19"}, std::pair{Time(2024, 5, 1, 8, 14), u"m24"}}) {
        SCOPED_TRACE(WideToUtf8(newest));
        // Armed in both rounds. In the second, m15 to m19 were sent a moment ago and m20 to m24
        // were read ahead, so neither half has a reason to open a message.
        FailNext("OpenEntry", MAPI_E_CALL_FAILED);
        const std::vector<dl::SmsRecord> page = listFrom(after);
        ClearFaults();
        ASSERT_EQ(page.size(), 10u);
        EXPECT_EQ(page.front().subject, newest);
        asReadNow(page);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the pages read ahead
    }

    // Changed by another connection since: listed again, it shows the change.
    RewriteElsewhere(ids[22], u"m22, changed");
    // From 8:19 the page is m20 to m29, newest first, so m22 is at position 7. It was read and
    // sent in the round before, and the commit since then must keep that old copy from being sent
    // again.
    const std::vector<dl::SmsRecord> page = listFrom(Time(2024, 5, 1, 8, 19));
    ASSERT_EQ(page.size(), 10u);
    EXPECT_EQ(page[7].subject, u"m22, changed");
    asReadNow(page);
}

TEST_F(SmsStoreTest, PagesReadAheadByTheReadersTogetherComeWhole) {
    // Three pages of 100 ahead: batches enough for every reader there is.
    ScopedTimeZone utc("UTC0");
    OpenStandard();
    const std::vector<std::u16string> texts = Numbered(400);
    Deliver(StandardFolder::Inbox, texts);
    // The first page, m0 to m99, is cut at its maximum. That sets off the read-ahead for the 300
    // messages left.
    ASSERT_EQ(ByTime(dl::kFolderInbox, Time(2024, 5, 1, 7, 59), 100, false).size(), 100u);
    for (int page = 1; page <= 2; ++page) {
        SCOPED_TRACE(page);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the pages read ahead
        // A message opened now fails: each page comes whole from what the
        // readers read.
        FailNext("OpenEntry", MAPI_E_CALL_FAILED);
        // The time of the last message of the page before: for page 1 that is m99, 99 minutes
        // after 8:00 or 9:39, and for page 2 it is m199, at 11:19.
        const SystemTime after = Time(2024, 5, 1, 8 + (page * 100 - 1) / 60, (page * 100 - 1) % 60);
        const std::vector<Listed> next = ByTime(dl::kFolderInbox, after, 100, false);
        ClearFaults();
        ASSERT_EQ(next.size(), 100u);
        for (std::size_t i = 0; i < next.size(); ++i) {
            EXPECT_EQ(next[i].status, S_OK) << i;
            // Newest first: on page 1, i = 0 is m199 and i = 99 is m100. Batches put together in
            // the wrong order would show here even if none was lost.
            EXPECT_EQ(next[i].record.subject, texts[std::size_t(page * 100 + 99) - i]);
        }
    }
}

// A cut listing's own page is read from both ends, by the listing and by its
// read-ahead: however they meet, every message comes once, newest first, as a
// store of its own reads it.
TEST_F(SmsStoreTest, ACutPageReadFromBothEndsComesWholeAndInOrder) {
    ScopedTimeZone utc("UTC0");
    OpenStandard();
    const std::vector<std::u16string> texts = Numbered(300);
    Deliver(StandardFolder::Inbox, texts);
    SmsStore other(m_phone.Device(), {});
    ASSERT_EQ(other.Open(), S_OK);
    // The sink's delay grows with the round: 0, 300 and 600 microseconds per item. This shifts the
    // place where the listing and the read-ahead meet.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // A desktop that takes its items slowly: the read-ahead gets far.
        std::vector<Listed> page;
        // The sink is written out here instead of using ByTime, since it has to wait after taking
        // each item.
        ASSERT_EQ(m_store->ListByTime(dl::kFolderInbox, Time(2024, 5, 1, 7, 59), 100, false,
                                      [&](HRESULT status, const dl::SmsRecord& record) {
                                          page.push_back({status, record});
                                          std::this_thread::sleep_for(
                                              std::chrono::microseconds(round * 300));
                                          return true;
                                      }),
                  S_OK);
        // A count of 100 catches a message skipped or delivered twice at the meeting point; the
        // subjects below then fix the order.
        ASSERT_EQ(page.size(), 100u);
        for (std::size_t i = 0; i < page.size(); ++i) {
            ASSERT_EQ(page[i].status, S_OK);
            EXPECT_EQ(page[i].record.subject, texts[99 - i]);  // newest first
            dl::SmsRecord direct;
            direct.folder = dl::kFolderInbox;
            ASSERT_EQ(other.ReadMessage(page[i].record.entryId, direct), S_OK);
            // Compares complete records, whichever of the two readers produced them.
            EXPECT_EQ(page[i].record, direct);
        }
    }
}

TEST_F(SmsStoreTest, TheReadAheadsConnectionHoldsTheLogBackNoLongerThanItsReceive) {
    ScopedTimeZone utc("UTC0");
    const std::vector<EntryId> ids = ListedWithThePageAfterReadAhead(30);
    // Twenty messages are newer than m9, fewer than the maximum of 100, so the listing is not cut
    // and there is no further page to read ahead for.
    ByTime(dl::kFolderInbox, Time(2024, 5, 1, 8, 9), 100, false);  // the receive's last page
    // Another connection commits; this one makes a call after it.
    RewriteElsewhere(ids[3], u"m3, changed");
    dl::SmsRecord changed;
    // This call makes the store use the file after the other commit. Its own connection moves on
    // to the new state, and the read-ahead's must not stay behind on the old one.
    ASSERT_EQ(m_store->ReadSms(dl::ReadSmsRequest{0, ids[3]}, changed), S_OK);
    EXPECT_EQ(changed.subject, u"m3, changed");
    // No connection keeps an older snapshot: a checkpoint copies the whole log.
    sqlite3* db = nullptr;
    // A plain SQLite connection, outside the agent's code, so that the state of the log is seen
    // independently.
    ASSERT_EQ(sqlite3_open(mapi::StoreFilePath(m_phone.Device().Root()).c_str(), &db), SQLITE_OK);
    // sqlite3_open puts off reading the file. This query makes the connection open the database
    // and its log before the checkpoint is asked for.
    ASSERT_EQ(sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Different starting values, so that the two cannot be equal unless the checkpoint filled them
    // in.
    int log = -1, copied = -2;
    // A passive checkpoint waits for nobody: it copies the log's frames into the database as far
    // as no reader on an older snapshot is in the way. A connection left in an old read would
    // therefore make copied smaller than log.
    EXPECT_EQ(sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied),
              SQLITE_OK);
    sqlite3_close(db);
    // With an empty log both counts would be 0 and the comparison below would prove nothing.
    EXPECT_GT(log, 0);
    EXPECT_EQ(copied, log);
}

TEST_F(SmsStoreTest, AListingEndsWhenTheSinkRefusesAndReportsUnreadableMessages) {
    OpenStandard();
    Deliver(StandardFolder::Inbox, {u"a", u"b", u"c"});
    int calls = 0;
    // The sink accepts the first message (1 < 2) and refuses the second, so it is called twice and
    // not a third time. For the listing this is a normal end, hence S_OK.
    EXPECT_EQ(m_store->ListByRange(0, 0, -1, false,
                                   [&](HRESULT, const dl::SmsRecord&) { return ++calls < 2; }),
              S_OK);
    EXPECT_EQ(calls, 2);
    calls = 0;
    // The same for the listing by time, refused at its very first message. The start in 2000 makes
    // all three messages newer.
    EXPECT_EQ(m_store->ListByTime(0, Time(2000, 1, 1, 0, 0), 0, false,
                                  [&](HRESULT, const dl::SmsRecord&) { return ++calls < 1; }),
              S_OK);
    EXPECT_EQ(calls, 1);

    // The second message read fails: it is still listed, with its status
    // and its entry id, and the listing goes on.
    FailNext("GetProps", MAPI_E_CALL_FAILED, 1);
    HRESULT status = S_OK;
    const auto listed = ByRange(0, 0, -1, false, &status);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[1].status, MAPI_E_CALL_FAILED);
    EXPECT_TRUE(listed[1].record.subject.empty());
    // The entry id comes from the folder's table and not from the failed read, so the desktop can
    // still name the message.
    EXPECT_FALSE(listed[1].record.entryId.empty());
    EXPECT_EQ(listed[2].status, S_OK);
    EXPECT_EQ(status, S_OK);
    // A failing table read is the listing's status.
    FailNext("QueryRows", MAPI_E_CALL_FAILED);
    EXPECT_TRUE(ByRange(0, 0, -1, false, &status).empty());
    EXPECT_EQ(status, MAPI_E_CALL_FAILED);
}

TEST_F(SmsStoreTest, ListSmsSendsEveryItemInOrderWithTheRequestsId) {
    OpenStandard();
    const std::vector<std::u16string> texts = Numbered(200);
    Deliver(StandardFolder::Inbox, texts);
    RecordingSender sender;
    dl::ListSmsRequest list;
    // The 150 newest of 200 are positions 50 to 199, so item i is m(199 - i), from m199 down to
    // m50.
    list.first = -150;
    list.last = -1;
    EXPECT_EQ(m_store->ListSms({7, dl::LM_LIST_SMS, 0, {}}, list, sender), S_OK);
    ASSERT_EQ(sender.sent.size(), 150u);
    for (std::size_t i = 0; i < sender.sent.size(); ++i) {
        // The id of the request, 7, comes back on each item, which lets the desktop match items to
        // the listing it asked for.
        EXPECT_EQ(sender.sent[i].id, 7);
        EXPECT_EQ(sender.sent[i].code, dl::LM_SMS_ITEM);
        EXPECT_EQ(dl::SmsRecord::FromPayload(sender.sent[i].payload).subject,
                  u"m" + IntToWide(static_cast<int>(199 - i)));
    }

    // A desktop that has gone: nothing is sent after the first refused item,
    // and the listing ends.
    RecordingSender gone(5);
    // ListSms reports the broken link as E_FAIL, unlike ListByRange, where a sink that refuses
    // ends the listing with S_OK. Five frames went out and the sixth attempt was the last.
    EXPECT_EQ(m_store->ListSms({8, dl::LM_LIST_SMS, 0, {}}, list, gone), E_FAIL);
    EXPECT_EQ(gone.sent.size(), 5u);
    EXPECT_EQ(gone.attempts, 6);
}

// ---- reading ----

struct BodyRow {
    const char* name;
    std::u16string messageClass;
    std::int32_t field1;  // folder in listings, body flag in LM_READ_SMS
    // The two options of the store, in the order SmsStoreOptions takes them.
    bool smartphone, newer;
    bool bodyRead;
};

// In these rows, a message of another class has its body read. For the SMS class, compared without
// regard to case, the body is left out when the field is 0, and elsewhere when the phone is both a
// smartphone and newer; either one alone does not suppress it.
TEST_F(SmsStoreTest, TheBodyIsReadByTheRules) {
    const std::vector<BodyRow> rows = {
        {"SMS in the Inbox: never", u"IPM.SMSText", 0, false, false, false},
        {"SMS elsewhere on a Pocket PC", u"IPM.SMSText", 2, false, true, true},
        {"SMS, class in another case", u"ipm.smstext", 2, true, true, false},
        {"SMS on an older smartphone", u"IPM.SMSText", 2, true, false, true},
        {"SMS on a newer smartphone: never", u"IPM.SMSText", 4, true, true, false},
        {"another class in the Inbox", u"IPM.Note", 0, false, false, true},
        {"another class on a newer smartphone", u"IPM.Note", 0, true, true, true},
    };
    ASSERT_EQ(CreateStandardStore(Root()), S_OK);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        NewMessage m;
        m.messageClass = row.messageClass;
        m.subject = u"text";
        m.body = u"the body";
        std::vector<EntryId> ids;
        // The message lies in the Inbox in all rows. The rule goes by the folder number in the
        // request and not by where the message is stored.
        ASSERT_EQ(DeliverMessages(Root(), StandardFolder::Inbox, {m}, {}, &ids), S_OK);
        // The options are fixed when a store is built, so each row needs a store of its own. The
        // phone can be shared, because messages are read by id.
        SmsStore store(m_phone.Device(), {row.smartphone, row.newer});
        ASSERT_EQ(store.Open(), S_OK);
        dl::SmsRecord record;
        ASSERT_EQ(store.ReadSms({row.field1, ids[0]}, record), S_OK);
        EXPECT_EQ(record.body, row.bodyRead ? u"the body" : u"");
        EXPECT_EQ(record.subject, u"text");
        // The number from the request is returned in the record's folder field as it came.
        EXPECT_EQ(record.folder, row.field1);
    }
}

TEST_F(SmsStoreTest, ReadFillsEveryFieldAndClearsWhatIsMissing) {
    ScopedTimeZone utc("UTC0");
    OpenStandard();
    NewMessage m;
    m.sender = u"\"Ann\" <+4930123>";
    m.subject = u"Hello";
    // A recipient with a name is written as "Bob" <+111> with the name in quotes, one without as
    // the bare address, and a semicolon joins them.
    m.recipients = {{u"Bob", u"+111"}, {u"", u"+222"}};
    m.deliveryTime = Ticks(Time(2024, 2, 29, 23, 59, 58));
    m.flags = MSGFLAG_READ | MSGFLAG_FROMME;
    std::vector<EntryId> ids;
    // The second message is empty in every field the test can set. It is read into the same record
    // further down.
    ASSERT_EQ(DeliverMessages(Root(), StandardFolder::SentItems, {m, NewMessage{}}, {}, &ids),
              S_OK);
    dl::SmsRecord record;
    record.folder = 2;
    ASSERT_EQ(m_store->ReadMessage(ids[0], record), S_OK);
    EXPECT_EQ(record.sender, u"\"Ann\" <+4930123>");
    EXPECT_EQ(record.recipients, u"\"Bob\" <+111>;+222");
    EXPECT_EQ(record.messageClass, u"IPM.SMSText");
    EXPECT_EQ(Text(record.deliveryTime), "2024-02-29 23:59:58");
    // No modification time was delivered, and the record shows that as an all-zero time and not as
    // the delivery time.
    EXPECT_EQ(record.modificationTime, SystemTime{});
    // 0x01 for read and 0x20 for sent by the owner.
    EXPECT_EQ(record.flags, 0x21);
    EXPECT_EQ(record.entryId, ids[0]);

    // Reading another message into the same record leaves nothing behind.
    ASSERT_EQ(m_store->ReadMessage(ids[1], record), S_OK);
    EXPECT_TRUE(record.sender.empty());
    EXPECT_TRUE(record.recipients.empty());
    EXPECT_EQ(record.deliveryTime, SystemTime{});
    EXPECT_EQ(record.flags, 0);
    // The folder survives the second read because it is input from the caller and not a property
    // of the message.
    EXPECT_EQ(record.folder, 2);

    dl::SmsRecord missing;
    // The id has the usual length but names no message, so the lookup fails with not found and not
    // over a malformed id.
    EXPECT_EQ(m_store->ReadSms({0, EntryId(ids[0].size(), 0xEE)}, missing), MAPI_E_NOT_FOUND);
}

// ---- times ----

TEST_F(SmsStoreTest, TimesAreStoredInUtcAndTravelInDeviceLocalTime) {
    // Five and a half hours east of UTC, no daylight saving.
    ScopedTimeZone zone("IST-5:30");
    // In a POSIX TZ string the sign is reversed: "-5:30" means ahead of UTC. Local time is
    // therefore UTC plus 5:30.
    OpenStandard();
    NewMessage received;
    received.subject = u"in";
    received.deliveryTime = Ticks(Time(2024, 3, 1, 10, 0));  // UTC
    received.modificationTime = Ticks(Time(2024, 3, 1, 10, 5));
    ASSERT_EQ(DeliverMessages(Root(), StandardFolder::Inbox, {received}), S_OK);

    const auto listed = ByRange(0, 0, -1, false);
    ASSERT_EQ(listed.size(), 1u);
    // 10:00 UTC plus 5:30 is 15:30, and 10:05 becomes 15:35.
    EXPECT_EQ(Text(listed[0].record.deliveryTime), "2024-03-01 15:30:00");
    EXPECT_EQ(Text(listed[0].record.modificationTime), "2024-03-01 15:35:00");
    // The start of a listing by time is local time too.
    EXPECT_EQ(ByTime(0, Time(2024, 3, 1, 15, 29), 0, false).size(), 1u);
    EXPECT_TRUE(ByTime(0, Time(2024, 3, 1, 15, 30), 0, false).empty());

    dl::SmsRecord written;
    written.subject = u"out";
    // 1:00 less 5:30 is 19:30 of the day before, which in 2024 is February 29, so the conversion
    // has to carry over the day, the month and the leap day.
    written.deliveryTime = Time(2024, 3, 1, 1, 0);  // local: the day before in UTC
    written.modificationTime = Time(2024, 3, 1, 1, 30);
    ASSERT_EQ(m_store->SaveMessage(dl::kFolderSentItems, written), S_OK);
    const auto sent = MessagesIn(u"Sent Items");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].deliveryTime, Ticks(Time(2024, 2, 29, 19, 30)));
    EXPECT_EQ(sent[0].modificationTime, Ticks(Time(2024, 2, 29, 20, 0)));
    dl::SmsRecord back;
    // SaveMessage put the new message's id into the record, and reading by it shows that the way
    // there and back gives the same local time.
    ASSERT_EQ(m_store->ReadMessage(written.entryId, back), S_OK);
    EXPECT_EQ(Text(back.deliveryTime), "2024-03-01 01:00:00");
}

// ---- saving ----

struct ClassRow {
    const char* name;
    std::u16string messageClass;
    std::u16string storedClass;
    std::u16string addrType;
};

// An empty class is stored as the SMS class, and a given one as it was written. The address type
// follows from the class, compared without regard to case: SMS for the SMS class, SMTP for
// IPM.Note.
TEST_F(SmsStoreTest, SaveStoresTheClassAndTheAddressTypeOfTheRecipients) {
    OpenStandard();
    const std::vector<ClassRow> rows = {
        {"empty class", u"", u"IPM.SMSText", u"SMS"},
        {"SMS class in another case", u"ipm.smstext", u"ipm.smstext", u"SMS"},
        {"another class", u"IPM.Note", u"IPM.Note", u"SMTP"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        dl::SmsRecord record;
        record.messageClass = row.messageClass;
        record.subject = u"hi";
        record.recipients = u"+491;\"Ann\" <+492>";
        ASSERT_EQ(m_store->SaveMessage(dl::kFolderOutbox, record), S_OK);
        ASSERT_FALSE(record.entryId.empty());
        const auto stored = MessagesIn(u"Outbox");
        ASSERT_FALSE(stored.empty());
        // The rows add to the same Outbox, so the message just saved is the last of the dump; the
        // id check confirms it.
        const DumpedMessage& m = stored.back();
        EXPECT_EQ(m.entryId, record.entryId);
        EXPECT_EQ(m.messageClass, row.storedClass);
        ASSERT_EQ(m.recipients.size(), 2u);
        for (const auto& r : m.recipients) {
            EXPECT_EQ(r.addrType, row.addrType);
            EXPECT_EQ(r.type, MAPI_TO);
        }
    }
}

TEST_F(SmsStoreTest, AWriteTooLongToBeListedAgainIsRefusedAndStoresNothing) {
    OpenStandard();
    dl::SmsRecord record;
    record.folder = dl::kFolderDrafts;
    record.recipients = u"+491";
    // Its request fits in a frame; listed, with its entry id, it would not.
    record.subject.assign(dl::kMaxFrameLength / 2 - 200, u'x');
    dl::LinkMessage request{1, dl::LM_WRITE_SMS, 0, {}};
    record.Write(request.payload);
    // Checks the test's own premise: the request as such is within the limit, so the refusal below
    // is about the frame a later listing would need.
    ASSERT_LE(request.Write().size(), dl::kMaxFrameLength);
    EXPECT_EQ(m_store->WriteSms(record), E_INVALIDARG);
    EXPECT_TRUE(MessagesIn(u"Drafts").empty());

    // Half as long, about half a frame at two bytes a character. It shows that the refusal above
    // came from the length and not from another field.
    record.subject.assign(dl::kMaxFrameLength / 4, u'x');
    EXPECT_EQ(m_store->WriteSms(record), S_OK);
    EXPECT_EQ(MessagesIn(u"Drafts").size(), 1u);
}

TEST_F(SmsStoreTest, ANewMessageWhoseSaveFailsLeavesNothingBehind) {
    OpenStandard();
    struct Row {
        const char* fault;
        int skip;
    };
    const std::vector<Row> rows = {
        {"ModifyRecipients", 0},
        {"SetProps", 0},
        {"SetProps", 3},  // the subject
        {"Write", 0},
        {"SaveChanges", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.fault) + "@" + std::to_string(row.skip));
        FailNext(row.fault, E_FAIL, row.skip);
        // Recipients, subject and body are all filled, so that each step named in the table is
        // reached on the way to SaveChanges.
        dl::SmsRecord record;
        record.recipients = u"+491";
        record.subject = u"subject";
        record.body = u"body";
        EXPECT_EQ(m_store->SaveMessage(dl::kFolderDrafts, record), E_FAIL);
        // Cleared before the dump is taken, so that a fault not yet used up cannot disturb the
        // check.
        ClearFaults();
        EXPECT_TRUE(MessagesIn(u"Drafts").empty());
    }
}

// What a send job relies on: a prepared copy is nowhere to be seen until it
// is saved, and dropped unsaved it is gone from the file.
TEST_F(SmsStoreTest, APreparedMessageIsSeenOnlyOnceSavedAndADroppedOneLeavesNothing) {
    OpenStandard();
    dl::SmsRecord record;
    record.folder = dl::kFolderSentItems;
    record.recipients = u"\"Ann\" <+4917011>;+4917022";
    record.subject = u"held back";
    record.flags = 0x21;
    record.deliveryTime = Time(2024, 5, 1, 8, 0);
    record.modificationTime = record.deliveryTime;
    // Counts the folder in three ways that must agree: its content count, a listing, and a dump
    // over another connection. A prepared message that leaked into just one of them would be
    // noticed.
    auto sentItems = [&] {
        PropValue count;
        EXPECT_EQ(
            HrGetOneProp(m_store->Folder(dl::kFolderSentItems).get(), PR_CONTENT_COUNT, count),
            S_OK);
        const auto listed = ByRange(dl::kFolderSentItems, 0, -1, false);
        EXPECT_EQ(listed.size(), static_cast<std::size_t>(count.l));
        EXPECT_EQ(MessagesIn(u"Sent Items").size(), listed.size());  // another connection
        return listed;
    };
    // Counts messages that are in the file but not yet saved. It starts at -1, so a count that
    // failed is not mistaken for none.
    auto unsaved = [&] {
        std::int64_t n = -1;
        EXPECT_EQ(CountUnsavedMessages(Root(), n), S_OK);
        return n;
    };

    std::unique_ptr<PreparedSms> prepared;
    // After this the copy exists in the file as unsaved, while the folder still looks empty. Save
    // then has only to make it visible.
    ASSERT_EQ(m_store->PrepareSms(record, prepared), S_OK);
    ASSERT_TRUE(prepared);
    EXPECT_TRUE(sentItems().empty());
    EXPECT_EQ(unsaved(), 1);
    ASSERT_EQ(prepared->Save(), S_OK);
    const auto saved = sentItems();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].record.subject, u"held back");
    EXPECT_EQ(saved[0].record.recipients, record.recipients);
    EXPECT_EQ(saved[0].record.flags, 0x21);
    EXPECT_EQ(Text(saved[0].record.deliveryTime), Text(record.deliveryTime));
    // Saving turns the held message into a normal one and leaves no unsaved twin behind.
    EXPECT_EQ(unsaved(), 0);

    ASSERT_EQ(m_store->PrepareSms(record, prepared), S_OK);
    EXPECT_EQ(unsaved(), 1);
    // Destroying the object without Save removes the held message from the file. The copy saved
    // earlier is a separate message and stays, as the last line of this part checks.
    prepared.reset();
    EXPECT_EQ(unsaved(), 0);
    EXPECT_EQ(sentItems().size(), 1u);

    // Only a new message can be held back, and only one that can be listed.
    dl::SmsRecord named = record;
    // With an entry id the record names a message that is already visible, so there is nothing to
    // hold back.
    named.entryId = saved[0].record.entryId;
    EXPECT_EQ(m_store->PrepareSms(named, prepared), E_INVALIDARG);
    dl::SmsRecord tooLong = record;
    // At two bytes a character the subject alone fills the largest frame, so the message could not
    // be listed later. It is refused before anything is written, hence the unsaved count of 0
    // below.
    tooLong.subject.assign(dl::kMaxFrameLength / 2, u'x');
    EXPECT_EQ(m_store->PrepareSms(tooLong, prepared), E_INVALIDARG);
    EXPECT_EQ(unsaved(), 0);
    EXPECT_EQ(sentItems().size(), 1u);
}

TEST_F(SmsStoreTest, ARecipientHasThreePropertiesWithoutANameAndFourWithOne) {
    OpenStandard();
    dl::SmsRecord record;
    record.recipients = u"+491;\"Ann\" <+492>";
    ASSERT_EQ(m_store->SaveMessage(dl::kFolderOutbox, record), S_OK);
    std::shared_ptr<IMessage> message;
    ASSERT_EQ(m_store->Session()->OpenMessage(record.entryId, 0, message), S_OK);
    std::shared_ptr<IMAPITable> table;
    ASSERT_EQ(message->GetRecipientTable(0, table), S_OK);
    RowSet rows;
    // Asks for more rows than there are recipients, so a surplus row would be seen.
    ASSERT_EQ(table->QueryRows(10, 0, rows), S_OK);
    ASSERT_EQ(rows.size(), 2u);
    // Every stored property behind the row id.
    EXPECT_EQ(rows[0].size(), 1u + 3u);
    EXPECT_EQ(rows[1].size(), 1u + 4u);
    // A missing name is a missing property and not an empty string.
    EXPECT_EQ(FindProp(rows[0], PR_DISPLAY_NAME_W), nullptr);
    ASSERT_NE(FindProp(rows[1], PR_DISPLAY_NAME_W), nullptr);
    EXPECT_EQ(FindProp(rows[1], PR_DISPLAY_NAME_W)->str, u"Ann");
    EXPECT_EQ(FindProp(rows[1], PR_EMAIL_ADDRESS_W)->str, u"+492");
}

TEST_F(SmsStoreTest, SavingAgainReplacesTheRecipientsAndTheFields) {
    OpenStandard();
    dl::SmsRecord record;
    // Written without quotes around the name; the stored sender further down has them, so saving
    // brings it to the quoted form.
    record.sender = u"Ann <+4930>";
    record.recipients = u"+491;+492";
    record.subject = u"first";
    record.flags = 0;
    ASSERT_EQ(m_store->SaveMessage(dl::kFolderOutbox, record), S_OK);
    const EntryId id = record.entryId;
    record.recipients = u"\"Bob\" <+493>";
    record.subject = u"second";
    record.flags = MSGFLAG_READ;
    // The folder of a saved message does not move it.
    ASSERT_EQ(m_store->SaveMessage(dl::kFolderSentItems, record), S_OK);
    // The id stays the same: the record still named the first message, which was changed and not
    // replaced by a new one.
    EXPECT_EQ(record.entryId, id);
    const auto stored = MessagesIn(u"Outbox");
    ASSERT_EQ(stored.size(), 1u);
    // One recipient and not three: the old list is cleared before the new one is stored.
    ASSERT_EQ(stored[0].recipients.size(), 1u);
    EXPECT_EQ(stored[0].recipients[0].name, u"Bob");
    EXPECT_EQ(stored[0].recipients[0].address, u"+493");
    EXPECT_EQ(stored[0].subject, u"second");
    EXPECT_EQ(stored[0].flags, 1);
    EXPECT_EQ(stored[0].sender, u"\"Ann\" <+4930>");
    EXPECT_TRUE(MessagesIn(u"Sent Items").empty());

    EntryId unknown = id;
    // Flipping the bits of the last byte gives an id of the right length that differs from the
    // saved one.
    unknown.back() ^= 0xFF;
    record.entryId = unknown;
    // A record whose id cannot be opened must fail and must not be saved as a new message. The
    // exact error is left open; the log line has to name the step.
    EXPECT_TRUE(FAILED(m_store->SaveMessage(dl::kFolderOutbox, record)));
    EXPECT_NE(LogText().find("] SaveMail:m_pSession->OpenEntry failed:0x"), std::string::npos);
}

struct DraftRow {
    const char* name;
    bool newer;
    std::int32_t folder;
    std::u16string subject, body;
    std::u16string storedSubject, storedBody;
};

// The text moves to the body when three things hold: the phone is older, the folder is Drafts (4),
// and the body is empty. Each of the other rows breaks one of them and is stored as given. The
// move leaves the subject empty, so the text is not kept twice.
TEST_F(SmsStoreTest, AnOlderPhoneKeepsTheTextOfADraftInItsBody) {
    const std::vector<DraftRow> rows = {
        {"older phone, Drafts, text only in the subject", false, 4, u"text", u"", u"", u"text"},
        {"newer phone keeps the subject", true, 4, u"text", u"", u"text", u""},
        {"older phone, another folder", false, 1, u"text", u"", u"text", u""},
        {"older phone, Drafts with a body", false, 4, u"text", u"body", u"text", u"body"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempPhone phone;
        ASSERT_EQ(CreateStandardStore(phone.Root()), S_OK);
        // The first option stays false, so the rows differ in the newer setting and not in the
        // kind of phone.
        SmsStore store(phone.Device(), {false, row.newer});
        ASSERT_EQ(store.Open(), S_OK);
        dl::SmsRecord record;
        record.folder = row.folder;
        record.subject = row.subject;
        record.body = row.body;
        ASSERT_EQ(store.WriteSms(record), S_OK);
        StoreDump dump;
        ASSERT_EQ(DumpStore(phone.Root(), dump), S_OK);
        ASSERT_EQ(dump.messages.size(), 1u);
        EXPECT_EQ(dump.messages[0].subject, row.storedSubject);
        EXPECT_EQ(dump.messages[0].body, row.storedBody);
    }
}

// ---- deleting, copying, flags ----

struct DeleteRow {
    const char* name;
    StandardFolder from;
    std::int32_t hard;
    // The subjects expected in the two folders afterwards; empty in both means the message was
    // removed.
    std::vector<std::u16string> inboxAfter, deletedAfter;
};

// A soft delete from Deleted Items has nowhere further to move the message, so it removes it, as
// the hard flag does from any folder in the rows.
TEST_F(SmsStoreTest, DeleteMovesToDeletedItemsUnlessHardOrAlreadyThere) {
    const std::vector<DeleteRow> rows = {
        {"Inbox without the hard flag", StandardFolder::Inbox, 0, {}, {u"x"}},
        {"Inbox, hard", StandardFolder::Inbox, 1, {}, {}},
        {"Deleted Items without the hard flag", StandardFolder::DeletedItems, 0, {}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempPhone phone;
        ASSERT_EQ(CreateStandardStore(phone.Root()), S_OK);
        NewMessage m;
        m.subject = u"x";
        std::vector<EntryId> ids;
        ASSERT_EQ(DeliverMessages(phone.Root(), row.from, {m}, {}, &ids), S_OK);
        SmsStore store(phone.Device(), {});
        ASSERT_EQ(store.Open(), S_OK);
        // The value of StandardFolder serves as the folder index in the request, so the
        // enumeration and the store's slots must keep the same order.
        ASSERT_EQ(store.DeleteSms({static_cast<std::int32_t>(row.from), ids[0], row.hard}), S_OK);
        StoreDump dump;
        ASSERT_EQ(DumpStore(phone.Root(), dump), S_OK);
        std::vector<std::u16string> inbox, deleted;
        for (const auto& d : dump.messages) {
            if (d.folderName == u"Inbox") inbox.push_back(d.subject);
            if (d.folderName == u"Deleted Items") {
                deleted.push_back(d.subject);
                EXPECT_EQ(d.entryId, ids[0]);  // moved, not copied
            }
        }
        EXPECT_EQ(inbox, row.inboxAfter);
        EXPECT_EQ(deleted, row.deletedAfter);
    }
}

TEST_F(SmsStoreTest, DeletingAMessageThatIsNotInTheFolderChangesNothing) {
    OpenStandard();
    const auto ids = Deliver(StandardFolder::Inbox, {u"a"});
    // The message exists, but in the Inbox. The folder in the request has to be the one that holds
    // it, for the hard and the soft delete alike.
    EXPECT_EQ(m_store->DeleteSms({dl::kFolderSentItems, ids[0], 1}), MAPI_E_NOT_FOUND);
    EXPECT_EQ(m_store->DeleteSms({dl::kFolderSentItems, ids[0], 0}), MAPI_E_NOT_FOUND);
    EXPECT_EQ(MessagesIn(u"Inbox").size(), 1u);
}

TEST_F(SmsStoreTest, CopyAndMove) {
    OpenStandard();
    const auto ids = Deliver(StandardFolder::Inbox, {u"a", u"b"});
    // The last field chooses: 0 copies a, 1 moves b.
    ASSERT_EQ(m_store->CopySms({dl::kFolderInbox, dl::kFolderDrafts, ids[0], 0}), S_OK);
    ASSERT_EQ(m_store->CopySms({dl::kFolderInbox, dl::kFolderSentItems, ids[1], 1}), S_OK);
    const auto inbox = MessagesIn(u"Inbox");
    const auto drafts = MessagesIn(u"Drafts");
    const auto sent = MessagesIn(u"Sent Items");
    ASSERT_EQ(inbox.size(), 1u);
    EXPECT_EQ(inbox[0].subject, u"a");
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0].subject, u"a");
    // A copy is a message of its own with a new id, while the moved message keeps the id that the
    // desktop already knows.
    EXPECT_NE(drafts[0].entryId, ids[0]);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].entryId, ids[1]);
}

TEST_F(SmsStoreTest, SetReadFlagChangesOnlyBitZero) {
    OpenStandard();
    const auto ids = Deliver(StandardFolder::Inbox, {u"a"}, {MSGFLAG_FROMME});
    ASSERT_EQ(m_store->SetReadFlag({ids[0], 1}), S_OK);
    // 0x20 becomes 0x21 and then 0x20 again: the bit for a message sent by the owner is left alone
    // in both directions.
    EXPECT_EQ(MessagesIn(u"Inbox")[0].flags, 0x21);
    ASSERT_EQ(m_store->SetReadFlag({ids[0], 0}), S_OK);
    EXPECT_EQ(MessagesIn(u"Inbox")[0].flags, 0x20);
    EXPECT_EQ(m_store->SetReadFlag({EntryId(ids[0].size(), 0xEE), 1}), MAPI_E_NOT_FOUND);
}

TEST_F(SmsStoreTest, DeleteFolderContentsEmptiesOnlyThatFolder) {
    OpenStandard();
    Deliver(StandardFolder::Inbox, {u"a", u"b", u"c"});
    // A message in another folder, which would disappear if the delete were not limited to the
    // Inbox.
    Deliver(StandardFolder::Drafts, {u"d"});
    ASSERT_EQ(m_store->DeleteFolderSms(dl::kFolderInbox), S_OK);
    EXPECT_TRUE(MessagesIn(u"Inbox").empty());
    EXPECT_EQ(MessagesIn(u"Drafts").size(), 1u);
    EXPECT_TRUE(MessagesIn(u"Deleted Items").empty());            // removed, not moved
    EXPECT_EQ(m_store->DeleteFolderSms(dl::kFolderInbox), S_OK);  // already empty

    // A message that will not go is reported.
    Deliver(StandardFolder::Inbox, {u"e", u"f"});
    FailNext("DeleteMessages", MAPI_E_NO_ACCESS);
    EXPECT_EQ(m_store->DeleteFolderSms(dl::kFolderInbox), MAPI_E_NO_ACCESS);
    // One of the two messages is gone: a refused delete does not stop the rest, yet the error is
    // still returned.
    EXPECT_EQ(MessagesIn(u"Inbox").size(), 1u);
}

// ---- open and close ----

class RecordingListener : public SmsStoreListener {
public:
    // Looks at the store during the call, because afterwards it could not be told whether the
    // folders were ready when the listener was told.
    void OnStoreOpened(SmsStore& store) override {
        events.push_back("opened");
        sawInbox = store.Folder(dl::kFolderInbox) != nullptr && store.Store() != nullptr;
    }
    // Runs inside Close. A listener may still need the folders at this point, so they must not
    // have been released yet.
    void OnStoreClosing(SmsStore& store) override {
        events.push_back("closing");
        stillOpen = store.IsOpen() && store.Folder(dl::kFolderDrafts) != nullptr;
    }
    std::vector<std::string> events;
    bool sawInbox = false, stillOpen = false;
};

TEST_F(SmsStoreTest, TheListenerHearsOpenAndCloseWhileTheStoreIsUsable) {
    ASSERT_EQ(CreateStandardStore(Root()), S_OK);
    RecordingListener listener;
    {
        SmsStore store(m_phone.Device(), {});
        // Set before Open, since the opened event is sent from there.
        store.SetListener(&listener);
        ASSERT_EQ(store.Open(), S_OK);
        store.Close();
        EXPECT_FALSE(store.IsOpen());
        EXPECT_EQ(store.Folder(dl::kFolderInbox), nullptr);
        EXPECT_EQ(store.Open(), MAPI_E_NOT_FOUND);  // never reopened
    }
    // Checked after the block, so the exact list also shows that neither the second Open nor
    // destroying the closed store sends another event.
    EXPECT_EQ(listener.events, (std::vector<std::string>{"opened", "closing"}));
    EXPECT_TRUE(listener.sawInbox);
    EXPECT_TRUE(listener.stillOpen);

    // No store: the listener hears nothing.
    test::TempPhone empty;
    RecordingListener unheard;
    SmsStore none(empty.Device(), {});
    none.SetListener(&unheard);
    EXPECT_EQ(none.Open(), MAPI_E_NOT_FOUND);
    // Closing a store that did not open is allowed and sends no closing event, as there was no
    // opened event to go with it.
    none.Close();
    EXPECT_TRUE(unheard.events.empty());
}

}  // namespace
}  // namespace plx::agent
