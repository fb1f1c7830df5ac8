// The remote manager, options, device folder picker, contact manager,
// Symbian wizard and about box as the add-in's commands open them.
#include <QApplication>

#include "AppPublic.h"
#include "ManageForms.h"
#include "OptionFrm.h"
#include "OutlookContacts.h"
#include "OutlookContents.h"
#include "PLXForms.h"
#include "Registry.h"
#include "RemoteManagerFrm.h"
#include "SerialPorts.h"
#include "WideText.h"
#include "mLanguage.h"

namespace plx {
namespace {

QWidget* MainWindow() {
    return QApplication::activeWindow();
}

// A contact task's failure (no phone agent, the mail client refusing) as a
// warning; the dialog stays open.
template <class F>
void RunContactTask(F&& task) {
    try {
        task();
    } catch (const std::exception& e) {
        WarnText(Utf8ToWide(e.what()));
    }
}

}  // namespace

bool TPLXForms::PickPhoneFolder(int& folderId) {
    if (!CanShowWindows()) return m_fallback.PickPhoneFolder(folderId);
    return PickDeviceFolder(folderId, MainWindow()) == IDOK;
}

void TPLXForms::OpenRemoteManager() {
    if (!CanShowWindows()) return m_fallback.OpenRemoteManager();
    // Frees itself when closed; several may be open.
    auto* form = new TRemoteManagerForm(SMSMobileAgent(), MainWindow());
    form->show();
}

void TPLXForms::OpenContactManager() {
    if (!CanShowWindows()) return m_fallback.OpenContactManager();
    TContactManagerForm::Actions actions;
    actions.FolderNames = [] {
        std::u16string names;
        RunContactTask([&] { names = ContactFolderNames(); });
        return names;
    };
    actions.Import = [](std::u16string_view folder) {
        RunContactTask([&] { ImportContacts(folder); });
    };
    actions.Export = [](std::u16string_view folder) {
        RunContactTask([&] { ExportContacts(folder); });
    };
    actions.DeleteAll = [] { RunContactTask([] { DeleteAllPhoneContacts(); }); };
    TContactManagerForm form(std::move(actions));
    form.exec();
}

bool TPLXForms::ShowOptions() {
    if (!CanShowWindows()) return m_fallback.ShowOptions();
    RefreshSerialPortKey(Registry::Desktop());
    TOptionForm form(MainWindow());
    form.OnSymbianWizard = [this] { OpenSymbianWizard(); };
    const bool ok = form.exec() == QDialog::Accepted;
    if (ok) ApplyNotificationOptions();
    return ok;
}

void TPLXForms::ShowAbout() {
    if (!CanShowWindows()) return m_fallback.ShowAbout();
    TAboutForm form(AppPath() + "libPLX.so", MainWindow());
    form.exec();
}

void TPLXForms::OpenSymbianWizard() {
    if (!CanShowWindows()) return m_fallback.OpenSymbianWizard();
    TSymbianWizardForm form(MainWindow());
    form.exec();
}

}  // namespace plx
