/*
 * Exercises the Outlook object model against real profiles and store files in temporary folders,
 * with Google Test. The fixture opens an Application on a fresh profile, and its tests work down
 * from the NameSpace through folders to items, reading refusals as HRESULTs through HrOf. To tell
 * stored state from live objects, a test opens a second Application on the same profile, or quits
 * and reopens the first. The store sync tests do without the fixture, because their counter has to
 * be SQLite's default file system before any store is opened. Later tests edit store files
 * directly through SQLite, or compare bulk filing with item-by-item saves.
 */
#include "Outlook.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>

#include "HrOf.h"
#include "OutlookMapi.h"
#include "TempFolder.h"
#include "WideText.h"

using namespace plx;
using namespace plx::outlook;

namespace {

// The property library, loaded by name as the add-in loads it.
struct Mapi32 {
    // A failed load leaves the handle and the function pointers null, so construction reports
    // nothing by itself. Tests assert on the pointers they need before calling through them.
    Mapi32() {
        // The path contains a slash, so dlopen opens exactly that file and does not search the
        // library path. RTLD_NOW resolves the library's functions here, so an unresolved one fails
        // the load and not some later call.
        handle = dlopen((std::string(PLX_BIN_DIR) + "/" + kMapiLibraryName).c_str(), RTLD_NOW);
        if (!handle) return;
        get = reinterpret_cast<HrGetOnePropFn>(dlsym(handle, "HrGetOneProp"));
        set = reinterpret_cast<HrSetOnePropFn>(dlsym(handle, "HrSetOneProp"));
        free = reinterpret_cast<MAPIFreeBufferFn>(dlsym(handle, "MAPIFreeBuffer"));
    }
    void* handle = nullptr;
    HrGetOnePropFn get = nullptr;
    HrSetOnePropFn set = nullptr;
    // Releases the SPropValue blocks that get hands out. They come from the library's own
    // allocator, so delete or the C free must not be used on them.
    MAPIFreeBufferFn free = nullptr;
};

// Gives each test a new profile in its own temporary folder. The members are built in declaration
// order, each from the one before it, and are destroyed in reverse: the name space and application
// go first, the folder that holds their files last. Keep that order when adding members.
class OutlookTest : public ::testing::Test {
protected:
    // Asks the current m_ns on each call, so after a test has reopened the application this gives
    // the new session's Inbox. Two calls may yield different folder objects, which is why tests
    // compare entry ids and not pointers.
    ComPtr<MAPIFolder> Inbox() { return m_ns->GetDefaultFolder(olFolderInbox); }
    // Saves before returning, so the item is already stored and its EntryID can be used to look it
    // up. Tests that need an unsaved item call Items()->Add themselves.
    ComPtr<OutlookItem> NewMail(MAPIFolder* folder, std::u16string_view subject) {
        ComPtr<OutlookItem> item = folder->Items()->Add(olMailItem);
        item->SetSubject(subject);
        item->Save();
        return item;
    }
    // Gives the property view of the same item, not a copy: values set through it show in the
    // item's own getters, and the item's Save stores them.
    ComPtr<IMessage> Message(OutlookItem* item) { return item->MAPIObject().As<IMessage>(); }

    test::TempFolder m_dir;
    std::string m_profile = m_dir.file("profile");
    ComPtr<Application> m_app = OpenApplication(m_profile);
    ComPtr<NameSpace> m_ns = m_app->GetNamespace(u"MAPI");
};

TEST_F(OutlookTest, FolderLookUpsRaiseAndCountFromOne) {
    // The store is named Mailbox and is asked for in lower case, so this also pins down that
    // lookups by name ignore case.
    ComPtr<MAPIFolder> top = m_ns->Folders()->Item(u"mailbox");
    EXPECT_EQ(top->Name(), u"Mailbox");
    EXPECT_EQ(m_ns->Folders()->Item(1)->EntryID(), top->EntryID());
    EXPECT_EQ(Inbox()->Parent()->EntryID(), top->EntryID());
    std::vector<std::u16string> names;
    // Collections count from 1, so the loop runs up to and including Count(). The order of the
    // names is checked too, not just the set.
    for (int i = 1; i <= top->Folders()->Count(); ++i)
        names.push_back(top->Folders()->Item(i)->Name());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Inbox", u"Outbox", u"Sent Items",
                                                  u"Deleted Items", u"Drafts", u"Contacts"}));
    EXPECT_EQ(m_ns->GetDefaultFolder(olFolderContacts)->DefaultItemType(), olContactItem);
    EXPECT_EQ(m_ns->FolderFromPath(u"Mailbox/Contacts")->Name(), u"Contacts");

    EXPECT_EQ(HrOf([&] { top->Folders()->Item(u"Nowhere"); }), MAPI_E_NOT_FOUND);
    EXPECT_EQ(HrOf([&] { m_ns->Folders()->Item(u"SMS"); }), MAPI_E_NOT_FOUND);
    // The mailbox has six folders, so valid indexes are 1 to 6. The 0 here and the 7 below are the
    // nearest values outside that range, and both raise a bad index and not a failed lookup by
    // name.
    EXPECT_EQ(HrOf([&] { top->Folders()->Item(0); }), DISP_E_BADINDEX);
    EXPECT_EQ(HrOf([&] { top->Folders()->Item(7); }), DISP_E_BADINDEX);
    EXPECT_EQ(HrOf([&] { m_ns->FolderFromPath(u"Mailbox/Inbox/Deep"); }), MAPI_E_NOT_FOUND);
    EXPECT_EQ(HrOf([&] { m_ns->GetDefaultFolder(99); }), E_INVALIDARG);
}

TEST_F(OutlookTest, SubfoldersAreAddedRenamedAndRefusedTwice) {
    ComPtr<MAPIFolder> friends = Inbox()->Folders()->Add(u"My Friends");
    EXPECT_EQ(friends->FolderPath(), u"Mailbox/Inbox/My Friends");
    // Differs from the existing name only in case, and still collides: two such folders could not
    // be told apart by a lookup that ignores case.
    EXPECT_EQ(HrOf([&] { Inbox()->Folders()->Add(u"my friends"); }), MAPI_E_COLLISION);
    // The slash separates the parts of a folder path, as in Mailbox/Inbox/My Friends, so a name
    // that holds one is refused.
    EXPECT_EQ(HrOf([&] { Inbox()->Folders()->Add(u"a/b"); }), E_INVALIDARG);
    ComPtr<MAPIFolder> people = Inbox()->Folders()->Add(u"People", olFolderContacts);
    EXPECT_EQ(people->DefaultItemType(), olContactItem);
    // Add without a type takes the folder's default item type, so a folder made for contacts
    // yields a contact.
    EXPECT_EQ(people->Items()->Add()->Class(), olContact);
    friends->SetName(u"Friends");
    // A rename changes the name but not the entry id. The object found under the new name is the
    // same folder as the one held since before the rename.
    EXPECT_EQ(Inbox()->Folders()->Item(u"friends")->EntryID(), friends->EntryID());
    friends->SetWebViewURL(u"file:///tmp/home.html");
    friends->SetWebViewOn(true);
    EXPECT_EQ(friends->WebViewURL(), u"file:///tmp/home.html");
    EXPECT_TRUE(friends->WebViewOn());
    friends->Delete();
    // The reference is still valid after Delete, but the folder behind it is gone, so even reading
    // the name raises.
    EXPECT_EQ(HrOf([&] { friends->Name(); }), MAPI_E_OBJECT_DELETED);
    // A store's top folder cannot be deleted, and nor can a default folder such as the Inbox. The
    // name is read afterwards to show that the refused call left the Inbox usable.
    EXPECT_EQ(HrOf([&] { m_ns->Folders()->Item(1)->Delete(); }), MAPI_E_NO_SUPPORT);
    EXPECT_EQ(HrOf([&] { Inbox()->Delete(); }), MAPI_E_NO_SUPPORT);
    EXPECT_EQ(Inbox()->Name(), u"Inbox");
}

TEST_F(OutlookTest, ItemsKeepTheirFieldsThroughSaveMoveDeleteAndReopen) {
    ComPtr<OutlookItem> item = Inbox()->Items()->Add(olMailItem);
    item->SetMessageClass(u"IPM.Note.SMS");
    item->SetSubject(u"Are you there?");
    item->SetBody(u"Are you there?");
    item.As<MailItem>()->SetTo(u"\"Bob\" <+15550111>");
    item.As<MailItem>()->SetBcc(u"RECEIVE");
    EXPECT_FALSE(item->Saved());
    EXPECT_EQ(Inbox()->Items()->Count(), 0);  // nothing lands before Save
    item->Save();
    EXPECT_TRUE(item->Saved());
    const std::u16string id = item->EntryID();
    EXPECT_EQ(Inbox()->Items()->Count(), 1);
    // One object per item while it lives.
    EXPECT_EQ(Inbox()->Items()->Item(1).Get(), item.Get());

    ComPtr<MAPIFolder> sent = m_ns->GetDefaultFolder(olFolderSentMail);
    // Within one store a move keeps the entry id, so ids kept elsewhere stay good. A move to
    // another store gives a new one, as MoveToAnotherStoreGivesANewEntryId shows.
    ComPtr<OutlookItem> moved = item->Move(sent.Get());
    EXPECT_EQ(moved->EntryID(), id);
    EXPECT_EQ(Inbox()->Items()->Count(), 0);
    EXPECT_EQ(sent->Items()->Count(), 1);

    // An item has one object while it lives, so both references are dropped before the reopen.
    // What is read afterwards then comes from the store file and not from memory.
    moved = nullptr;
    item = nullptr;
    m_app->Quit();
    m_app = OpenApplication(m_profile);
    m_ns = m_app->GetNamespace(u"MAPI");
    ComPtr<OutlookItem> read = m_ns->GetItemFromID(id);
    EXPECT_EQ(read->MessageClass(), u"IPM.Note.SMS");
    EXPECT_EQ(read->Subject(), u"Are you there?");
    EXPECT_EQ(read->Body(), u"Are you there?");
    EXPECT_EQ(read.As<MailItem>()->To(), u"\"Bob\" <+15550111>");
    EXPECT_EQ(read.As<MailItem>()->Bcc(), u"RECEIVE");
    EXPECT_EQ(read->Parent()->Name(), u"Sent Items");
    // The test sets no creation time, so a value here shows that saving stamped one.
    EXPECT_NE(read->CreationTime(), kNoDate);

    // The first Delete only moves the item to Deleted Items under the same entry id, so the object
    // can still be used. The second one, made from there, removes it, and then both the id and the
    // object fail.
    read->Delete();
    ComPtr<MAPIFolder> bin = m_ns->GetDefaultFolder(olFolderDeletedItems);
    EXPECT_EQ(bin->Items()->Count(), 1);
    EXPECT_EQ(read->EntryID(), id);
    read->Delete();  // from Deleted Items: for good
    EXPECT_EQ(bin->Items()->Count(), 0);
    EXPECT_EQ(HrOf([&] { m_ns->GetItemFromID(id); }), MAPI_E_NOT_FOUND);
    EXPECT_EQ(HrOf([&] { read->Subject(); }), MAPI_E_OBJECT_DELETED);
}

TEST_F(OutlookTest, ChangesStayInMemoryUntilSave) {
    ComPtr<OutlookItem> item = NewMail(Inbox().Get(), u"first");
    item->SetSubject(u"second");
    // A second Application on the same profile has its own view of the store, so it sees what was
    // saved and not the pending subject held by item.
    ComPtr<Application> other = OpenApplication(m_profile);
    ComPtr<OutlookItem> seen = other->GetNamespace(u"MAPI")->GetItemFromID(item->EntryID());
    EXPECT_EQ(seen->Subject(), u"first");
    item->Save();
    // While seen lives, a lookup by id may hand back that same object with the subject it has
    // already read. Letting it go makes the next lookup load the item afresh.
    seen = nullptr;
    EXPECT_EQ(other->GetNamespace(u"MAPI")->GetItemFromID(item->EntryID())->Subject(), u"second");
}

TEST_F(OutlookTest, ClassesAnswerTheirOwnInterfaces) {
    ComPtr<MAPIFolder> contacts = m_ns->GetDefaultFolder(olFolderContacts);
    ComPtr<OutlookItem> contact = contacts->Items()->Add(olContactItem);
    ComPtr<ContactItem> c = contact.As<ContactItem>();
    ASSERT_TRUE(c);
    // As gives a null pointer when the object lacks the interface; it does not raise. Callers can
    // therefore test for an item's kind this way.
    EXPECT_FALSE(contact.As<MailItem>());
    c->SetFullName(u"Bob Stone");
    c->SetLastName(u"Stone");
    c->SetMobileTelephoneNumber(u"+15550111");
    c->SetEmail1Address(u"bob@example.org");
    contact->Save();
    EXPECT_EQ(contact->MessageClass(), u"IPM.Contact");

    ComPtr<OutlookItem> list = contacts->Items()->Add(olDistributionListItem);
    ComPtr<DistListItem> dl = list.As<DistListItem>();
    dl->SetDLName(u"Team");
    // One member is made from a contact and the other from a bare name and number, so the list
    // holds both kinds when it is read back through the second application.
    dl->AddMember(c.Get());
    dl->AddMember(u"Ann", u"+15550112");
    list->Save();
    ComPtr<Application> other = OpenApplication(m_profile);
    ComPtr<DistListItem> read =
        other->GetNamespace(u"MAPI")->GetItemFromID(list->EntryID()).As<DistListItem>();
    ASSERT_EQ(read->MemberCount(), 2);
    EXPECT_EQ(read->DLName(), u"Team");
    EXPECT_EQ(read->GetMember(1)->Name(), u"Bob Stone");
    // The id of a member made from a contact ends with that contact's entry id, which leads from
    // the list back to the contact. Only the ending is checked, so whatever stands before it may
    // change.
    const std::u16string memberId = read->GetMember(1)->AddressEntry()->ID();
    EXPECT_TRUE(memberId.ends_with(contact->EntryID()));
    EXPECT_EQ(read->GetMember(2)->Address(), u"+15550112");
    EXPECT_EQ(HrOf([&] { read->GetMember(3); }), DISP_E_BADINDEX);

    for (auto [type, cls] : {std::pair{olAppointmentItem, olAppointment},
                             {olJournalItem, olJournal},
                             {olNoteItem, olNote},
                             {olPostItem, olPost},
                             {olTaskItem, olTask}}) {
        // Each type is made in the Inbox, a mail folder, so an explicit type overrides the
        // folder's default. The saves also fix the order that the lookups by index below rely on.
        ComPtr<OutlookItem> it = Inbox()->Items()->Add(type);
        EXPECT_EQ(it->Class(), cls);
        it->SetSubject(u"s");
        it->Save();
    }
    // The Inbox was empty before the loop, so index 4 is the fourth type added, the post. A post
    // answers both PostItem and MailItem, unlike a contact, which refuses MailItem.
    EXPECT_TRUE(Inbox()->Items()->Item(4).As<PostItem>());
    EXPECT_TRUE(Inbox()->Items()->Item(4).As<MailItem>());
    EXPECT_EQ(HrOf([&] { Inbox()->Items()->Add(9); }), E_INVALIDARG);
}

TEST_F(OutlookTest, DamagedListMembersRaiseInsteadOfReadingPastTheEnd) {
    ComPtr<OutlookItem> list =
        m_ns->GetDefaultFolder(olFolderContacts)->Items()->Add(olDistributionListItem);
    std::uint8_t bytes[] = {2, 0, 0, 0, 200, 0, 0, 0, 'A', 0};
    SPropValue v;
    v.ulPropTag = PR_PLX_DL_MEMBERS;
    v.Value.bin = {sizeof bytes, bytes};
    // The bytes go in as a plain binary property, and SetProps takes them with S_OK because it
    // does not look inside. The damage comes to light only when MemberCount reads the list, and it
    // must then raise.
    ASSERT_EQ(Message(list.Get())->SetProps(1, &v), S_OK);
    EXPECT_EQ(HrOf([&] { list.As<DistListItem>()->MemberCount(); }), MAPI_E_CORRUPT_DATA);
}

TEST_F(OutlookTest, PropertiesByTagThroughTheLibraryLoadedByName) {
    // Fixes local time at one hour ahead of UTC in winter and two in summer, so the conversions
    // below give the same result on any machine. Both offsets get used: one date is in July, the
    // other in January.
    test::ScopedTz tz("CET-1CEST,M3.5.0,M10.5.0/3");
    Mapi32 mapi;
    ASSERT_TRUE(mapi.get && mapi.set && mapi.free) << dlerror();
    ComPtr<OutlookItem> item = Inbox()->Items()->Add(olMailItem);
    // The blanks around the first entry and the empty entry between the two semicolons are
    // deliberate. The display text read at the end is the tidied form, with one semicolon and no
    // stray blanks.
    item.As<MailItem>()->SetTo(u" +15550111 ;; \"Ann\" <+15550112>");
    ComPtr<IMessage> msg = Message(item.Get());
    ASSERT_TRUE(msg);

    // 2026-07-01 12:00 local summer time is 10:00 UTC.
    OleDate local = 0;
    ASSERT_TRUE(SystemTimeToOleDate(MakeSystemTime(2026, 7, 1, 12, 0, 0), local));
    item.As<MailItem>()->SetReceivedTime(local);
    SPropValue* v = nullptr;
    // The object model takes local time, while the property holds UTC. The 12:00 set above falls
    // in summer time, two hours ahead, so 10:00 is expected here.
    ASSERT_EQ(mapi.get(msg.Get(), PR_MESSAGE_DELIVERY_TIME, &v), S_OK);
    SystemTime utc;
    std::int64_t ms = FileTimeToUnixMs(FileTimeTicks(v->Value.ft));
    utc = UnixMsToSystemTime(ms);
    EXPECT_EQ(FormatSystemTime(utc), "2026-07-01 10:00:00");
    // Each successful get hands over a new block, so this one is freed before v is used for the
    // next.
    mapi.free(v);

    // A time set through MAPI in UTC reads back local through the item.
    SPropValue t;
    t.ulPropTag = PR_LAST_MODIFICATION_TIME;
    std::int64_t utcMs = 0;
    ASSERT_TRUE(SystemTimeToUnixMs(MakeSystemTime(2026, 1, 15, 8, 30, 0), utcMs));
    t.Value.ft = FileTimeFromTicks(UnixMsToFileTime(utcMs));
    ASSERT_EQ(mapi.set(msg.Get(), &t), S_OK);
    SPropValue s;
    // The low 16 bits of a tag are its type and the high 16 its id. Here 0x001F is Unicode text
    // and 0x0066 the id, which is all the store needs to keep a value for a tag it has no name
    // for.
    s.ulPropTag = 0x0066001F;  // a tag the object model does not know
    char16_t sender[] = u"Bob <+15550111>";
    s.Value.lpszW = sender;
    ASSERT_EQ(mapi.set(msg.Get(), &s), S_OK);
    item->Save();  // the time set through MAPI is kept, not stamped over

    // Reads through another Application so that the values come from the store. In winter local
    // time is one hour ahead, so the 08:30 UTC set above should read as 09:30.
    ComPtr<Application> other = OpenApplication(m_profile);
    ComPtr<OutlookItem> read = other->GetNamespace(u"MAPI")->GetItemFromID(item->EntryID());
    SystemTime back;
    ASSERT_TRUE(OleDateToSystemTime(read->LastModificationTime(), back));
    EXPECT_EQ(FormatSystemTime(back), "2026-01-15 09:30:00");
    ASSERT_TRUE(OleDateToSystemTime(read.As<MailItem>()->ReceivedTime(), back));
    EXPECT_EQ(FormatSystemTime(back), "2026-07-01 12:00:00");
    ComPtr<IMessage> readMsg = Message(read.Get());
    ASSERT_EQ(mapi.get(readMsg.Get(), 0x0066001F, &v), S_OK);
    EXPECT_EQ(std::u16string(v->Value.lpszW), u"Bob <+15550111>");
    mapi.free(v);
    ASSERT_EQ(mapi.get(readMsg.Get(), PR_DISPLAY_TO_W, &v), S_OK);
    EXPECT_EQ(std::u16string(v->Value.lpszW), u"+15550111;\"Ann\" <+15550112>");
    mapi.free(v);
}

TEST_F(OutlookTest, BadPropertyRequestsFailClearly) {
    Mapi32 mapi;
    ASSERT_TRUE(mapi.get);
    ComPtr<OutlookItem> item = NewMail(Inbox().Get(), u"text");
    ComPtr<IMessage> msg = Message(item.Get());
    SPropValue* v = nullptr;
    struct Case {
        const char* name;
        ULONG tag;
        HRESULT get;
    };
    // The second case keeps the subject's id 0x0037 but asks for type 0x0003, a 32-bit number. The
    // property exists, so the answer is a wrong type and not a missing property.
    for (const Case& c : {Case{"missing", 0x0C1A001F, MAPI_E_NOT_FOUND},
                          Case{"subject read as a number", 0x00370003, MAPI_E_INVALID_TYPE},
                          Case{"unknown tag", 0x7FF0001F, MAPI_E_NOT_FOUND}}) {
        EXPECT_EQ(mapi.get(msg.Get(), c.tag, &v), c.get) << c.name;
        // A failed get must leave no block behind, as the caller has nothing to free. The next
        // round also relies on v still being null.
        EXPECT_EQ(v, nullptr) << c.name;
    }
    SPropValue wrong;
    wrong.ulPropTag = 0x00370003;  // Subject as a number
    wrong.Value.l = 5;
    EXPECT_EQ(mapi.set(msg.Get(), &wrong), MAPI_E_INVALID_TYPE);
    SPropValue computed;
    // The display text of the recipients is worked out from the recipients themselves, so it can
    // be read but not set. The refusal is its own code, distinct from a wrong type.
    computed.ulPropTag = PR_DISPLAY_TO_W;
    char16_t text[] = u"x";
    computed.Value.lpszW = text;
    EXPECT_EQ(mapi.set(msg.Get(), &computed), MAPI_E_COMPUTED);
    EXPECT_TRUE(item->Saved());  // nothing refused was taken
    EXPECT_EQ(item->Subject(), u"text");
}

TEST_F(OutlookTest, ReadFlagThroughTheMessageAndSaveChanges) {
    ComPtr<OutlookItem> item = NewMail(Inbox().Get(), u"new");
    EXPECT_TRUE(item->UnRead());
    ComPtr<IMessage> msg = Message(item.Get());
    // SUPPRESS_RECEIPT marks the message read and CLEAR_READ_FLAG, further down, marks it unread.
    // The item shows either change at once, before anything is saved.
    ASSERT_EQ(msg->SetReadFlag(SUPPRESS_RECEIPT), S_OK);
    EXPECT_FALSE(item->UnRead());
    // Stores the change just as the item's Save would, which the second application confirms.
    // KEEP_OPEN_READWRITE leaves the message open for the SetReadFlag call that follows.
    ASSERT_EQ(msg->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    ComPtr<Application> other = OpenApplication(m_profile);
    EXPECT_FALSE(other->GetNamespace(u"MAPI")->GetItemFromID(item->EntryID())->UnRead());
    ASSERT_EQ(msg->SetReadFlag(CLEAR_READ_FLAG), S_OK);
    EXPECT_TRUE(item->UnRead());
}

TEST_F(OutlookTest, AddStoreCreatesAndReattachesRemoveStoreKeepsTheFile) {
    const std::string file = m_dir.file("files/My SMS/VeskPalmlink.pst");
    ComPtr<MAPIFolder> top = m_ns->AddStore(file);
    // A newly created store takes its top folder's name from the file name without the extension.
    // The rename below is kept in the store, so after the reopen the store is found as SMS.
    EXPECT_EQ(top->Name(), u"VeskPalmlink");
    top->SetName(u"SMS");
    NewMail(top->Folders()->Add(u"Inbox").Get(), u"kept");
    EXPECT_EQ(m_ns->AddStore(file)->EntryID(), top->EntryID());  // not twice
    EXPECT_EQ(m_ns->Folders()->Count(), 2);
    m_app->Quit();

    m_app = OpenApplication(m_profile);
    m_ns = m_app->GetNamespace(u"MAPI");
    // Nothing attaches the file again after the reopen: the profile remembers its stores and opens
    // them itself.
    ComPtr<MAPIFolder> sms = m_ns->Folders()->Item(u"SMS");
    EXPECT_EQ(sms->Folders()->Item(u"Inbox")->Items()->Item(1)->Subject(), u"kept");
    // Takes the store out of the profile but leaves its file on disk. The mailbox, which is the
    // first store, cannot be removed this way.
    m_ns->RemoveStore(sms.Get());
    EXPECT_EQ(HrOf([&] { m_ns->Folders()->Item(u"SMS"); }), MAPI_E_NOT_FOUND);
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(HrOf([&] { m_ns->RemoveStore(m_ns->Folders()->Item(1).Get()); }), MAPI_E_NO_SUPPORT);
    m_app->Quit();
    // Reopens once more to show that the removal was recorded in the profile, and not just applied
    // to the running session.
    m_app = OpenApplication(m_profile);
    EXPECT_EQ(m_app->GetNamespace(u"MAPI")->Folders()->Count(), 1);
}

TEST_F(OutlookTest, AFileThatIsNoStoreIsRefusedAndLeftAsItWas) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Half of a genuine store file: it begins like a good one, so looking only at the start of the
    // file would not be enough to refuse it.
    std::string damaged = test::ReadAll(m_dir.file("profile/mailbox.pst"));
    damaged.resize(damaged.size() / 2);
    for (const Case& c :
         {Case{"text", "this is no store"}, Case{"empty", ""}, Case{"cut-off store", damaged}}) {
        const std::string file = m_dir.file("bad.pst");
        test::WriteAll(file, c.bytes);
        EXPECT_EQ(HrOf([&] { m_ns->AddStore(file); }), MAPI_E_CORRUPT_DATA) << c.name;
        // The refusal must come before anything is written. Comparing the whole content would show
        // even a changed header, or an empty file that had been turned into a database.
        EXPECT_EQ(test::ReadAll(file), c.bytes) << c.name;
        EXPECT_EQ(m_ns->Folders()->Count(), 1) << c.name;
    }
    // Another program's database is not taken over either.
    const std::string registry = m_dir.file("profile/profile.db");
    const std::string before = test::ReadAll(registry);
    // This one is a sound SQLite database, so it opens without error. It has to be refused for its
    // content, because it is not a mail store, and must stay byte for byte as it was.
    EXPECT_EQ(HrOf([&] { m_ns->AddStore(registry); }), MAPI_E_CORRUPT_DATA);
    EXPECT_EQ(test::ReadAll(registry), before);
}

// A data file written before items kept their properties in one row: every
// property reads back after the conversion on open, the entry id stays, and
// the converted file opens again and takes new items.
TEST_F(OutlookTest, AStoreOfPropertyRowsIsConvertedOnOpen) {
    const std::string file = m_dir.file("old.pst");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // The encoding is set first because SQLite fixes it once the database has content. Ids follow
    // the order of the inserts: Old becomes folder 1 and Inbox folder 2, which is what the parent,
    // top and folder values refer to. A props row holds the two halves of a tag in decimal, so 55
    // and 31 are 0x0037 and 0x001F, the subject as Unicode text.
    const char* schema =
        "PRAGMA encoding='UTF-16le';"
        "CREATE TABLE meta(key TEXT PRIMARY KEY, value);"
        "CREATE TABLE folders(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER REFERENCES "
        "folders(id) ON DELETE CASCADE, name TEXT NOT NULL, item_type INTEGER NOT NULL, "
        "web_url TEXT NOT NULL DEFAULT '', web_on INTEGER NOT NULL DEFAULT 0);"
        "CREATE TABLE items(id INTEGER PRIMARY KEY AUTOINCREMENT, folder INTEGER NOT NULL "
        "REFERENCES folders(id) ON DELETE CASCADE, class INTEGER NOT NULL);"
        "CREATE INDEX items_folder ON items(folder, id);"
        "CREATE TABLE props(item INTEGER NOT NULL REFERENCES items(id) ON DELETE CASCADE, "
        "pid INTEGER NOT NULL, type INTEGER NOT NULL, value, PRIMARY KEY(item, pid)) "
        "WITHOUT ROWID;"
        "INSERT INTO meta VALUES('format', 'vesk-palmlink mail store 1');"
        "INSERT INTO meta VALUES('key', x'00112233445566778899AABBCCDDEEFF');"
        "INSERT INTO folders(parent, name, item_type) VALUES(NULL, 'Old', 0);"
        "INSERT INTO meta VALUES('top', 1);"
        "INSERT INTO folders(parent, name, item_type) VALUES(1, 'Inbox', 0);"
        "INSERT INTO items(folder, class) VALUES(2, 43);"
        "INSERT INTO items(folder, class) VALUES(2, 43);"
        // subject, flags, a time (FILETIME of 2026-01-15 08:30 UTC), a binary
        "INSERT INTO props VALUES(1, 55, 31, 'first');"
        "INSERT INTO props VALUES(1, 3591, 3, 1);"
        "INSERT INTO props VALUES(1, 12296, 64, 134128134000000000);"
        "INSERT INTO props VALUES(1, 26368, 258, x'0102FF');"
        "INSERT INTO props VALUES(2, 55, 31, 'second');"
        "PRAGMA journal_mode=WAL;";
    ASSERT_EQ(sqlite3_exec(db, schema, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    // Closing the last connection copies the write-ahead log into the file, so AddStore finds a
    // complete store and no other connection to it.
    sqlite3_close(db);

    Mapi32 mapi;
    ASSERT_TRUE(mapi.get && mapi.free);
    ComPtr<MAPIFolder> top = m_ns->AddStore(file);
    ComPtr<Items> items = top->Folders()->Item(u"Inbox")->Items();
    ASSERT_EQ(items->Count(), 2);
    ComPtr<OutlookItem> first = items->Item(1);
    EXPECT_EQ(first->Subject(), u"first");
    // The inserted flags value 1 has the read bit set, so the converted item must not show as
    // unread.
    EXPECT_FALSE(first->UnRead());
    EXPECT_EQ(items->Item(2)->Subject(), u"second");
    ComPtr<IMessage> msg = Message(first.Get());
    SPropValue* v = nullptr;
    ASSERT_EQ(mapi.get(msg.Get(), PR_LAST_MODIFICATION_TIME, &v), S_OK);
    // The very number inserted above: the conversion carries times over as they are and does not
    // stamp the item as modified now.
    EXPECT_EQ(FileTimeTicks(v->Value.ft), 134128134000000000);
    mapi.free(v);
    ASSERT_EQ(mapi.get(msg.Get(), PROP_TAG(PT_BINARY, 26368), &v), S_OK);
    EXPECT_EQ(std::vector<std::uint8_t>(v->Value.bin.lpb, v->Value.bin.lpb + v->Value.bin.cb),
              (std::vector<std::uint8_t>{1, 2, 0xFF}));
    mapi.free(v);
    const std::u16string id = first->EntryID();
    m_app->Quit();

    m_app = OpenApplication(m_profile);
    m_ns = m_app->GetNamespace(u"MAPI");
    // The id was taken after the conversion, in the session before. Finding the item by it shows
    // that ids stay the same when the converted file is opened again.
    ComPtr<OutlookItem> again = m_ns->GetItemFromID(id);
    EXPECT_EQ(again->Subject(), u"first");
    again->SetSubject(u"changed");
    again->Save();
    NewMail(again->Parent().Get(), u"third");
    EXPECT_EQ(m_ns->GetItemFromID(id)->Subject(), u"changed");
    // The two converted items and the new one. The changed subject replaced the stored one and
    // added no item.
    EXPECT_EQ(again->Parent()->Items()->Count(), 3);
}

TEST_F(OutlookTest, MoveToAnotherStoreGivesANewEntryId) {
    ComPtr<MAPIFolder> other = m_ns->AddStore(m_dir.file("data.pst"));
    ComPtr<OutlookItem> item = NewMail(Inbox().Get(), u"travels");
    const std::u16string id = item->EntryID();
    ComPtr<OutlookItem> moved = item->Move(other.Get());
    // The moved item is a new one in the other store, with its own id. The object held for the old
    // one raises from then on, so callers must go on with what Move returns.
    EXPECT_NE(moved->EntryID(), id);
    EXPECT_EQ(moved->Subject(), u"travels");
    EXPECT_EQ(Inbox()->Items()->Count(), 0);
    EXPECT_EQ(other->Items()->Count(), 1);
    EXPECT_EQ(HrOf([&] { item->Subject(); }), MAPI_E_OBJECT_DELETED);
}

TEST_F(OutlookTest, AnItemDeletedByAnotherConnectionRaisesOnSave) {
    ComPtr<OutlookItem> item = NewMail(Inbox().Get(), u"doomed");
    {
        ComPtr<Application> other = OpenApplication(m_profile);
        ComPtr<OutlookItem> there = other->GetNamespace(u"MAPI")->GetItemFromID(item->EntryID());
        // Called twice on purpose: the first Delete only moves the item to Deleted Items, and the
        // second removes it from there for good.
        there->Delete();
        there->Delete();
    }
    item->SetSubject(u"changed");
    // The item still holds its data in memory, so Save could put it back by mistake. It must raise
    // instead, and the count below confirms that nothing came back.
    EXPECT_EQ(HrOf([&] { item->Save(); }), MAPI_E_OBJECT_DELETED);
    EXPECT_EQ(Inbox()->Items()->Count(), 0);
}

TEST_F(OutlookTest, AWriteBatchCommitsItsWritesTogether) {
    ComPtr<MAPIFolder> inbox = Inbox();
    ComPtr<MAPIFolder> doomed = inbox->Folders()->Add(u"Doomed");
    // Made before its folder is deleted but not saved until afterwards, so that its Save is
    // certain to fail in the middle of the batch.
    ComPtr<OutlookItem> orphan = doomed->Items()->Add(olMailItem);
    ComPtr<WriteBatch> batch = BeginWriteBatch(inbox.Get());
    ComPtr<OutlookItem> first = NewMail(inbox.Get(), u"first");
    {
        ComPtr<WriteBatch> inner = BeginWriteBatch(inbox.Get());  // nests
        NewMail(inbox.Get(), u"second");
        // An inner commit only ends the inner level. The second application still counts no items
        // after it, so the writes become visible with the outermost commit alone.
        inner->Commit();
    }
    doomed->Delete();
    // A failing write in a batch fails alone.
    EXPECT_EQ(HrOf([&] { orphan->Save(); }), MAPI_E_OBJECT_DELETED);
    // Written after the failed save, and it must still arrive with the batch: one refused write
    // neither undoes the earlier ones nor stops the later ones.
    first->SetSubject(u"first, changed");
    first->Save();
    // The connection that owns the batch sees its own uncommitted writes, while the other
    // connection below sees none of them yet.
    EXPECT_EQ(inbox->Items()->Count(), 2);

    ComPtr<Application> other = OpenApplication(m_profile);
    ComPtr<MAPIFolder> seen = other->GetNamespace(u"MAPI")->GetDefaultFolder(olFolderInbox);
    EXPECT_EQ(seen->Items()->Count(), 0);  // nothing before the commit
    batch->Commit();
    ASSERT_EQ(seen->Items()->Count(), 2);
    EXPECT_EQ(seen->Items()->Item(1)->Subject(), u"first, changed");
    EXPECT_EQ(seen->Items()->Item(2)->Subject(), u"second");
    EXPECT_EQ(HrOf([&] { seen->Folders()->Item(u"Doomed"); }), MAPI_E_NOT_FOUND);
}

// Counts the syncs of write-ahead logs opened while it is the default file
// system of SQLite: a log file keeps the real file's layout and methods, but
// for a sync that counts first.
class LogSyncCounter {
public:
    // Copies the default file system, replaces its name and open function, and registers the copy
    // as the new default. Databases opened later go through it, while those already open do not,
    // so the counter has to exist before the store is opened.
    LogSyncCounter() {
        m_real = sqlite3_vfs_find(nullptr);
        m_vfs = *m_real;
        m_vfs.zName = "log-sync-counter";
        m_vfs.xOpen = &Open;
        // SQLite calls Open and Sync as plain functions, so they reach the counter through this
        // static pointer. It is set before the registration, since an open may follow at once, and
        // it allows one counter at a time.
        s_self = this;
        sqlite3_vfs_register(&m_vfs, 1);
    }
    // Makes the former file system the default again. Databases opened through the counter must be
    // closed by then, so tests declare it before the application and have it destroyed last.
    ~LogSyncCounter() {
        sqlite3_vfs_unregister(&m_vfs);
        sqlite3_vfs_register(m_real, 1);
        s_self = nullptr;
    }
    int Syncs() const { return m_syncs.load(); }

private:
    static int Open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out) {
        LogSyncCounter& self = *s_self;
        const int rc = self.m_real->xOpen(self.m_real, name, file, flags, out);
        // The flag picks out write-ahead logs, so syncs of the store file itself are not counted.
        // A file whose open failed, or that has no method table, is passed on untouched.
        if (rc == SQLITE_OK && (flags & SQLITE_OPEN_WAL) && file->pMethods) {
            std::lock_guard lock(self.m_lock);
            if (!self.m_realMethods) {
                self.m_realMethods = file->pMethods;
                // The table belongs to SQLite and is shared by its files, so a copy is changed and
                // not the original. The file object keeps its real layout, which lets the
                // remaining methods work on it directly.
                self.m_methods = *file->pMethods;
                self.m_methods.xSync = &Sync;
            }
            // A file with some other method table keeps it: the copy was made from the first table
            // seen, and its functions would not suit a different kind of file.
            if (file->pMethods == self.m_realMethods) file->pMethods = &self.m_methods;
        }
        return rc;
    }
    static int Sync(sqlite3_file* file, int flags) {
        ++s_self->m_syncs;
        return s_self->m_realMethods->xSync(file, flags);
    }

    static inline LogSyncCounter* s_self = nullptr;
    sqlite3_vfs* m_real = nullptr;
    sqlite3_vfs m_vfs{};
    // Guards the one-time copy of the method table when logs are opened on several threads. Sync
    // reads the table without it, because a file gets the counting methods only after the copy is
    // finished.
    std::mutex m_lock;
    const sqlite3_io_methods* m_realMethods = nullptr;
    sqlite3_io_methods m_methods{};
    std::atomic<int> m_syncs{0};
};

TEST(OutlookStoreSync, AWriteBatchIsOnTheDiskWhenItsCommitReturns) {
    // A receive moves its watermark (a synced file) on after its batch: the
    // batch must be as durable. A single save stays unsynced.
    LogSyncCounter counter;
    test::TempFolder dir;
    ComPtr<Application> app = OpenApplication(dir.file("profile"));
    ComPtr<MAPIFolder> inbox = app->GetNamespace(u"MAPI")->GetDefaultFolder(olFolderInbox);
    ComPtr<OutlookItem> single = inbox->Items()->Add(olMailItem);
    single->SetSubject(u"single");
    single->Save();  // a new log syncs its header once
    // Taken after the first save, because starting a new log costs a sync that is not part of what
    // is being measured.
    const int before = counter.Syncs();
    single->SetSubject(u"single, changed");
    single->Save();
    EXPECT_EQ(counter.Syncs(), before);
    {
        ComPtr<WriteBatch> batch = BeginWriteBatch(inbox.Get());
        ComPtr<OutlookItem> item = inbox->Items()->Add(olMailItem);
        item->SetSubject(u"batched");
        item->Save();
        EXPECT_EQ(counter.Syncs(), before);
        // The save inside the batch was not synced, so any growth in the count below comes from
        // this commit. The check asks only for more syncs than before, since their exact number is
        // SQLite's business.
        batch->Commit();
    }
    EXPECT_GT(counter.Syncs(), before);
    const int after = counter.Syncs();
    single->SetSubject(u"single again");
    single->Save();
    // A single save after a durable batch is unsynced again, so the stricter setting applies to
    // the batch alone and does not stay on for the connection.
    EXPECT_EQ(counter.Syncs(), after);
    EXPECT_EQ(inbox->Items()->Count(), 2);
}

TEST(OutlookStoreSync, ABatchSyncedLaterIsCommittedAtOnceAndSyncedByItsStoresSyncer) {
    LogSyncCounter counter;
    test::TempFolder dir;
    ComPtr<Application> app = OpenApplication(dir.file("profile"));
    ComPtr<MAPIFolder> inbox = app->GetNamespace(u"MAPI")->GetDefaultFolder(olFolderInbox);
    const auto add = [&](std::u16string_view subject) {
        ComPtr<OutlookItem> item = inbox->Items()->Add(olMailItem);
        item->SetSubject(std::u16string(subject));
        item->Save();
    };
    add(u"first");  // a new log syncs its header once
    const int before = counter.Syncs();
    {
        // With Later, Commit makes the writes visible to other connections but leaves out the
        // sync. The caller takes on that duty, through the function that StoreSyncer returns.
        ComPtr<WriteBatch> batch = BeginWriteBatch(inbox.Get(), BatchSync::Later);
        add(u"later");
        batch->Commit();
    }
    EXPECT_EQ(counter.Syncs(), before);
    // Committed: another connection sees it.
    {
        ComPtr<Application> other = OpenApplication(dir.file("profile"));
        EXPECT_EQ(other->GetNamespace(u"MAPI")->GetDefaultFolder(olFolderInbox)->Items()->Count(),
                  2);
        other->Quit();
    }
    // Fetched while the store is open, and called again after the folder and application are gone.
    // It must therefore hold no reference that would keep the store open, or the log would not
    // disappear below.
    const std::function<bool()> sync = StoreSyncer(inbox.Get());
    EXPECT_TRUE(sync());
    // With the store closed its log is in the file and gone; nothing is left
    // to sync, and that is no failure.
    const std::filesystem::path log =
        std::filesystem::path(dir.file("profile")) / "mailbox.pst-wal";
    EXPECT_TRUE(std::filesystem::exists(log));
    // The folder goes as well as the application, since the store has to be fully closed. SQLite
    // then copies the log into the store file and deletes it.
    inbox = nullptr;
    app->Quit();
    app = nullptr;
    EXPECT_FALSE(std::filesystem::exists(log));
    EXPECT_TRUE(sync());
    // A log that cannot be opened is a failure (a link to itself).
    std::filesystem::create_symlink(log.filename(), log);
    // The link's target is its own name in the same folder, so opening it fails with something
    // other than a missing file. Only a missing log counts as nothing left to sync.
    EXPECT_FALSE(sync());
}

TEST_F(OutlookTest, TwoProcessesShareOneProfile) {
    ComPtr<OutlookItem> mine = NewMail(Inbox().Get(), u"parent");
    EXPECT_EQ(Inbox()->Items()->Count(), 1);
    // Fetched before the fork and used again after the child is done, to show that a collection
    // object does not freeze its content at the time it was made.
    ComPtr<Items> items = Inbox()->Items();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The exit code is how the child reports: 0 for success, 2 for a wrong item count, 3 for
        // an exception. A failed expectation recorded in the child would not reach the parent's
        // test result.
        int code = 1;
        try {
            // The child opens an application of its own, as a SQLite connection must not be
            // carried across a fork and used on the other side.
            ComPtr<Application> app = OpenApplication(m_profile);
            ComPtr<NameSpace> ns = app->GetNamespace(u"MAPI");
            ComPtr<MAPIFolder> inbox = ns->GetDefaultFolder(olFolderInbox);
            for (int i = 0; i < 20; ++i) {
                ComPtr<OutlookItem> it = inbox->Items()->Add(olMailItem);
                it->SetSubject(u"child");
                it->Save();
            }
            ns->GetItemFromID(mine->EntryID())->SetUnRead(false);
            // The parent's one mail and the child's twenty make 21. The parent meanwhile writes to
            // the Outbox only, so its writes do not disturb this count.
            code = inbox->Items()->Count() == 21 ? 0 : 2;
        } catch (...) {
            code = 3;
        }
        // Ends the child without running destructors or exit handlers. Otherwise it would tear
        // down the parent's fixture, delete the shared folder and go on with the test run.
        _exit(code);
    }
    // Meanwhile this process writes too.
    for (int i = 0; i < 20; ++i) NewMail(m_ns->GetDefaultFolder(olFolderOutbox).Get(), u"parent");
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(items->Count(), 21);  // the same Items object sees the other's commits
    // The parent's own mail came first, so the child's are items 2 to 21 and the last index must
    // be one of them.
    EXPECT_EQ(items->Item(21)->Subject(), u"child");
    EXPECT_EQ(m_ns->GetDefaultFolder(olFolderOutbox)->Items()->Count(), 20);
}

// ---- events ----

class RecordingItemSink final : public ComObject<ItemEvents> {
public:
    RecordingItemSink(std::vector<std::string>& log, std::string name, bool cancel)
        : m_cancel(cancel), m_log(log), m_name(std::move(name)) {}
    void Open(bool& cancel) override { Note("Open", cancel); }
    void Close(bool& cancel) override { Note("Close", cancel); }
    void Forward(OutlookItem* f, bool& cancel) override { Note("Forward", cancel); }
    void Reply(OutlookItem* r, bool& cancel) override { Note("Reply", cancel); }
    void ReplyAll(OutlookItem* r, bool& cancel) override { Note("ReplyAll", cancel); }
    // Public so that a test can switch a sink between refusing and allowing while it stays
    // connected.
    bool m_cancel;

private:
    void Note(const char* event, bool& cancel) {
        // Logs the flag as it arrived, before this sink adds its own answer, so an entry marked as
        // cancelled shows what an earlier sink decided. The flag is only ever raised here, so a
        // later sink cannot undo a cancel.
        m_log.push_back(m_name + ":" + event + (cancel ? "(cancelled)" : ""));
        if (m_cancel) cancel = true;
    }
    // Held by reference so that several sinks write into one list and their order can be checked.
    // The list must outlive the last event that reaches the sink.
    std::vector<std::string>& m_log;
    std::string m_name;
};

// Writes the subject of each newly opened inspector's item into the shared log. That shows both
// when the event comes in relation to the item events and that the inspector already has its item
// by then.
class RecordingInspectorsSink final : public ComObject<InspectorsEvents> {
public:
    explicit RecordingInspectorsSink(std::vector<std::string>& log) : m_log(log) {}
    void NewInspector(Inspector* i) override {
        m_log.push_back("NewInspector:" + WideToUtf8(i->CurrentItem()->Subject()));
    }

private:
    std::vector<std::string>& m_log;
};

TEST_F(OutlookTest, ItemEventsReachSinksInOrderAndHonourCancel) {
    std::vector<std::string> log;
    ComPtr<OutlookItem> item = NewMail(Inbox().Get(), u"evented");
    auto first = MakeComObject<RecordingItemSink>(log, "first", true);
    auto second = MakeComObject<RecordingItemSink>(log, "second", false);
    auto inspectors = MakeComObject<RecordingInspectorsSink>(log);
    // The cookie is kept because only the first sink is disconnected later. Sinks are called in
    // the order in which they were connected.
    std::uint32_t c1 = Advise<ItemEvents>(item.Get(), first.Get());
    Advise<ItemEvents>(item.Get(), second.Get());
    Advise<InspectorsEvents>(m_app->Inspectors().Get(), inspectors.Get());

    item->Display();  // cancelled by the first sink
    EXPECT_EQ(m_app->Inspectors()->Count(), 0);
    EXPECT_EQ(m_app->ActiveInspector(), nullptr);
    // A cancelled reply gives a null pointer and does not raise, so callers have to check the
    // result.
    EXPECT_EQ(item->Reply(), nullptr);
    first->m_cancel = false;
    ComPtr<OutlookItem> forward = item->Forward();
    ASSERT_TRUE(forward);
    EXPECT_EQ(forward->Subject(), u"FW: evented");

    // The same item reached by another way shares the sinks.
    Inbox()->Items()->Item(1)->Display();
    ASSERT_EQ(m_app->Inspectors()->Count(), 1);
    EXPECT_EQ(m_app->ActiveInspector()->CurrentItem().Get(), item.Get());
    first->m_cancel = true;
    // Close reports whether the inspector really closed. It is refused while the first sink
    // cancels, and succeeds once that sink is disconnected, though the sink still wants to cancel.
    EXPECT_FALSE(m_app->ActiveInspector()->Close());
    Unadvise<ItemEvents>(item.Get(), c1);
    EXPECT_TRUE(m_app->ActiveInspector()->Close());
    EXPECT_EQ(m_app->ActiveInspector(), nullptr);

    // The second sink is called even after the first has cancelled. NewInspector is missing from
    // the cancelled Display and comes after both Open events in the other, so an inspector is
    // announced only once the opening is allowed. The last entry has no partner from the first
    // sink, which was disconnected by then.
    EXPECT_EQ(
        log, (std::vector<std::string>{"first:Open", "second:Open(cancelled)", "first:Reply",
                                       "second:Reply(cancelled)", "first:Forward", "second:Forward",
                                       "first:Open", "second:Open", "NewInspector:evented",
                                       "first:Close", "second:Close(cancelled)", "second:Close"}));
}

// One object listens to both the collection and a single explorer, so the log gives one order
// across the two sources.
class RecordingExplorerSink final : public ComObject<ExplorerEvents, ExplorersEvents> {
public:
    explicit RecordingExplorerSink(std::vector<std::string>& log) : m_log(log) {}
    void Activate() override { m_log.push_back("Activate"); }
    void SelectionChange() override { m_log.push_back("SelectionChange"); }
    void Close() override { m_log.push_back("Close"); }
    void NewExplorer(Explorer* e) override {
        m_log.push_back("NewExplorer:" + WideToUtf8(e->CurrentFolder()->Name()));
    }

private:
    std::vector<std::string>& m_log;
};

TEST_F(OutlookTest, ExplorersReportActivationSelectionAndClose) {
    std::vector<std::string> log;
    auto sink = MakeComObject<RecordingExplorerSink>(log);
    EXPECT_EQ(m_app->ActiveExplorer(), nullptr);
    // The sink has two event interfaces, so the cast picks the one this source calls. It is
    // connected before Add, or NewExplorer would be missed.
    Advise<ExplorersEvents>(m_app->Explorers().Get(), static_cast<ExplorersEvents*>(sink.Get()));
    ComPtr<Explorer> e = m_app->Explorers()->Add(Inbox().Get());
    Advise<ExplorerEvents>(e.Get(), static_cast<ExplorerEvents*>(sink.Get()));
    e->Activate();
    EXPECT_EQ(m_app->ActiveExplorer(), e);
    ComPtr<OutlookItem> item = NewMail(Inbox().Get(), u"picked");
    e->SetSelection({item});
    ASSERT_EQ(m_app->ActiveExplorer()->Selection()->Count(), 1);
    EXPECT_EQ(m_app->ActiveExplorer()->Selection()->Item(1)->Subject(), u"picked");
    // Closing also takes the explorer out of the collection and leaves none active, although e
    // still holds a reference to it.
    e->Close();
    EXPECT_EQ(m_app->ActiveExplorer(), nullptr);
    EXPECT_EQ(m_app->Explorers()->Count(), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"NewExplorer:Inbox", "Activate", "SelectionChange",
                                             "Close"}));
}

TEST_F(OutlookTest, VersionIsAProfileSetting) {
    EXPECT_EQ(m_app->Version(), u"12.0");
    WriteProfileSetting(m_profile, u"Version", u"11.0");
    // The application was opened before the setting was written, so the version must be read from
    // the profile on each call and not remembered from the start.
    EXPECT_EQ(m_app->Version(), u"11.0");
    EXPECT_EQ(HrOf([&] { m_app->GetNamespace(u"OTHER"); }), E_INVALIDARG);
}

TEST_F(OutlookTest, TheTemplateStoreHasOnlyItsTopFolder) {
    const std::string file = m_dir.file("template.pst");
    CreateStoreFile(file, u"SMS");
    // An existing file is not overwritten, even when the same name is asked for, so a second call
    // cannot wipe a store that is in use.
    EXPECT_EQ(HrOf([&] { CreateStoreFile(file, u"SMS"); }), MAPI_E_COLLISION);
    ComPtr<MAPIFolder> top = m_ns->AddStore(file);
    EXPECT_EQ(top->Name(), u"SMS");
    EXPECT_EQ(top->Folders()->Count(), 0);
    EXPECT_EQ(m_ns->Folders()->Item(u"sms")->EntryID(), top->EntryID());

    // Copies of the template each take a key of their own when attached, so
    // their entry ids never name each other's items.
    std::filesystem::copy_file(m_dir.file("template.pst"), m_dir.file("copy.pst"));
    NewMail(top.Get(), u"in the first");
    ComPtr<MAPIFolder> second = m_ns->AddStore(m_dir.file("copy.pst"));
    EXPECT_NE(second->StoreID(), top->StoreID());
    ComPtr<OutlookItem> there = NewMail(second.Get(), u"in the second");
    // Each mail is the first in its store, so ids that did not tell the stores apart could clash.
    // Looking up both shows that each id leads to its own store.
    EXPECT_EQ(m_ns->GetItemFromID(there->EntryID())->Subject(), u"in the second");
    EXPECT_EQ(m_ns->GetItemFromID(top->Items()->Item(1)->EntryID())->Subject(), u"in the first");
}

TEST_F(OutlookTest, ACopyOfAnAttachedStoreIsRefused) {
    m_ns->AddStore(m_dir.file("data.pst"));
    // Both references must go before the store closes, so that the copy below is made from a
    // finished file and not from one whose latest writes are still in its log.
    m_ns = nullptr;
    m_app = nullptr;  // closed, so the file holds everything
    std::filesystem::copy_file(m_dir.file("data.pst"), m_dir.file("copy.pst"));
    m_app = OpenApplication(m_profile);
    m_ns = m_app->GetNamespace(u"MAPI");
    // Unlike the copies of a template, this file already has the key it got when it was attached.
    // Its copy has the same key, and two stores with one key would make entry ids ambiguous, so it
    // is refused.
    EXPECT_EQ(HrOf([&] { m_ns->AddStore(m_dir.file("copy.pst")); }), MAPI_E_COLLISION);
    EXPECT_EQ(m_ns->Folders()->Count(), 2);
}

// ---- filing many items at once ----

// The values of one item for AddItems or SetProps: k in every text, a
// sender's three names alike, a number, a time and a binary.
struct ItemValues {
    explicit ItemValues(int k)
        : subject(u"sms " + IntToWide(k) + u" \u00fc\u4e2d\U0001F600"),
          sender(u"\"Ann\" <+49" + IntToWide(k) + u">") {
        // Stores a pointer into the string and not a copy, so the text has to outlive the values
        // and stay where it is.
        auto text = [&](ULONG tag, std::u16string& value) {
            SPropValue v;
            v.ulPropTag = tag;
            v.Value.lpszW = value.data();
            values.push_back(v);
        };
        text(PR_SUBJECT_W, subject);
        text(PR_BODY_W, subject);
        for (ULONG tag :
             {PR_SENDER_NAME_W, PROP_TAG(PT_UNICODE, 0x0066), PR_SENT_REPRESENTING_NAME_W})
            text(tag, sender);
        SPropValue number;
        number.ulPropTag = PROP_TAG(PT_LONG, 0x8123);
        // Negative for each k but 0, so the number is also checked for keeping its sign.
        number.Value.l = -k;
        values.push_back(number);
        SPropValue time;
        time.ulPropTag = PR_MESSAGE_DELIVERY_TIME;
        // Neighbouring items differ by a single 100 ns tick, so a time rounded on its way through
        // the store would be noticed.
        time.Value.ft = FileTimeFromTicks(134128134000000000 + k);
        values.push_back(time);
        SPropValue binary;
        binary.ulPropTag = PROP_TAG(PT_BINARY, 0x8124);
        binary.Value.bin = {3, bytes};
        values.push_back(binary);
    }
    // The values point into these strings and into bytes. Copying or moving an ItemValues would
    // leave the copied pointers aimed at the old object, so each one should stay where it was
    // built.
    std::u16string subject, sender;
    std::uint8_t bytes[3] = {0, 0x80, 0xFF};
    std::vector<SPropValue> values;
};

TEST_F(OutlookTest, AddItemsFilesWhatAddAndSaveWouldInOneWrite) {
    Mapi32 mapi;
    ASSERT_TRUE(mapi.get && mapi.free);
    ComPtr<MAPIFolder> inbox = Inbox();
    ComPtr<MAPIFolder> saved = inbox->Folders()->Add(u"Saved");
    // More than one statement's rows and a remainder, encoded in parts.
    constexpr int kItems = 523;
    // Each ItemValues sits in its own allocation, so the vector can grow without moving it. The
    // copies in values share its pointers, which is why keep must live until the last AddItems
    // call.
    std::vector<std::unique_ptr<ItemValues>> keep;
    std::vector<std::vector<SPropValue>> values;
    for (int k = 0; k < kItems; ++k) {
        keep.push_back(std::make_unique<ItemValues>(k));
        values.push_back(keep.back()->values);
        ComPtr<OutlookItem> item = saved->Items()->Add(olMailItem);
        ASSERT_EQ(Message(item.Get())->SetProps(ULONG(values[k].size()), values[k].data()), S_OK);
        // Files the same values one at a time into Saved, as the yardstick: item k made here is
        // compared with item k from AddItems, property by property.
        item->Save();
    }
    const std::vector<std::u16string> ids = AddItems(inbox.Get(), olMailItem, values);
    ASSERT_EQ(ids.size(), std::size_t(kItems));
    ComPtr<Items> added = inbox->Items(), made = saved->Items();
    ASSERT_EQ(added->Count(), kItems);
    const std::vector<std::u16string> subjects = ItemTexts(inbox.Get(), PR_SUBJECT_W);
    ASSERT_EQ(subjects.size(), std::size_t(kItems));
    // The body repeats the subject: read through the reference to it.
    EXPECT_EQ(ItemTexts(inbox.Get(), PR_BODY_W), subjects);
    // Asks for the text form of an id that holds a number. The answer is an empty string per item,
    // not an error and not a shorter list, so results stay in step with the items.
    EXPECT_EQ(ItemTexts(inbox.Get(), PROP_TAG(PT_UNICODE, 0x8123)),
              std::vector<std::u16string>(kItems));  // a number there
    const ULONG tags[] = {PR_MESSAGE_CLASS_W,
                          PR_SUBJECT_W,
                          PR_BODY_W,
                          PR_SENDER_NAME_W,
                          PROP_TAG(PT_UNICODE, 0x0066),
                          PR_SENT_REPRESENTING_NAME_W,
                          PROP_TAG(PT_LONG, 0x8123),
                          PR_MESSAGE_DELIVERY_TIME,
                          PROP_TAG(PT_BINARY, 0x8124),
                          PR_CREATION_TIME,
                          PR_LAST_MODIFICATION_TIME};
    for (int k = 0; k < kItems; ++k) {
        SCOPED_TRACE(k);
        ComPtr<OutlookItem> item = m_ns->GetItemFromID(ids[std::size_t(k)]);
        // The returned ids follow the order of the input, and so does the folder: input k is item
        // k + 1, because collections count from 1.
        EXPECT_EQ(item->EntryID(), added->Item(k + 1)->EntryID());
        EXPECT_EQ(item->Subject(), keep[std::size_t(k)]->subject);
        EXPECT_EQ(subjects[std::size_t(k)], keep[std::size_t(k)]->subject);
        ComPtr<IMessage> a = Message(item.Get()), b = Message(made->Item(k + 1).Get());
        for (ULONG tag : tags) {
            SPropValue *x = nullptr, *y = nullptr;
            ASSERT_EQ(mapi.get(a.Get(), tag, &x), S_OK) << std::hex << tag;
            ASSERT_EQ(mapi.get(b.Get(), tag, &y), S_OK) << std::hex << tag;
            switch (PROP_TYPE(tag)) {
                case PT_UNICODE:
                    EXPECT_EQ(std::u16string(x->Value.lpszW), std::u16string(y->Value.lpszW));
                    break;
                case PT_BINARY:
                    EXPECT_EQ(std::vector<std::uint8_t>(x->Value.bin.lpb,
                                                        x->Value.bin.lpb + x->Value.bin.cb),
                              std::vector<std::uint8_t>(y->Value.bin.lpb,
                                                        y->Value.bin.lpb + y->Value.bin.cb));
                    break;
                // The delivery time was given, so it has to match exactly. Creation and
                // modification times are stamped separately for the two items, so they may differ
                // by up to 600e7 ticks of 100 ns, which is ten minutes.
                case PT_SYSTIME:
                    // Stamped now: both within the test's run.
                    if (tag == PR_MESSAGE_DELIVERY_TIME)
                        EXPECT_EQ(FileTimeTicks(x->Value.ft), FileTimeTicks(y->Value.ft));
                    else
                        EXPECT_NEAR(double(FileTimeTicks(x->Value.ft)),
                                    double(FileTimeTicks(y->Value.ft)), 600e7);
                    break;
                default:
                    EXPECT_EQ(x->Value.l, y->Value.l);
            }
            mapi.free(x);
            mapi.free(y);
        }
    }

    // All or nothing: a value the store refuses adds none of them, nor does
    // a folder that is gone.
    for (std::size_t bad : {60u, 400u, 522u}) {
        // The bad item comes early, late and last of the 523, so refusal is tested both with much
        // still to come and with all the others already handled. The count must stay at 523 each
        // time.
        std::vector<std::vector<SPropValue>> refused = values;
        SPropValue computed;
        computed.ulPropTag = PR_ENTRYID;
        refused[bad].push_back(computed);
        EXPECT_EQ(HrOf([&] { AddItems(inbox.Get(), olMailItem, refused); }), MAPI_E_COMPUTED)
            << bad;
        EXPECT_EQ(inbox->Items()->Count(), kItems);
    }
    saved->Delete();
    EXPECT_EQ(HrOf([&] { AddItems(saved.Get(), olMailItem, values); }), MAPI_E_OBJECT_DELETED);
    EXPECT_EQ(HrOf([&] { ItemTexts(saved.Get(), PR_SUBJECT_W); }), MAPI_E_OBJECT_DELETED);
}

TEST_F(OutlookTest, EveryTextReadsBackUnitForUnitAfterReopen) {
    // A lone or reversed surrogate is not valid UTF-16 and would be lost in a plain conversion to
    // UTF-8, so these cases show that such units survive. The zero unit case gives its length,
    // since a string built from the literal alone would end at the zero.
    const std::vector<std::pair<const char*, std::u16string>> cases = {
        {"empty", u""},
        {"ASCII", u"see you at eight"},
        {"Latin", u"Gr\u00fc\u00dfe aus K\u00f6ln"},
        {"CJK", u"\u4eca\u665a\u89c1"},
        {"pair", u"ok \U0001F600!"},
        {"lone high", std::u16string(u"a") + char16_t(0xD83D) + u"b"},
        {"lone low", std::u16string(u"a") + char16_t(0xDE00)},
        {"reversed pair", std::u16string{char16_t(0xDE00), char16_t(0xD83D)}},
        {"high at the end", std::u16string(u"x") + char16_t(0xD800)},
        {"zero unit", std::u16string(u"a\0b", 3)},
    };
    std::vector<std::u16string> ids;
    for (const auto& [name, text] : cases) {
        ComPtr<OutlookItem> item = Inbox()->Items()->Add(olMailItem);
        item->SetSubject(text);
        // A body equal to the subject is stored as a reference to it. The added mark makes the two
        // differ, so the body's own text is stored and read back as well.
        item->SetBody(text + u"!");  // not the subject's
        item->Save();
        ids.push_back(item->EntryID());
    }
    m_app->Quit();
    m_app = OpenApplication(m_profile);
    m_ns = m_app->GetNamespace(u"MAPI");
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].first);
        ComPtr<OutlookItem> item = m_ns->GetItemFromID(ids[k]);
        EXPECT_EQ(item->Subject(), cases[k].second);
        EXPECT_EQ(item->Body(), cases[k].second + u"!");
    }
}

// Pid, type and the value of the second store format, little-endian.
void PutLe(std::string& out, std::uint64_t v, int bytes) {
    // Takes the lowest byte first, whatever the byte order of the machine: 31 written in 4 bytes
    // becomes 1F 00 00 00. The count may be at most 8, the width of v.
    for (int i = 0; i < bytes; ++i) out += char(v >> (8 * i));
}

TEST_F(OutlookTest, AStoreOfUtf16TextsIsConvertedOnOpen) {
    // A store of the second format: written with today's code, its items then
    // put back into that format's layout by hand.
    const std::string file = m_dir.file("utf16.pst");
    std::u16string id;
    {
        ComPtr<MAPIFolder> top = m_ns->AddStore(file);
        id = NewMail(top.Get(), u"x")->EntryID();
        // Detaches the store so that the direct edits below do not compete with an open
        // connection. The item's id is kept for finding it again after the conversion.
        m_ns->RemoveStore(top.Get());
    }
    std::string blob;
    // An entry is the property id and the type in 4 bytes each, then the value. A text is a 4-byte
    // count of UTF-16 units followed by 2 bytes for each, so IPM.Note takes 4 + 4 + 4 + 16 = 28
    // bytes.
    PutLe(blob, PROP_ID(PR_MESSAGE_CLASS_W), 4);
    PutLe(blob, PT_UNICODE, 4);
    const std::u16string cls = u"IPM.Note", subject = u"zw\u00f6lf \U0001F600";
    PutLe(blob, cls.size(), 4);
    for (char16_t c : cls) PutLe(blob, c, 2);
    PutLe(blob, PROP_ID(PR_SUBJECT_W), 4);
    PutLe(blob, PT_UNICODE, 4);
    // Counts units and not characters: the emoji is a surrogate pair, so five letters, a blank and
    // the pair make 8.
    PutLe(blob, subject.size(), 4);
    for (char16_t c : subject) PutLe(blob, c, 2);
    PutLe(blob, PROP_ID(PR_MESSAGE_FLAGS), 4);
    PutLe(blob, PT_LONG, 4);
    // Numbers take 8 bytes here, even of a 32-bit type. The value 1 is the read flag, which the
    // UnRead check below looks for.
    PutLe(blob, 1, 8);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE items SET props=?", -1, &s, nullptr), SQLITE_OK);
    // SQLITE_STATIC means SQLite keeps the pointer and makes no copy, so blob must stay unchanged
    // until the statement has run.
    sqlite3_bind_blob(s, 1, blob.data(), int(blob.size()), SQLITE_STATIC);
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
    sqlite3_finalize(s);
    ASSERT_EQ(
        sqlite3_exec(db, "UPDATE meta SET value='vesk-palmlink mail store 2' WHERE key='format'",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);

    ComPtr<MAPIFolder> top = m_ns->AddStore(file);
    ComPtr<OutlookItem> item = m_ns->GetItemFromID(id);
    EXPECT_EQ(item->Subject(), subject);
    EXPECT_FALSE(item->UnRead());
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // Reads the marker straight from the file while the store is attached, which shows that the
    // conversion was committed and not merely done in memory.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT value FROM meta WHERE key='format'", -1, &s, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                 "vesk-palmlink mail store 3");
    sqlite3_finalize(s);
    sqlite3_close(db);
}

TEST_F(OutlookTest, ALargeWriteReachesTheStoreFileWithoutAnotherWrite) {
    // Several times the log's threshold in one batch: the log is copied into
    // the store file after the commit, with nothing written after it.
    const std::string file = m_dir.file("large.pst");
    ComPtr<MAPIFolder> top = m_ns->AddStore(file);
    // The size of the empty store. Growth is measured against it, because the new rows sit in the
    // log until they are copied across.
    const std::uintmax_t before = std::filesystem::file_size(file);
    std::u16string body(1000, u'x');
    std::vector<std::vector<SPropValue>> values(6000);
    for (auto& v : values) {
        SPropValue p;
        p.ulPropTag = PR_BODY_W;
        p.Value.lpszW = body.data();
        v.push_back(p);
        body[v.size() % body.size()]++;
    }
    {
        ComPtr<WriteBatch> batch = BeginWriteBatch(top.Get());
        AddItems(top.Get(), olMailItem, values);
        // The last write of the test. Whatever moves the log into the store file after this has to
        // start by itself, since no later commit comes to trigger it.
        batch->Commit();
    }
    bool copied = false;
    for (int i = 0; i < 500 && !copied; ++i) {
        // The bodies alone are 6000 times 1000 units, at least 6,000,000 bytes at one byte each,
        // so growth of more than 4,000,000 means that the bulk of the log has arrived.
        copied = std::filesystem::file_size(file) > before + 4'000'000;
        // The copying goes on after Commit returns, so the test polls: up to 500 rounds of 10 ms,
        // about five seconds, and it stops as soon as the file has grown.
        if (!copied) usleep(10'000);
    }
    EXPECT_TRUE(copied) << std::filesystem::file_size(file);
    EXPECT_EQ(top->Items()->Count(), 6000);
}

}  // namespace
