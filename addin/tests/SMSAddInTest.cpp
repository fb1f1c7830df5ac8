// The add-in module as the mail client loads it (SMSAddInFixture.h): its
// registration, command bars, commands and connection handling.
#include <QImage>

#include "AppPublic.h"
#include "ItemToText.h"
#include "OutlookContents.h"
#include "OutlookU.h"
#include "SMSAddInFixture.h"
#include "WideText.h"
#include "eTntClasses.h"
#include "mLanguage.h"

namespace plx {
namespace {

using namespace addintest;
using namespace plx::outlook;
using namespace std::chrono_literals;

// Start is not called here: SetUp has already registered the module, and the test reads what that
// left in the registry without loading the add-in.
TEST_F(SMSAddIn, RegistersForTheMailClientAndUnregistersWhole) {
    auto entries = RegisteredAddIns();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].progId, u"sms_add_in.SMS");
    EXPECT_EQ(entries[0].friendlyName, u"Vesk Palmlink");
    EXPECT_EQ(entries[0].description, u"Vesk Palmlink");
    EXPECT_EQ(entries[0].loadBehavior, 3u);
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"sms_add_in.SMS", clsid), S_OK);
    EXPECT_EQ(GuidToRegistryString(clsid), "{41EA6BFA-73D6-4BC8-AF13-86C6372CE1E1}");

    // Unregistering has to remove both the mail client's add-in entry and the class's ProgID. A
    // leftover of either would make the client try to load a module that is gone, or leave a dead
    // class behind.
    ASSERT_EQ(m_world.Run(kBin + "/regsvr", {"-u", kBin + "/libPLX.so"}).code, 0);
    EXPECT_TRUE(RegisteredAddIns().empty());
    EXPECT_NE(CLSIDFromProgID(u"sms_add_in.SMS", clsid), S_OK);
}

// Every command can appear in up to three places, told apart by the end of the tag: none on the
// toolbar, _8 in the toolbar's popup and _1 in the menu. The lists are compared whole, so a
// missing, extra or moved control fails the test.
TEST_F(SMSAddIn, BuildsTheToolbarAndBothPopups) {
    Start();
    ComPtr<CommandBar> toolbar = m_mail->CommandBars()->Item(u"SMS");
    EXPECT_TRUE(toolbar->Visible());
    EXPECT_EQ(toolbar->Position(), msoBarTop);
    EXPECT_EQ(Tags(toolbar->Controls().Get()),
              (std::vector<std::u16string>{u"Logo", u"TAG_SMS2", u"SendSMS", u"ReceiveSMS",
                                           u"ForwardByMail", u"ForwardBySMS", u"AboutSMS"}));
    EXPECT_EQ(Control(u"Logo")->Style(), msoButtonIcon);
    EXPECT_EQ(Control(u"SendSMS")->Caption(), u"New SMS");
    EXPECT_TRUE(Control(u"SendSMS")->BeginGroup());
    EXPECT_FALSE(Control(u"ForwardBySMS")->BeginGroup());
    EXPECT_FALSE(Control(u"ForwardByMail")->Enabled());

    ComPtr<CommandBarControl> popup = Control(u"TAG_SMS2");
    // Index counts from 1, so 2 is the place right after the Logo, in agreement with the toolbar
    // list above.
    EXPECT_EQ(popup->Index(), 2);
    EXPECT_EQ(popup->Caption(), u"SMS");
    EXPECT_EQ(Tags(popup->Controls().Get()),
              (std::vector<std::u16string>{
                  u"SendSMS_8", u"ReceiveSMS_8", u"ReplySMS_8", u"ForwardByMail_8",
                  u"ForwardBySMS_8", u"RemoteManager_8", u"FetchAll_8", u"WriteSMSToMobile_8",
                  u"DeleteAll_8", u"ConfigSMS_8", u"HelpSMS_8", u"TAG_222", u"AboutSMS_8"}));
    // The web links use a prefix and not a suffix to keep their tags apart: OnWeb2_ under the
    // toolbar's popup and OnWeb_ under the menu.
    EXPECT_EQ(Tags(Control(u"TAG_222")->Controls().Get()),
              (std::vector<std::u16string>{u"OnWeb2_ProductURL", u"OnWeb2_SupportForumURL",
                                           u"OnWeb2_BugURL", u"OnWeb2_FeedBackURL"}));
    EXPECT_EQ(Control(u"OnWeb2_BugURL")->Caption(), u"Report a Problem");
    EXPECT_EQ(Control(u"TAG_222")->Caption(), u"On the Web");

    ComPtr<CommandBarControl> menu = Control(u"TAG_SMS");
    EXPECT_EQ(menu->Index(), 7);
    EXPECT_EQ(
        Tags(menu->Controls().Get()),
        (std::vector<std::u16string>{
            u"SendSMS_1", u"ReceiveSMS_1", u"ReplySMS_1", u"ForwardByMail_1", u"ForwardBySMS_1",
            u"RemoteManager_1", u"FetchAll_1", u"WriteSMSToMobile_1", u"DeleteAll_1",
            u"ContactManager_1", u"ConfigSMS_1", u"HelpSMS_1", u"TAG_123", u"AboutSMS_1"}));
    // The vector counts from 0, so [2] is the third link, the same place OnWeb2_BugURL has in the
    // other popup.
    EXPECT_EQ(Tags(Control(u"TAG_123")->Controls().Get())[2], u"OnWeb_BugURL");
    EXPECT_EQ(Control(u"RemoteManager_1")->Style(), msoButtonCaption);

    // Pictures: the command name and "2003" (version 12), found beside the
    // module, with a transparent bottom-left pixel and a drawing on it.
    for (const char16_t* tag : {u"SendSMS", u"ReplySMS_1", u"AboutSMS_8", u"Logo"}) {
        ComPtr<CommandBarControl> c = Control(tag);
        SCOPED_TRACE(WideToUtf8(tag));
        // The part before the underscore names the picture: "ReplySMS_1" gives "ReplySMS" and then
        // "ReplySMS2003". "Logo" has no underscore, so find returns npos and substr keeps the
        // whole tag.
        EXPECT_EQ(c->Picture(),
                  std::u16string(tag).substr(0, std::u16string(tag).find(u'_')) + u"2003");
        QImage image(QString::fromStdString(WideToUtf8(c->PictureFile())));
        ASSERT_FALSE(image.isNull());
        // The bottom-left pixel sets the background colour, and each pixel that differs from it
        // counts as drawn. An image that loads but is one flat colour gives 0 and fails.
        const QRgb transparent = image.pixel(0, image.height() - 1);
        int drawn = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) drawn += image.pixel(x, y) != transparent;
        EXPECT_GT(drawn, 20);
    }
    EXPECT_EQ(m_sms->PictureSuffix(), u"2003");
    EXPECT_EQ(m_forms.theme, u"Office2003");
    EXPECT_EQ(m_sms->BarsBuilt(), 1);
}

// One phone family and what its command bars should show before a phone is connected. The last
// field tells whether the receive command can be used without a connection.
struct FamilyCase {
    const char* name;
    const char* driver;
    bool writeToPhoneShown;
    bool contactManagerShown;
    bool receiveBeforeConnect;
};

// The parameter interface is added on its own because SMSAddIn already derives from testing::Test;
// TestWithParam would bring in that base a second time.
class SMSAddInFamilies : public SMSAddIn, public ::testing::WithParamInterface<FamilyCase> {};

// Connect is never called, so these are the states right after loading. Visibility and the receive
// buttons vary with the driver, while the remote manager, fetch and delete commands stay disabled
// in all three families. Driver() must not be used here, since two of the cases load other
// drivers.
TEST_P(SMSAddInFamilies, StatesFollowTheFamilyAndTheConnection) {
    const FamilyCase& c = GetParam();
    Start("", c.driver);
    EXPECT_EQ(Control(u"WriteSMSToMobile_8")->Visible(), c.writeToPhoneShown);
    EXPECT_EQ(Control(u"WriteSMSToMobile_1")->Visible(), c.writeToPhoneShown);
    EXPECT_EQ(Control(u"ContactManager_1")->Visible(), c.contactManagerShown);
    for (const char16_t* tag : {u"ReceiveSMS", u"ReceiveSMS_8", u"ReceiveSMS_1"})
        EXPECT_EQ(Control(tag)->Enabled(), c.receiveBeforeConnect) << WideToUtf8(tag);
    for (const char16_t* tag : {u"RemoteManager_8", u"FetchAll_1", u"DeleteAll_8"})
        EXPECT_FALSE(Control(tag)->Enabled()) << WideToUtf8(tag);
    EXPECT_TRUE(Control(u"SendSMS")->Enabled());
}

// The lambda makes the case's name part of the test name, so a failure reads "Symbian" and not a
// number. Such names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Families, SMSAddInFamilies,
    ::testing::Values(FamilyCase{"WindowsMobile", "PlxTest.ScriptedMobile", true, false, false},
                      FamilyCase{"FeaturePhone", "Vesk.FeaturePhone", false, true, true},
                      FamilyCase{"Symbian", "Vesk.SymbianPhone", true, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Buttons from all three places are checked, because each copy of a command is a separate control
// with its own enabled state.
TEST_F(SMSAddIn, ConnectingEnablesThePhoneCommandsAndDisconnectingDisablesThem) {
    Start();
    Connect();
    for (const char16_t* tag : {u"ReceiveSMS", u"ReceiveSMS_1", u"RemoteManager_8", u"FetchAll_1",
                                u"WriteSMSToMobile_8", u"DeleteAll_1"})
        EXPECT_TRUE(Control(tag)->Enabled()) << WideToUtf8(tag);
    EXPECT_EQ(m_forms.posts, (std::vector<std::uint32_t>{kPhoneStateMessage}));

    Driver()->Sink()->Disconnected();  // on this thread too: handed over all the same
    // No events have run since the sink call, so the old state must still hold. Were it false
    // already, the add-in would be changing its state inside the driver's callback, on whatever
    // thread the driver happens to use.
    EXPECT_TRUE(m_sms->Connected());
    ASSERT_TRUE(RunUntil([&] { return !m_sms->Connected(); }, 5s));
    EXPECT_FALSE(Control(u"ReceiveSMS")->Enabled());
    EXPECT_FALSE(Control(u"DeleteAll_8")->Enabled());
    // One message per change of state: the first came from connecting, the second from
    // disconnecting.
    EXPECT_EQ(m_forms.posts.size(), 2u);
}

// With no window at load the bars are put off, and activating an explorer starts a timer that
// builds them. The test then makes sure that later activations do not build them again.
TEST_F(SMSAddIn, NoBarsWithoutAWindowUntilTheFirstExplorerActivates) {
    Start("", "PlxTest.ScriptedMobile", false);
    EXPECT_FALSE(Control(u"TAG_SMS"));
    EXPECT_FALSE(Control(u"SendSMS"));
    ComPtr<Explorer> first = m_mail->Explorers()->Add(Inbox().Get());
    first->Activate();
    EXPECT_TRUE(m_sms->ToolbarTimerPending());
    ASSERT_TRUE(RunUntil([&] { return m_sms->BarsBuilt() == 1; }, 5s));
    EXPECT_TRUE(Control(u"TAG_SMS"));
    EXPECT_TRUE(Control(u"SendSMS"));
    // Both a new window and a return to the first one are tried, as either could start the timer
    // once more.
    ComPtr<Explorer> second = m_mail->Explorers()->Add(Inbox().Get());
    second->Activate();
    first->Activate();
    EXPECT_FALSE(m_sms->ToolbarTimerPending());
    // Events run for a while before the count is read again, so that a build still waiting in the
    // queue would show up as 2.
    worktest::Pump(2300ms);
    EXPECT_EQ(m_sms->BarsBuilt(), 1);
}

// The data file and its folders must not depend on the bars, which are not built in this start.
// FolderFromPath is expected to throw for a missing folder, so returning at all is the check. The
// folder names are the English ones because Start loads English.ini.
TEST_F(SMSAddIn, AFirstStartWithoutAWindowHasTheDataFileAndItsFolders) {
    Start("", "PlxTest.ScriptedMobile", false);
    ComPtr<NameSpace> ns = m_mail->GetNamespace(u"MAPI");
    for (const char16_t* path : {u"SMS/Inbox", u"SMS/Outbox", u"SMS/Sent Items", u"SMS/Drafts"})
        EXPECT_NO_THROW(ns->FolderFromPath(path)) << WideToUtf8(path);
    EXPECT_TRUE(fs::exists(m_world.Dir() + "/My SMS/VeskPalmlink.pst"));
}

TEST_F(SMSAddIn, TagsReachTheirCommands) {
    Start("ed_Signature=Ann\r\n");
    ComPtr<OutlookItem> bob = Contact(u"Bob Stone", u"+15550111");
    // A contact without a number is selected along with Bob to show that it is left out of the
    // recipients and does not stop the command.
    ComPtr<OutlookItem> nobody = Contact(u"No Number", u"");
    Select({bob, nobody});
    // The three tags lead to one command: the suffix is dropped and letter case does not matter,
    // as "sendsms_8" shows.
    for (const char16_t* tag : {u"SendSMS", u"SendSMS_1", u"sendsms_8"}) Click(tag);
    ASSERT_EQ(m_forms.sends.size(), 3u);
    for (const auto& send : m_forms.sends) {
        EXPECT_EQ(send.caption, u"");
        EXPECT_EQ(send.recipients, u"\"Bob Stone\" <+15550111>");
        // The signature is placed after a line break even when there is no text, leaving an empty
        // first line to type in.
        EXPECT_EQ(send.text, u"\r\nAnn");
    }

    Click(u"OnWeb2_BugURL");
    auto launches = m_presenter->Launches();
    ASSERT_EQ(launches.size(), 1u);
    // The address is the BugURL that Start wrote to the settings, passed as the last argument of
    // the launch.
    EXPECT_EQ(launches[0].args.back(), "https://bugs.example.org/report");

    // An unknown command and the tag of a popup are both ignored without a word. The checks below
    // cover each place where a trace could be left: forms, log, launches, message boxes and the
    // manager's reports.
    Click(u"NoSuchCommand_8");
    Click(u"TAG_SMS");
    EXPECT_EQ(m_forms.sends.size(), 3u);
    EXPECT_TRUE(m_forms.log.empty());
    EXPECT_EQ(m_presenter->Launches().size(), 1u);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_TRUE(m_reports.empty());

    Click(u"HelpSMS_1");
    launches = m_presenter->Launches();
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_EQ(launches[1].args.back(), m_app + "/VeskPalmlink.html");
}

// A missing driver does not keep the add-in from loading: it shows one box that names the driver
// and goes on. That box is cleared, so the next count covers the command alone.
TEST_F(SMSAddIn, AFailingCommandShowsAWarningAndTheAddInGoesOn) {
    Start("", "Vesk.NotInstalled");  // no driver: Empty Phone Folder cannot run
    auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(WideToUtf8(boxes[0].text).find("Vesk.NotInstalled"), std::string::npos);
    m_presenter->Clear();

    // The folder is asked for before the lack of a driver is noticed, which is why "pick folder"
    // stands in the log even though the command fails.
    m_forms.pickedFolder = 2;
    Click(u"DeleteAll_8");
    boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"Vesk Palmlink");
    EXPECT_EQ(boxes[0].icon, MsgIcon::Warning);
    EXPECT_EQ(boxes[0].buttons, MsgButtons::Ok);
    EXPECT_EQ(boxes[0].text, u"No phone driver is loaded.");
    // The failure was shown by the add-in itself and did not get out to the host, whose callback
    // would have filled this list.
    EXPECT_TRUE(m_reports.empty());
    Click(u"AboutSMS");
    EXPECT_EQ(m_forms.log, (std::vector<std::string>{"pick folder", "about"}));
}

// The add-in is started twice in one test, since the setting is read from a file that Start
// writes. With the text included the form gets "Lunch?\r\nAnn", without it "\r\nAnn".
TEST_F(SMSAddIn, ReplyQuotesTheTextOnlyWhenAsked) {
    for (bool include : {false, true}) {
        SCOPED_TRACE(include);
        Start(std::string("ed_Signature=Ann\r\nbIncludeSMSText=") + (include ? "True" : "False") +
              "\r\n");
        ComPtr<OutlookItem> sms = ReceivedSMS(u"Bob <+15550111>", u"Lunch?");
        Select({sms});
        Click(u"ReplySMS_1");
        ASSERT_EQ(m_forms.sends.size(), 1u);
        EXPECT_EQ(m_forms.sends[0].caption, u"Reply SMS");
        // Compared with the sender name stored in the item and not with the literal above, so the
        // check does not depend on how the sender is written to the store.
        EXPECT_EQ(m_forms.sends[0].recipients, GetItemPropText(sms.Get(), PR_SENDER_NAME_W));
        EXPECT_EQ(m_forms.sends[0].text, include ? u"Lunch?\r\nAnn" : u"\r\nAnn");
        // Ends this round by hand so that Start can run again. The recorded sends are then cleared
        // to let the next round count from zero, and m_mail is dropped so that the fixture's own
        // TearDown does not quit the same application twice.
        TearDown();
        m_forms.sends.clear();
        m_mail = nullptr;
    }
}

// Forwarding leaves the recipients empty for the user to fill in, unlike a new SMS, where the
// selected contact becomes the recipient.
TEST_F(SMSAddIn, ForwardBySMSOfAContactFillsItsTemplate) {
    Start("ed_Signature=Ann\r\n");
    ComPtr<OutlookItem> bob = Contact(u"Bob Stone", u"+15550111");
    Select({bob});
    Click(u"ForwardBySMS");
    ASSERT_EQ(m_forms.sends.size(), 1u);
    EXPECT_EQ(m_forms.sends[0].caption, u"Forward");
    EXPECT_EQ(m_forms.sends[0].recipients, u"");
    const std::u16string text = m_forms.sends[0].text;
    EXPECT_EQ(text, ItemForwardText(bob.Get()) + u" \r\nAnn");
    // ItemForwardText stands on both sides of the comparison above, which would also pass if it
    // returned nothing. These two checks look at the text itself: it begins with the name and
    // holds the mobile number.
    EXPECT_EQ(text.rfind(u"Bob Stone", 0), 0u) << WideToUtf8(text);
    EXPECT_NE(text.find(u"Mobile: +15550111"), std::u16string::npos) << WideToUtf8(text);
}

// The item's status decides: a NEW one in the Outbox is opened for editing and a received one for
// viewing. The second request for the same item finds its form open and only brings it to the
// front.
TEST_F(SMSAddIn, OpeningAnSMSChoosesTheFormByStatusAndReusesAnOpenOne) {
    Start();
    ComPtr<OutlookItem> draft = WritePhoneSMSItem(GetSMSFolder(GetSMSFolderName(1)).Get(), 1, u"",
                                                  u"+15550111", u"Hi", NowOle());
    ComPtr<OutlookItem> received = ReceivedSMS(u"+15550112", u"Hello");
    ASSERT_TRUE(draft);
    ASSERT_EQ(GetSMSStatus(draft.Get()), u"NEW") << WideToUtf8(draft->Parent()->FolderPath());
    Select({draft});
    Click(u"EditSMS");
    Click(u"EditSMS");
    // The mail client's own Open of a selected SMS is the add-in's.
    Select({received});
    // This call, not a command, produces the "view" in the log. The add-in cancels the client's
    // own window, so no inspector appears, and the EditSMS that follows finds the form already
    // open.
    received->Display();
    EXPECT_EQ(m_mail->Inspectors()->Count(), 0);
    Click(u"EditSMS");
    EXPECT_EQ(m_forms.log,
              (std::vector<std::string>{"edit", "send to front", "view", "view to front"}));
}

// With nothing selected the folder is still asked for and remembered, but no message is written to
// the phone.
TEST_F(SMSAddIn, WriteToPhoneQueuesTheSelectionOnly) {
    Start();
    Connect();
    m_forms.pickedFolder = 4;
    Select({});
    Click(u"WriteSMSToMobile_8");
    EXPECT_EQ(m_sms->PhoneFolderChoice(), 4);
    // Writing is queued work, so the queue has to be empty before the absence of a call proves
    // anything.
    EXPECT_TRUE(Idle());
    EXPECT_FALSE(Called("UpdateSMS"));

    Select({ReceivedSMS(u"+15550112", u"Keep this")});
    Click(u"WriteSMSToMobile_1");
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(Called("UpdateSMS"));
    EXPECT_TRUE(Boxes().empty());
}

// The answer is queued before the click because the question is asked and answered while the
// command runs.
TEST_F(SMSAddIn, FetchAllAskedNoDoesNothing) {
    Start();
    Connect();
    m_presenter->QueueAnswer(IDNO);
    Click(u"FetchAll_8");
    auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"Vesk Palmlink");
    EXPECT_EQ(boxes[0].buttons, MsgButtons::YesNo);
    EXPECT_EQ(boxes[0].icon, MsgIcon::Question);
    // Waiting for idle first makes the next check meaningful: a read that was merely queued would
    // have reached the driver by now.
    EXPECT_TRUE(Idle());
    EXPECT_FALSE(Called("ReadSMSByTime"));

    m_presenter->QueueAnswer(IDYES);
    Click(u"FetchAll_1");
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(Called("ReadSMSByTime 0"));
}

// With both options on, reading messages must wait for the folder list, so the receive timer stays
// off while the folders are synchronised.
TEST_F(SMSAddIn, OnConnectionFolderSyncComesFirstAndTheReceiveFollows) {
    Start("bSyncSMSFolders=True\r\nbCheckOnConnect=True\r\n");
    // The driver's reply is set before connecting, because the connection itself sets off the
    // request for the list.
    Driver()->folderList = u"E0\r\n0\r\nInbox\r\n-1\r\n";
    Connect();
    EXPECT_FALSE(m_sms->ReceiveTimerPending());
    ASSERT_TRUE(RunUntil([&] { return Called("GetFolderList"); }));
    EXPECT_FALSE(m_sms->ReceiveTimerPending());
    EXPECT_TRUE(Idle());
    const auto calls = DriverCalls();
    const auto list = std::find(calls.begin(), calls.end(), "GetFolderList");
    const auto read = std::find_if(calls.begin(), calls.end(), [](const std::string& c) {
        return c.rfind("ReadSMSByTime", 0) == 0;
    });
    // This check is needed for the next one: if no read had happened, read would be the end
    // iterator and any found list would compare as less. A missing list fails by itself, since end
    // is not less than anything.
    EXPECT_NE(read, calls.end());
    EXPECT_LT(list, read);
}

// A waiting timer counts as busy. Idle therefore lasts through the delay and the read that
// follows, and does not return in the gap between them.
TEST_F(SMSAddIn, OnConnectionWithoutFolderSyncTheReceiveTimerStarts) {
    Start("bCheckOnConnect=True\r\n");
    Connect();
    EXPECT_TRUE(m_sms->ReceiveTimerPending());
    bool busy = false;
    m_sms->IsBusy(&busy);
    EXPECT_TRUE(busy);
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(Called("ReadSMSByTime 0"));
    EXPECT_FALSE(Called("GetFolderList"));
}

// Covers two ways in. Requests posted to the component are handled later, when events run, and
// take their item from HeldItem; the alert's methods are called directly, act at once and use
// LastNewSMS.
TEST_F(SMSAddIn, TheComponentsRequestsAndTheAlertButtonsReachTheirItems) {
    Start("ed_Signature=Ann\r\n");
    ComPtr<OutlookItem> sms = ReceivedSMS(u"Bob <+15550111>", u"Lunch?");
    ASSERT_TRUE(eComponnet());

    // The item must be held before the message is posted, as the handler has no other way to learn
    // which one is meant. It lets go of the item afterwards, which the test checks after each
    // request.
    eComponnet()->HeldItem = sms;
    eComponnet()->Post(kForwardHeldItemMessage);
    ASSERT_TRUE(RunUntil([&] { return m_forms.sends.size() == 1; }));
    EXPECT_EQ(m_forms.sends[0].caption, u"Forward");
    EXPECT_EQ(m_forms.sends[0].recipients, u"");
    // The message text is followed directly by the signature, while the alert's forward below goes
    // through ItemForwardText and puts a space before the line break.
    EXPECT_EQ(m_forms.sends[0].text, u"Lunch?\r\nAnn");
    EXPECT_FALSE(eComponnet()->HeldItem);

    eComponnet()->HeldItem = sms;
    eComponnet()->Post(kReplyHeldItemMessage);
    ASSERT_TRUE(RunUntil([&] { return m_forms.sends.size() == 2; }));
    EXPECT_EQ(m_forms.sends[1].caption, u"Reply SMS");
    EXPECT_EQ(m_forms.sends[1].recipients, GetItemPropText(sms.Get(), PR_SENDER_NAME_W));
    EXPECT_FALSE(eComponnet()->HeldItem);

    // Send pending: nothing while the phone is away, the Outbox once connected.
    ASSERT_TRUE(WritePhoneSMSItem(GetSMSFolder(GetSMSFolderName(1)).Get(), 1, u"", u"+15550113",
                                  u"On my way", NowOle()));
    // The request made while disconnected has to be dropped quietly; the same request is repeated
    // after connecting to show that the message was still waiting in the Outbox.
    eComponnet()->Post(kSendPendingSMSMessage);
    EXPECT_TRUE(Idle());
    EXPECT_FALSE(Called("SendSMS"));
    Connect();
    eComponnet()->Post(kSendPendingSMSMessage);
    EXPECT_TRUE(RunUntil([&] { return Called("SendSMS"); }));
    EXPECT_TRUE(Idle());

    SMSAlert().LastNewSMS = sms;
    m_sms->OpenAlertItem();
    m_sms->ForwardAlertItem();
    EXPECT_EQ(m_forms.log, (std::vector<std::string>{"view"}));
    // Two sends came from the posted requests, so the alert's forward is the third, at index 2.
    ASSERT_EQ(m_forms.sends.size(), 3u);
    EXPECT_EQ(m_forms.sends[2].text, ItemForwardText(sms.Get()) + u" \r\nAnn");
    // The count is taken just before deleting, so the check below shows that one item left the
    // Inbox and not merely that the alert forgot it.
    const int inbox = GetSMSFolder(GetSMSFolderName(0))->Items()->Count();
    m_sms->DeleteAlertItem();
    EXPECT_FALSE(SMSAlert().LastNewSMS);
    EXPECT_EQ(GetSMSFolder(GetSMSFolderName(0))->Items()->Count(), inbox - 1);
    m_sms->DeleteAlertItem();  // nothing left to delete
    EXPECT_TRUE(Boxes().empty());
}

// The result is an ordinary mail in the client's own window. It must not count as an SMS item, or
// the add-in would take over its opening as it does for messages.
TEST_F(SMSAddIn, ForwardByMailOpensANewMailWithTheSMSText) {
    Start();
    ComPtr<OutlookItem> sms = ReceivedSMS(u"+15550112", u"Call me back");
    Select({sms});
    EXPECT_TRUE(Control(u"ForwardByMail")->Enabled());
    Click(u"ForwardByMail");
    ASSERT_EQ(m_mail->Inspectors()->Count(), 1);
    ComPtr<OutlookItem> mail = m_mail->ActiveInspector()->CurrentItem();
    EXPECT_EQ(mail->Class(), olMail);
    EXPECT_FALSE(IsSMSItem(mail.Get()));
    EXPECT_EQ(mail->Subject(), sms->Subject());
    EXPECT_EQ(mail->Body(), u"Call me back");

    // Selecting a contact is enough to disable both commands, with no click in between: the
    // buttons follow the selection, and a contact is not a message to reply to or forward by mail.
    Select({Contact(u"Bob Stone", u"+15550111")});
    EXPECT_FALSE(Control(u"ForwardByMail")->Enabled());
    EXPECT_FALSE(Control(u"ReplySMS_8")->Enabled());
}

// Leaving the options with Cancel must not touch the driver, while confirming them closes it,
// passes the parameters again and opens it.
TEST_F(SMSAddIn, FormCommandsOpenTheirFormsAndOptionsRestartTheDriver) {
    Start("com_value=COM3\r\n");
    for (const char16_t* tag : {u"RemoteManager_8", u"ContactManager_1", u"AboutSMS_1"}) Click(tag);
    EXPECT_EQ(m_forms.log,
              (std::vector<std::string>{"remote manager", "contact manager", "about"}));

    const std::size_t before = DriverCalls().size();
    Click(u"ConfigSMS_8");  // the options form answers Cancel
    EXPECT_EQ(DriverCalls().size(), before);
    m_forms.optionsOk = true;
    Click(u"ConfigSMS_1");
    const auto calls = DriverCalls();
    ASSERT_GT(calls.size(), before);
    // Skips the calls made before the options were confirmed, so front and back refer to the
    // restart alone. The assertion above guarantees that there is at least one.
    std::vector<std::string> restart(calls.begin() + before, calls.end());
    EXPECT_EQ(restart.front(), "Close");
    EXPECT_EQ(restart.back(), "Open");
    EXPECT_NE(std::find(restart.begin(), restart.end(), "SetParam PortValue=COM3"), restart.end());
}

TEST_F(SMSAddIn, TheFirstRunIsMarkedDone) {
    // Set before Start, which writes the value to the settings file; the add-in should have
    // changed it to "1" by the time loading is over.
    m_firstRun = "0";
    Start();
    EXPECT_EQ(SettingsFile().ReadStringW(u"system", u"firstrun", u""), u"1");
}

// One version of the mail client with the theme and picture suffix it should lead to. An empty
// suffix means the pictures are used under their plain names.
struct VersionCase {
    const char* name;
    const char16_t* version;
    const char16_t* theme;
    const char16_t* suffix;
};

class SMSAddInVersions : public SMSAddIn, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(SMSAddInVersions, ThePictureSuffixAndThemeFollowTheVersion) {
    // The version has to be in the profile before Start opens the application and loads the
    // add-in, since both theme and suffix are settled during loading.
    WriteProfileSetting(m_world.Dir() + "/mail", u"Version", GetParam().version);
    Start();
    EXPECT_EQ(m_sms->PictureSuffix(), GetParam().suffix);
    EXPECT_EQ(m_forms.theme, GetParam().theme);
    ComPtr<CommandBarControl> send = Control(u"SendSMS");
    // For 11.0 the name is "SendSMS2003", for 10.0 and 9.0 just "SendSMS". The file check after it
    // shows that a picture is found under either name.
    EXPECT_EQ(send->Picture(), std::u16string(u"SendSMS") + GetParam().suffix);
    EXPECT_FALSE(send->PictureFile().empty());
}

INSTANTIATE_TEST_SUITE_P(Versions, SMSAddInVersions,
                         ::testing::Values(VersionCase{"Ten", u"10.0", u"OfficeXP", u""},
                                           VersionCase{"Eleven", u"11.0", u"Office2003", u"2003"},
                                           VersionCase{"Nine", u"9.0", u"", u""}),
                         [](const auto& info) { return std::string(info.param.name); });

// Selecting an item first gives the add-in something to let go of: it then watches that item as
// well as the explorer.
TEST_F(SMSAddIn, FinishingDetachesEverySinkAndStopsTheAgent) {
    Start();
    ComPtr<OutlookItem> sms = ReceivedSMS(u"+15550112", u"Hello");
    Select({sms});
    EXPECT_TRUE(m_sms->WatchingItem());
    EXPECT_EQ(m_sms->WatchedExplorers(), 1u);
    // This reference keeps the driver alive after the agent has released it, so the raw pointer
    // taken from it can still be asked for its sink after Finish.
    ComPtr<IMobile> driver = m_sms->Agent()->Mobile();
    auto* scripted = static_cast<ScriptedMobile*>(driver.Get());
    Finish();
    EXPECT_EQ(TSMS::Instance(), nullptr);
    EXPECT_EQ(eComponnet(), nullptr);
    EXPECT_FALSE(scripted->Sink());
    // Nothing of the mail client reaches the add-in any more.
    Select({});
    Select({sms});
    sms->Display();
    // The client's own window opens this time, whereas a running add-in would have cancelled it
    // and opened its view form.
    EXPECT_EQ(m_mail->Inspectors()->Count(), 1);
    m_mail->Explorers()->Add(Inbox().Get())->Activate();
    // Gives events still on their way time to arrive before the log is checked.
    worktest::Pump(200ms);
    EXPECT_TRUE(m_forms.log.empty());
}

}  // namespace
}  // namespace plx
