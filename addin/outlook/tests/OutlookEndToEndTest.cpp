// SMS between an emulated phone and the mail client: the real device agent
// on the phone, the real link, driver and mobile agent in this process, the
// Outlook SMS collection filing into a real mail profile, over loopback TCP
// port 9035. The test's main thread is Outlook's thread.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "AppPublic.h"
#include "DockedPhone.h"
#include "MobileAgentU.h"
#include "OutlookContents.h"
#include "Presenter.h"
#include "TempFolder.h"
#include "ToolProcess.h"
#include "WideText.h"
#include "WorkTestSupport.h"
#include "mLanguage.h"

namespace plx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace plx::outlook;
using worktest::RunUntil;

const std::string kBin = PLX_BIN_DIR;
// A loopback address of this test process's own, so agents of other tests
// and other runs never reach this link, nor ours theirs.
const std::string kAddress = plxtest::ProcessLoopback();

class OutlookEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        worktest::EnsureApp();
        const std::string& dir = m_world.Dir();
        ASSERT_EQ(plxtest::DockPhone(m_world, kAddress), "");

        // The add-in folder with its settings, language and template.
        fs::create_directories(m_app);
        std::ofstream(m_app + "/PLX.ini", std::ios::binary)
            << "[system]\r\nMobileAgent=VWindowsMobile.WindowsMobile\r\n"
               "[Option]\r\nbSetReadAfertDownload=False\r\nbCheckInbox=True\r\n";
        fs::copy_file(fs::path(PLX_SOURCE_DIR) / "data/English.ini", m_app + "/English.ini");
        fs::copy_file(kBin + "/VeskPalmlink.pst", m_app + "/VeskPalmlink.pst");
        InitializeAppPublic(m_app + "/");
        LoadLanguage(m_app + "/English.ini");
        ASSERT_TRUE(SetDataFileFolder(Utf8ToWide(dir + "/My SMS")));

        // The mail client, as the add-in's start-up links it.
        m_mail = OpenApplication(dir + "/mail");
        SetOutlookApplication(m_mail);
        LoadFolderCaptions();
        ReloadFolderNames();
        GetSMSRootFolder();  // first start: attaches the data file
        InitSMSRootFolder();

        m_agent = std::make_unique<TMobileAgentX>();
        WireMobileAgentHooks(*m_agent);
        SetSMSMobileAgent(m_agent.get());
        ASSERT_TRUE(m_agent->StartDriver()) << FirstBox();
        ASSERT_TRUE(RunUntil([&] { return m_agent->IsConnected(); }, 60s));
    }
    void TearDown() override {
        SetSMSMobileAgent(nullptr);
        m_agent.reset();
        SMSAlert() = {};
        SetOutlookApplication(nullptr);
        if (m_mail) m_mail->Quit();
        UnloadLanguage();
        FinalizeAppPublic();
    }

    bool Idle() {
        return RunUntil(
            [&] {
                return m_agent->Sending() == 0 && !m_agent->Work().Busy() &&
                       m_agent->Work().QueuedCount() == 0;
            },
            60s);
    }
    std::string FirstBox() {
        worktest::Pump();
        auto boxes = m_presenter->Boxes();
        return boxes.empty() ? std::string() : WideToUtf8(boxes[0].text);
    }
    plxtest::ToolResult Tool(const std::string& name, const std::vector<std::string>& args) {
        return m_world.Run(kBin + "/" + name, args);
    }
    // What the phone's radio sent, once it sent anything (30 s at most).
    QJsonArray RadioRecords() {
        QJsonArray records;
        for (int tries = 0; tries < 300 && records.empty(); ++tries) {
            plxtest::ToolResult radio = Tool("phonesim", {"sent", "--json"});
            EXPECT_EQ(radio.code, 0) << radio.err;
            records = QJsonDocument::fromJson(QByteArray::fromStdString(radio.out)).array();
            if (records.empty()) std::this_thread::sleep_for(100ms);
        }
        return records;
    }
    std::vector<ComPtr<OutlookItem>> Items(int type) {
        std::vector<ComPtr<OutlookItem>> items;
        ComPtr<plx::outlook::Items> list = GetSMSFolder(GetSMSFolderName(type))->Items();
        for (int i = 1; i <= list->Count(); ++i) items.push_back(list->Item(i));
        return items;
    }

    plxtest::ToolWorld m_world;
    const std::string m_app = m_world.Dir() + "/addin";
    std::shared_ptr<RecordingPresenter> m_presenter = std::make_shared<RecordingPresenter>();
    ScopedPresenter m_scoped{m_presenter};
    ComPtr<Application> m_mail;
    std::unique_ptr<TMobileAgentX> m_agent;
};

TEST_F(OutlookEndToEnd, ReceivedSMSAreFiledInTheInboxOnce) {
    std::ofstream(ReceiveFilePath(), std::ios::binary) << "Inbox=2005-01-01 00:00:00.000\r\n";
    ASSERT_EQ(Tool("phonesim", {"receive", "--from", "Bob <+15550111>", "--text", "Lunch at noon?",
                                "--time", "2005-07-01 14:03:59"})
                  .code,
              0);
    ReceiveAllFolders(false);
    ASSERT_TRUE(Idle());
    EXPECT_EQ(FirstBox(), "");
    auto inbox = Items(0);
    ASSERT_EQ(inbox.size(), 1u);
    OutlookItem* sms = inbox[0].Get();
    EXPECT_TRUE(IsSMSItem(sms));
    EXPECT_EQ(sms->Subject(), u"Lunch at noon?");
    EXPECT_EQ(GetSMSStatus(sms), u"RECEIVE");
    for (ULONG tag : {PR_SENDER_NAME_W, kPR_SENDER_NAME_0066_W, PR_SENT_REPRESENTING_NAME_W})
        EXPECT_EQ(GetItemPropText(sms, tag), u"\"Bob\" <+15550111>") << std::hex << tag;
    EXPECT_EQ(GetItemPropText(sms, PR_CLIENT_SUBMIT_TIME), u"2005-07-01 14:03:59");
    EXPECT_EQ(GetItemPropText(sms, PR_MESSAGE_DELIVERY_TIME), u"2005-07-01 14:03:59");
    EXPECT_EQ(plx::test::ReadAll(ReceiveFilePath()), "Inbox=2005-07-01 14:03:59.000\r\n");

    // A second SMS of the same second, arriving after that receive, and a
    // Fetch All: each SMS lies in the Inbox once.
    ASSERT_EQ(Tool("phonesim", {"receive", "--from", "+15550112", "--text", "Me too", "--time",
                                "2005-07-01 14:03:59"})
                  .code,
              0);
    ReceiveAllFolders(false);
    ASSERT_TRUE(Idle());
    ReceiveAllFolders(true);
    ASSERT_TRUE(Idle());
    std::multiset<std::u16string> subjects;
    for (const auto& item : Items(0)) subjects.insert(item->Subject());
    EXPECT_EQ(subjects, (std::multiset<std::u16string>{u"Lunch at noon?", u"Me too"}));
}

TEST_F(OutlookEndToEnd, AnSMSInTheOutboxIsSentByTheRadioAndFiledAsSent) {
    ASSERT_TRUE(WriteNewSMSItem(GetSMSFolderName(1), u"+15550113", u"Yes, see you.", NowOle()));
    SendOutbox();
    ASSERT_TRUE(Idle());
    EXPECT_EQ(FirstBox(), "");

    const QJsonArray records = RadioRecords();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].toObject()["address"].toString().toStdString(), "+15550113");
    EXPECT_EQ(records[0].toObject()["text"].toString().toStdString(), "Yes, see you.");

    EXPECT_TRUE(Items(1).empty());
    auto sent = Items(2);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->Subject(), u"Yes, see you.");
    EXPECT_EQ(GetSMSStatus(sent[0].Get()), u"SENT");
}

// A mail client killed after the radio sent an SMS, before it filed it,
// leaves the SMS in the Outbox with its send mark; the phone kept a copy in
// its Sent Items. The next send files it instead of sending it again.
TEST_F(OutlookEndToEnd, AnOutboxSMSWhoseSendReachedThePhoneIsFiledNotSentAgain) {
    std::ofstream(m_app + "/PLX.ini", std::ios::binary)
        << "[system]\r\nMobileAgent=VWindowsMobile.WindowsMobile\r\n"
           "[Option]\r\nbSetReadAfertDownload=False\r\nbCheckInbox=True\r\nbSaveCopy=True\r\n";
    const OleDate started = NowOle() - 30.0 / 86400;
    SystemTime copyTime;
    ASSERT_TRUE(OleDateToSystemTime(started + 2.0 / 86400, copyTime));
    const std::string copies =
        "[{\"folder\": 2, \"to\": \"+15550113\", \"text\": \"Went already\", "
        "\"time\": \"" +
        FormatSystemTime(copyTime) + "\", \"read\": true}]";
    std::ofstream(m_world.Dir() + "/copies.json") << copies;
    const plxtest::ToolResult import =
        Tool("phonesim", {"import", "--json", m_world.Dir() + "/copies.json"});
    ASSERT_EQ(import.code, 0) << import.err;
    for (const char16_t* text : {u"Went already", u"Never went"}) {
        ComPtr<OutlookItem> item =
            WriteNewSMSItem(GetSMSFolderName(1), u"+15550113", text, started - 1.0 / 1440);
        ASSERT_TRUE(item);
        SetItemProp(item.Get(), kPR_PLX_SMS_SEND_STARTED, started);
    }
    SendOutbox();
    ASSERT_TRUE(Idle());
    EXPECT_EQ(FirstBox(), "");

    const QJsonArray records = RadioRecords();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].toObject()["text"].toString().toStdString(), "Never went");

    EXPECT_TRUE(Items(1).empty());
    std::set<std::u16string> filed;
    for (const auto& item : Items(2)) {
        filed.insert(item->Subject());
        EXPECT_EQ(GetSMSStatus(item.Get()), u"SENT");
        // Filed as sent, it bears no mark that could mislead a later send.
        EXPECT_EQ(GetItemPropText(item.Get(), kPR_PLX_SMS_SEND_STARTED), u"");
    }
    EXPECT_EQ(filed, (std::set<std::u16string>{u"Went already", u"Never went"}));
}

}  // namespace
}  // namespace plx
