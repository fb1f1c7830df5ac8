// Shared by the send, view and recipient form tests: a temporary add-in
// folder with the shipped language file and data file template, a registry
// and mail profile of its own opened as the process's mail client (its SMS
// folders ready), the contact manager, the recording presenter, and a host
// that records what the forms hand to the add-in.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "AppPublic.h"
#include "CodePage.h"
#include "Outlook.h"
#include "OutlookContacts.h"
#include "OutlookU.h"
#include "Presenter.h"
#include "SMSFormsHost.h"
#include "TempFolder.h"
#include "WideText.h"
#include "mLanguage.h"

namespace plx::formstest {

namespace fs = std::filesystem;
namespace ol = plx::outlook;

class TRecordingHost final : public TSMSFormsHost {
public:
    bool Connected() override { return connected; }
    void PostToAddin(std::uint32_t msg) override { posted.push_back(msg); }
    void HoldItem(ol::OutlookItem* item) override { held = item; }

    bool connected = false;
    std::vector<std::uint32_t> posted;
    ComPtr<ol::OutlookItem> held;
};

// Runs the event loop until done() or about five seconds have passed.
inline bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Runs act on the first modal window of type T once it shows.
template <class T>
void WhenModalShows(std::function<void(T&)> act) {
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [act, poll] {
        if (auto* form = qobject_cast<T*>(QApplication::activeModalWidget())) {
            act(*form);
            *poll = nullptr;  // ends the poll's hold on itself
            return;
        }
        QTimer::singleShot(5, *poll);
    };
    QTimer::singleShot(0, *poll);
}

// One test's mail client, add-in folder and contact manager.
class TMailScope {
public:
    TMailScope() {
        SetSystemCodePage("WINDOWS-1252");
        setenv("PLX_REGISTRY", m_dir.file("registry.db").c_str(), 1);
        fs::create_directories(m_app);
        m_dir.Write("app/PLX.ini", "[system]\r\nDEBUG=OFF\r\n[Option]\r\n");
        fs::copy_file(fs::path(PLX_SOURCE_DIR) / "data/English.ini", m_app / "English.ini");
        fs::copy_file(fs::path(PLX_BIN_DIR) / "VeskPalmlink.pst", m_app / "VeskPalmlink.pst");
        fs::copy(fs::path(PLX_BIN_DIR) / "pictures", m_app / "pictures");
        InitializeAppPublic(m_app.string() + "/");
        LoadLanguage((m_app / "English.ini").string());
        SetDataFileFolder(Utf8ToWide((fs::path(m_dir.path()) / "data").string()));
        m_mail = ol::OpenApplication(fs::path(m_dir.path()) / "profile");
        SetOutlookApplication(m_mail);
        LoadFolderCaptions();
        ReloadFolderNames();
        if (!GetSMSRootFolder()) GetSMSRootFolder();
        // The standard folders, as the add-in's start makes them.
        for (int type = kFolderInbox; type <= kFolderDrafts; ++type)
            GetSMSFolder(GetSMSFolderName(type));
        m_previousHost = SetSMSFormsHost(&host);
        contacts = std::make_unique<TContactManager>();
    }
    ~TMailScope() {
        SetSMSFormsLook2003(false);
        contacts.reset();
        SetSMSFormsHost(m_previousHost);
        SetOutlookApplication(nullptr);
        m_mail->Quit();
        m_mail = nullptr;
        UnloadLanguage();
        FinalizeAppPublic();
    }

    // The items of SMS folder type (kFolderOutbox, ...) in their order.
    std::vector<ComPtr<ol::OutlookItem>> Items(int type) const {
        std::vector<ComPtr<ol::OutlookItem>> items;
        ComPtr<ol::Items> list = GetSMSFolder(GetSMSFolderName(type))->Items();
        for (int i = 1; i <= list->Count(); ++i) items.push_back(list->Item(i));
        return items;
    }
    ComPtr<ol::Application>& Mail() { return m_mail; }
    std::vector<MessageBoxRequest> Boxes() const { return presenter->Boxes(); }

    std::shared_ptr<RecordingPresenter> presenter = std::make_shared<RecordingPresenter>();
    TRecordingHost host;
    std::unique_ptr<TContactManager> contacts;

private:
    test::TempFolder m_dir;
    ScopedPresenter m_scoped{presenter};
    const fs::path m_app = fs::path(m_dir.path()) / "app";
    ComPtr<ol::Application> m_mail;
    TSMSFormsHost* m_previousHost = nullptr;
};

// A contacts folder group and a distribution list group, as a finished
// refresh hands them over.
inline TContactGroupList SampleGroups() {
    auto folder = std::make_shared<TContactGroup>(true, u"Contacts");
    folder->Add(u"1", u"Andy", u"1300");
    folder->Add(u"2", u"Ann", u"138");
    folder->Add(u"3", u"Bob", u"139");
    folder->Add(u"4", u"", u"140");
    folder->Add(u"5", u"", u"[Friends]");
    auto friends = std::make_shared<TContactGroup>(false, u"Friends");
    friends->Add(u"2", u"Ann", u"138");
    friends->Add(u"3", u"Bob", u"139");
    return {folder, friends};
}

}  // namespace plx::formstest
