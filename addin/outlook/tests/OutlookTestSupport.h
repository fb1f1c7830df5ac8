// A temporary desktop for the Outlook integration tests: an add-in folder
// (AppPath) with PLX.ini, the shipped language file and data file template,
// a registry and a data file folder of its own, a mail profile opened as the
// process's mail client, and a recording presenter for the boxes. The test's
// main thread is Outlook's thread (a QCoreApplication).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AppPublic.h"
#include "OutlookU.h"
#include "Presenter.h"
#include "WideText.h"
#include "WorkTestSupport.h"
#include "eShellAPI.h"
#include "eTntClasses.h"
#include "mLanguage.h"

namespace plx::outlooktest {

namespace fs = std::filesystem;
using namespace plx::outlook;

// The items of a folder in their order.
inline std::vector<ComPtr<OutlookItem>> ItemsOf(MAPIFolder* folder) {
    std::vector<ComPtr<OutlookItem>> items;
    ComPtr<Items> list = folder->Items();
    for (int i = 1; i <= list->Count(); ++i) items.push_back(list->Item(i));
    return items;
}

inline std::u16string BccOf(OutlookItem* item) {
    ComPtr<MailItem> mail = ComPtr<OutlookItem>(item).As<MailItem>();
    return mail ? mail->Bcc() : u"";
}

// A property as the store holds it, read past the code under test: a string
// as text, a time as "YYYY-MM-DD hh:mm:ss.zzz" UTC; "-" when missing.
inline std::string RawProp(OutlookItem* item, ULONG tag) {
    ComPtr<IMAPIProp> prop = item->MAPIObject().As<IMAPIProp>();
    SPropValue* values = nullptr;
    ULONG count = 0;
    prop->GetProps(&tag, 1, 0, &count, &values);
    std::string text = "-";
    if (values && PROP_TYPE(values[0].ulPropTag) == PT_UNICODE)
        text = WideToUtf8(values[0].Value.lpszW);
    if (values && PROP_TYPE(values[0].ulPropTag) == PT_SYSTIME) {
        const std::int64_t ms = (FileTimeTicks(values[0].Value.ft) - 116444736000000000LL) / 10000;
        text = FormatSystemTime(UnixMsToSystemTime(ms), true);
    }
    FreePropBlock(values);
    return text;
}

inline std::u16string ToOf(OutlookItem* item) {
    return ComPtr<OutlookItem>(item).As<MailItem>()->To();
}

class OutlookFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        worktest::EnsureApp();
        s_registry = new worktest::TempFolder;
        setenv("PLX_REGISTRY", s_registry->file("registry.db").c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete s_registry;
        s_registry = nullptr;
    }

    void SetUp() override {
        fs::create_directories(m_app);
        WriteSettings("");
        fs::copy_file(fs::path(PLX_SOURCE_DIR) / "data/English.ini", m_app / "English.ini");
        fs::copy_file(fs::path(PLX_BIN_DIR) / "VeskPalmlink.pst", m_app / "VeskPalmlink.pst");
        InitializeAppPublic(m_app.string() + "/");
        LoadLanguage((m_app / "English.ini").string());
        ASSERT_TRUE(SetDataFileFolder(Utf8ToWide(m_data.string())));
        OpenMail();
        LoadFolderCaptions();
        ReloadFolderNames();
    }
    void TearDown() override {
        CloseMail();
        UnloadLanguage();
        FinalizeAppPublic();
        SetClockForTesting({});
    }

    void WriteSettings(const std::string& system, const std::string& options = "") {
        m_dir.Write("app/PLX.ini", "[system]\r\nDEBUG=ON\r\n" + system + "[Option]\r\n" + options);
    }
    void OpenMail() {
        m_mail = OpenApplication(m_profile);
        SetOutlookApplication(m_mail);
    }
    // As a mail client that goes away: its objects are gone, the stores stay.
    void CloseMail() {
        SetOutlookApplication(nullptr);
        if (m_mail) m_mail->Quit();
        m_mail = nullptr;
    }

    // The SMS root, attaching the data file on the first call as the add-in
    // does.
    ComPtr<MAPIFolder> Root() {
        ComPtr<MAPIFolder> root = GetSMSRootFolder();
        if (!root) root = GetSMSRootFolder();
        return root;
    }
    ComPtr<NameSpace> Ns() { return m_mail->GetNamespace(u"MAPI"); }
    std::vector<ComPtr<OutlookItem>> Items(int type) {
        return ItemsOf(GetSMSFolder(GetSMSFolderName(type)).Get());
    }
    std::vector<MessageBoxRequest> Boxes() { return m_presenter->Boxes(); }

    static inline worktest::TempFolder* s_registry = nullptr;
    worktest::TempFolder m_dir;
    const fs::path m_app = fs::path(m_dir.path()) / "app";
    const fs::path m_data = fs::path(m_dir.path()) / "data";
    const fs::path m_profile = fs::path(m_dir.path()) / "profile";
    ComPtr<Application> m_mail;
    std::shared_ptr<RecordingPresenter> m_presenter = std::make_shared<RecordingPresenter>();
    ScopedPresenter m_scoped{m_presenter};
};

}  // namespace plx::outlooktest
