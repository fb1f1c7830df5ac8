// Shared by the tests of the remote manager, options and the small dialogs:
// the outlook tests' desktop (add-in folder with the shipped language file,
// registry, data folder, a mail profile as the process's mail client) with a
// widgets application on the offscreen platform, and the mobile agent over
// the scripted driver.
#pragma once

#include <QApplication>
#include <QTest>

#include "MobileAgentU.h"
#include "OutlookTestSupport.h"
#include "ScriptedMobile.h"
#include "eMobileContent.h"

namespace plx::formstest {

inline void EnsureWidgets() {
    static int argc = 1;
    static char name[] = "plxforms_tests";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!QCoreApplication::instance()) new QApplication(argc, argv);
}

class ManageFormsFixture : public outlooktest::OutlookFixture {
protected:
    static void SetUpTestSuite() {
        EnsureWidgets();
        OutlookFixture::SetUpTestSuite();
    }
    void SetUp() override {
        OutlookFixture::SetUp();
        m_agent.AttachDriver(m_driver);
    }
    void TearDown() override {
        worktest::RunUntil([&] { return !m_agent.Work().Busy(); });
        OutlookFixture::TearDown();
    }

    // A transport array of SMS (number, text) in this order.
    static Variant SMSRecords(
        int folder, std::initializer_list<std::pair<const char16_t*, const char16_t*>> sms) {
        TSMSCollection c;
        int n = 0;
        for (auto [number, text] : sms) {
            TSMSItem* item = c.AppendSMS();
            item->ID = u"ID" + Utf8ToWide(std::to_string(++n));
            item->Mobile = number;
            item->Content = text;
            item->FolderId = folder;
            item->DateTime = 38000 + n;
        }
        Variant data;
        ToTransport(c, data);
        return data;
    }

    TMobileAgentX m_agent;
    ComPtr<plxtest::ScriptedMobile> m_driver = MakeComObject<plxtest::ScriptedMobile>();
};

}  // namespace plx::formstest
