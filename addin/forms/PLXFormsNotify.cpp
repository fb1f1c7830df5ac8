// TPLXForms: the notification form over the add-in, and the theme.
#include <memory>

#include "AppPublic.h"
#include "MainForm.h"
#include "MobileAgentU.h"
#include "OutlookContents.h"
#include "PLXForms.h"
#include "SMSFormsHost.h"
#include "UserSelectFrm.h"
#include "VzSessionNotifier.h"
#include "processFrmView.h"
#include "sms_add_in_IMPL.h"

namespace plx {
namespace {

// The add-in posts its own names for them.
static_assert(kShowNewSMSAlertMessage == kNewSMSAlertMessage);
// A number changed on one side alone stops the build here; otherwise posted notices would go
// unrecognised at run time.
static_assert(kPhoneTaskMessage == kProcessNoticeMessage);

// The notification form's requests, on the started add-in; with none they
// do nothing.
class TAddinMainFormHost final : public TMainFormHost {
public:
    bool Connected() override {
        TSMS* sms = TSMS::Instance();
        return sms && sms->Connected();
    }
    void Run(TCommand command) override {
        TSMS* sms = TSMS::Instance();
        if (!sms) return;
        // There is no default case: a command not listed falls out of the switch and does nothing.
        switch (command) {
            case cmNewSMS:
                return sms->SendSMS();
            case cmSendReceive:
                return sms->ReceiveSMS();
            case cmAbout:
                return sms->AboutSMS();
            case cmConnect:
                return sms->ConnectPhone();
            case cmDisconnect:
                return sms->DisconnectPhone();
            case cmOpenAlert:
                return sms->OpenAlertItem();
            case cmReplyAlert:
                return sms->ReplyToAlertItem();
            case cmForwardAlert:
                return sms->ForwardAlertItem();
            case cmDeleteAlert:
                return sms->DeleteAlertItem();
        }
    }
    TAlertTexts AlertTexts() override {
        const TSMSAlert& alert = SMSAlert();
        return {alert.NumberText, alert.SMSText, alert.DateText};
    }
    std::u16string DeviceInfo() override {
        TSMS* sms = TSMS::Instance();
        ComPtr<IMobile> mobile = sms && sms->Agent() ? sms->Agent()->Mobile() : nullptr;
        // Throws instead of returning an empty text, for a missing add-in, agent or driver as well
        // as for a failed call below, so the caller has to catch.
        if (!mobile) throw std::runtime_error("no phone driver");
        std::u16string info;
        const HRESULT hr = mobile->GetDeviceInfo(&info);
        if (FAILED(hr)) throw ComError(hr, u"GetDeviceInfo failed");
        return info;
    }
};

TAddinMainFormHost& AddinHost() {
    // Made at first use and shared. It keeps no state, since its calls ask for the add-in's
    // objects afresh, so it follows an add-in started or ended later.
    static TAddinMainFormHost host;
    return host;
}

bool XPStyle(const TFormsTheme& theme) {
    return theme.Name == u"Office2003";
}

}  // namespace

TPLXForms::TPLXForms(IAddinForms& fallback) : m_fallback(fallback) {}

// Defined here because unique_ptr needs the complete TMainForm to delete it, and PLXForms.h only
// declares that class.
TPLXForms::~TPLXForms() = default;

void TPLXForms::CreateNotificationForm(bool trayIcon) {
    m_fallback.CreateNotificationForm(trayIcon);
    // The fallback has been told by now in any case; a second call makes no second form.
    if (m_mainForm || !CanShowWindows()) return;
    TMainFormHost& host = m_mainHost ? *m_mainHost : AddinHost();
    // m_theme holds the theme of the last ApplyTheme, so one set before the form existed is not
    // lost.
    m_mainForm = std::make_unique<TMainForm>(host, trayIcon, XPStyle(m_theme), PhoneFamily());
    if (ReadOption(kSessionNotifyOption, false))
        m_mainForm->SetSessionNotifier(std::make_unique<TVzSessionNotifier>());
}

void TPLXForms::ApplyNotificationOptions() {
    if (!m_mainForm) return;
    m_mainForm->SetTrayIconVisible(ReadOption(u"bTrayIcon", false));
    const bool notify = ReadOption(kSessionNotifyOption, false);
    // Acts only when the option and the notifier's presence differ: option on with none makes one,
    // option off with one removes it. A notifier already in place is left alone.
    if (notify != (m_mainForm->SessionNotifier() != nullptr))
        m_mainForm->SetSessionNotifier(notify ? std::make_unique<TVzSessionNotifier>() : nullptr);
}

void TPLXForms::FreeNotificationForm() {
    m_mainForm.reset();
    FreeRecipientPicker();
    m_fallback.FreeNotificationForm();
}

// The answer changes with the form's life, so ask again after CreateNotificationForm or
// FreeNotificationForm instead of keeping the pointer.
THandleComponent* TPLXForms::NotificationComponent() {
    return m_mainForm ? &m_mainForm->Notices() : m_fallback.NotificationComponent();
}

void TPLXForms::RefreshNotificationState() {
    m_fallback.RefreshNotificationState();
    if (m_mainForm) m_mainForm->UpdateTrayStatus();
}

void TPLXForms::SetConnectedState(bool connected) {
    m_fallback.SetConnectedState(connected);
    if (!m_mainForm) return;
    m_mainForm->SetConnectedMenu(connected);
    m_mainForm->UpdateTrayStatus();
}

void TPLXForms::ApplyTheme(const TFormsTheme& theme) {
    m_theme = theme;
    SetSMSFormsLook2003(theme.Name == u"Office2003");
    m_fallback.ApplyTheme(theme);
    if (m_mainForm) m_mainForm->SetAlertStyle(XPStyle(theme));
}

TPLXForms& InstallPLXForms() {
    static TAddinFormsHost host;
    // AddinForms() is read before SetAddinForms below replaces it. In the other order the fallback
    // would be this object itself and a forwarded call would never end.
    static TPLXForms forms(AddinForms());
    // A static initializer runs once, so later calls return the same object without installing
    // again.
    static const bool installed = [] {
        SetSMSFormsHost(&host);
        SetAddinForms(&forms);
        SetProgressViewFactory([](TProcessForm& state) -> std::shared_ptr<void> {
            // No view without a widget application. The shared_ptr<void> still destroys a
            // TProcessFormView properly, as make_shared remembers the type.
            if (!TPLXForms::CanShowWindows()) return nullptr;
            return std::make_shared<TProcessFormView>(state);
        });
        return true;
    }();
    (void)installed;
    return forms;
}

}  // namespace plx
