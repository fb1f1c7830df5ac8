// SMS between an emulated phone and the mail client (OutlookEndToEnd.h):
// received SMS filed in the SMS Inbox, the Outbox sent by the radio.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fstream>
#include <set>
#include <thread>

#include "OutlookEndToEnd.h"
#include "TempFolder.h"

namespace plx {
namespace {

using namespace std::chrono_literals;
using namespace plx::outlook;
using outlooktest::OutlookEndToEnd;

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
    // The phone keeps copies only when asked; [Option] is the file's last section.
    std::ofstream(m_app + "/PLX.ini", std::ios::binary | std::ios::app) << "bSaveCopy=True\r\n";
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
