// The add-in's forms as its commands reach them (IAddinForms, AddinForms.h):
// one class, its members defined beside the forms they open:
// - PLXForms.cpp: send, view and recipient forms;
// - PLXFormsManage.cpp: remote and contact manager, options, about, wizard,
//   folder picker;
// - PLXFormsNotify.cpp: the notification form (tray icon, desktop alert) and
//   the theme.
// A member whose form is not built passes the request on to the forms that
// were installed before (in the end the logging default).
// Outlook's thread.
#pragma once

#include <memory>

#include "AddinForms.h"
#include "SMSFormsHost.h"

namespace plx {

class TMainForm;
class TMainFormHost;

class TPLXForms final : public IAddinForms {
public:
    // fallback answers what these forms do not (not owned).
    explicit TPLXForms(IAddinForms& fallback);
    ~TPLXForms() override;

    // Windows need a widget application; a host without one (a test's core
    // application) gets what the forms installed before give.
    static bool CanShowWindows();

    // PLXForms.cpp
    void ShowSendSMSForm(std::u16string_view caption, std::u16string_view recipients,
                         std::u16string_view text) override;
    void EditSMSItem(outlook::OutlookItem* item) override;
    bool BringSendFormForward(std::u16string_view entryId) override;
    void OpenViewForm(outlook::OutlookItem* item) override;
    bool BringViewFormForward(std::u16string_view entryId) override;
    void PostToSendForms(std::uint32_t msg) override;
    void CreateRecipientPicker() override;

    // PLXFormsManage.cpp
    bool PickPhoneFolder(int& folderId) override;
    void OpenRemoteManager() override;
    void OpenContactManager() override;
    bool ShowOptions() override;
    void ShowAbout() override;
    void OpenSymbianWizard() override;

    // PLXFormsNotify.cpp
    void CreateNotificationForm(bool trayIcon) override;
    // Also frees the recipient picker: the add-in is finishing.
    void FreeNotificationForm() override;
    THandleComponent* NotificationComponent() override;
    void RefreshNotificationState() override;
    void SetConnectedState(bool connected) override;
    void ApplyTheme(const TFormsTheme& theme) override;
    // The notification form while there is one.
    TMainForm* MainForm() const { return m_mainForm.get(); }
    // Replaces the add-in host of the notification form made next (tests).
    void SetMainFormHost(TMainFormHost* host) { m_mainHost = host; }

private:
    // After Options OK: the tray icon follows "bTrayIcon", the session's
    // notices their option.
    void ApplyNotificationOptions();

    IAddinForms& m_fallback;
    TFormsTheme m_theme;
    TMainFormHost* m_mainHost = nullptr;  // null: the add-in's
    std::unique_ptr<TMainForm> m_mainForm;
};

// The send, view and recipient forms' host over TSMS and its component
// (eComponnet).
class TAddinFormsHost final : public TSMSFormsHost {
public:
    bool Connected() override;
    void PostToAddin(std::uint32_t msg) override;
    void HoldItem(outlook::OutlookItem* item) override;
};

// The installed TPLXForms over the forms installed before it, with the
// add-in's TAddinFormsHost; made and installed at the first call. The add-in
// module calls it when it is loaded.
TPLXForms& InstallPLXForms();

}  // namespace plx
