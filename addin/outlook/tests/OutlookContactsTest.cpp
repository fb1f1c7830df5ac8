/*
 * Checks how contact groups are looked up, refreshed, stored in Outlook folders and exchanged with
 * a phone. The manager tests either put groups in directly with ReplaceGroups or have
 * RefreshContacts read them from the mail client, then query the result while pumping messages
 * until the ready message arrives. The collection tests write and read contact folders directly,
 * and the task tests queue work on a mobile agent whose scripted driver records the calls. Each
 * fixture builds on the mail client's SetUp and takes down its own objects before the mail client
 * goes. Work done on other threads is awaited with RunUntil before its result is checked.
 */
#include "OutlookContacts.h"
#include "OutlookContents.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "MobileAgentU.h"
#include "OutlookTestSupport.h"
#include "ScriptedMobile.h"
#include "WideText.h"
#include "eWork.h"

namespace plx {
namespace {

using namespace std::chrono_literals;
using worktest::RunUntil;

// Adds the entries in the order given and does not sort them, so a test decides which entry comes
// first when several match.
std::shared_ptr<TContactGroup> Group(bool folder, std::u16string name,
                                     std::vector<TContactEntry> entries) {
    auto g = std::make_shared<TContactGroup>(folder, std::move(name));
    for (auto& e : entries) g->Add(e.Id, e.Name, e.Number);
    return g;
}

// Counts the contacts-ready messages it is given.
class TListener : public THandleComponent {
public:
    TListener() {
        SetMessageHandler(kContactsReadyMessage, [this](WPARAM, LPARAM) {
            ++ready;
            return 0;
        });
    }
    int ready = 0;
};

// The manager is given a raw pointer to the listener. The listener is declared first, so it is
// destroyed after the manager even if TearDown does not run to its end.
class ContactManagerTest : public outlooktest::MailClientTest {
protected:
    void SetUp() override {
        MailClientTest::SetUp();
        m_manager = std::make_unique<TContactManager>();
        m_manager->AddListener(&m_listener);
    }
    void TearDown() override {
        // The manager goes before the mail client it reads from, which also ends a refresh that a
        // failed test left running. A test may have reset it already, and resetting an empty
        // pointer does nothing.
        m_manager.reset();
        MailClientTest::TearDown();
    }
    // The groups of the matching tables.
    void UseSampleGroups() {
        // The order is part of the data: Ann's number and Eve's both end in 13812345678, and
        // Contacts stands before Work. The list entry [Friends] has no name, and Stranger has no
        // number, so both cases of a half-filled entry are covered.
        m_manager->ReplaceGroups({
            Group(true, u"Contacts",
                  {{u"A1", u"Ann", u"+8613812345678"},
                   {u"B1", u"Bob", u"5551"},
                   {u"C1", u"Cy", u"055512"},
                   {u"D1", u"Dee", u"AB12cd34"},
                   {u"L1", u"", u"[Friends]"}}),
            Group(true, u"Work",
                  {{u"E1", u"Eve", u"13812345678"},
                   {u"F1", u"Fay", u"95551"},
                   {u"G1", u"Gil", u"13900000009"}}),
            Group(false, u"Friends",
                  {{u"00A1", u"Ann", u"+8613812345678"}, {u"0099", u"Stranger", u""}}),
        });
    }
    // Waits for the end of the read by pumping, and gives false after 30 seconds so that a stuck
    // refresh fails the test instead of hanging it.
    bool WaitIdle() {
        return RunUntil([&] { return !m_manager->Busy(); }, 30s);
    }

    TListener m_listener;
    std::unique_ptr<TContactManager> m_manager;
};

// ---------------------------------------------------------------------------
// Look-ups

struct LookupCase {
    const char* name;
    std::u16string number;
    std::u16string expected;
};

// A query of six or more characters matches a stored number that ends with it, and a shorter one
// must equal the whole number. So 5551 gives Bob and not Fay, although 95551 ends in 5551. The
// test works in one direction only: 9913812345678 ends in Eve's number but is longer than it, so
// it finds nobody.
TEST_F(ContactManagerTest, NumberDisplayTextMatchesByTheEndOrWholly) {
    UseSampleGroups();
    const LookupCase cases[] = {
        {"eleven digits match a number with a country prefix", u"13812345678",
         u"\"Ann\" <+8613812345678>"},
        {"the first match in group order wins", u"812345678", u"\"Ann\" <+8613812345678>"},
        {"four digits match only an identical number", u"5551", u"\"Bob\" <5551>"},
        {"three digits do not match the end of a number", u"551", u"551"},
        {"five digits match wholly", u"95551", u"\"Fay\" <95551>"},
        {"six characters match by the end", u"055512", u"\"Cy\" <055512>"},
        {"case is ignored", u"ab12CD34", u"\"Dee\" <AB12cd34>"},
        {"a number longer than the stored one", u"9913812345678", u"9913812345678"},
        {"no match gives the number itself", u"999999", u"999999"},
        {"a group token entry gives the token", u"[Friends]", u"[Friends]"},
    };
    for (const auto& c : cases) {
        // The indexed look-up and the plain scan must both give the expected text, so that the
        // scan can serve as the reference in the random test below.
        EXPECT_EQ(m_manager->NumberDisplayText(c.number), c.expected) << c.name;
        EXPECT_EQ(m_manager->NumberDisplayTextByScan(c.number), c.expected) << c.name;
    }
}

// ContactDisplayText removes +86 before the look-up, because +8613900000009 is longer than Gil's
// stored 13900000009 and could not match its end. The text shown carries the stored number, not
// the typed one. Joined results have semicolons between the entries and none at the end.
TEST_F(ContactManagerTest, RecipientTextsNameExpandAndDropTheChinesePrefix) {
    UseSampleGroups();
    const LookupCase display[] = {
        {"+86 is dropped before the look-up", u"+8613900000009", u"\"Gil\" <13900000009>"},
        {"a named entry is joined, not looked up", u"Robert <5551>", u"\"Robert\" <5551>"},
        {"entries without a number are skipped", u"5551;;999999", u"\"Bob\" <5551>;999999"},
        {"+86 alone leaves nothing", u"+86", u""},
        {"empty text", u"", u""},
    };
    for (const auto& c : display)
        EXPECT_EQ(m_manager->ContactDisplayText(c.number), c.expected) << c.name;

    // The group name is found with the brackets and outer blanks taken off and without regard to
    // case. Stranger is left out for want of a number, and an unknown group gives empty text
    // rather than an error.
    const LookupCase members[] = {
        {"members with a number only", u"[Friends]", u"\"Ann\" <+8613812345678>"},
        {"other brackets and case", u"(friends)", u"\"Ann\" <+8613812345678>"},
        {"blanks around", u"  Friends ", u"\"Ann\" <+8613812345678>"},
        {"a folder group by name", u"[Work]",
         u"\"Eve\" <13812345678>;\"Fay\" <95551>;\"Gil\" <13900000009>"},
        {"no such group", u"[Nobody]", u""},
    };
    for (const auto& c : members)
        EXPECT_EQ(m_manager->GroupMembersText(c.number), c.expected) << c.name;

    // Each entry takes its own path: the group becomes Ann, 5551 is looked up as Bob, and Zed
    // keeps the name he came with. The second Ann is dropped because the group already brought
    // that number, and [Nobody] adds nothing. Unlike the display text, this result ends in a
    // semicolon.
    EXPECT_EQ(m_manager->ExpandRecipients(u"[Friends];5551;Zed <777>;\"Ann\" <+8613812345678>;"
                                          u"[Nobody]"),
              u"\"Ann\" <+8613812345678>;\"Bob\" <5551>;\"Zed\" <777>;");

    // Group indexes run from 0 to 2 here, so -1 and 3 are the nearest values outside the range and
    // must give null.
    EXPECT_EQ(m_manager->FindGroup(u"work"), m_manager->Group(1));
    EXPECT_EQ(m_manager->FindGroup(u"Nobody"), nullptr);
    EXPECT_EQ(m_manager->Group(-1), nullptr);
    EXPECT_EQ(m_manager->Group(3), nullptr);
}

// The index against the scan over many numbers of every shape, including
// letters of both cases and characters whose folding changes their length.
TEST_F(ContactManagerTest, TheNumberIndexGivesTheScansAnswers) {
    // The fixed seed gives the same generator sequence on every run, so a mismatch can be
    // reproduced.
    std::mt19937 random(7);
    // The digits stand in twice to make up 20 of the 28 characters. Numbers then share endings
    // often enough to produce many competing matches.
    const std::u16string alphabet = u"0123456789+0123456789abAB\u00DF\u212A\uFF11";
    auto randomNumber = [&](int minLength, int maxLength) {
        std::u16string s;
        int length = std::uniform_int_distribution<int>(minLength, maxLength)(random);
        for (int i = 0; i < length; ++i)
            s += alphabet[std::uniform_int_distribution<std::size_t>(0,
                                                                     alphabet.size() - 1)(random)];
        return s;
    };
    TContactGroupList groups;
    std::vector<std::u16string> numbers;
    for (int g = 0; g < 4; ++g) {
        auto group = std::make_shared<TContactGroup>(g % 2 == 0, u"G" + IntToWide(g));
        // The minimum length of 0 puts empty numbers among the stored ones, and numbers shorter
        // than six characters exercise the rule for whole matches.
        for (int i = 0; i < 600; ++i) {
            auto n = randomNumber(0, 14);
            numbers.push_back(n);
            // With 600 entries to a group, g * 1000 + i does not repeat, so the name tells which
            // entry was matched. If the index chose a later entry than the scan, the texts would
            // differ even for equal numbers.
            group->Add(u"id", u"N" + IntToWide(g * 1000 + i), n);
        }
        groups.push_back(group);
    }
    m_manager->ReplaceGroups(groups);
    int found = 0;
    for (int q = 0; q < 6000; ++q) {
        std::u16string query;
        // The 6000 queries are shared evenly among the four shapes, 1500 to each.
        switch (q % 4) {
            case 0: {  // the end of a stored number
                const auto& n = numbers[random() % numbers.size()];
                query =
                    RightChars(n, std::uniform_int_distribution<std::size_t>(0, n.size())(random));
                break;
            }
            case 1:  // a stored number in other case
                query = ToUpper(numbers[random() % numbers.size()]);
                break;
            case 2:
                // NumberDisplayText does not remove the prefix itself, so these queries are mostly
                // misses that look close to a stored number.
                query = u"+86" + numbers[random() % numbers.size()];
                break;
            default:
                query = randomNumber(1, 12);
        }
        auto expected = m_manager->NumberDisplayTextByScan(query);
        ASSERT_EQ(m_manager->NumberDisplayText(query), expected) << WideToUtf8(query);
        // A miss returns the query unchanged, so a different text means a contact was found.
        // Without this count the comparison could pass with both look-ups finding nothing.
        if (expected != query) ++found;
    }
    EXPECT_GT(found, 1000);  // the queries do find contacts
}

TEST_F(ContactManagerTest, SortGroupOrdersByNameWithoutRegardToCase) {
    TContactGroup g(true, u"x");
    g.Add(u"1", u"bob", u"1");
    g.Add(u"2", u"Ann", u"2");
    g.Add(u"3", u"", u"[L]");
    g.Add(u"4", u"ann", u"4");
    // The nameless list entry 3 comes first. Entries 2 and 4 differ only in case and stay in the
    // order they were added, and bob moves from first to last, which gives 3, 2, 4, 1.
    SortGroup(g);
    std::vector<std::u16string> ids;
    for (const auto& e : g.Entries()) ids.push_back(e.Id);
    EXPECT_EQ(ids, (std::vector<std::u16string>{u"3", u"2", u"4", u"1"}));
}

// ---------------------------------------------------------------------------
// Refresh

TEST_F(ContactManagerTest, RefreshReadsFoldersListsAndResolvedMembers) {
    // Zoe is added before Adam so that the expected order shows the sorting by name. The ids
    // returned here are compared with the entry ids later.
    auto zoe = AddContact(m_contacts.Get(), u"Zoe", u"+861390000001");
    auto adam = AddContact(m_contacts.Get(), u"Adam", u"13900000002");
    auto none = AddContact(m_contacts.Get(), u"No Mobile", u"");
    // The list has two members without a usable number: a contact with an empty mobile number, and
    // Guest, who is no stored contact and whose 555 is not taken as a number.
    AddList(m_contacts.Get(), u"Team", {zoe, adam, none}, {{u"Guest", u"555"}});
    auto work = m_contacts->Folders()->Add(u"Work", ol::olFolderContacts);
    AddContact(work.Get(), u"Wendy", u"13900000003");
    auto nested = work->Folders()->Add(u"Nested", ol::olFolderContacts);
    AddContact(nested.Get(), u"Nora", u"13900000004");
    m_contacts->Folders()->Add(u"Empty", ol::olFolderContacts);

    // False means only that the groups are not there yet. The call has still started a read, and
    // its end is what the next line waits for.
    EXPECT_FALSE(m_manager->RefreshContacts(false));  // not loaded before
    ASSERT_TRUE(RunUntil([&] { return m_listener.ready == 1; }, 30s));
    EXPECT_TRUE(m_manager->Loaded());
    EXPECT_FALSE(m_manager->Busy());

    struct Expected {
        std::u16string name;
        bool folder;
        std::vector<TContactEntry> entries;
    };
    // A list follows the folder that holds it, and a nested folder follows its parent, so Nested
    // comes before Empty. A folder leaves out contacts without a number, a list keeps them with an
    // empty one, and an empty folder still forms a group. An empty id here means the id is not
    // compared.
    const std::vector<Expected> expected = {
        {u"Contacts",
         true,
         {{u"", u"", u"[Team]"}, {adam, u"Adam", u"13900000002"}, {zoe, u"Zoe", u"+861390000001"}}},
        {u"Team",
         false,
         {{u"", u"Adam", u"13900000002"},
          {u"", u"Guest", u""},
          {u"", u"No Mobile", u""},
          {u"", u"Zoe", u"+861390000001"}}},
        {u"Work", true, {{u"", u"Wendy", u"13900000003"}}},
        {u"Nested", true, {{u"", u"Nora", u"13900000004"}}},
        {u"Empty", true, {}},
    };
    ASSERT_EQ(m_manager->GroupCount(), static_cast<int>(expected.size()));
    for (int i = 0; i < m_manager->GroupCount(); ++i) {
        auto g = m_manager->Group(i);
        const auto& want = expected[static_cast<std::size_t>(i)];
        EXPECT_EQ(g->Name(), want.name);
        EXPECT_EQ(g->ContactFolder(), want.folder) << WideToUtf8(want.name);
        ASSERT_EQ(g->Count(), static_cast<int>(want.entries.size())) << WideToUtf8(want.name);
        for (int k = 0; k < g->Count(); ++k) {
            const auto& e = g->Entry(k);
            const auto& w = want.entries[static_cast<std::size_t>(k)];
            EXPECT_EQ(e.Name, w.Name);
            EXPECT_EQ(e.Number, w.Number);
            if (!w.Id.empty()) {
                EXPECT_EQ(e.Id, w.Id);
            }
            if (!g->ContactFolder()) {
                EXPECT_FALSE(e.Id.empty());  // the address entry id
            }
        }
    }
    EXPECT_EQ(m_manager->GroupMembersText(u"[Team]"),
              u"\"Adam\" <13900000002>;\"Zoe\" <+861390000001>");
    // With +86 removed, 1390000001 has ten characters and matches the end of Zoe's stored number,
    // so her number comes back with its prefix.
    EXPECT_EQ(m_manager->ContactDisplayText(u"+861390000001"), u"\"Zoe\" <+861390000001>");
    EXPECT_EQ(m_manager->ExpandRecipients(u"[Team];13900000003"),
              u"\"Adam\" <13900000002>;\"Zoe\" <+861390000001>;\"Wendy\" <13900000003>;");

    // Loaded now: not forced does nothing, forced reads again.
    EXPECT_TRUE(m_manager->RefreshContacts(false));
    EXPECT_FALSE(m_manager->Busy());
    EXPECT_TRUE(m_manager->RefreshContacts(true));
    ASSERT_TRUE(RunUntil([&] { return m_listener.ready == 2; }, 30s));
}

TEST_F(ContactManagerTest, TwoRefreshesRequestedAtOnceRunOnce) {
    for (int i = 0; i < 5; ++i)
        AddContact(m_contacts.Get(), u"C" + IntToWide(i), u"10" + IntToWide(i));
    // The counter is atomic because the hook runs on the refresh's thread, and shared so that it
    // lives as long as the hook that captures it.
    auto steps = std::make_shared<std::atomic<int>>(0);
    m_manager->OnReadStep = [steps] { ++*steps; };
    m_manager->RefreshContacts(true);
    m_manager->RefreshContacts(true);
    EXPECT_TRUE(m_manager->Busy());
    ASSERT_TRUE(WaitIdle());
    // Pumping once more after the manager is idle lets a second ready message arrive, if there
    // were one, before the count is checked. A second read would also have doubled the ten steps.
    worktest::Pump();
    EXPECT_EQ(m_listener.ready, 1);
    EXPECT_EQ(*steps, 10);  // one read of five contacts, a step before and after each
    EXPECT_EQ(m_manager->GroupCount(), 1);
}

TEST_F(ContactManagerTest, NoMailClientNoRefresh) {
    // Without an application there is nothing to read, so even a forced refresh returns false and
    // leaves the manager idle.
    SetOutlookApplication(nullptr);
    EXPECT_FALSE(m_manager->RefreshContacts(true));
    EXPECT_FALSE(m_manager->Busy());
}

// The mail client's thread goes on while a refresh runs, and whatever it
// reads is a whole set of groups: the old one until the swap, then the new.
TEST_F(ContactManagerTest, ReadersDuringARefreshSeeWholeGroupsAndAreNeverBlocked) {
    // The old set differs from the new one in group count, names and numbers, so a mixture of the
    // two cannot pass for either.
    m_manager->ReplaceGroups({Group(
        true, u"Old", {{u"o1", u"Olga", u"13800000000"}, {u"o2", u"Otto", u"13800000001"}})});
    std::vector<std::u16string> ids;
    for (int i = 0; i < 120; ++i)
        ids.push_back(AddContact(m_contacts.Get(), u"Person " + IntToWide(1000 + i),
                                 u"13900" + IntToWide(100000 + i)));
    AddList(m_contacts.Get(), u"Crew", {ids[0], ids[1], ids[2]});
    auto work = m_contacts->Folders()->Add(u"Work", ol::olFolderContacts);
    for (int i = 0; i < 60; ++i)
        AddContact(work.Get(), u"Worker " + IntToWide(i), u"13700" + IntToWide(100000 + i));
    // Contacts holds the 120 people and one entry for the list Crew, hence 121.
    const std::map<std::u16string, int> whole = {{u"Contacts", 121}, {u"Crew", 3}, {u"Work", 60}};

    // The first round is held open until the reader has done its share.
    // Shared with the refresh's thread, which may outlive a failed check.
    auto release = std::make_shared<std::atomic<bool>>(false);
    // A failed ASSERT returns from the test at once. The destructor then still sets the flag, as
    // otherwise the hook would go on sleeping in its loop without end.
    struct Release {
        std::shared_ptr<std::atomic<bool>> flag;
        ~Release() { *flag = true; }
    } releaseAtEnd{release};
    m_manager->OnReadStep = [release] {
        while (!*release) std::this_thread::sleep_for(1ms);
    };
    int readsWhileBusy = 0;
    int sawNew = 0;
    for (int round = 0; round < 8; ++round) {
        // In the first round the read cannot finish until the loop below sets the flag, so a
        // RefreshContacts that waited for it would not return at all. The limit of one second
        // catches shorter waits in the later rounds.
        const auto start = std::chrono::steady_clock::now();
        m_manager->RefreshContacts(true);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "RefreshContacts waited";
        ASSERT_TRUE(m_manager->Busy());
        int reads = 0;
        while (m_manager->Busy()) {
            // The checks after this line make several separate calls and expect them all to answer
            // from one set. That holds only if the swap happens while events are processed here,
            // and not between two of those calls.
            QCoreApplication::processEvents();
            ++reads;
            const int count = m_manager->GroupCount();
            bool old = count == 1 && m_manager->Group(0)->Name() == u"Old";
            if (old) {
                ASSERT_EQ(m_manager->Group(0)->Count(), 2);
                ASSERT_EQ(m_manager->NumberDisplayText(u"13800000001"), u"\"Otto\" <13800000001>");
            } else {
                ASSERT_EQ(count, 3);
                for (int g = 0; g < count; ++g) {
                    auto group = m_manager->Group(g);
                    ASSERT_EQ(group->Count(), whole.at(group->Name())) << WideToUtf8(group->Name());
                }
                // Person i has the name number 1000 + i and the phone number 13900 followed by
                // 100000 + i, so i = 7 gives this pair.
                ASSERT_EQ(m_manager->NumberDisplayText(u"13900100007"),
                          u"\"Person 1007\" <13900100007>");
                // The three entries are equally long, 27 characters each, and two semicolons join
                // them: 3 * 27 + 2 = 83.
                ASSERT_EQ(m_manager->GroupMembersText(u"[Crew]").size(),
                          3 * std::u16string(u"\"Person 1000\" <13900100000>").size() + 2);
                ++sawNew;
            }
            // The flag is set only after 200 passes with the refresh still busy, which is what the
            // later check of readsWhileBusy relies on.
            if (round == 0 && reads == 200) *release = true;
        }
        if (round == 0) {
            readsWhileBusy = reads;
            // The hook is cleared only once the manager is idle, so no refresh is using it. The
            // remaining seven rounds run at full speed over the new set.
            m_manager->OnReadStep = {};
        }
    }
    EXPECT_GE(readsWhileBusy, 200);
    EXPECT_EQ(m_manager->GroupCount(), 3);
    EXPECT_GT(sawNew, 0);  // later rounds were read over the new set
}

TEST_F(ContactManagerTest, DestroyingTheManagerStopsARunningRefresh) {
    for (int i = 0; i < 50; ++i)
        AddContact(m_contacts.Get(), u"P" + IntToWide(i), u"1" + IntToWide(i));
    // The hook holds this local by reference, so the refresh's thread must have stopped calling it
    // by the time the manager's destructor returns.
    std::atomic<int> steps{0};
    m_manager->OnReadStep = [&] {
        ++steps;
        std::this_thread::sleep_for(20ms);
    };
    m_manager->RefreshContacts(true);
    // Waiting for more than two steps makes sure the read is under way, so that the reset
    // interrupts it rather than forestalling it.
    ASSERT_TRUE(RunUntil([&] { return steps > 2; }, 10s));
    const auto start = std::chrono::steady_clock::now();
    m_manager.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // A full read of 50 contacts takes 100 steps, one before and one after each, and at 20 ms a
    // step about two seconds. Fewer steps show that the read was cut short.
    EXPECT_LT(steps, 100);  // it did not read on to the end
    worktest::Pump();
    // A read that was broken off must not announce contacts. The global accessor must also be null
    // by now, so that callers do not reach the destroyed manager.
    EXPECT_EQ(m_listener.ready, 0);
    EXPECT_EQ(ContactManager(), nullptr);
}

// ---------------------------------------------------------------------------
// Contact collection

ComPtr<ol::ContactItem> AsContact(const ComPtr<ol::OutlookItem>& item) {
    ComPtr<ol::ContactItem> c;
    CheckHr(item.As(c));
    return c;
}

class ContactCollectionTest : public outlooktest::MailClientTest {};

// Name goes to the last name, and Surname to the nickname, with Name standing in when Surname is
// empty. The full name loses a leading semicolon and outer blanks: "  ;Ann " becomes "Ann". Note
// the pairing of the other fields: Title is stored as the company and Org as the department.
TEST_F(ContactCollectionTest, StoringWritesTheFieldsWithTheNameRules) {
    struct Case {
        const char* name;
        std::u16string fullName, surname;
        std::u16string wantFullName, wantNickName;
    };
    const Case cases[] = {
        {"full name as it is", u"Ann Lee", u"Annie", u"Ann Lee", u"Annie"},
        {"a leading ; is dropped", u";Ann Lee", u"", u"Ann Lee", u"Lee"},
        {"blanks before the ;", u"  ;Ann ", u"", u"Ann", u"Lee"},
        {"an empty full name takes the name", u"", u"", u"Lee", u"Lee"},
    };
    TOutlookContactCollection collection;
    collection.OpenContactFolder(u"");
    for (const auto& c : cases) {
        collection.Append();
        auto* item = static_cast<TOutlookContactItem*>(collection.CurrentItem());
        item->Name = u"Lee";
        item->Mobile = u"+15550100";
        item->Email = u"ann@example.org";
        item->TelWork = u"555-1";
        item->Title = u"Acme";
        item->Org = u"Sales";
        item->TelHome = u"555-2";
        item->TelFax = u"555-3";
        item->FullName = c.fullName;
        item->Surname = c.surname;
        collection.Post();
        ASSERT_TRUE(item->OutlookItem) << c.name;
        // The contact is fetched again by its entry id, so the checks read what was saved in the
        // store and not the collection's own object.
        auto stored =
            AsContact(m_app->GetNamespace(u"MAPI")->GetItemFromID(item->OutlookItem->EntryID()));
        EXPECT_EQ(stored->FullName(), c.wantFullName) << c.name;
        EXPECT_EQ(stored->NickName(), c.wantNickName) << c.name;
        EXPECT_EQ(stored->LastName(), u"Lee");
        EXPECT_EQ(stored->MobileTelephoneNumber(), u"+15550100");
        EXPECT_EQ(stored->Email1Address(), u"ann@example.org");
        EXPECT_EQ(stored->BusinessTelephoneNumber(), u"555-1");
        EXPECT_EQ(stored->CompanyName(), u"Acme");
        EXPECT_EQ(stored->Department(), u"Sales");
        EXPECT_EQ(stored->HomeTelephoneNumber(), u"555-2");
        EXPECT_EQ(stored->BusinessFaxNumber(), u"555-3");
    }
    EXPECT_EQ(m_contacts->Items()->Count(), 4);

    // Storing again updates the same contact.
    auto* first = static_cast<TOutlookContactItem*>(collection.Item(0));
    first->Mobile = u"+15550199";
    // The item keeps the Outlook contact it was stored as, so a second store changes that one and
    // the folder still counts four.
    first->StoreItem();
    EXPECT_EQ(m_contacts->Items()->Count(), 4);
    EXPECT_EQ(AsContact(first->OutlookItem)->MobileTelephoneNumber(), u"+15550199");
}

TEST_F(ContactCollectionTest, LoadingReadsEveryContactOfTheFolder) {
    auto phone = m_contacts->Folders()->Add(u"Phone", ol::olFolderContacts);
    AddFullContact(phone.Get());
    AddContact(phone.Get(), u"Bob", u"+15550101");

    TOutlookContactCollection collection;
    // The folder Phone is found without regard to case, while FolderName keeps the text the caller
    // gave.
    collection.LoadContactFolder(u"phone");
    EXPECT_EQ(collection.FolderName, u"phone");
    ASSERT_EQ(collection.Count(), 2);
    auto* a = static_cast<TOutlookContactItem*>(collection.Item(0));
    EXPECT_EQ(a->Name, u"Lee");
    EXPECT_EQ(a->FullName, u"Ann Lee");
    EXPECT_EQ(a->Surname, u"Annie");
    EXPECT_EQ(a->Mobile, u"+15550100");
    EXPECT_EQ(a->Email, u"ann@example.org");
    EXPECT_EQ(a->TelWork, u"555-1");
    EXPECT_EQ(a->Title, u"Acme");
    EXPECT_EQ(a->Org, u"Sales");
    EXPECT_EQ(a->TelHome, u"555-2");
    EXPECT_EQ(a->TelFax, u"555-3");
    EXPECT_EQ(static_cast<TOutlookContactItem*>(collection.Item(1))->FullName, u"Bob");
    // It travels as a plain vCard.
    EXPECT_EQ(a->GetValue(u"ContentType").ToText(), u"TvCardContactItem");
}

// An empty name opens the default contacts folder, and an unknown one is made beneath it with
// contacts as its item type. Asking for PHONE afterwards must find Phone, or each spelling would
// get a folder of its own. The names are listed with the default folder first and a line break
// between them.
TEST_F(ContactCollectionTest, FoldersAreFoundOrMadeAsContactsFolders) {
    m_contacts->Folders()->Add(u"Family", ol::olFolderContacts);
    TOutlookContactCollection first;
    first.OpenContactFolder(u"");
    EXPECT_EQ(first.Folder->EntryID(), m_contacts->EntryID());
    first.OpenContactFolder(u"Phone");
    EXPECT_EQ(first.Folder->DefaultItemType(), ol::olContactItem);
    EXPECT_EQ(first.Folder->Parent()->EntryID(), m_contacts->EntryID());
    TOutlookContactCollection second;
    second.OpenContactFolder(u"PHONE");
    EXPECT_EQ(second.Folder->EntryID(), first.Folder->EntryID());
    EXPECT_EQ(ContactFolderNames(), u"Contacts\r\nFamily\r\nPhone");
}

// A foreign item is not skipped: the failed request for the contact interface ends the whole load
// as a ComError.
TEST_F(ContactCollectionTest, AnItemThatIsNoContactFailsTheLoad) {
    AddContact(m_contacts.Get(), u"Bob", u"1");
    auto mail = m_contacts->Items()->Add(ol::olMailItem);
    mail->SetSubject(u"not a contact");
    mail->Save();
    TOutlookContactCollection collection;
    try {
        collection.LoadContactFolder(u"");
        FAIL() << "no error";
    } catch (const ComError& e) {
        EXPECT_EQ(e.Hr(), E_NOINTERFACE);
    }
}

// ---------------------------------------------------------------------------
// Contact tasks on the mobile agent, with the scripted driver: a phone that
// keeps contacts.

class ContactTasksTest : public outlooktest::MailClientTest {
protected:
    void SetUp() override {
        MailClientTest::SetUp();
        m_agent = std::make_unique<TMobileAgentX>();
        m_driver = MakeComObject<plxtest::ScriptedMobile>();
        m_agent->AttachDriver(m_driver);
        // The agent is made known globally only after its driver is attached, and TearDown
        // withdraws it before destroying it, so the global pointer does not outlast the agent.
        SetSMSMobileAgent(m_agent.get());
    }
    void TearDown() override {
        SetSMSMobileAgent(nullptr);
        m_agent.reset();
        MailClientTest::TearDown();
    }
    // Queues an empty call behind the work already waiting; when it has run, the earlier work has
    // had its turn. The test also waits for the agent to be idle, since the flag may be set while
    // the call is still being finished. The flag is shared because the callback may run after a
    // timeout has ended this function.
    bool Drain() {
        auto done = std::make_shared<std::atomic<bool>>(false);
        m_agent->QueueCall(u"drain", nullptr, false,
                           [done](TCustomWork&, TPublishedObject*) { *done = true; });
        return RunUntil([&] { return done->load() && !m_agent->Work().Busy(); }, 30s);
    }
    std::vector<std::string> Calls() { return m_driver->Snapshot().calls; }
    // Compares the whole recorded text, so the arguments must be given as well, as in
    // "ReadContacts vCard".
    bool Called(const std::string& call) {
        auto calls = Calls();
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }

    std::unique_ptr<TMobileAgentX> m_agent;
    ComPtr<plxtest::ScriptedMobile> m_driver;
};

TEST_F(ContactTasksTest, ImportStoresThePhonesContactsInTheFolder) {
    TObjectCollection phone(ItemClassOf<TvCardContactItem>());
    phone.Append();
    auto* ann = static_cast<TvCardContactItem*>(phone.CurrentItem());
    ann->Name = u"Lee";
    ann->FullName = u";Ann Lee";
    ann->Mobile = u"+15550100";
    phone.Append();
    auto* bob = static_cast<TvCardContactItem*>(phone.CurrentItem());
    bob->Name = u"Bob";
    bob->Mobile = u"+15550101";
    // The driver hands back the collection in its transport form, so the import has to unpack it
    // as it would a phone's answer.
    m_driver->readResult = CollectionToTransport(phone);

    // The folder Phone does not exist yet and is made by the import. The name rules of storing
    // apply here too: ";Ann Lee" loses its semicolon, and Bob, who has no full name, gets his name
    // instead.
    ImportContacts(u"Phone");
    ASSERT_TRUE(Drain());
    EXPECT_TRUE(Called("ReadContacts vCard"));
    auto folder = m_contacts->Folders()->Item(u"Phone");
    ASSERT_EQ(folder->Items()->Count(), 2);
    auto first = AsContact(folder->Items()->Item(1));
    EXPECT_EQ(first->FullName(), u"Ann Lee");
    EXPECT_EQ(first->MobileTelephoneNumber(), u"+15550100");
    EXPECT_EQ(AsContact(folder->Items()->Item(2))->FullName(), u"Bob");
    EXPECT_TRUE(m_presenter->Boxes().empty());
}

TEST_F(ContactTasksTest, ExportWritesTheFoldersContactsToThePhone) {
    AddContact(m_contacts.Get(), u"Ann Lee", u"+15550100");
    AddContact(m_contacts.Get(), u"Bob", u"+15550101");
    ExportContacts(u"");
    ASSERT_TRUE(Drain());
    auto written = m_driver->Snapshot().written;
    // Both contacts go to the phone in a single write, whose rows are unpacked below.
    ASSERT_EQ(written.size(), 1u);
    TVariantCollection rows(written[0]);
    std::vector<std::u16string> got;
    for (rows.First(); !rows.Eof(); rows.Next())
        got.push_back(rows.GetValue(u"ContentType").ToText() + u"|" +
                      rows.GetValue(u"FullName").ToText() + u"|" +
                      rows.GetValue(u"Mobile").ToText());
    EXPECT_EQ(got, (std::vector<std::u16string>{u"TvCardContactItem|Ann Lee|+15550100",
                                                u"TvCardContactItem|Bob|+15550101"}));
}

TEST_F(ContactTasksTest, AFolderWithANonContactExportsNothing) {
    AddContact(m_contacts.Get(), u"Bob", u"1");
    m_contacts->Items()->Add(ol::olMailItem)->Save();
    // The folder is read within the call itself, so the error reaches the caller directly and Bob
    // is not exported on his own.
    EXPECT_THROW(ExportContacts(u""), ComError);
    ASSERT_TRUE(Drain());
    EXPECT_FALSE(Called("WriteContacts"));
}

TEST_F(ContactTasksTest, DeletingAllAsksFirst) {
    // The answer must be queued before the call, because the question is asked and answered inside
    // it. Cancel makes the call return false with nothing sent to the phone.
    m_presenter->QueueAnswer(IDCANCEL);
    EXPECT_FALSE(DeleteAllPhoneContacts());
    ASSERT_TRUE(Drain());
    EXPECT_FALSE(Called("DeleteContacts vCard"));
    m_presenter->QueueAnswer(IDOK);
    EXPECT_TRUE(DeleteAllPhoneContacts());
    ASSERT_TRUE(Drain());
    EXPECT_TRUE(Called("DeleteContacts vCard"));
    auto boxes = m_presenter->Boxes();
    // One question for each call, the cancelled one included.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, u"M_Delete_Contact_All");
}

TEST_F(ContactTasksTest, WithoutAnAgentNothingIsQueued) {
    SetSMSMobileAgent(nullptr);
    EXPECT_THROW(ImportContacts(u""), ComError);
    EXPECT_THROW(DeleteAllPhoneContacts(), ComError);
    // The missing agent is noticed before the question, so the user is not asked to confirm a
    // deletion that cannot be carried out.
    EXPECT_TRUE(m_presenter->Boxes().empty());
}

}  // namespace
}  // namespace plx
