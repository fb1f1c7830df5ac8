// The add-in's windows as the add-in's commands reach them (IAddinForms,
// AddinForms.h): one class, its members defined beside the forms they open:
// PLXForms.cpp (send, view, recipient picker), PLXFormsManage.cpp (remote
// manager, options, device folder picker, contact manager, Symbian wizard,
// about box), PLXFormsNotify.cpp (notification form). What is not built yet
// is passed on to the forms installed before (the logging default).
// Outlook's thread.
#pragma once

#include "AddinForms.h"
#include "SMSFormsHost.h"

namespace plx {

class TPLXForms final : public IAddinForms {
public:
    // fallback answers what these forms do not (not owned).
    explicit TPLXForms(IAddinForms& fallback) : m_fallback(fallback) {}

    // PLXForms.cpp
    void ShowSendSMSForm(std::u16string_view caption, std::u16string_view recipients,
                         std::u16string_view text) override;
    void EditSMSItem(outlook::OutlookItem* item) override;
    bool BringSendFormForward(std::u16string_view entryId) override;
    void OpenViewForm(outlook::OutlookItem* item) override;
    bool BringViewFormForward(std::u16string_view entryId) override;
    void PostToSendForms(std::uint32_t msg) override;
    void CreateRecipientPicker() override;
    // Also frees the recipient picker: the add-in is finishing.
    void FreeNotificationForm() override;

    // PLXFormsManage.cpp
    bool PickPhoneFolder(int& folderId) override;
    void OpenRemoteManager() override;
    void OpenContactManager() override;
    // Refreshes the serial-port key first, so the port list is the present one.
    bool ShowOptions() override;
    void ShowAbout() override;
    void OpenSymbianWizard() override;

    // PLXFormsNotify.cpp
    void CreateNotificationForm(bool trayIcon) override;
    THandleComponent* NotificationComponent() override;
    void RefreshNotificationState() override;
    void SetConnectedState(bool connected) override;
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

// Installs TPLXForms over the forms installed so far, and the add-in's host;
// once. The add-in module calls it when it is loaded.
void InstallSMSForms();

}  // namespace plx
