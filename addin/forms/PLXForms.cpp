#include "PLXForms.h"

#include <QApplication>
#include <QWidget>

#include "SendSMSForm2.h"
#include "UserSelectFrm.h"
#include "ViewSMSForm2.h"
#include "sms_add_in_IMPL.h"

namespace plx {
namespace {

// Brings a form to the front; false for none.
bool Raise(QWidget* form) {
    if (!form) return false;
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

void TPLXForms::ShowSendSMSForm(std::u16string_view caption, std::u16string_view recipients,
                                std::u16string_view text) {
    if (!CanShowWindows()) return m_fallback.ShowSendSMSForm(caption, recipients, text);
    plx::ShowSendSMSForm(caption, recipients, text);
}

void TPLXForms::EditSMSItem(outlook::OutlookItem* item) {
    if (!CanShowWindows()) return m_fallback.EditSMSItem(item);
    plx::EditSMSItem(item);
}

bool TPLXForms::BringSendFormForward(std::u16string_view entryId) {
    return Raise(TSendSMSForm2::FindByEntryID(entryId));
}

void TPLXForms::OpenViewForm(outlook::OutlookItem* item) {
    if (!CanShowWindows()) return m_fallback.OpenViewForm(item);
    ShowSMSItem(item);
}

bool TPLXForms::BringViewFormForward(std::u16string_view entryId) {
    return Raise(TViewSMSForm2::FindByEntryID(entryId));
}

void TPLXForms::PostToSendForms(std::uint32_t msg) {
    TSendSMSForm2::PostToAll(msg);
}

void TPLXForms::CreateRecipientPicker() {
    if (CanShowWindows()) plx::CreateRecipientPicker();
    m_fallback.CreateRecipientPicker();
}

void TPLXForms::FreeNotificationForm() {
    FreeRecipientPicker();
    m_fallback.FreeNotificationForm();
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
    static TPLXForms forms(AddinForms());
    static const bool installed = [] {
        SetSMSFormsHost(&host);
        SetAddinForms(&forms);
        return true;
    }();
    (void)installed;
}

}  // namespace plx
