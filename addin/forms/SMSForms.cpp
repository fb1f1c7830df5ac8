/*
 * Answers the add-in's form commands with the send and view forms and hands what it can't serve to
 * the forms installed before. Methods that open a window first ask CanShowWindows and otherwise
 * use the fallback, while the host class gives the forms their way back to the add-in.
 * InstallSMSForms puts both in place, and only its first call does anything.
 */
#include "SMSForms.h"

#include <QApplication>
#include <QWidget>

#include "SendSMSForm2.h"
#include "UserSelectFrm.h"
#include "ViewSMSForm2.h"
#include "processFrmView.h"
#include "sms_add_in_IMPL.h"

namespace plx {
namespace {

// Brings a form to the front; false for none.
bool Raise(QWidget* form) {
    if (!form) return false;
    // Shown first, since raising or activating a hidden window has no effect.
    form->show();
    form->raise();
    form->activateWindow();
    return true;
}

// Windows need a widget application; a host without one (a test's core
// application) gets what the forms installed before give.
bool CanShowWindows() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

}  // namespace

void TSMSForms::ShowSendSMSForm(std::u16string_view caption, std::u16string_view recipients,
                                std::u16string_view text) {
    if (!CanShowWindows()) return m_fallback.ShowSendSMSForm(caption, recipients, text);
    // The plx:: prefix picks the free function; without it the method would call itself.
    plx::ShowSendSMSForm(caption, recipients, text);
}

void TSMSForms::EditSMSItem(outlook::OutlookItem* item) {
    if (!CanShowWindows()) return m_fallback.EditSMSItem(item);
    plx::EditSMSItem(item);
}

bool TSMSForms::BringSendFormForward(std::u16string_view entryId) {
    return Raise(TSendSMSForm2::FindByEntryID(entryId));
}

void TSMSForms::OpenViewForm(outlook::OutlookItem* item) {
    if (!CanShowWindows()) return m_fallback.OpenViewForm(item);
    ShowSMSItem(item);
}

bool TSMSForms::BringViewFormForward(std::u16string_view entryId) {
    return Raise(TViewSMSForm2::FindByEntryID(entryId));
}

void TSMSForms::PostToSendForms(std::uint32_t msg) {
    TSendSMSForm2::PostToAll(msg);
}

void TSMSForms::CreateRecipientPicker() {
    if (CanShowWindows()) plx::CreateRecipientPicker();
    // Called in either case, unlike in the methods that open windows.
    m_fallback.CreateRecipientPicker();
}

void TSMSForms::FreeNotificationForm() {
    FreeRecipientPicker();
    m_fallback.FreeNotificationForm();
}

void TSMSForms::ApplyTheme(const TFormsTheme& theme) {
    SetSMSFormsLook2003(theme.Name == u"Office2003");
    m_fallback.ApplyTheme(theme);
}

bool TAddinFormsHost::Connected() {
    TSMS* sms = TSMS::Instance();
    return sms && sms->Connected();
}

void TAddinFormsHost::PostToAddin(std::uint32_t msg) {
    if (TeComponnet* component = eComponnet()) component->Post(msg);
}

void TAddinFormsHost::HoldItem(outlook::OutlookItem* item) {
    if (TeComponnet* component = eComponnet()) component->HeldItem = item;
}

void InstallSMSForms() {
    static TAddinFormsHost host;
    // Takes the forms installed so far as fallback before SetAddinForms replaces them; the other
    // way round the fallback would be this object itself. Both objects are static, so the raw
    // pointers given out below stay valid after the call.
    static TSMSForms forms(AddinForms());
    static const bool installed = [] {
        SetSMSFormsHost(&host);
        SetAddinForms(&forms);
        SetProgressViewFactory([](TProcessForm& state) -> std::shared_ptr<void> {
            if (!CanShowWindows()) return nullptr;
            return std::make_shared<TProcessFormView>(state);
        });
        return true;
    }();
    (void)installed;
}

}  // namespace plx
