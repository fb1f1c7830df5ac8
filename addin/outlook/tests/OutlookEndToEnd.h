// The fixture of the end-to-end tests between an emulated phone and the mail
// client: the real device agent on the phone, the real link, driver and
// mobile agent in this process, the Outlook SMS collection filing into a real
// mail profile and data file, over loopback TCP port 9035. The test's main
// thread is Outlook's thread.
#pragma once

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppPublic.h"
#include "DockedPhone.h"
#include "MobileAgentU.h"
#include "OutlookContents.h"
#include "Presenter.h"
#include "TestLoopback.h"
#include "ToolProcess.h"
#include "WideText.h"
#include "WorkTestSupport.h"
#include "mLanguage.h"

namespace plx::outlooktest {

class OutlookEndToEnd : public ::testing::Test {
protected:
    // The link's address: one of this test process's own, so agents of other
    // tests and other runs never reach this link, nor ours theirs.
    static std::string LinkAddress() { return plxtest::ProcessLoopback(); }
    // Where the phone's agent looks for its desktop before the link tells it;
    // empty: the link's own address.
    virtual std::string PartnerHost() const { return {}; }

    void SetUp() override {
        using namespace std::chrono_literals;
        worktest::EnsureApp();
        const std::string& dir = m_world.Dir();
        ASSERT_EQ(plxtest::DockPhone(m_world, LinkAddress(), PartnerHost()), "");

        // The add-in folder with its settings, language and template.
        std::filesystem::create_directories(m_app);
        std::ofstream(m_app + "/PLX.ini", std::ios::binary)
            << "[system]\r\nMobileAgent=VWindowsMobile.WindowsMobile\r\n"
               "[Option]\r\nbSetReadAfertDownload=False\r\nbCheckInbox=True\r\n";
        std::filesystem::copy_file(std::filesystem::path(PLX_SOURCE_DIR) / "data/English.ini",
                                   m_app + "/English.ini");
        std::filesystem::copy_file(kBin + "/VeskPalmlink.pst", m_app + "/VeskPalmlink.pst");
        InitializeAppPublic(m_app + "/");
        LoadLanguage(m_app + "/English.ini");
        ASSERT_TRUE(SetDataFileFolder(Utf8ToWide(dir + "/My SMS")));

        // The mail client, as the add-in's start-up links it.
        m_mail = outlook::OpenApplication(dir + "/mail");
        SetOutlookApplication(m_mail);
        LoadFolderCaptions();
        ReloadFolderNames();
        GetSMSRootFolder();  // first start: attaches the data file
        InitSMSRootFolder();

        m_agent = std::make_unique<TMobileAgentX>();
        WireMobileAgentHooks(*m_agent);
        SetSMSMobileAgent(m_agent.get());
        ASSERT_TRUE(m_agent->StartDriver()) << FirstBox();
        ASSERT_TRUE(worktest::RunUntil([&] { return m_agent->IsConnected(); }, 60s));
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
        return worktest::RunUntil(
            [&] {
                return m_agent->Sending() == 0 && !m_agent->Work().Busy() &&
                       m_agent->Work().QueuedCount() == 0;
            },
            std::chrono::seconds(60));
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
            if (records.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return records;
    }
    std::vector<ComPtr<outlook::OutlookItem>> Items(int type) {
        std::vector<ComPtr<outlook::OutlookItem>> items;
        ComPtr<outlook::Items> list = GetSMSFolder(GetSMSFolderName(type))->Items();
        for (int i = 1; i <= list->Count(); ++i) items.push_back(list->Item(i));
        return items;
    }

    const std::string kBin = PLX_BIN_DIR;
    plxtest::ToolWorld m_world;
    const std::string m_app = m_world.Dir() + "/addin";
    std::shared_ptr<RecordingPresenter> m_presenter = std::make_shared<RecordingPresenter>();
    ScopedPresenter m_scoped{m_presenter};
    ComPtr<outlook::Application> m_mail;
    std::unique_ptr<TMobileAgentX> m_agent;
};

}  // namespace plx::outlooktest
