// The notification form's members; until it is built here they are the
// default's.
#include "PLXForms.h"

namespace plx {

void TPLXForms::CreateNotificationForm(bool trayIcon) {
    m_fallback.CreateNotificationForm(trayIcon);
}

THandleComponent* TPLXForms::NotificationComponent() {
    return m_fallback.NotificationComponent();
}

void TPLXForms::RefreshNotificationState() {
    m_fallback.RefreshNotificationState();
}

void TPLXForms::SetConnectedState(bool connected) {
    m_fallback.SetConnectedState(connected);
}

void TPLXForms::ApplyTheme(const TFormsTheme& theme) {
    m_fallback.ApplyTheme(theme);
}

}  // namespace plx
