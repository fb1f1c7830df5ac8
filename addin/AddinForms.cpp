/*
 * Gives the commands one place to reach the add-in's windows without knowing whether any exist.
 * Requests go to the object in g_forms or, while that is null, to g_noForms, which opens nothing
 * and gives negative answers. The progress view comes from a second slot, the factory. Both slots
 * are plain variables without a lock, so installing and using them must stay on one thread.
 */
#include "AddinForms.h"

#include "AppPublic.h"
#include "WideText.h"

namespace plx {
namespace {

// Logs what was asked of a form that is not built into this add-in.
class TNoForms final : public IAddinForms {
public:
    void ShowSendSMSForm(std::u16string_view, std::u16string_view, std::u16string_view) override {
        Missing("send form");
    }
    void EditSMSItem(outlook::OutlookItem*) override { Missing("send form (edit)"); }
    bool BringSendFormForward(std::u16string_view) override { return false; }
    void OpenViewForm(outlook::OutlookItem*) override { Missing("view form"); }
    bool BringViewFormForward(std::u16string_view) override { return false; }
    void PostToSendForms(std::uint32_t) override {}
    bool PickPhoneFolder(int&) override {
        Missing("device folder picker");
        return false;
    }
    void OpenRemoteManager() override { Missing("remote manager"); }
    void OpenContactManager() override { Missing("contact manager"); }
    bool ShowOptions() override {
        Missing("options form");
        return false;
    }
    void ShowAbout() override { Missing("about box"); }
    void OpenSymbianWizard() override { Missing("Symbian agent wizard"); }
    void CreateRecipientPicker() override {}
    void CreateNotificationForm(bool) override {}
    void FreeNotificationForm() override {}
    THandleComponent* NotificationComponent() override { return nullptr; }
    void RefreshNotificationState() override {}
    void SetConnectedState(bool) override {}
    void ApplyTheme(const TFormsTheme&) override {}

private:
    // Catches EInOutError alone; another exception, such as std::bad_alloc while the text is
    // built, still reaches the command.
    static void Missing(const char* form) {
        try {
            WriteLog(std::string("form not available: ") + form);
        } catch (const EInOutError&) {
            // A log that cannot be written must not stop the command.
        }
    }
};

TNoForms g_noForms;
IAddinForms* g_forms = nullptr;       // Outlook's thread
ProgressViewFactory g_progressViews;  // Outlook's thread

}  // namespace

IAddinForms& AddinForms() {
    return g_forms ? *g_forms : g_noForms;
}

// Hands back the raw slot, null included, so passing the result in again later restores the former
// state. Nothing is deleted here, so an installed object must stay alive until it is replaced.
IAddinForms* SetAddinForms(IAddinForms* forms) {
    IAddinForms* previous = g_forms;
    g_forms = forms;
    return previous;
}

void SetProgressViewFactory(ProgressViewFactory factory) {
    g_progressViews = std::move(factory);
}

// Calling an empty std::function throws std::bad_function_call, so the factory is tested first.
std::shared_ptr<void> MakeProgressView(TProcessForm& state) {
    return g_progressViews ? g_progressViews(state) : nullptr;
}

}  // namespace plx
