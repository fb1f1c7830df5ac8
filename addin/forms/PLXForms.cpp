// TPLXForms: the send, view and recipient forms. They are installed beneath
// (TSMSForms, SMSForms.h), so each request passes there.
#include "PLXForms.h"

namespace plx {

void TPLXForms::ShowSendSMSForm(std::u16string_view caption, std::u16string_view recipients,
                                std::u16string_view text) {
    m_fallback.ShowSendSMSForm(caption, recipients, text);
}

void TPLXForms::EditSMSItem(outlook::OutlookItem* item) {
    m_fallback.EditSMSItem(item);
}

bool TPLXForms::BringSendFormForward(std::u16string_view entryId) {
    return m_fallback.BringSendFormForward(entryId);
}

void TPLXForms::OpenViewForm(outlook::OutlookItem* item) {
    m_fallback.OpenViewForm(item);
}

bool TPLXForms::BringViewFormForward(std::u16string_view entryId) {
    return m_fallback.BringViewFormForward(entryId);
}

void TPLXForms::PostToSendForms(std::uint32_t msg) {
    m_fallback.PostToSendForms(msg);
}

void TPLXForms::CreateRecipientPicker() {
    m_fallback.CreateRecipientPicker();
}

}  // namespace plx
