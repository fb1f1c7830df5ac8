// The remote manager against the real driver and link in this process and
// the real device agent on an emulated phone, over a loopback address of
// this process's own, with a real mail profile.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QStatusBar>
#include <QTreeWidget>

#include <chrono>

#include "DockedPhone.h"
#include "ManageFormsTestSupport.h"
#include "RemoteManagerFrm.h"
#include "TestLoopback.h"

namespace plx {
namespace {

using namespace std::chrono_literals;
using worktest::RunUntil;

const std::string kBin = PLX_BIN_DIR;
const std::string kAddress = plxtest::ProcessLoopback();

class RemoteManagerEndToEnd : public outlooktest::OutlookFixture {
protected:
    static void SetUpTestSuite() {
        formstest::EnsureWidgets();
        OutlookFixture::SetUpTestSuite();
    }
    void SetUp() override {
        // This process is the desktop of the phone docked here.
        ASSERT_EQ(plxtest::DockPhone(m_world, kAddress), "");
        OutlookFixture::SetUp();
        for (const char* from : {"Ann <+15550111>", "Bob <+15550122>"})
            ASSERT_EQ(Tool("phonesim",
                           {"receive", "--from", from, "--text", std::string("hello from ") + from,
                            "--time", "2005-07-01 14:03:59"})
                          .code,
                      0);
        WriteSettings("MobileAgent=VWindowsMobile.WindowsMobile\r\n",
                      "bSetReadAfertDownload=False\r\n");
        InitializeAppPublic(m_app.string() + "/");
        m_agent = std::make_unique<TMobileAgentX>();
        ASSERT_TRUE(m_agent->StartDriver());
        ASSERT_TRUE(RunUntil([&] { return m_agent->IsConnected(); }, 60s));
        Root();
        InitSMSRootFolder();
    }
    void TearDown() override {
        m_form.reset();
        if (m_agent) RunUntil([&] { return !m_agent->Work().Busy(); }, 30s);
        m_agent.reset();
        OutlookFixture::TearDown();
    }

    plxtest::ToolResult Tool(const std::string& name, const std::vector<std::string>& args) {
        return m_world.Run(kBin + "/" + name, args);
    }
    int PhoneInboxCount() {
        auto r = Tool("phonesim", {"dump", "--folder", "Inbox", "--json"});
        const QJsonDocument dump = QJsonDocument::fromJson(QByteArray::fromStdString(r.out));
        return dump.isObject() ? static_cast<int>(dump.object()["messages"].toArray().size()) : -1;
    }
    void Open() {
        m_form = std::make_unique<TRemoteManagerForm>(m_agent.get());
        m_form->setAttribute(Qt::WA_DeleteOnClose, false);
        m_form->show();
        ASSERT_TRUE(RunUntil([&] { return m_form->TreeView1->topLevelItemCount() > 0; }, 30s));
    }
    bool LoadEnded() {
        return RunUntil(
            [&] {
                return !m_agent->Work().Busy() && !m_form->lb_Waiting->isVisible() &&
                       !m_form->FolderCollection(0)->Processing();
            },
            30s);
    }

    plxtest::ToolWorld m_world;
    std::unique_ptr<TMobileAgentX> m_agent;
    std::unique_ptr<TRemoteManagerForm> m_form;
};

TEST_F(RemoteManagerEndToEnd, BrowsesReceivesAndDeletesOnThePhone) {
    Open();
    QTreeWidgetItem* root = m_form->TreeView1->topLevelItem(0);
    QStringList folders;
    for (int i = 0; i < root->childCount(); ++i) folders << root->child(i)->text(0);
    EXPECT_TRUE(folders.contains("Inbox")) << folders.join(",").toStdString();
    EXPECT_TRUE(folders.contains("Drafts")) << folders.join(",").toStdString();

    // The phone's Inbox, newest first.
    m_form->TreeView1->setCurrentItem(root->child(folders.indexOf("Inbox")));
    ASSERT_TRUE(RunUntil([&] { return m_form->ListView1->topLevelItemCount() == 2; }, 30s));
    ASSERT_TRUE(LoadEnded());
    QStringList texts;
    for (int i = 0; i < 2; ++i) texts << m_form->ListView1->topLevelItem(i)->text(1);
    EXPECT_TRUE(texts.contains("hello from Ann <+15550111>")) << texts.join("|").toStdString();

    // Receive files the one selected message once into the SMS Inbox.
    const std::size_t before = Items(kFolderInbox).size();
    QTreeWidgetItem* first = m_form->ListView1->topLevelItem(0);
    const QString chosen = first->text(1);
    first->setSelected(true);
    m_form->A_Receive->trigger();
    auto inbox = Items(kFolderInbox);
    ASSERT_EQ(inbox.size(), before + 1);
    EXPECT_EQ(inbox.back()->Subject(), chosen.toStdU16String());

    // A delete mark reaches the phone with the next load.
    ASSERT_EQ(PhoneInboxCount(), 2);
    m_form->A_Delete->trigger();
    m_form->A_Refresh->trigger();
    ASSERT_TRUE(RunUntil([&] { return m_form->ListView1->topLevelItemCount() == 1; }, 30s));
    ASSERT_TRUE(LoadEnded());
    EXPECT_EQ(PhoneInboxCount(), 1);
    EXPECT_NE(m_form->ListView1->topLevelItem(0)->text(1), chosen);
}

TEST_F(RemoteManagerEndToEnd, APhoneGoneDuringALoadEndsTheWait) {
    Open();
    QTreeWidgetItem* root = m_form->TreeView1->topLevelItem(0);
    m_form->TreeView1->setCurrentItem(root);
    ASSERT_TRUE(RunUntil([&] { return m_form->ListView1->topLevelItemCount() == 2; }, 30s));
    ASSERT_TRUE(LoadEnded());
    ASSERT_EQ(Tool("phonesim", {"undock"}).code, 0);
    m_world.StopAll();  // the agent goes with the cradle
    m_form->A_Refresh->trigger();
    ASSERT_TRUE(RunUntil([&] { return m_form->lb_Waiting->isVisible() || !Boxes().empty(); }, 30s));
    ASSERT_TRUE(LoadEnded());
    EXPECT_FALSE(m_form->lb_Waiting->isVisible());
    // The worker posts its error after the load's end and may go idle before
    // the mail client's thread has shown it.
    EXPECT_TRUE(RunUntil([&] { return !Boxes().empty(); }, 30s));  // the agent's error box
    EXPECT_EQ(m_form->StatusBar1->currentMessage().toStdString(),
              WideToUtf8(FormatMsg(u"M_total_sms", m_form->ListView1->topLevelItemCount())));
}

}  // namespace
}  // namespace plx
