// The add-in's windows as the add-in's commands reach them: one interface
// that the forms fill in (send, view, pickers, remote manager, options,
// about, the notification form). Until a form is installed the default does
// nothing visible: it logs the request and answers "cancelled".
//
// Threads: Outlook's thread, except NotificationComponent, whose component
// is posted to from the phone driver's threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Outlook.h"

namespace plx {

class THandleComponent;
class TProcessForm;

// The look the add-in's own forms take from the mail client's version.
struct TFormsTheme {
    std::u16string Name;     // "OfficeXP", "Office2003" or empty
    bool XPStyles = false;   // XP styles on
    bool FlatMenus = false;  // flat menus; left to the system when false
};

class IAddinForms {
public:
    virtual ~IAddinForms() = default;

    // Send form for a new message (caption empty: the form's own).
    virtual void ShowSendSMSForm(std::u16string_view caption, std::u16string_view recipients,
                                 std::u16string_view text) = 0;
    // Send form editing a saved SMS of status "NEW".
    virtual void EditSMSItem(outlook::OutlookItem* item) = 0;
    // Brings forward an open send form editing the item of entryId; false when none.
    virtual bool BringSendFormForward(std::u16string_view entryId) = 0;
    // View form on a received or sent SMS.
    virtual void OpenViewForm(outlook::OutlookItem* item) = 0;
    virtual bool BringViewFormForward(std::u16string_view entryId) = 0;
    // Posts msg (zero parameters) to every open send form.
    virtual void PostToSendForms(std::uint32_t msg) = 0;
    // The device folder picker; false unless closed with OK. folderId is the
    // chosen folder's id, 0 when none was selected.
    virtual bool PickPhoneFolder(int& folderId) = 0;
    virtual void OpenRemoteManager() = 0;
    virtual void OpenContactManager() = 0;
    // The options form; true when closed with OK.
    virtual bool ShowOptions() = 0;
    virtual void ShowAbout() = 0;
    virtual void OpenSymbianWizard() = 0;

    // Start-up and shut-down of the long-lived forms.
    virtual void CreateRecipientPicker() = 0;
    virtual void CreateNotificationForm(bool trayIcon) = 0;
    virtual void FreeNotificationForm() = 0;
    // The notification form's component (it takes the process notices and
    // the new-SMS alert); null while there is none.
    virtual THandleComponent* NotificationComponent() = 0;
    // The notification form follows the add-in's state.
    virtual void RefreshNotificationState() = 0;
    virtual void SetConnectedState(bool connected) = 0;

    virtual void ApplyTheme(const TFormsTheme& theme) = 0;
};

// The installed forms, or the logging default; never null.
IAddinForms& AddinForms();
// Installs forms (null: the default again); gives the previous one (null
// for the default). Not owned.
IAddinForms* SetAddinForms(IAddinForms* forms);

// The progress window of the phone tasks. The add-in asks for it once its
// mobile agent's worker exists and drops it before the worker goes (the view
// draws the worker's state). Without a factory, or in a host without
// windows, the answer is null and progress shows nowhere.
using ProgressViewFactory = std::function<std::shared_ptr<void>(TProcessForm& state)>;
void SetProgressViewFactory(ProgressViewFactory factory);
std::shared_ptr<void> MakeProgressView(TProcessForm& state);

}  // namespace plx
