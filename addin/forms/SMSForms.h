// The send, view and recipient forms as the add-in's commands reach them
// (IAddinForms, AddinForms.h), over the add-in: the host reads TSMS's
// connected flag and posts to its component. Forms not built here are
// passed on to the forms installed before.
#pragma once

#include "AddinForms.h"
#include "SMSFormsHost.h"

namespace plx {

class TSMSForms final : public IAddinForms {
public:
    // fallback answers what these forms do not (not owned).
    explicit TSMSForms(IAddinForms& fallback) : m_fallback(fallback) {}

    void ShowSendSMSForm(std::u16string_view caption, std::u16string_view recipients,
                         std::u16string_view text) override;
    void EditSMSItem(outlook::OutlookItem* item) override;
    bool BringSendFormForward(std::u16string_view entryId) override;
    void OpenViewForm(outlook::OutlookItem* item) override;
    bool BringViewFormForward(std::u16string_view entryId) override;
    void PostToSendForms(std::uint32_t msg) override;
    void CreateRecipientPicker() override;

    bool PickPhoneFolder(int& folderId) override { return m_fallback.PickPhoneFolder(folderId); }
    void OpenRemoteManager() override { m_fallback.OpenRemoteManager(); }
    void OpenContactManager() override { m_fallback.OpenContactManager(); }
    bool ShowOptions() override { return m_fallback.ShowOptions(); }
    void ShowAbout() override { m_fallback.ShowAbout(); }
    void OpenSymbianWizard() override { m_fallback.OpenSymbianWizard(); }
    void CreateNotificationForm(bool trayIcon) override {
        m_fallback.CreateNotificationForm(trayIcon);
    }
    // Also frees the recipient picker: the add-in is finishing.
    void FreeNotificationForm() override;
    THandleComponent* NotificationComponent() override {
        return m_fallback.NotificationComponent();
    }
    void RefreshNotificationState() override { m_fallback.RefreshNotificationState(); }
    void SetConnectedState(bool connected) override { m_fallback.SetConnectedState(connected); }
    // Sets the 2003 look of these forms, then passes the theme on.
    void ApplyTheme(const TFormsTheme& theme) override;

private:
    IAddinForms& m_fallback;
};

// The host over TSMS and its component (eComponnet).
class TAddinFormsHost final : public TSMSFormsHost {
public:
    bool Connected() override;
    void PostToAddin(std::uint32_t msg) override;
    void HoldItem(outlook::OutlookItem* item) override;
};

// Installs TSMSForms over the forms installed so far, and the add-in's host;
// once. The add-in module calls it when it is loaded.
void InstallSMSForms();

}  // namespace plx
