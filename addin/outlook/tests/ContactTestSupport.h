// Shared by the outlook module's tests: the test's main thread is the mail
// client's thread (a QCoreApplication and its event loop), with a mail
// profile, add-in folder and language file of its own in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "AppPublic.h"
#include "Outlook.h"
#include "OutlookU.h"
#include "Presenter.h"
#include "WorkTestSupport.h"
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

}  // namespace plx::outlooktest
