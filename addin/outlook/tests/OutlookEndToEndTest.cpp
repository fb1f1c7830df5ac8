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

    QJsonArray records;
    for (int tries = 0; tries < 300 && records.empty(); ++tries) {
        plxtest::ToolResult radio = Tool("phonesim", {"sent", "--json"});
        ASSERT_EQ(radio.code, 0) << radio.err;
        records = QJsonDocument::fromJson(QByteArray::fromStdString(radio.out)).array();
        if (records.empty()) std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].toObject()["address"].toString().toStdString(), "+15550113");
    EXPECT_EQ(records[0].toObject()["text"].toString().toStdString(), "Yes, see you.");

    EXPECT_TRUE(Items(1).empty());
    auto sent = Items(2);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->Subject(), u"Yes, see you.");
    EXPECT_EQ(GetSMSStatus(sent[0].Get()), u"SENT");
}

}  // namespace
}  // namespace plx
