// The agent's main object and dialog in this process, on Qt's offscreen
// platform, with a test desktop on a loopback address of its own, port 9035 and infrared in a
// temporary folder. Commands go to the window's command handler directly.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "Agent.h"
#include "AgentLog.h"
#include "AgentTestSupport.h"
#include "IrdaSocket.h"
#include "Presenter.h"
#include "TestLoopback.h"
#include "TestPeer.h"
#include "TidewireStartup.h"
#include "UnavailableServices.h"
#include "WideText.h"

namespace plx::agent {
namespace {

namespace dl = plx::devlink;

QApplication& App() {
    static int argc = 1;
    static char name[] = "AgentWindowTest";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::u16string Text(QAction* a) {
    const QString t = a->text();
    return std::u16string(reinterpret_cast<const char16_t*>(t.utf16()), t.size());
}

// A loopback address of this test process's own, so agents other tests (and
// other runs on this machine) left behind never reach this test desktop.
const std::string kDesktopAddress = plxtest::ProcessLoopback();

class AgentWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        m_irda = m_phone.Root() + "/irda";
        m_settings.device = m_phone.Device();
        m_settings.remoteStart = true;
        m_settings.tcpOptions.partnerHost = kDesktopAddress;
        // Tests without a test desktop must not reach whatever else listens on
        // the port: the partner does not resolve until a test desktop exists.
        m_settings.tcpOptions.resolver = [this](const std::string& host) {
            return m_desktopUp ? net::ResolveHostIPv4(host) : std::nullopt;
        };
        m_settings.infraredOptions.infraredFolder = m_irda;
    }
    void TearDown() override {
        m_agent.reset();
        AgentLog::Configure("", u"");
        SetClockForTesting({});
    }
    void MakeAgent(Agent::ErrorBox box = {}) {
        if (!box) box = [this](const std::u16string& text, QWidget*) { m_boxes.push_back(text); };
        m_agent = std::make_unique<Agent>(m_settings, box, m_store, m_sends,
                                          [this](int code) { m_quitCodes.push_back(code); });
        m_agent->Create();
    }
    bool StatusIs(int stringId) {
        return m_agent->Window()->StatusText() == LoadAgentString(stringId);
    }

    test::TempPhone m_phone;
    std::string m_irda;
    AgentSettings m_settings;
    test::UnavailableMessageStore m_store;
    test::UnavailableSendService m_sends;
    std::unique_ptr<Agent> m_agent;
    std::vector<std::u16string> m_boxes;
    std::vector<int> m_quitCodes;
    std::atomic<bool> m_desktopUp{false};
};

TEST_F(AgentWindowTest, DialogIsCreatedHiddenWithItsTextsAndMenu) {
    MakeAgent();
    AgentWindow* w = m_agent->Window();
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("PLX Agent"));
    EXPECT_EQ(w->StatusText(), u"Not Connect");
    EXPECT_EQ(w->AboutText(), LoadAgentString(kStrAbout));
    EXPECT_TRUE(w->AboutText().starts_with(u"Vesk Palmlink Agent\nVersion 2.5.0.121\n\n"));
    EXPECT_TRUE(w->findChild<QWidget*>(QStringLiteral("104")));

    EXPECT_EQ(Text(w->Action(kCmdConnect)), u"Connect");
    const QList<QAction*> bar = w->MenuBar()->actions();
    ASSERT_EQ(bar.size(), 2);
    EXPECT_EQ(bar[0], w->Action(kCmdConnect));
    ASSERT_TRUE(bar[1]->menu());
    EXPECT_EQ(bar[1]->text(), QStringLiteral("Menu"));
    const QList<QAction*> items = bar[1]->menu()->actions();
    ASSERT_EQ(items.size(), 5);
    EXPECT_EQ(Text(items[0]), u"Via ActiveSync");
    EXPECT_EQ(Text(items[1]), u"Via InfraRed");
    EXPECT_EQ(Text(items[2]), u"Via Bluetooth");
    EXPECT_TRUE(items[3]->isSeparator());
    EXPECT_EQ(Text(items[4]), u"Exit");
    EXPECT_TRUE(items[0]->isChecked());
    EXPECT_FALSE(items[1]->isChecked());
    EXPECT_FALSE(items[2]->isEnabled());

    // The outside notifier shows it on a left button press only; OK hides it.
    m_agent->Messages().Send(kMsgNotify, 0, 512);
    EXPECT_FALSE(w->isVisible());
    m_agent->Messages().Send(kMsgNotify, 0, kNotifyLeftButtonDown);
    EXPECT_TRUE(w->isVisible());
    m_agent->OnCommand(kIdOk);
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(m_quitCodes.empty());
}

TEST_F(AgentWindowTest, ConnectionKindAndConnectDisconnectCommands) {
    test::TestPeer peer{dl::kLinkPort, 60000, kDesktopAddress.c_str()};
    ASSERT_TRUE(peer.Listening());
    m_desktopUp = true;
    MakeAgent();
    ASSERT_TRUE(peer.Accept(5000));
    // The channel's connection event reaches the window as 0x228B.
    ASSERT_TRUE(WaitFor([&] { return StatusIs(kStrConnected); }));
    EXPECT_EQ(m_agent->Window()->ConnectButtonText(), u"Disconnect");

    // InfraRed picked while connected over ActiveSync: nothing reconnects,
    // and Connect/Disconnect stops only the (unconnected) infrared channel.
    m_agent->OnCommand(kCmdViaInfraRed);
    EXPECT_EQ(m_agent->ConnectionKind(), kKindInfraRed);
    EXPECT_TRUE(m_agent->Window()->Action(kCmdViaInfraRed)->isChecked());
    EXPECT_FALSE(m_agent->Window()->Action(kCmdViaActiveSync)->isChecked());
    m_agent->OnCommand(kCmdConnect);
    EXPECT_TRUE(m_agent->Channel(kSlotTcp).IsConnected());
    EXPECT_TRUE(StatusIs(kStrConnected));
    ASSERT_TRUE(peer.Send(dl::LM_DEVICE_ID));
    auto reply = peer.Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->code, dl::LM_DEVICE_ID);

    // Back to ActiveSync: Connect/Disconnect now ends the TCP connection.
    m_agent->OnCommand(kCmdViaActiveSync);
    m_agent->OnCommand(kCmdConnect);
    EXPECT_FALSE(m_agent->Channel(kSlotTcp).IsConnected());
    EXPECT_TRUE(peer.WaitClosedByAgent(3000));
    EXPECT_TRUE(WaitFor([&] { return StatusIs(kStrNotConnect); }));
    EXPECT_EQ(m_agent->Window()->ConnectButtonText(), u"Connect");

    // Neither connected: the command connects the selected kind again.
    m_agent->OnCommand(kCmdConnect);
    ASSERT_TRUE(peer.Accept(5000));
    EXPECT_TRUE(WaitFor([&] { return StatusIs(kStrConnected); }));
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(AgentWindowTest, InfraRedKindListensAndServes) {
    MakeAgent();
    m_agent->OnCommand(kCmdViaInfraRed);
    m_agent->OnCommand(kCmdConnect);  // not connected: connect the infrared kind
    EXPECT_TRUE(m_boxes.empty());

    net::Socket air;
    ASSERT_TRUE(WaitFor([&] {
        auto devices = net::EnumerateIrdaDevices(m_irda);
        if (!devices || devices->empty()) return false;
        air = net::ConnectIrda(m_irda, devices->front(), "9035");
        return air.Valid();
    }));
    ASSERT_TRUE(WaitFor([&] { return StatusIs(kStrConnected); }));
    EXPECT_FALSE(m_agent->Channel(kSlotTcp).IsConnected());

    // A reply goes out on the only connected channel, the infrared one.
    const dl::ByteBuffer frame = dl::MakeFrame(dl::LinkMessage{0, dl::LM_DEVICE_ID, 0, {}}.Write());
    ASSERT_EQ(::send(air.Fd(), frame.data(), frame.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(frame.size()));
    ASSERT_EQ(net::WaitReadable(air.Fd(), 5000), net::WaitResult::kReadable);
    std::uint8_t got[64];
    EXPECT_EQ(net::ReceiveSome(air.Fd(), got), 44);  // 4 length bytes + the 40-byte reply
}

TEST_F(AgentWindowTest, CommModuleFailureGoesToStandardErrorAndTheLog) {
    setenv("TZ", "UTC", 1);
    tzset();
    SetClockForTesting([] { return std::int64_t{1236413109000}; });  // 2009-03-07 08:05:09
    const std::string logPath = m_phone.Root() + "/fs/PLX.log";
    AgentLog::Configure(logPath, u"2.5.0.121");
    ASSERT_FALSE(QtPresenter::CanShowWindows());  // the tests run offscreen

    // Another listener holds the infrared service name: bind fails.
    net::Socket holder;
    ASSERT_EQ(net::ListenIrda(m_irda, "9035", 1, holder), net::ListenStatus::kOk);
    MakeAgent(MakeErrorBox());
    m_agent->OnCommand(kCmdViaInfraRed);
    ::testing::internal::CaptureStderr();
    m_agent->OnCommand(kCmdConnect);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Comm Module Init failed : 2."),
              std::string::npos);

    std::ifstream in(logPath, std::ios::binary);
    std::stringstream log;
    log << in.rdbuf();
    EXPECT_EQ(log.str(), "[2009-03-07 08:05:09 2.5.0.121] Comm Module Init failed : 2.\r\n");
    EXPECT_TRUE(m_quitCodes.empty());  // the agent stays up
}

TEST_F(AgentWindowTest, BoxesGoThroughThePresenter) {
    auto recorder = std::make_shared<RecordingPresenter>();
    ScopedPresenter scoped(recorder);
    net::Socket holder;
    ASSERT_EQ(net::ListenIrda(m_irda, "9035", 1, holder), net::ListenStatus::kOk);
    MakeAgent(MakeErrorBox());
    m_agent->OnCommand(kCmdViaInfraRed);
    m_agent->OnCommand(kCmdConnect);
    const auto boxes = recorder->Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"Comm Module Init failed : 2.");
    EXPECT_EQ(boxes[0].caption, u"");
    EXPECT_EQ(boxes[0].icon, MsgIcon::Error);
    EXPECT_EQ(boxes[0].buttons, MsgButtons::Ok);
}

TEST_F(AgentWindowTest, IdleTimerClosesTheAgentWithoutAConnection) {
    m_settings.idleMs = 300;
    m_settings.timerMs = 50;
    MakeAgent();
    EXPECT_TRUE(m_quitCodes.empty());
    ASSERT_TRUE(WaitFor([&] { return !m_quitCodes.empty(); }, 3000));
    EXPECT_EQ(m_quitCodes, std::vector<int>{0});
    EXPECT_TRUE(m_agent->IsShutDown());
}

TEST_F(AgentWindowTest, ExitCommandShutsDownOnce) {
    MakeAgent();
    m_agent->OnCommand(kCmdExit);
    EXPECT_TRUE(m_agent->IsShutDown());
    m_agent->Messages().Send(WM_CLOSE);
    m_agent->Messages().Send(WM_DESTROY);
    EXPECT_EQ(m_quitCodes, std::vector<int>{0});
    // After shutdown commands do nothing: no channel is started again.
    m_agent->OnCommand(kCmdConnect);
    EXPECT_FALSE(m_agent->Channel(kSlotTcp).IsConnected());
}

}  // namespace
}  // namespace plx::agent
