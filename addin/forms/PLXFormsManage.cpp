// TPLXForms: the manager, options, about, wizard and folder picker forms.
// Not built yet: each request goes to the forms installed before.
#include "PLXForms.h"

namespace plx {

bool TPLXForms::PickPhoneFolder(int& folderId) {
    return m_fallback.PickPhoneFolder(folderId);
}

void TPLXForms::OpenRemoteManager() {
    m_fallback.OpenRemoteManager();
}

void TPLXForms::OpenContactManager() {
    m_fallback.OpenContactManager();
}

bool TPLXForms::ShowOptions() {
    const bool ok = m_fallback.ShowOptions();
    if (ok) ApplyNotificationOptions();
    return ok;
}

void TPLXForms::ShowAbout() {
    m_fallback.ShowAbout();
}

void TPLXForms::OpenSymbianWizard() {
    m_fallback.OpenSymbianWizard();
}

}  // namespace plx
