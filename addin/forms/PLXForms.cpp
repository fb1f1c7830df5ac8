// TPLXForms: the send, view and recipient forms, and their host over the add-in.
#include "PLXForms.h"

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
    form->show();
    form->raise();
    form->activateWindow();
    return true;
}

}  // namespace

// Without an application object instance() is null and the cast gives null too, so the answer is
// false.
bool TPLXForms::CanShowWindows() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

void TPLXForms::ShowSendSMSForm(std::u16string_view caption, std::u16string_view recipients,
                                std::u16string_view text) {
    if (!CanShowWindows()) return m_fallback.ShowSendSMSForm(caption, recipients, text);
    // The plx:: prefix picks the free function; without it the name would mean this member, which
    // would call itself without end.
    plx::ShowSendSMSForm(caption, recipients, text);
}

void TPLXForms::EditSMSItem(outlook::OutlookItem* item) {
    if (!CanShowWindows()) return m_fallback.EditSMSItem(item);
    plx::EditSMSItem(item);
}

bool TPLXForms::BringSendFormForward(std::u16string_view entryId) {
    // A search without a hit comes back as false through Raise, which tells the caller that
    // nothing was brought forward.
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

// Unlike in the form openers above, the fallback is called in both cases, after the real picker
// when windows can be shown.
void TPLXForms::CreateRecipientPicker() {
    if (CanShowWindows()) plx::CreateRecipientPicker();
    m_fallback.CreateRecipientPicker();
}

bool TAddinFormsHost::Connected() {
    TSMS* sms = TSMS::Instance();
    // An add-in that is not started counts as not connected.
    return sms && sms->Connected();
}

void TAddinFormsHost::PostToAddin(std::uint32_t msg) {
    // Without a component the message is dropped and the caller is not told.
    if (TeComponnet* component = eComponnet()) component->Post(msg);
}

void TAddinFormsHost::HoldItem(outlook::OutlookItem* item) {
    if (TeComponnet* component = eComponnet()) component->HeldItem = item;
}

}  // namespace plx
