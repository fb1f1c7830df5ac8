// smsctl against the real driver, the real link and the real agent on an
// emulated phone, over loopback TCP port 9035; the link installs and starts
// the agent through the remote API stand-in. Every step is a program run as
// a user would run it.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <thread>

#include "DateTime.h"
#include "ToolProcess.h"

namespace {

using plxtest::ToolResult;

const std::string kBin = PLX_BIN_DIR;
// A loopback address of this test's own: agents of other tests, which look
// for their desktop at 127.0.0.1:9035, never reach this link, nor ours theirs.
const std::string kAddress = "127.0.0.78";

QJsonDocument Json(const ToolResult& r) {
    QJsonParseError error;
    QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.out), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << r.out;
    return doc;
}

double Ole(int y, int mo, int d, int h, int mi, int s) {
    double r = 0;
    EXPECT_TRUE(plx::SystemTimeToOleDate(plx::MakeSystemTime(y, mo, d, h, mi, s), r));
    return r;
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(m_world.DockPhone(kAddress));
        // No agent runs yet: the driver's Connect has the link install and
        // start it on the docked phone.
        ASSERT_FALSE(std::filesystem::exists(m_world.PhoneRoot() + "/fs/Windows/Tidewire.exe"));
    }
    void TearDown() override {
        // A second start with "1" closes the running copy.
        const std::string agent = m_world.PhoneRoot() + "/fs/Windows/Tidewire.exe";
        if (!std::filesystem::exists(agent)) return;
        m_world.Run(agent, {"1"});
        // "1" returns once the running copy took the message; the phone's
        // folder goes only after that copy has closed its store.
        for (int i = 0; i < 100; ++i) {
            if (Tool("phonesim", {"status", "--json"}).out.find("\"agent_running\":false") !=
                std::string::npos)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "the agent did not close";
    }

    ToolResult Tool(const std::string& name, const std::vector<std::string>& args) {
        return m_world.Run(kBin + "/" + name, args);
    }
    // smsctl with a generous wait: the agent reconnects to each new run.
    ToolResult Smsctl(std::vector<std::string> args) {
        args.insert(args.begin(), {"--wait", "30", "--timeout", "20"});
        ToolResult r = Tool("smsctl", args);
        EXPECT_EQ(r.code, 0) << r.err;
        return r;
    }
    QJsonArray List(const std::string& folder, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--json", "list", folder};
        args.insert(args.end(), extra.begin(), extra.end());
        return Json(Smsctl(args)).array();
    }

    plxtest::ToolWorld m_world;
};

TEST_F(EndToEnd, DeviceInformationAndIdentifier) {
    ToolResult info = Smsctl({"info"});
    EXPECT_EQ(info.out.rfind("DeviceType=\r\nOwnerName=Ann\r\nVersionNumber=", 0), 0u) << info.out;
    EXPECT_NE(info.out.find("DeviceGUID=00000000-0000-0000-0000-000000000000\r\n"),
              std::string::npos);
    EXPECT_EQ(Smsctl({"id"}).out, "00000000-0000-0000-0000-000000000000\n");
    // The link installed the agent on the phone.
    EXPECT_TRUE(std::filesystem::exists(m_world.PhoneRoot() + "/fs/Windows/Tidewire.exe"));
}

TEST_F(EndToEnd, FoldersListSendWriteAndDelete) {
    // Folders: blocks of entry id, number, name, parent.
    ToolResult folders = Smsctl({"folders"});
    EXPECT_NE(folders.out.find("\n0\nInbox\n-1\n"), std::string::npos) << folders.out;
    EXPECT_NE(folders.out.find("\n4\nDrafts\n-1\n"), std::string::npos) << folders.out;

    // A received SMS, listed from the desktop and marked read on the way.
    ASSERT_EQ(Tool("phonesim", {"receive", "--from", "Bob <+15550111>", "--text", "Lunch at noon?",
                                "--time", "2005-07-01 14:03:59"})
                  .code,
              0);
    QJsonArray inbox = List("inbox", {"--unread"});
    ASSERT_EQ(inbox.size(), 1);
    QJsonObject sms = inbox[0].toObject();
    EXPECT_EQ(sms["Mobile"].toString().toStdString(), "\"Bob\" <+15550111>");  // address text
    EXPECT_EQ(sms["Content"].toString().toStdString(), "Lunch at noon?");
    EXPECT_EQ(sms["Flag"].toInt(), 0);
    EXPECT_EQ(sms["FolderId"].toInt(), 0);
    EXPECT_NEAR(sms["DateTime"].toDouble(), Ole(2005, 7, 1, 14, 3, 59), 1e-6);
    EXPECT_FALSE(sms["ID"].toString().isEmpty());

    inbox = Json(Smsctl({"--param", "bSetReadAfertDownload=True", "--json", "list", "0", "--since",
                         "2005-07-01 00:00:00"}))
                .array();
    ASSERT_EQ(inbox.size(), 1);
    EXPECT_EQ(inbox[0].toObject()["Flag"].toInt(), 1);
    EXPECT_EQ(List("inbox", {"--unread"}).size(), 0);  // read on the phone now

    // Sent from the desktop, in the radio's record.
    ToolResult sent = Smsctl({"--json", "send", "+15550112;+15550113", "Yes, see you."});
    EXPECT_EQ(Json(sent).object()["result"].toInt(-1), 0) << sent.out;
    ToolResult radio = Tool("phonesim", {"sent", "--json"});
    ASSERT_EQ(radio.code, 0) << radio.err;
    QJsonArray records = Json(radio).array();
    ASSERT_EQ(records.size(), 2) << radio.out;
    EXPECT_EQ(records[0].toObject()["address"].toString().toStdString(), "+15550112");
    EXPECT_EQ(records[1].toObject()["address"].toString().toStdString(), "+15550113");
    EXPECT_EQ(records[1].toObject()["text"].toString().toStdString(), "Yes, see you.");

    // Written to the Drafts, then deleted by its entry id.
    Smsctl({"write", "drafts", "--to", "+15550114", "--text", "two\nlines", "--time",
            "2005-07-02 10:00:00"});
    QJsonArray drafts = List("drafts");
    ASSERT_EQ(drafts.size(), 1);
    QJsonObject draft = drafts[0].toObject();
    EXPECT_EQ(draft["Mobile"].toString().toStdString(), "+15550114");
    EXPECT_EQ(draft["Content"].toString().toStdString(), "two\nlines");
    EXPECT_NEAR(draft["DateTime"].toDouble(), Ole(2005, 7, 2, 10, 0, 0), 1e-6);
    Smsctl({"delete", "4", draft["ID"].toString().toStdString()});
    EXPECT_EQ(List("drafts").size(), 0);

    Smsctl({"clear", "inbox"});
    EXPECT_EQ(List("inbox").size(), 0);
}

}  // namespace
