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
// A loopback address of this test process's own: agents of other tests and
// other runs never reach this link, nor ours theirs.
const std::string kAddress = plxtest::ProcessLoopback();

QJsonDocument Json(const ToolResult& r) {
    QJsonParseError error;
    QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.out), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << r.out;
    return doc;
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // The phone names "localhost"; the link tells it its own address.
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
    // The type is the cradle's record, written by phonesim dock.
    EXPECT_EQ(info.out.rfind("DeviceType=PocketPC Vesk emulated phone, OS 4.21.1088\r\n"
                             "OwnerName=Ann\r\nVersionNumber=",
                             0),
              0u)
        << info.out;
    QJsonObject infoJson = Json(Smsctl({"--json", "info"})).object();
    EXPECT_EQ(infoJson["owner_name"].toString().toStdString(), "Ann");
    EXPECT_EQ(infoJson["device_guid"].toString().toStdString(),
              "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(Json(Smsctl({"id", "--json"})).object()["id"].toString().toStdString(),
              "00000000-0000-0000-0000-000000000000");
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
    QJsonArray folderList = Json(Smsctl({"--json", "folders"})).array();
    ASSERT_EQ(folderList.size(), 5);
    EXPECT_EQ(folderList[2].toObject()["name"].toString().toStdString(), "Sent Items");
    EXPECT_EQ(folderList[2].toObject()["index"].toInt(-1), 2);
    EXPECT_EQ(folderList[2].toObject()["parent"].toInt(0), -1);
    EXPECT_FALSE(folderList[2].toObject()["entry_id"].toString().isEmpty());
    {
        SCOPED_TRACE("an unknown folder: exit 2 with the phone's folders");
        ToolResult attic = Tool("smsctl", {"--wait", "30", "list", "attic"});
        EXPECT_EQ(attic.code, 2) << attic.err;
        EXPECT_NE(attic.err.find("no folder \"attic\"; its folders: 0 \"Inbox\", 1 \"Outbox\", "
                                 "2 \"Sent Items\""),
                  std::string::npos)
            << attic.err;
    }
    EXPECT_EQ(List("SENT ITEMS").size(), 0);  // a name as folders prints it, any case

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
    EXPECT_EQ(sms["DateTime"].toString().toStdString(), "2005-07-01 14:03:59.000");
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
    const QJsonArray each = Json(sent).object()["recipients"].toArray();
    ASSERT_EQ(each.size(), 2) << sent.out;
    EXPECT_EQ(each[1].toObject()["recipient"].toString().toStdString(), "+15550113");
    EXPECT_EQ(each[1].toObject()["status"].toString().toStdString(), "sent");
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
    EXPECT_EQ(draft["DateTime"].toString().toStdString(), "2005-07-02 10:00:00.000");
    Smsctl({"delete", "4", draft["ID"].toString().toStdString()});
    EXPECT_EQ(List("drafts").size(), 0);

    // Deleted by the id phonesim prints, and with "--" before an id.
    Smsctl({"write", "Drafts", "--to", "+15550115", "--text", "-starts with a dash"});
    ToolResult dump = Tool("phonesim", {"dump", "--folder", "Drafts", "--json"});
    const QJsonArray dumped = Json(dump).object()["messages"].toArray();
    ASSERT_EQ(dumped.size(), 1) << dump.out;
    EXPECT_EQ(dumped[0].toObject()["subject"].toString().toStdString(), "-starts with a dash");
    Smsctl({"delete", "drafts", "--", dumped[0].toObject()["entry_id"].toString().toStdString()});
    EXPECT_EQ(List("drafts").size(), 0);

    Smsctl({"clear", "inbox"});
    EXPECT_EQ(List("inbox").size(), 0);
}

TEST_F(EndToEnd, TwoDesktopsWithTwoPhonesEachSeeOnlyTheirOwn) {
    // A second desktop user with a phone of its own, on this machine at once.
    plxtest::ToolWorld other;
    other.SetEnv("PLX_LINK_LISTEN", plxtest::ProcessLoopback(2));
    auto otherTool = [&](const std::string& name, const std::vector<std::string>& args) {
        return other.Run(kBin + "/" + name, args);
    };
    ASSERT_EQ(otherTool("regsvr", {kBin + "/libveskmpc.so"}).code, 0);
    ASSERT_EQ(otherTool("regsvr", {kBin + "/libVWindowsMobile.so"}).code, 0);
    ASSERT_EQ(otherTool("phonesim", {"init", "--owner", "Otto"}).code, 0);
    ASSERT_EQ(otherTool("phonesim", {"dock"}).code, 0);
    ASSERT_EQ(Tool("phonesim", {"receive", "--from", "+15550001", "--text", "for Ann"}).code, 0);
    ASSERT_EQ(otherTool("phonesim", {"receive", "--from", "+15550002", "--text", "for Otto"}).code,
              0);
    struct CloseAgent {
        plxtest::ToolWorld& world;
        ~CloseAgent() {
            const std::string agent = world.PhoneRoot() + "/fs/Windows/Tidewire.exe";
            if (std::filesystem::exists(agent)) world.Run(agent, {"1"});
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    } closeOther{other};

    auto texts = [](const ToolResult& r) {
        std::string all;
        for (const QJsonValue& v : Json(r).array())
            all += v.toObject()["Content"].toString().toStdString() + ";";
        return all;
    };
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(texts(Smsctl({"--json", "list", "inbox"})), "for Ann;");
        ToolResult theirs =
            otherTool("smsctl", {"--wait", "30", "--timeout", "20", "--json", "list", "inbox"});
        ASSERT_EQ(theirs.code, 0) << theirs.err;
        EXPECT_EQ(texts(theirs), "for Otto;");
        EXPECT_NE(Smsctl({"info"}).out.find("OwnerName=Ann\r\n"), std::string::npos);
    }
}

TEST_F(EndToEnd, UndockingEndsTheConnectionAndSmsctlSaysNoPhone) {
    Smsctl({"folders"});
    ASSERT_EQ(Tool("phonesim", {"undock"}).code, 0);
    // The link sees the empty cradle: smsctl says so without waiting it all out.
    const auto started = std::chrono::steady_clock::now();
    ToolResult r = Tool("smsctl", {"--wait", "20", "folders"});
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_NE(r.err.find("no phone connected: no phone is docked"), std::string::npos) << r.err;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(r.out, "");
}

}  // namespace
