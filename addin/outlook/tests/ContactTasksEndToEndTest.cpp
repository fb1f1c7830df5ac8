// The contact tasks against the real Windows Mobile driver, link and device
// agent on an emulated phone (port 9035). That driver keeps no contacts: an
// import reads none, an export and a delete are accepted and change nothing.
// The test's main thread is the mail client's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "AppPublic.h"
#include "DockedPhone.h"
#include "MobileAgentU.h"
#include "Outlook.h"
#include "OutlookContacts.h"
#include "OutlookContents.h"
#include "OutlookTestSupport.h"
#include "OutlookU.h"
#include "Presenter.h"
#include "WideText.h"
#include "WorkTestSupport.h"
#include "mLanguage.h"

namespace plx {
namespace {

using namespace std::chrono_literals;
using worktest::RunUntil;
namespace ol = plx::outlook;

// A loopback address of this test process's own, so agents of other tests
// and other runs never reach this link, nor ours theirs.
const std::string kAddress = plxtest::ProcessLoopback();

class ContactTasksEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        worktest::EnsureApp();
        ASSERT_EQ(plxtest::DockPhone(m_world, kAddress), "");
        const std::string app = m_world.Dir() + "/addin";
        std::filesystem::create_directories(app);
        std::ofstream(app + "/PLX.ini", std::ios::binary)
            << "[system]\r\nMobileAgent=VWindowsMobile.WindowsMobile\r\n";
        InitializeAppPublic(app);
        UnloadLanguage();  // keys everywhere
        m_app = ol::OpenApplication(m_world.Dir() + "/mail");
        SetOutlookApplication(m_app);
        m_contacts = m_app->GetNamespace(u"MAPI")->GetDefaultFolder(ol::olFolderContacts);

        m_agent = std::make_unique<TMobileAgentX>();
        ASSERT_TRUE(m_agent->StartDriver());
        ASSERT_TRUE(RunUntil([&] { return m_agent->IsConnected(); }, 60s));
        SetSMSMobileAgent(m_agent.get());
    }
    void TearDown() override {
        SetSMSMobileAgent(nullptr);
        m_agent.reset();
        SetOutlookApplication(nullptr);
        m_contacts = nullptr;
        if (m_app) m_app->Quit();
        FinalizeAppPublic();
    }
    // Runs the mail client's thread until every task queued so far has run.
    bool Drain() {
        auto done = std::make_shared<std::atomic<bool>>(false);
        m_agent->QueueCall(u"drain", nullptr, false,
                           [done](TCustomWork&, TPublishedObject*) { *done = true; });
        return RunUntil([&] { return done->load() && !m_agent->Work().Busy(); }, 60s);
    }
    plxtest::ToolWorld m_world;
    std::shared_ptr<RecordingPresenter> m_presenter = std::make_shared<RecordingPresenter>();
    ScopedPresenter m_scoped{m_presenter};
    ComPtr<ol::Application> m_app;
    ComPtr<ol::MAPIFolder> m_contacts;
    std::unique_ptr<TMobileAgentX> m_agent;
};

TEST_F(ContactTasksEndToEnd, ThePhoneWithoutContactsAnswersEveryContactTask) {
    outlooktest::AddContact(m_contacts.Get(), u"Ann Lee", u"+15550100");
    outlooktest::AddContact(m_contacts.Get(), u"Bob", u"+15550101");

    // Export: the driver takes the contacts and keeps none.
    ExportContacts(u"");
    ASSERT_TRUE(Drain());
    EXPECT_EQ(m_agent->Work().ErrorMessage(), u"");

    // Import: the driver reads no contacts, so the new folder stays empty.
    ImportContacts(u"From phone");
    ASSERT_TRUE(Drain());
    EXPECT_EQ(m_agent->Work().ErrorMessage(), u"");
    auto imported = m_contacts->Folders()->Item(u"From phone");
    EXPECT_EQ(imported->DefaultItemType(), ol::olContactItem);
    EXPECT_EQ(imported->Items()->Count(), 0);

    // Delete all, after the question: accepted, and the mail client's
    // contacts are not the phone's.
    m_presenter->QueueAnswer(IDOK);
    EXPECT_TRUE(DeleteAllPhoneContacts());
    ASSERT_TRUE(Drain());
    EXPECT_EQ(m_agent->Work().ErrorMessage(), u"");
    EXPECT_EQ(m_contacts->Items()->Count(), 2);

    worktest::Pump();
    auto boxes = m_presenter->Boxes();
    ASSERT_EQ(boxes.size(), 1u);  // the question, and no error
    EXPECT_EQ(boxes[0].text, u"M_Delete_Contact_All");
    EXPECT_TRUE(m_agent->IsConnected());
}

}  // namespace
}  // namespace plx
