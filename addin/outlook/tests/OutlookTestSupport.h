// Shared by the outlook module's tests. The test's main thread is the mail
// client's thread (a QCoreApplication and its event loop). Two fixtures:
// - MailClientTest: a mail profile, add-in folder and language file of its
//   own in a temporary folder;
// - OutlookFixture: a temporary desktop with the add-in folder (PLX.ini, the
//   shipped language file and data file template), a registry and a data
//   file folder of its own, a mail profile opened as the process's mail
//   client, and the SMS item helpers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AppPublic.h"
#include "Outlook.h"
#include "OutlookU.h"
#include "Presenter.h"
#include "WideText.h"
#include "WorkTestSupport.h"
#include "eShellAPI.h"
#include "eTntClasses.h"
#include "mLanguage.h"

namespace plx::outlooktest {

namespace ol = plx::outlook;

// A saved contact; its EntryID.
inline std::u16string AddContact(ol::MAPIFolder* folder, std::u16string_view fullName,
                                 std::u16string_view mobile) {
    auto item = folder->Items()->Add(ol::olContactItem);
    ComPtr<ol::ContactItem> c;
    CheckHr(item.As(c));
    c->SetFullName(fullName);
    c->SetMobileTelephoneNumber(mobile);
    item->Save();
    return item->EntryID();
}

class MailClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        worktest::EnsureApp();
        m_dir.Write("PLX.ini", "[system]\r\nDEBUG=OFF\r\n");
        m_dir.Write("lang.ini", LanguageText());
        InitializeAppPublic(m_dir.path());
        LoadLanguage(m_dir.file("lang.ini"));
        m_app = ol::OpenApplication(m_dir.file("mail"));
        SetOutlookApplication(m_app);
        m_contacts = m_app->GetNamespace(u"MAPI")->GetDefaultFolder(ol::olFolderContacts);
    }
    void TearDown() override {
        SetOutlookApplication(nullptr);
        m_contacts = nullptr;
        m_app->Quit();
        m_app = nullptr;
        UnloadLanguage();
        FinalizeAppPublic();
    }
    virtual std::string LanguageText() { return "[Messages]\r\n"; }

    std::u16string AddContact(ol::MAPIFolder* folder, std::u16string_view fullName,
                              std::u16string_view mobile) {
        return outlooktest::AddContact(folder, fullName, mobile);
    }
    // A saved contact with every field the add-in maps set: Ann Lee
    // ("Lee", nick name "Annie"), mobile +15550100 unless withMobile is false,
    // ann@example.org, work 555-1, home 555-2, fax 555-3, Acme, Sales.
    ComPtr<ol::OutlookItem> AddFullContact(ol::MAPIFolder* folder, bool withMobile = true) {
        auto item = folder->Items()->Add(ol::olContactItem);
        ComPtr<ol::ContactItem> c;
        CheckHr(item.As(c));
        c->SetLastName(u"Lee");
        c->SetFullName(u"Ann Lee");
        c->SetNickName(u"Annie");
        if (withMobile) c->SetMobileTelephoneNumber(u"+15550100");
        c->SetEmail1Address(u"ann@example.org");
        c->SetBusinessTelephoneNumber(u"555-1");
        c->SetCompanyName(u"Acme");
        c->SetDepartment(u"Sales");
        c->SetHomeTelephoneNumber(u"555-2");
        c->SetBusinessFaxNumber(u"555-3");
        item->Save();
        return item;
    }
    // A saved distribution list of the contacts with these EntryIDs and
    // the one-off members given as (name, address).
    void AddList(ol::MAPIFolder* folder, std::u16string_view name,
                 const std::vector<std::u16string>& contactIds,
                 const std::vector<std::pair<std::u16string, std::u16string>>& oneOffs = {}) {
        auto item = folder->Items()->Add(ol::olDistributionListItem);
        ComPtr<ol::DistListItem> dl;
        CheckHr(item.As(dl));
        dl->SetDLName(name);
        auto ns = m_app->GetNamespace(u"MAPI");
        for (const auto& id : contactIds) {
            ComPtr<ol::ContactItem> c;
            CheckHr(ns->GetItemFromID(id).As(c));
            dl->AddMember(c.Get());
        }
        for (const auto& [n, a] : oneOffs) dl->AddMember(n, a);
        item->Save();
    }

    worktest::TempFolder m_dir;
    std::shared_ptr<RecordingPresenter> m_presenter = std::make_shared<RecordingPresenter>();
    ScopedPresenter m_scoped{m_presenter};
    ComPtr<ol::Application> m_app;
    ComPtr<ol::MAPIFolder> m_contacts;
};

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
