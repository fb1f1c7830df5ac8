// The SMS folders, the data file and the SMS item writers over a real mail
// profile in a temporary folder.
#include "OutlookTestSupport.h"

#include "eClasses.h"

namespace plx::outlooktest {
namespace {

using OutlookUTest = OutlookFixture;

// Four lines make one folder: an id text that the map drops, the number, the name and the parent's
// number, -1 for top level. The last but one thus becomes "5=0,My Friends", a folder below number
// 0. The names differ from the captions, so a rename shows.
constexpr const char kPhoneFolders[] =
    "E0\r\n0\r\nPosteingang\r\n-1\r\n"
    "E1\r\n1\r\nPostausgang\r\n-1\r\n"
    "E2\r\n2\r\nGesendet\r\n-1\r\n"
    "E3\r\n3\r\nPapierkorb\r\n-1\r\n"
    "E4\r\n4\r\nEntwuerfe\r\n-1\r\n"
    "E5\r\n5\r\nMy Friends\r\n0\r\n"
    "E6\r\n6\r\nWork\r\n-1\r\n";

// Gives the phone's list in the form ApplyDeviceFolderList takes, map lines joined by CR LF, by
// way of the same conversion that the test below checks.
std::u16string MapText(const char* folderList) {
    return Join(DeviceFolderListToMap(Utf8ToWide(folderList)), u"\r\n");
}

// The collection counts from 1. The names come in the store's own order, so a caller that does not
// care about order sorts them first.
std::vector<std::u16string> SubFolderNames(MAPIFolder* folder) {
    std::vector<std::u16string> names;
    ComPtr<Folders> list = folder->Folders();
    for (int i = 1; i <= list->Count(); ++i) names.push_back(list->Item(i)->Name());
    return names;
}

// ---------------------------------------------------------------------------
// Folder map and names

TEST_F(OutlookUTest, FolderListBecomesMapLines) {
    // A map line reads "number=parent,name", so the fourth line of a group moves ahead of the
    // third. A group cut short is dropped: in the ten-line case "c" and "9" have no name or parent
    // and leave no map line.
    struct Case {
        const char* label;
        std::u16string list;
        WStringList map;
    } cases[] = {
        {"two folders",
         u"E1\r\n0\r\nInbox\r\n-1\r\nE2\r\n5\r\nFriends\r\n0\r\n",
         {u"0=-1,Inbox", u"5=0,Friends"}},
        {"ten lines give two map lines",
         u"a\n0\nIn\n-1\nb\n2\nSent\n-1\nc\n9",
         {u"0=-1,In", u"2=-1,Sent"}},
        {"empty lines keep their place", u"\n1\n\n-1", {u"1=-1,"}},
        {"nothing", u"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(DeviceFolderListToMap(c.list), c.map) << c.label;
}

// Follows the names through their life: captions, then the phone's list applied to existing
// folders, then the saved map read at the next start. Each stage builds on the folders and the
// file left by the one before.
TEST_F(OutlookUTest, FolderNamesFromCaptionsThenFromThePhone) {
    // No map file: the captions of the language table, and the default map.
    EXPECT_FALSE(fs::exists(FolderMapFilePath()));
    EXPECT_EQ(GetSMSRootName(), u"SMS");
    const std::u16string captions[] = {u"Inbox", u"Outbox", u"Sent Items", u"Deleted Items",
                                       u"Drafts"};
    for (int type = 0; type < 5; ++type) EXPECT_EQ(GetSMSFolderName(type), captions[type]) << type;
    // Only types 0 to 4 have a name here; a number on either side gives an empty text instead of
    // an error.
    EXPECT_EQ(GetSMSFolderName(5), u"");
    EXPECT_EQ(GetSMSFolderName(-1), u"");
    EXPECT_EQ(LoadFolderMap(), (WStringList{u"0=-1,Inbox", u"1=-1,Outbox", u"2=-1,Sent Items",
                                            u"3=-1,Deleted Items", u"4=-1,Drafts"}));

    // An SMS in the Inbox before the phone's names arrive.
    Root();
    // The folders must exist before the next line, because WriteNewSMSItem returns null for a
    // folder that is not there.
    InitSMSRootFolder();
    ASSERT_TRUE(WriteNewSMSItem(u"Inbox", u"", u"kept", NowOle()));
    THandleComponent component;
    int synced = 0;
    // The handler holds a reference to the local counter, so the component must be unregistered
    // before both go out of scope.
    component.SetMessageHandler(kFoldersSyncedMessage, [&](WPARAM, LPARAM) {
        ++synced;
        return LRESULT(0);
    });
    SetSMSMessageComponent(&component);
    ApplyDeviceFolderList(MapText(kPhoneFolders));
    // Unregistered here so that the second ApplyDeviceFolderList below cannot reach the component.
    // The pump then lets a message still waiting in the queue arrive before the count is read.
    SetSMSMessageComponent(nullptr);
    worktest::Pump();
    EXPECT_EQ(synced, 1);

    // Types 0, 1, 2, 4 take the phone's names, Deleted keeps its caption.
    const std::u16string phone[] = {u"Posteingang", u"Postausgang", u"Gesendet", u"Deleted Items",
                                    u"Entwuerfe"};
    for (int type = 0; type < 5; ++type) EXPECT_EQ(GetSMSFolderName(type), phone[type]) << type;
    ComPtr<MAPIFolder> root = Root();
    std::vector<std::u16string> names = SubFolderNames(root.Get());
    // Sorted, since only the set of names matters. Five are left of the phone's seven: "My
    // Friends" lies below the Inbox, and number 3 gets no folder at the root.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Entwuerfe", u"Gesendet", u"Postausgang",
                                                  u"Posteingang", u"Work"}));
    // The renamed Inbox keeps its items; the sub-folder of the phone's Inbox
    // exists below it.
    ComPtr<MAPIFolder> inbox = GetSMSFolder(u"Posteingang");
    // One item under the new name shows that the old folder was renamed in place; a fresh folder
    // beside it would be empty.
    ASSERT_EQ(ItemsOf(inbox.Get()).size(), 1u);
    EXPECT_EQ(ItemsOf(inbox.Get())[0]->Subject(), u"kept");
    EXPECT_EQ(SubFolderNames(inbox.Get()), std::vector<std::u16string>{u"My Friends"});

    // The map file: UTF-16LE with byte-order mark, CR LF, read back as saved.
    const std::string bytes = test::ReadAll(FolderMapFilePath());
    ASSERT_GE(bytes.size(), 4u);
    // The literal is split because a hex escape takes every hex digit that follows, so "\xFE0"
    // would be read as one character. The length is given because the text holds a zero byte: "0"
    // in UTF-16LE is 30 00.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\xFF\xFE"
                                              "0\0",
                                              4));
    EXPECT_NE(bytes.find(std::string("\r\0\n\0", 4)), std::string::npos);
    // The file keeps the phone's list whole, including the name for number 3 that GetSMSFolderName
    // does not take over.
    EXPECT_EQ(LoadFolderMap(), DeviceFolderListToMap(Utf8ToWide(kPhoneFolders)));

    // A second synchronisation with the same names changes nothing.
    ApplyDeviceFolderList(MapText(kPhoneFolders));
    EXPECT_EQ(SubFolderNames(root.Get()).size(), 5u);
    // Start-up after that: captions first, then the names of the map.
    LoadFolderCaptions();
    ReloadFolderNames();
    EXPECT_EQ(GetSMSFolderName(0), u"Posteingang");
}

TEST_F(OutlookUTest, EmptyOrDamagedInputLeavesTheFoldersAlone) {
    // Text of nothing but blanks and line ends counts as no list, so no map file is written.
    ApplyDeviceFolderList(u"  \r\n ");
    EXPECT_FALSE(fs::exists(FolderMapFilePath()));
    // An odd-length UTF-16 file is damaged: the defaults count.
    m_dir.Write("app/VeskSMSFolders.ini", std::string("\xFF\xFE"
                                                      "0\0=",
                                                      5));
    // The five bytes are the byte-order mark, one whole character and half of another. The loader
    // drops all of it and gives the five default lines, not the part it could read.
    EXPECT_EQ(LoadFolderMap().size(), 5u);
    EXPECT_EQ(LoadFolderMap()[0], u"0=-1,Inbox");
    // A map without a line for Drafts keeps the Drafts name.
    SaveFolderMap({u"0=-1,In"});
    // Only types with a line in the map change: 0 becomes "In", while 4 keeps the name it had.
    ReloadFolderNames();
    EXPECT_EQ(GetSMSFolderName(0), u"In");
    EXPECT_EQ(GetSMSFolderName(4), u"Drafts");
    // The phone then names its Drafts: the folder of the current name is
    // renamed.
    ASSERT_TRUE(Root());
    ApplyDeviceFolderList(u"0=-1,In\r\n4=-1,Entwuerfe");
    EXPECT_EQ(GetSMSFolderName(4), u"Entwuerfe");
    // Looking up a missing name throws instead of returning null. Together with the next line this
    // shows that no folder of the old name stays beside the new one.
    EXPECT_THROW(Root()->Folders()->Item(u"Drafts"), ComError);
    EXPECT_TRUE(Root()->Folders()->Item(u"Entwuerfe"));
}

TEST_F(OutlookUTest, FolderPathsFromTheMap) {
    // Only the first comma of a line separates, so number 6 has parent 5 and the name 'Best,
    // "old"' with its own comma and quotes. Numbers 9 and 10 name each other as parent.
    const WStringList map = {u"0=-1,Inbox", u"5=0,My Friends", u"6=5,Best, \"old\"",
                             u"7=-1,Work",  u"8=x,Loose",      u"9=10,A",
                             u"10=9,B",     u"11=-1,"};
    struct Case {
        const char* label;
        int id;
        std::u16string path;
        int top;
    } cases[] = {
        {"top-level folder", 0, u"Inbox", 0},
        {"a name with a blank is quoted", 5, u"Inbox,\"My Friends\"", 0},
        {"commas and quotes survive", 6, u"Inbox,\"My Friends\",\"Best, \"\"old\"\"\"", 0},
        {"a parent that is no number is top-level", 8, u"Loose", 8},
        {"a loop ends", 9, u"B,A", 10},
        {"an empty name ends the walk", 11, u"", 11},
        {"an id not in the map", 12, u"", 12},
        {"below zero", -1, u"", -1},
    };
    for (const auto& c : cases) {
        // The walk climbs from the id to its top and puts the top first. Number 6 goes 6, 5, 0 and
        // ends at parent -1, so TopId is 0. Number 9 goes to 10, whose parent 9 was already seen,
        // so the path is "B,A" and TopId 10.
        const TFolderPath p = FolderPathFromMap(map, c.id);
        EXPECT_EQ(p.Path, c.path) << c.label;
        EXPECT_EQ(p.TopId, c.top) << c.label;
        if (!c.path.empty()) {
            // Splitting and joining must give the same text back, or a quoted name would lead to
            // another folder the next time the path is used.
            EXPECT_EQ(JoinFolderPath(SplitFolderPath(p.Path)), p.Path) << c.label;
        }
    }
    // The splitter keeps an empty part in the middle; it is ForceSMSFolderPath that skips such
    // parts, as the call with blanks and a lone comma below shows.
    EXPECT_EQ(SplitFolderPath(u"a,,b"), (WStringList{u"a", u"", u"b"}));
    EXPECT_EQ(SplitFolderPath(u""), WStringList{});

    // ForceSMSFolderPath makes both levels, then finds them again.
    ASSERT_TRUE(Root());
    ComPtr<MAPIFolder> friends = ForceSMSFolderPath(u"Inbox,\"My Friends\"");
    EXPECT_EQ(friends->FolderPath(), u"SMS/Inbox/My Friends");
    // Equal EntryIDs prove that the second call found the folder; a duplicate of the same name
    // would have an id of its own.
    EXPECT_EQ(ForceSMSFolderPath(u" Inbox , , \"My Friends\"")->EntryID(), friends->EntryID());
    EXPECT_EQ(ForceSMSFolderPath(u"")->EntryID(), Root()->EntryID());
}

TEST_F(OutlookUTest, RenamingAFolderStripsQuotesAndKeepsItems) {
    Root();
    InitSMSRootFolder();
    ASSERT_TRUE(WriteNewSMSItem(u"Sent Items", u"1", u"sent one", NowOle()));
    // The old name loses its quotes before the lookup, the new one its outer blanks and
    // parentheses, so the folder ends up as plain "Sent".
    RenameSMSFolder(u"\"Sent Items\"", u" (Sent) ");
    ComPtr<MAPIFolder> sent = Root()->Folders()->Item(u"Sent");
    EXPECT_EQ(ItemsOf(sent.Get()).size(), 1u);
    // A missing folder is made and renamed.
    RenameSMSFolder(u"Nowhere", u"Somewhere");
    EXPECT_TRUE(Root()->Folders()->Item(u"Somewhere"));
}

// ---------------------------------------------------------------------------
// Data file and root folder

TEST_F(OutlookUTest, TheDataFileIsMadeFromTheTemplateOnFirstUse) {
    EXPECT_EQ(GetDataFileName(), u"VeskPalmlink.pst");
    EXPECT_EQ(GetDataFilePath(), Utf8ToWide(m_data.string()) + u"/VeskPalmlink.pst");
    // First call: the data file is copied and attached, the root not yet given.
    EXPECT_FALSE(GetSMSRootFolder());
    // The null root above is no failure: the first call only puts the file in place, and the
    // caller has to ask again, as the fixture's Root() does.
    EXPECT_TRUE(fs::exists(m_data / "VeskPalmlink.pst"));
    ComPtr<MAPIFolder> root = GetSMSRootFolder();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->StoreFilePath(), m_data / "VeskPalmlink.pst");
    InitSMSRootFolder();
    std::vector<std::u16string> names = SubFolderNames(root.Get());
    // Compared unsorted, so the order in which the store lists the new folders is checked too.
    // Deleted Items is not among them, though it has a name.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Sent Items", u"Outbox", u"Inbox", u"Drafts"}));
    EXPECT_FALSE(root->WebViewOn());
    const std::string log = test::ReadAll(LogFilePath());
    EXPECT_NE(log.find("create sms pst:" + m_data.string()), std::string::npos);
    EXPECT_NE(log.find("checkCopy: form:" + m_app.string() + "/VeskPalmlink.pst-->"),
              std::string::npos);

    // Kept in the profile: the next mail client session finds it at once.
    CloseMail();
    OpenMail();
    EXPECT_TRUE(GetSMSRootFolder());
    // Removed and reloaded.
    RemoveSMSDataFile();
    // The lookup goes through the mail client's own folder list, so it throws once the data file
    // is detached; the file itself stays on disk, as its Inbox shows after the reload.
    EXPECT_THROW(Ns()->Folders()->Item(u"SMS"), ComError);
    ReloadSMSDataFile();
    EXPECT_TRUE(Ns()->Folders()->Item(u"SMS"));
    EXPECT_TRUE(Root()->Folders()->Item(u"Inbox"));  // the same file again
}

TEST_F(OutlookUTest, AFailedTemplateCopyIsShownAndTheAddInGoesOn) {
    fs::remove(m_app / "VeskPalmlink.pst");
    // A successful first call also gives null, so only the message box tells the failed copy from
    // a normal start.
    EXPECT_FALSE(GetSMSRootFolder());
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, u"copy file error: form:" + Utf8ToWide(m_app.string()) +
                                   u"/VeskPalmlink.pst\r\nto:" + GetDataFilePath());
}

TEST_F(OutlookUTest, StorageModeWithoutRegardToCase) {
    // "root": the SMS root below the mailbox.
    WriteSettings("Location=root\r\n");
    // One call is enough in this mode, as there is no data file to attach first.
    ComPtr<MAPIFolder> root = GetSMSRootFolder();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->FolderPath(), u"Mailbox/SMS");
    EXPECT_FALSE(fs::exists(m_data / "VeskPalmlink.pst"));
    // "pst": the data file with its web view, %RunPath% the add-in folder.
    WriteSettings("Location=pst\r\nFolderWebURL=file://%runpath%home.htm\r\n");
    Root();
    InitSMSRootFolder();
    root = GetSMSRootFolder();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->FolderPath(), u"SMS");
    // The placeholder is found in lower case too. AppPath() ends with a slash, which is why
    // "home.htm" follows it directly in the setting.
    EXPECT_EQ(root->WebViewURL(), u"file://" + Utf8ToWide(AppPath()) + u"home.htm");
    EXPECT_TRUE(root->WebViewOn());
    EXPECT_TRUE(root->Folders()->Item(u"Drafts"));
    // An empty address switches the web view off.
    WriteSettings("Location=PST\r\n");
    // Settings are read again on each call, so rewriting PLX.ini is enough. The root pointer
    // fetched earlier sees the change, since it stands for the same folder.
    InitSMSRootFolder();
    EXPECT_FALSE(root->WebViewOn());
}

TEST_F(OutlookUTest, UpgradeTakesOverThePreviousDataFileWhenTheUserAgrees) {
    const fs::path old = fs::path(m_dir.path()) / "old";
    fs::create_directories(old);
    fs::copy_file(m_app / "VeskPalmlink.pst", old / "VeskPalmlink.pst");
    test::WriteAll((old / "VeskPalmlink.pst").string() + ".mark", "");
    WriteSettings("OldDataFolder=" + old.string() + "\r\nOldDataFolder2=/nonexistent\r\n");
    EXPECT_EQ(PreviousDataFilePath(), Utf8ToWide((old / "VeskPalmlink.pst").string()));

    // The answer must be queued before the call, because the box is answered while
    // UpgradeOldDataFile is still running.
    m_presenter->QueueAnswer(IDNO);
    UpgradeOldDataFile();
    EXPECT_FALSE(fs::exists(m_data / "VeskPalmlink.pst"));
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_NE(Boxes()[0].text.find(Utf8ToWide((old / "VeskPalmlink.pst").string())),
              std::u16string::npos);

    // A refusal is not remembered: with no data file in place yet, the next call asks again.
    m_presenter->QueueAnswer(IDYES);
    UpgradeOldDataFile();  // also makes the data file folder that is not there yet
    EXPECT_EQ(test::ReadAll((m_data / "VeskPalmlink.pst").string()),
              test::ReadAll((old / "VeskPalmlink.pst").string()));
    // Once there, nothing is asked again; the shipped template is never an
    // old data file.
    UpgradeOldDataFile();
    // The file is removed so that its presence cannot be the reason for silence in the next call.
    // The count stays at two, the one refused and the one accepted question.
    fs::remove(m_data / "VeskPalmlink.pst");
    WriteSettings("OldDataFolder=" + m_app.string() + "\r\n");
    UpgradeOldDataFile();
    EXPECT_EQ(Boxes().size(), 2u);
    EXPECT_FALSE(fs::exists(m_data / "VeskPalmlink.pst"));
    WriteSettings("OldDataFolder=/nonexistent\r\nOldDataFolder2=/nonexistent\r\n");
    EXPECT_EQ(PreviousDataFilePath(), u"");
}

// ---------------------------------------------------------------------------
// SMS items

TEST_F(OutlookUTest, StatusWordsByTypeAndByName) {
    // A single unsaved item serves all cases, so every status word must replace the one before it.
    ComPtr<OutlookItem> item = Root()->Items()->Add(olMailItem);
    struct ByType {
        int type;
        const char16_t* status;
    } types[] = {{0, u"RECEIVE"}, {1, u"NEW"}, {2, u"SENT"}, {3, u"NEW"},
                 {4, u"NEW"},     {7, u"NEW"}, {-1, u"NEW"}};
    // Only 0 and 2 have words of their own; every other number, even -1 or the 7 of a user's
    // folder, falls back to NEW.
    for (const auto& c : types) {
        SetSMSStatusByType(c.type, item.Get());
        EXPECT_EQ(GetSMSStatus(item.Get()), c.status) << c.type;
    }
    struct ByName {
        const char16_t* name;
        const char16_t* status;
    } names[] = {{u"Sent Items", u"SENT"}, {u"Outbox", u"NEW"}, {u"Inbox", u"RECEIVE"},
                 {u"Drafts", u"NEW"},      {u"inbox", u"NEW"},  {u"Elsewhere", u"NEW"}};
    // Unlike the message class below, the folder name is compared with regard to case: "inbox" is
    // no Inbox and gives NEW.
    for (const auto& c : names) {
        SetSMSStatusByFolder(c.name, item.Get());
        EXPECT_EQ(GetSMSStatus(item.Get()), c.status) << WideToUtf8(c.name);
    }
    EXPECT_FALSE(IsSMSItem(nullptr));
    // The item bears a status word by now and is still no SMS, since the message class alone
    // decides.
    EXPECT_FALSE(IsSMSItem(item.Get()));
    for (const char16_t* cls : {u"IPM.SMS", u"ipm.note.sms", u"IPM.Note.SMS"}) {
        item->SetMessageClass(cls);
        EXPECT_TRUE(IsSMSItem(item.Get())) << WideToUtf8(cls);
    }
    item->SetMessageClass(u"IPM.Note");
    EXPECT_FALSE(IsSMSItem(item.Get()));
}

TEST_F(OutlookUTest, WritersFillTheLayoutByFolder) {
    // In a POSIX time zone text the sign is turned round: -3 lies east of Greenwich. A local
    // 13:45:10.250 is therefore stored as 10:45:10.250 UTC.
    test::ScopedTz tz("PLX-3");  // local time is UTC + 3
    Root();
    InitSMSRootFolder();
    const OleDate when = ParseSMSDateTime(u"2004-05-01 13:45:10.250");

    // A draft stays unread; an SMS queued for sending is read.
    ComPtr<OutlookItem> draft = WriteNewSMSItem(u"Drafts", u"\"Ann\" <138>", u"draft text", when);
    ComPtr<OutlookItem> queued = WriteNewSMSItem(u"Outbox", u"138", u"to send", when);
    ASSERT_TRUE(draft && queued);
    EXPECT_TRUE(draft->UnRead());
    EXPECT_FALSE(queued->UnRead());
    EXPECT_EQ(draft->MessageClass(), u"IPM.Note.SMS");
    EXPECT_EQ(draft->Subject(), u"draft text");
    EXPECT_EQ(draft->Body(), u"draft text");
    EXPECT_EQ(ToOf(draft.Get()), u"\"Ann\" <138>");
    // The status word is kept in the Bcc field of the mail item.
    EXPECT_EQ(BccOf(draft.Get()), u"NEW");
    EXPECT_EQ(RawProp(draft.Get(), PR_LAST_MODIFICATION_TIME), "2004-05-01 10:45:10.250");
    // The same property read through the add-in: back in local time and without the milliseconds,
    // which the store still holds.
    EXPECT_EQ(GetItemPropText(draft.Get(), PR_LAST_MODIFICATION_TIME), u"2004-05-01 13:45:10");
    EXPECT_EQ(draft->Parent()->Name(), u"Drafts");
    // Not made into a folder that is not there.
    EXPECT_FALSE(WriteNewSMSItem(u"Nowhere", u"1", u"x", when));

    // Phone SMS: sender properties on received ones, times by type.
    ComPtr<MAPIFolder> inbox = GetSMSFolder(u"Inbox");
    ComPtr<OutlookItem> in = WritePhoneSMSItem(inbox.Get(), 0, u"\"Ann\" <138>", u"", u"hi", when);
    ASSERT_TRUE(in);
    EXPECT_EQ(BccOf(in.Get()), u"RECEIVE");
    for (ULONG tag : {PR_SENDER_NAME_W, kPR_SENDER_NAME_0066_W, PR_SENT_REPRESENTING_NAME_W})
        EXPECT_EQ(RawProp(in.Get(), tag), "\"Ann\" <138>") << std::hex << tag;
    EXPECT_EQ(RawProp(in.Get(), PR_MESSAGE_DELIVERY_TIME), "2004-05-01 10:45:10.250");
    EXPECT_EQ(RawProp(in.Get(), PR_CLIENT_SUBMIT_TIME), "2004-05-01 10:45:10.250");
    EXPECT_TRUE(in->Saved());
    struct Times {
        int type;
        const char* delivery;
        const char* submit;
        const char* creation_or_mod;
        ULONG tag;
    } times[] = {
        {1, "-", "2004-05-01 10:45:10.250", "2004-05-01 10:45:10.250", PR_CREATION_TIME},
        {4, "-", "-", "2004-05-01 10:45:10.250", PR_LAST_MODIFICATION_TIME},
        {7, "2004-05-01 10:45:10.250", "2004-05-01 10:45:10.250", nullptr, 0},
    };
    // All three go into the Inbox, so it is the type passed in, not the folder, that picks the
    // times. Type 1 has no delivery time, type 4 only a modification time, and 7 gets both
    // delivery and submit time.
    for (const auto& c : times) {
        ComPtr<OutlookItem> sms = WritePhoneSMSItem(inbox.Get(), c.type, u"", u"138", u"t", when);
        ASSERT_TRUE(sms) << c.type;
        EXPECT_EQ(RawProp(sms.Get(), PR_MESSAGE_DELIVERY_TIME), c.delivery) << c.type;
        EXPECT_EQ(RawProp(sms.Get(), PR_CLIENT_SUBMIT_TIME), c.submit) << c.type;
        if (c.tag) {
            EXPECT_EQ(RawProp(sms.Get(), c.tag), c.creation_or_mod) << c.type;
        }
        // Empty, not "-": the sender property is there but holds no text.
        EXPECT_EQ(RawProp(sms.Get(), PR_SENDER_NAME_W), "") << c.type;
        EXPECT_EQ(ToOf(sms.Get()), u"138");
    }
    // Without a folder the writer gives null and does not throw.
    EXPECT_FALSE(WritePhoneSMSItem(nullptr, 0, u"", u"", u"t", when));

    // The remote manager's copy: time text by folder, no read flag.
    ComPtr<OutlookItem> copy =
        WriteCopiedSMSItem(u"138", u"", u"2004-05-01 13:45:10", u"copied", u"Outbox");
    ASSERT_TRUE(copy);
    // WriteNewSMSItem marks an Outbox item as read; this writer leaves it unread. It also fills
    // the sender, although the Outbox is not for received SMS.
    EXPECT_TRUE(copy->UnRead());
    EXPECT_EQ(RawProp(copy.Get(), PR_CREATION_TIME), "2004-05-01 10:45:10.000");
    EXPECT_EQ(RawProp(copy.Get(), PR_SENDER_NAME_W), "138");
    // A time text of month 13: the writer swallows the error; nothing is
    // filed half made.
    const std::size_t before = Items(1).size();
    WriteCopiedSMSItem(u"138", u"", u"2004-13-01 00:00:00", u"bad", u"Outbox");
    EXPECT_EQ(Items(1).size(), before);
}

TEST_F(OutlookUTest, ItemPropertiesAndTheProcessDateFormats) {
    test::ScopedTz tz("PLX-3");
    Root();
    InitSMSRootFolder();
    // These formats belong to the process, not to the item. They are set to something unusual
    // first, so that the change made by the read below can be seen.
    SetDateFormats(u"dd.mm.yy", u"hh:nn");
    EXPECT_EQ(DateTimeToText(ParseSMSDateTime(u"2004-05-01 13:45:10")), u"01.05.04 13:45");
    ComPtr<OutlookItem> item =
        WriteNewSMSItem(u"Inbox", u"", u"x", ParseSMSDateTime(u"2004-05-01 13:45:10"));
    // Reading a time sets the formats for the whole process.
    EXPECT_EQ(GetItemPropText(item.Get(), PR_LAST_MODIFICATION_TIME), u"2004-05-01 13:45:10");
    // After any read of a time property, text made by DateTimeToText follows these formats. Code
    // that needs others has to set them again after the read.
    EXPECT_EQ(ShortDateFormat(), u"yyyy-mm-dd");
    EXPECT_EQ(LongTimeFormat(), u"hh:mm:ss");
    EXPECT_EQ(DateTimeToText(ParseSMSDateTime(u"2010-12-24 08:09:07")), u"2010-12-24 08:09:07");
    // Strings, a missing property, non-mail items.
    SetItemProp(item.Get(), PR_SENDER_NAME_W, u"Bob");
    EXPECT_TRUE(item->Saved());
    EXPECT_EQ(GetItemPropText(item.Get(), PR_SENDER_NAME_W), u"Bob");
    EXPECT_EQ(GetItemPropText(item.Get(), PR_MESSAGE_DELIVERY_TIME), u"");
    // The tag's type decides how the text is taken: for a time property it is parsed as local time
    // and stored in UTC, milliseconds included.
    SetItemProp(item.Get(), PR_MESSAGE_DELIVERY_TIME, u"2004-05-01 13:45:10.500");
    EXPECT_EQ(RawProp(item.Get(), PR_MESSAGE_DELIVERY_TIME), "2004-05-01 10:45:10.500");
    ComPtr<OutlookItem> contact =
        Ns()->GetDefaultFolder(olFolderContacts)->Items()->Add(olContactItem);
    // A contact is no mail item: writing to it does nothing and reading gives an empty text, as
    // for a null item.
    SetItemProp(contact.Get(), PR_SENDER_NAME_W, u"ignored");
    EXPECT_EQ(GetItemPropText(contact.Get(), PR_SUBJECT_W), u"");
    EXPECT_EQ(GetItemPropText(nullptr, PR_SUBJECT_W), u"");
    // The read flag, saved at once.
    ComPtr<OutlookItem> unread = WriteNewSMSItem(u"Drafts", u"", u"y", NowOle());
    SetItemReadFlag(unread.Get(), kReadFlagNoReceipt);
    EXPECT_FALSE(unread->UnRead());
    EXPECT_TRUE(unread->Saved());
}

TEST_F(OutlookUTest, ABatchCommitsItsItemsTogether) {
    ComPtr<MAPIFolder> root = Root();
    ASSERT_TRUE(root);
    // Both folders are made before the batch begins. Made inside it, the Inbox would not yet be
    // there for the other connection to count.
    ComPtr<MAPIFolder> inbox = GetSMSFolder(u"Inbox");
    ComPtr<MAPIFolder> gone = GetSMSFolder(u"Gone");
    // Another connection to the same data file, as another process has.
    ComPtr<Application> other = OpenApplication(m_profile);
    // Finds the folder anew on each call, so the count is what the data file shows now and not
    // what an earlier lookup held.
    auto otherCount = [&] {
        return other->GetNamespace(u"MAPI")->FolderFromPath(u"SMS/Inbox")->Items()->Count();
    };
    {
        ComPtr<WriteBatch> batch = BeginWriteBatch(inbox.Get());
        ASSERT_TRUE(WritePhoneSMSItem(inbox.Get(), 0, u"1", u"", u"one", NowOle()));
        // A write that fails inside the batch changes nothing of the others.
        ComPtr<OutlookItem> orphan = gone->Items()->Add(olMailItem);
        // The item is made while its folder exists and saved after the folder is gone, which gives
        // a failing write in the middle of an open batch.
        gone->Delete();
        EXPECT_THROW(orphan->Save(), ComError);
        ASSERT_TRUE(WritePhoneSMSItem(inbox.Get(), 0, u"2", u"", u"two", NowOle()));
        // The connection that writes sees its own two items at once; the other sees none until the
        // commit.
        EXPECT_EQ(ItemsOf(inbox.Get()).size(), 2u);
        EXPECT_EQ(otherCount(), 0);
        batch->Commit();
    }
    EXPECT_EQ(otherCount(), 2);
    // This client was never handed to SetOutlookApplication, so TearDown does not close it.
    other->Quit();
}

TEST_F(OutlookUTest, ParseSMSDateTimeByPosition) {
    SystemTime t;
    struct Case {
        const char16_t* text;
        const char* expected;
    } cases[] = {
        {u"", "2000-01-01 00:00:00.000"},
        {u"2004-05-01 10:20:30.456", "2004-05-01 10:20:30.456"},
        {u"2004-05-01 13:45:10", "2004-05-01 13:45:10.000"},
        {u"2004-05-01", "2004-05-01 00:00:00.000"},
        {u"xxxx-05-xx", "2000-05-01 00:00:00.000"},
    };
    // Fields are cut out by position, and one that is missing or no number takes its part of
    // 2000-01-01 00:00:00.000. So "xxxx-05-xx" keeps only its month and gives 2000-05-01.
    for (const auto& c : cases) {
        ASSERT_TRUE(OleDateToSystemTime(ParseSMSDateTime(c.text), t));
        EXPECT_EQ(FormatSystemTime(t, true), c.expected) << WideToUtf8(c.text);
    }
    // A field that is a number but out of range is an error and gets no default. Nor does a day
    // past the month's end roll over: 30 February throws and does not become 1 March.
    EXPECT_THROW(ParseSMSDateTime(u"2004-13-01 00:00:00"), EConvertError);
    EXPECT_THROW(ParseSMSDateTime(u"2004-02-30"), EConvertError);
}

}  // namespace
}  // namespace plx::outlooktest
