// The mobile agent with the real driver and link in this process and the
// real device agent on an emulated phone, over loopback TCP port 9035. The
// test's main thread is the add-in's UI thread.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "AppPublic.h"
#include "DateTime.h"
#include "DeviceProfile.h"
#include "DockedPhone.h"
#include "MobileAgentU.h"
#include "Presenter.h"
#include "ToolProcess.h"
#include "WideText.h"
#include "WorkTestSupport.h"
#include "eMobileContent.h"
#include "mLanguage.h"

namespace plx {
namespace {

using namespace std::chrono_literals;
using worktest::RunUntil;

const std::string kBin = PLX_BIN_DIR;
// A loopback address of this test process's own, so agents of other tests
// and other runs never reach this link, nor ours theirs.
const std::string kAddress = plxtest::ProcessLoopback();

double Ole(int y, int mo, int d, int h, int mi, int s) {
    double r = 0;
    EXPECT_TRUE(SystemTimeToOleDate(MakeSystemTime(y, mo, d, h, mi, s), r));
    return r;
}

class MobileAgentEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        worktest::EnsureApp();
        // This process is the desktop: the same registry, phone and user
        // folders as the programs the test runs.
        ASSERT_EQ(plxtest::DockPhone(m_world, kAddress), "");
        const std::string& dir = m_world.Dir();

        const std::string app = dir + "/addin";
        std::filesystem::create_directories(app);
        std::ofstream(app + "/PLX.ini", std::ios::binary)
            << "[system]\r\nMobileAgent=VWindowsMobile.WindowsMobile\r\n"
               "[Option]\r\nbSetReadAfertDownload=False\r\n";
        InitializeAppPublic(app);
        UnloadLanguage();  // keys everywhere
    }
    void TearDown() override {
        m_agent.reset();
        FinalizeAppPublic();
    }

    // The add-in's start sequence; the link is up when the driver says so
    // (the device agent started above connects by itself).
    void StartAndConnect() {
        m_agent = std::make_unique<TMobileAgentX>();
        ASSERT_TRUE(m_agent->StartDriver()) << FirstBox();
        ASSERT_TRUE(RunUntil([&] { return m_agent->IsConnected(); }, 60s));
    }
    std::string FirstBox() {
        worktest::Pump();
        auto boxes = m_presenter->Boxes();
        return boxes.empty() ? std::string() : WideToUtf8(boxes[0].text);
    }

    // Queues one send of "Yes, see you." to each number from the Outbox and
    // waits until the mobile agent is done with it.
    void SendAll(TSMSFolder& outbox, std::initializer_list<const char16_t*> numbers) {
        for (const char16_t* to : numbers) {
            TSMSItem* item = outbox.AppendSMS();
            item->Mobile = to;
            item->Content = u"Yes, see you.";
            item->FolderId = 1;
            item->TypeId = 1;
        }
        m_agent->QueueOperation(u"M_SMS_Send", u"Send_sms", false, &outbox);
        ASSERT_TRUE(RunUntil(
            [&] {
                return m_agent->Sending() == 0 && !m_agent->Work().Busy() &&
                       m_agent->Work().QueuedCount() == 0;
            },
            60s));
    }
    plxtest::ToolResult Tool(const std::string& name, const std::vector<std::string>& args) {
        return m_world.Run(kBin + "/" + name, args);
    }

    plxtest::ToolWorld m_world;
    std::shared_ptr<RecordingPresenter> m_presenter = std::make_shared<RecordingPresenter>();
    ScopedPresenter m_scoped{m_presenter};
    std::unique_ptr<TMobileAgentX> m_agent;
};

TEST_F(MobileAgentEndToEnd, AQueuedReceiveBringsTheFolderIntoACollection) {
    ASSERT_EQ(Tool("phonesim", {"receive", "--from", "Bob <+15550111>", "--text", "Lunch at noon?",
                                "--time", "2005-07-01 14:03:59"})
                  .code,
              0);
    StartAndConnect();

    // The folder's SMS arrive in the collection on the UI thread.
    const auto ui = std::this_thread::get_id();
    std::thread::id storedOn;
    std::atomic<bool> stored{false};
    m_agent->OnAfterSetResult = [&](TPublishedObject*, const Variant&, bool&) {
        storedOn = std::this_thread::get_id();
        stored = true;
    };
    TSMSFolder inbox;
    inbox.Folder = 0;
    inbox.StartTime = Ole(2005, 1, 1, 0, 0, 0);
    m_agent->QueueOperation(u"M_SMS_receive", u"Receive_SMS", false, &inbox);
    ASSERT_TRUE(RunUntil([&] { return stored.load() && !m_agent->Work().Busy(); }, 60s))
        << FirstBox();
    EXPECT_EQ(FirstBox(), "");
    EXPECT_EQ(storedOn, ui);
    ASSERT_EQ(inbox.Count(), 1);
    EXPECT_EQ(inbox.SMS(0)->Mobile, u"\"Bob\" <+15550111>");  // the address text
    EXPECT_EQ(inbox.SMS(0)->Content, u"Lunch at noon?");
    EXPECT_NEAR(inbox.SMS(0)->DateTime, Ole(2005, 7, 1, 14, 3, 59), 1e-6);
}

TEST_F(MobileAgentEndToEnd, AQueuedSendGoesThroughTheRadio) {
    StartAndConnect();
    TSMSFolder outbox;
    SendAll(outbox, {u"+15550112", u"+15550113"});
    EXPECT_EQ(FirstBox(), "");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(outbox.SMS(i)->FolderId, 2) << i;
        EXPECT_EQ(outbox.SMS(i)->TypeId, 2) << i;
    }

    // The phone sends each in a job of its own; wait for the radio's record.
    QJsonArray records;
    for (int tries = 0; tries < 300 && records.size() < 2; ++tries) {
        plxtest::ToolResult radio = Tool("phonesim", {"sent", "--json"});
        ASSERT_EQ(radio.code, 0) << radio.err;
        records = QJsonDocument::fromJson(QByteArray::fromStdString(radio.out)).array();
        if (records.size() < 2) std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(records.size(), 2);
    // Each SMS is a send job of its own on the phone, so their order is open.
    std::multiset<std::string> addresses;
    for (const auto& r : records) {
        addresses.insert(r.toObject()["address"].toString().toStdString());
        EXPECT_EQ(r.toObject()["text"].toString().toStdString(), "Yes, see you.");
    }
    EXPECT_EQ(addresses, (std::multiset<std::string>{"+15550112", "+15550113"}));
}

// An SMS lands in Sent only once the phone's radio sent it: one the radio
// refuses, and the ones queued after it, keep waiting in the Outbox.
TEST_F(MobileAgentEndToEnd, ASendTheRadioRefusesStaysInTheOutbox) {
    const phone::DeviceFolder device(m_world.PhoneRoot());
    phone::DeviceProfile profile;
    ASSERT_TRUE(phone::LoadDeviceProfile(device, profile));
    profile.radio.failPatterns = {u"+1555066*"};
    ASSERT_TRUE(phone::SaveDeviceProfile(device.ProfilePath(), profile));

    StartAndConnect();
    TSMSFolder outbox;
    SendAll(outbox, {u"+15550112", u"+15550666", u"+15550113"});
    EXPECT_NE(FirstBox().find("could not send"), std::string::npos) << FirstBox();
    const int folders[] = {2, 1, 1};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(outbox.SMS(i)->FolderId, folders[i]) << i;
        EXPECT_EQ(outbox.SMS(i)->TypeId, folders[i]) << i;
    }

    // Sent is what the radio sent: the first, then the refused attempt.
    plxtest::ToolResult radio = Tool("phonesim", {"sent", "--json"});
    ASSERT_EQ(radio.code, 0) << radio.err;
    const QJsonArray records =
        QJsonDocument::fromJson(QByteArray::fromStdString(radio.out)).array();
    ASSERT_EQ(records.size(), 2) << radio.out;
    EXPECT_EQ(records[0].toObject()["address"].toString().toStdString(), "+15550112");
    EXPECT_EQ(records[0].toObject()["status"].toInt(-1), 0);
    EXPECT_EQ(records[1].toObject()["address"].toString().toStdString(), "+15550666");
    EXPECT_NE(records[1].toObject()["status"].toInt(0), 0);
}

}  // namespace
}  // namespace plx
