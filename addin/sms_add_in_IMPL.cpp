/*
 * Ties Outlook to a phone for SMS work. AddInInitialize sets up a message window for timers and
 * posts, event sinks on Outlook's windows, the command bars and the phone agent, and AddInFinalize
 * takes them down again. A click arrives as a control tag in ExecuteCommand, which looks up a
 * method by the part before the underscore and shows its errors in a message box. Driver callbacks
 * do not change the connection state themselves: they start a timer or post a message, and the
 * handler does the work in OnPhoneConnected, OnPhoneDisconnected or CheckNewSMS. The pending flags
 * and m_handOvers record such work in flight, so that Busy can report it.
 */
#include "sms_add_in_IMPL.h"

#include <chrono>
#include <thread>

#include "AddinForms.h"
#include "AppPublic.h"
#include "ItemToText.h"
#include "MessageWindow.h"
#include "MobileAgentU.h"
#include "OutlookContacts.h"
#include "OutlookContents.h"
#include "OutlookMapi.h"
#include "OutlookU.h"
#include "Presenter.h"
#include "WideText.h"
#include "eShellAPI.h"
#include "eTntClasses.h"
#include "mLanguage.h"

namespace plx {

namespace ol = plx::outlook;

namespace {

// Set in AddInInitialize and cleared in AddInFinalize or the destructor. Posted messages look the
// add-in up here on delivery, so null means there is nobody to serve.
TSMS* g_instance = nullptr;                 // Outlook's thread
std::unique_ptr<TeComponnet> g_eComponnet;  // Outlook's thread

// StartTimer and StopTimer treat an id that is neither of the first two as the toolbar timer. A
// fourth timer needs its own flag and delay there.
constexpr std::uintptr_t kConnectTimer = 1;
constexpr std::uintptr_t kReceiveTimer = 2;
constexpr std::uintptr_t kToolbarTimer = 3;
// The driver's disconnect, handed to Outlook's thread.
constexpr std::uint32_t kDisconnectedMessage = WM_USER + 0x100;
// Behind a request posted to eComponnet: it has been handled.
constexpr std::uint32_t kHandOverDoneMessage = WM_USER + 0x101;

// Folds A to Z and leaves other characters as they are, whatever the locale. The command table's
// keys and the looked-up tags both pass through here, so they meet in the same form.
std::u16string LowerAscii(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out)
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    return out;
}

// The command name of a tag: up to its first "_".
std::u16string CommandName(std::u16string_view tag) {
    // Without an underscore find gives npos and the whole tag is the name. "OnWeb2_BugURL" gives
    // "OnWeb2", so a command name must not contain an underscore itself.
    return std::u16string(tag.substr(0, tag.find(u'_')));
}

std::u16string SystemSetting(std::u16string_view key, std::u16string_view defaultValue = {}) {
    return SettingsFile().ReadStringW(u"system", key, defaultValue);
}

// Takes null and answers false, so callers can pass the result of GetSelectedItem without a test
// of their own.
bool IsMail(ol::OutlookItem* item) {
    return item && item->Class() == ol::olMail;
}

// The crash reporter of the platform has no counterpart here: a crash ends
// the host, whose own log and core dump say what happened.
class TCrashReporter final : public TComponent {};

}  // namespace

// ---------------------------------------------------------------------------
// Event sinks. Each holds its add-in only while attached.

class TSMS::ExplorersSink final : public ComObject<ol::ExplorersEvents> {
public:
    // The owner is set to null in DetachWindowSinks. An event that still arrives through a
    // reference held elsewhere then does nothing.
    explicit ExplorersSink(TSMS* owner) : m_owner(owner) {}
    void NewExplorer(ol::Explorer* explorer) override {
        if (m_owner) m_owner->WatchExplorer(explorer);
    }
    TSMS* m_owner;
};

// One sink per watched explorer window. It keeps the explorer itself next to the cookie, because
// Detach needs both to end the subscription.
class TSMS::ExplorerSink final : public ComObject<ol::ExplorerEvents> {
public:
    ExplorerSink(TSMS* owner, ComPtr<ol::Explorer> explorer)
        : m_owner(owner), m_explorer(std::move(explorer)) {}
    void Activate() override {
        // Reacts while m_activateHandler is set. OnExplorerActivate clears the flag on all sinks
        // in the list, so the first activation alone asks for the bars.
        if (m_owner && m_activateHandler) m_owner->OnExplorerActivate();
    }
    void SelectionChange() override {
        if (!m_owner) return;
        try {
            ComPtr<ol::OutlookItem> item = m_owner->GetSelectedItem();
            if (item) {
                m_owner->UpdateSelectionCommands(item.Get());
                // Moves the item events to the new selection, so that opening, replying to or
                // forwarding this SMS in Outlook leads to the add-in's forms.
                m_owner->HookSMSItemEvents(item.Get());
            }
        } catch (const std::exception&) {
            // Selection handling never stops the explorer.
        }
    }
    void Close() override {
        // The owner drops this sink from its list here, which would release it in the middle of
        // its own event; OnExplorerClose holds an extra reference for that reason.
        if (m_owner) m_owner->OnExplorerClose(this);
    }
    void Attach() { m_cookie = ol::Advise<ol::ExplorerEvents>(m_explorer.Get(), this); }
    void Detach() {
        ol::Unadvise<ol::ExplorerEvents>(m_explorer.Get(), m_cookie);
        m_owner = nullptr;
    }
    TSMS* m_owner;
    ComPtr<ol::Explorer> m_explorer;
    std::uint32_t m_cookie = 0;
    bool m_activateHandler = true;
};

// Unlike the explorers, inspectors get no sink of their own: WatchInspector takes the current item
// from the new window and keeps nothing of the window.
class TSMS::InspectorsSink final : public ComObject<ol::InspectorsEvents> {
public:
    explicit InspectorsSink(TSMS* owner) : m_owner(owner) {}
    void NewInspector(ol::Inspector* inspector) override {
        if (m_owner) m_owner->WatchInspector(inspector);
    }
    TSMS* m_owner;
};

// The item wrapper: attached to the SMS last selected or opened.
class TSMS::ItemSink final : public ComObject<ol::ItemEvents> {
public:
    explicit ItemSink(TSMS* owner) : m_owner(owner) {}
    void Open(bool& cancel) override {
        if (!m_owner) return;
        // EditSMS takes its item from the explorer's selection. Run turns a standard exception
        // into a message box, so the line below is reached after a failed command too and
        // Outlook's own window stays shut.
        Run([&] { m_owner->EditSMS({}, {}); });
        cancel = true;
    }
    void Close(bool&) override { Detach(); }
    void Forward(ol::OutlookItem*, bool& cancel) override {
        if (!m_owner) return;
        Run([&] { m_owner->ForwardSMS({}, {}); });
        cancel = true;
    }
    void Reply(ol::OutlookItem*, bool& cancel) override {
        if (!m_owner) return;
        Run([&] { m_owner->ReplySMS({}, {}); });
        cancel = true;
    }
    // Goes through Reply, so both buttons open the same form and cancel Outlook's own response in
    // the same way.
    void ReplyAll(ol::OutlookItem* response, bool& cancel) override { Reply(response, cancel); }

    void Attach(ol::OutlookItem* item) {
        // One item is subscribed at a time, so the previous one is let go first. m_item is set
        // after Advise has succeeded; if Advise throws, Attached stays false and Detach has
        // nothing to undo.
        Detach();
        m_cookie = ol::Advise<ol::ItemEvents>(item, this);
        m_item = item;
    }
    void Detach() {
        // Makes a second call harmless: closing the item, attaching another and shutting down all
        // come through here, in no fixed order.
        if (!m_item) return;
        // Keep this sink alive while the item's event is still calling it.
        ComPtr<ItemSink> self(this);
        // Emptied before Unadvise, so a call that comes back into Detach meanwhile returns at the
        // test above. The local reference keeps the item alive until the subscription has ended.
        ComPtr<ol::OutlookItem> item = std::move(m_item);
        ol::Unadvise<ol::ItemEvents>(item.Get(), m_cookie);
        m_cookie = 0;
    }
    bool Attached() const { return bool(m_item); }

    TSMS* m_owner;

private:
    // An item event's command shows its error as a click's would.
    template <class F>
    void Run(F&& body) {
        // These calls come from Outlook's events and not through ExecuteCommand, so they need the
        // same error handling here. A ComError brings its text as UTF-16, while what() has to be
        // converted from UTF-8.
        try {
            body();
        } catch (const ComError& e) {
            ShowMessageBox(e.Description(), Translate(u"M_Title"), MB_OK | MB_ICONWARNING);
        } catch (const std::exception& e) {
            ShowMessageBox(Utf8ToWide(e.what()), Translate(u"M_Title"), MB_OK | MB_ICONWARNING);
        }
    }
    ComPtr<ol::OutlookItem> m_item;
    std::uint32_t m_cookie = 0;
};

// ---------------------------------------------------------------------------

TeComponnet::TeComponnet() {
    // The handlers capture nothing and ask for the instance when the message is delivered. A
    // message that is still queued when the add-in goes away therefore finds null and is dropped,
    // where a captured pointer would dangle.
    SetMessageHandler(kSendPendingSMSMessage, [](WPARAM, LPARAM) -> LRESULT {
        if (TSMS* sms = TSMS::Instance()) sms->SendPendingSMS();
        return 0;
    });
    SetMessageHandler(kSymbianWizardMessage, [](WPARAM, LPARAM) -> LRESULT {
        AddinForms().OpenSymbianWizard();
        return 0;
    });
    SetMessageHandler(kForwardHeldItemMessage, [](WPARAM, LPARAM) -> LRESULT {
        if (TSMS* sms = TSMS::Instance()) sms->ForwardHeldItem();
        return 0;
    });
    SetMessageHandler(kReplyHeldItemMessage, [](WPARAM, LPARAM) -> LRESULT {
        if (TSMS* sms = TSMS::Instance()) sms->ReplyHeldItem();
        return 0;
    });
    SetMessageHandler(kSyncSMSFoldersMessage, [](WPARAM, LPARAM) -> LRESULT {
        if (TSMS::Instance()) SyncSMSFolders();
        return 0;
    });
    SetMessageHandler(kCheckNewSMSMessage, [](WPARAM, LPARAM) -> LRESULT {
        if (TSMS* sms = TSMS::Instance()) sms->CheckNewSMS();
        return 0;
    });
}

TeComponnet::~TeComponnet() {
    DestroyHandle();
}

// Null before AddInInitialize and again after AddInFinalize; callers must test it before posting.
TeComponnet* eComponnet() {
    return g_eComponnet.get();
}

// ---------------------------------------------------------------------------
// The command table

namespace {

// Built on the first call and kept for the life of the module. Keys are stored in lower case, so a
// lookup has to fold its name too. emplace keeps the first entry, so a name added twice would stay
// with its first method.
const std::map<std::u16string, TSMS::TCommand>& CommandTable() {
    static const std::map<std::u16string, TSMS::TCommand> table = [] {
        std::map<std::u16string, TSMS::TCommand> t;
        auto add = [&](std::u16string_view name, TSMS::TCommand command) {
            t.emplace(LowerAscii(name), command);
        };
        add(u"Logo", &TSMS::Logo);
        add(u"SendSMS", &TSMS::SendSMS);
        add(u"ReceiveSMS", &TSMS::ReceiveSMS);
        add(u"ReplySMS", &TSMS::ReplySMS);
        add(u"ForwardByMail", &TSMS::ForwardByMail);
        add(u"ForwardBySMS", &TSMS::ForwardBySMS);
        add(u"ForwardSMS", &TSMS::ForwardSMS);
        add(u"EditSMS", &TSMS::EditSMS);
        add(u"DeleteSMS", &TSMS::DeleteSMS);
        add(u"RemoteManager", &TSMS::RemoteManager);
        add(u"FetchAll", &TSMS::FetchAll);
        add(u"WriteSMSToMobile", &TSMS::WriteSMSToMobile);
        add(u"DeleteAll", &TSMS::DeleteAll);
        add(u"ContactManager", &TSMS::ContactManager);
        add(u"ConfigSMS", &TSMS::ConfigSMS);
        add(u"HelpSMS", &TSMS::HelpSMS);
        add(u"AboutSMS", &TSMS::AboutSMS);
        add(u"OnWeb", &TSMS::OnWeb);
        // The two web menus use different tag prefixes, "OnWeb_" and "OnWeb2_", to keep their tags
        // apart; both lead to the same method, which reads the rest of the tag.
        add(u"OnWeb2", &TSMS::OnWeb);
        add(u"ProductsWebsiteURL", &TSMS::ProductsWebsiteURL);
        add(u"OnlineSupportURL", &TSMS::OnlineSupportURL);
        return t;
    }();
    return table;
}

}  // namespace

// Gives null for a tag that names no command. "ForwardBySMS_8" is cut to "ForwardBySMS", folded to
// "forwardbysms" and found, so the same button in the toolbar, its pop-up and the main menu needs
// one table entry.
TSMS::TCommand TSMS::FindCommand(const std::u16string& tag) {
    const auto& table = CommandTable();
    auto it = table.find(LowerAscii(CommandName(tag)));
    return it == table.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------

TSMS::TSMS() = default;

TSMS::~TSMS() {
    // Clears the pointer just for the instance it refers to, so the end of another TSMS object
    // leaves the running one reachable.
    if (g_instance == this) g_instance = nullptr;
}

TSMS* TSMS::Instance() {
    return g_instance;
}

// The sink is null until AttachWindowSinks has got to its last step and after AddInFinalize, hence
// the first test.
bool TSMS::WatchingItem() const {
    return m_itemSink && m_itemSink->Attached();
}

void TSMS::AddInInitialize() {
    DebugLog("AddIn_Initialize");
    m_crashReporter = std::make_unique<TCrashReporter>();

    SetOutlookApplication(OutlookApp());
    m_closing = false;
    m_connected = false;
    m_phoneFolder = 0;
    g_instance = this;
    // Created ahead of the agent and the notification form, so that posts to eComponnet have a
    // target by the time those parts run.
    if (!g_eComponnet) g_eComponnet = std::make_unique<TeComponnet>();
    SetSMSMessageComponent(g_eComponnet.get());
    // StartTimer does nothing without this window, and the driver's disconnect is posted to it, so
    // it must exist before LoadDriver.
    m_timers = std::make_unique<MessageWindow>();
    m_timers->SetHandler(kDisconnectedMessage, [this](WPARAM, LPARAM) -> LRESULT {
        // Pairs with the increment made before the post in LoadDriver. Each successful post must
        // be matched by one decrement, or Busy would go on answering true.
        --m_handOvers;
        OnPhoneDisconnected();
        return 0;
    });
    m_timers->SetHandler(kHandOverDoneMessage, [this](WPARAM, LPARAM) -> LRESULT {
        --m_handOvers;
        return 0;
    });
    StopTimer(kReceiveTimer);

    ReadFolderCaptions();
    ApplyOutlookTheme();
    FirstRun();

    m_namespace = OutlookApp()->GetNamespace(u"MAPI");
    // The data file and its folders are there from the start: the first look
    // attaches a new data file, the second finds its root. A host without an
    // explorer (headless) would otherwise meet a first command with no
    // SMS folders.
    try {
        if (!GetSMSRootFolder()) GetSMSRootFolder();
        InitSMSRootFolder();
    } catch (const ComError& e) {
        DebugLog(u"Error:" + e.Description());
    }
    // Comes before the bars are built: with a window already open its sink must be in
    // m_explorerSinks for the loop below to switch off its activate handler.
    AttachWindowSinks();

    // Without an open explorer the bars wait. The first explorer window to be activated then
    // starts the toolbar timer, and OnTimer builds them.
    if (OutlookApp()->ActiveExplorer()) {
        BuildCommandBars();
        // The bars have just been built for the windows watched so far, so their activation need
        // not start the toolbar timer.
        for (auto& sink : m_explorerSinks) sink->m_activateHandler = false;
    }

    // The progress view draws the agent's worker and is made after it; AddInFinalize destroys the
    // two in the opposite order.
    m_agent = std::make_unique<TMobileAgentX>();
    m_progressView = MakeProgressView(m_agent->Work().ProcessForm());
    WireMobileAgentHooks(*m_agent);
    // A folder sync ends in a post to eComponnet ($04CA) that starts the
    // receive; a marker posted behind it keeps the add-in busy until then.
    m_agent->OnApplyDeviceFolderList =
        [this, apply = m_agent->OnApplyDeviceFolderList](const std::u16string& mapText) {
            // The capture copies the hook that is in place before this assignment replaces it, so
            // the earlier work still runs, and runs first. The marker must be posted after it to
            // stand behind the message it announces.
            if (apply) apply(mapText);
            // Raised before the post, so that the handler cannot count down first. With nothing
            // else in flight the count goes 0, 1, and back to 0 in the handler; if the post fails
            // no handler will run, and the count is taken back on the spot.
            ++m_handOvers;
            if (!m_timers->Post(kHandOverDoneMessage)) --m_handOvers;
        };
    // Made known before the driver starts, and cleared in AddInFinalize before the agent is
    // destroyed.
    SetSMSMobileAgent(m_agent.get());
    LoadDriver();

    AddinForms().CreateRecipientPicker();
    AddinForms().CreateNotificationForm(ReadOption(u"bTrayIcon", false));
    // Must follow CreateNotificationForm, which makes the form whose component is handed over
    // here.
    SetSMSNotifyComponent(AddinForms().NotificationComponent());
    UpdateCommandStates();
}

void TSMS::ReadFolderCaptions() {
    // A language file that is already loaded is kept. The captions and folder names are read from
    // it next, so it has to be there first.
    if (!LanguageFile()) LoadLanguage(LanguageFilePath());
    LoadFolderCaptions();
    ReloadFolderNames();
}

void TSMS::ApplyOutlookTheme() {
    // Picture names are the command name plus this suffix: "SendSMS" stays as it is for most
    // versions and becomes "SendSMS2003" for 11 and 12.
    m_pictureSuffix.clear();
    TFormsTheme theme;
    theme.XPStyles = true;
    theme.FlatMenus = true;
    // Compares two characters, so "11.0" gives "11". A one-digit version such as "9.0" gives "9."
    // and lands in the last branch, as do versions above 12; that branch turns the styles off and
    // leaves the theme's name at its default.
    const std::u16string version = OutlookApp()->Version().substr(0, 2);
    if (version == u"10") {
        theme.Name = u"OfficeXP";
    } else if (version == u"11" || version == u"12") {
        theme.Name = u"Office2003";
        m_pictureSuffix = u"2003";
    } else {
        theme.XPStyles = false;
        theme.FlatMenus = false;
    }
    AddinForms().ApplyTheme(theme);
}

void TSMS::FirstRun() {
    // A missing key reads as "0", so a fresh settings file counts as a first run.
    if (SystemSetting(u"firstrun", u"0") == u"1") return;
    DebugLog("first time run after installl...");
    try {
        UpgradeOldDataFile();
    } catch (const ComError& e) {
        DebugLog(u"Error:" + e.Description());
    } catch (const std::exception& e) {
        DebugLog(std::string("Error:") + e.what());
    }
    // Written after a failed upgrade as well: the handlers above log the error and go on, so the
    // upgrade is tried once and later starts go straight past it.
    SettingsFile().WriteStringW(u"system", u"firstrun", u"1");
}

void TSMS::AttachWindowSinks() {
    try {
        // The collections are kept in members because DetachWindowSinks needs the same objects,
        // together with the cookies, to unsubscribe.
        m_explorers = OutlookApp()->Explorers();
        m_explorersSink = MakeComObject<ExplorersSink>(this);
        m_explorersCookie =
            ol::Advise<ol::ExplorersEvents>(m_explorers.Get(), m_explorersSink.Get());
        // NewExplorer reports windows opened from now on. The active one is already there and has
        // to be watched by hand; the inspectors below follow the same pattern.
        if (m_explorers->Count() > 0)
            if (ComPtr<ol::Explorer> active = OutlookApp()->ActiveExplorer())
                WatchExplorer(active.Get());
        m_inspectors = OutlookApp()->Inspectors();
        m_inspectorsSink = MakeComObject<InspectorsSink>(this);
        m_inspectorsCookie =
            ol::Advise<ol::InspectorsEvents>(m_inspectors.Get(), m_inspectorsSink.Get());
        if (m_inspectors->Count() > 0)
            if (ComPtr<ol::Inspector> active = OutlookApp()->ActiveInspector())
                WatchInspector(active.Get());
        // A throw further up leaves this null. HookSMSItemEvents, WatchingItem and AddInFinalize
        // test for that.
        m_itemSink = MakeComObject<ItemSink>(this);
    } catch (const std::exception&) {
        // The add-in works without them; only selection states stay behind.
    }
}

void TSMS::LoadDriver() {
    TSMS* self = this;
    // Leaves the work to the timer: m_connected is set in OnPhoneConnected when the timer fires,
    // not in this callback.
    m_agent->OnConnected = [self](TMobileAgent&) { self->StartTimer(kConnectTimer); };
    m_agent->OnDisconnected = [self](TMobileAgent&) {
        // Same counting as for the folder sync: up before the post, down in the handler, or down
        // at once if the post fails. Busy thus covers the time between the driver's report and
        // OnPhoneDisconnected.
        ++self->m_handOvers;
        if (!self->m_timers->Post(kDisconnectedMessage)) --self->m_handOvers;
    };
    // Reports that come close together share one timer id and one pending flag. CheckNewSMS looks
    // for whatever has arrived, so a receive for each report is not needed.
    m_agent->OnNewSMS = [self](TMobileAgent&) {
        DebugLog("on new sms event for check receive new sms!");
        self->StartTimer(kReceiveTimer);
    };
    // The notification form is created after LoadDriver and freed at the very start of the
    // shut-down, so it is looked up at each call and may be null.
    m_agent->OnProcessStart = [](TMobileAgent&) {
        if (THandleComponent* form = AddinForms().NotificationComponent())
            form->Post(kProcessNoticeMessage, 1, 1);
    };
    m_agent->OnProcessEnd = [](TMobileAgent&) {
        if (THandleComponent* form = AddinForms().NotificationComponent())
            form->Post(kProcessNoticeMessage, 0, 0);
    };
    // Shows "E_MobileAgent_Not_Register" or "E_Start" itself; the add-in then
    // runs without a phone.
    m_agent->StartDriver();
}

void TSMS::ApplyDriverOptions() {
    if (m_agent) m_agent->ApplyDriverOptions();
}

// ---------------------------------------------------------------------------
// Timers

void TSMS::StartTimer(std::uintptr_t id) {
    // Before AddInInitialize and after AddInFinalize there is no window to own a timer. The flag
    // is left alone then, since nothing would come to clear it.
    if (!m_timers) return;
    std::atomic<bool>& pending = id == kConnectTimer   ? m_connectPending
                                 : id == kReceiveTimer ? m_receivePending
                                                       : m_toolbarPending;
    const unsigned ms = id == kConnectTimer   ? kConnectTimerMs
                        : id == kReceiveTimer ? kReceiveTimerMs
                                              : kToolbarTimerMs;
    // Raised before the timer is set, so Busy sees no gap between the request and the timer. If
    // SetTimer fails the flag is lowered again; otherwise Busy would wait for a tick that does not
    // come.
    pending = true;
    if (!m_timers->SetTimer(id, ms, false, [this, id] { OnTimer(id); })) pending = false;
}

void TSMS::StopTimer(std::uintptr_t id) {
    // The flag is cleared even when there is no window. The conditional below yields the chosen
    // flag itself and not a copy, so the assignment changes the member.
    if (m_timers) m_timers->KillTimer(id);
    (id == kConnectTimer   ? m_connectPending
     : id == kReceiveTimer ? m_receivePending
                           : m_toolbarPending) = false;
}

void TSMS::OnTimer(std::uintptr_t id) {
    // Makes the timers one-shot. It runs before the work: a report of new SMS that restarts the
    // timer during the receive keeps its timer and flag, which a stop afterwards would wipe out.
    StopTimer(id);
    if (id == kConnectTimer) {
        OnPhoneConnected();
    } else if (id == kReceiveTimer) {
        // The phone may have gone between the start of the timer and this tick. The check is then
        // dropped, not postponed.
        if (m_connected && OutlookApp() && OutlookApp()->ActiveExplorer()) CheckNewSMS();
    } else if (id == kToolbarTimer) {
        // The states are set on controls found by tag, so the bars must be built first.
        BuildCommandBars();
        UpdateCommandStates();
    }
}

bool TSMS::Busy() {
    // Looks at timers that are waiting and posts not yet handled before it asks the agent. A
    // driver report that is still on its way to its handler therefore counts as work, although the
    // agent's own queue may be empty.
    if (m_connectPending || m_receivePending || m_toolbarPending || m_handOvers > 0) return true;
    if (!m_agent) return false;
    return m_agent->Work().Busy() || m_agent->Work().QueuedCount() > 0 || m_agent->Sending() > 0;
}

// ---------------------------------------------------------------------------
// Command bars

namespace {

// The command string does several jobs: it is the start of the control's tag, the key of its
// caption and, where picture is set, the start of the picture's name. Renaming one means changing
// the command table and those resources too.
struct TBarEntry {
    const char16_t* command;
    bool picture;
    bool beginGroup;
};

// The pop-ups' entries; ContactManager only in the main menu.
constexpr TBarEntry kPopupEntries[] = {
    {u"SendSMS", true, false},      {u"ReceiveSMS", true, false},
    {u"ReplySMS", true, true},      {u"ForwardByMail", true, true},
    {u"ForwardBySMS", true, false}, {u"RemoteManager", false, true},
    {u"FetchAll", false, false},    {u"WriteSMSToMobile", false, false},
    {u"DeleteAll", false, false},   {u"ContactManager", false, true},
    {u"ConfigSMS", false, true},    {u"HelpSMS", true, true},
    {u"AboutSMS", true, true},
};

// The toolbar's own buttons use the bare command as their tag, while the pop-ups add "_8" or "_1".
// "SendSMS", "SendSMS_8" and "SendSMS_1" can thus be found one by one and still run the same
// command.
constexpr TBarEntry kToolbarEntries[] = {
    {u"Logo", true, true},          {u"SendSMS", true, true},       {u"ReceiveSMS", true, true},
    {u"ForwardByMail", true, true}, {u"ForwardBySMS", true, false}, {u"AboutSMS", true, true},
};

// Each key names a caption, forms the end of a tag and is the setting in "system" from which OnWeb
// reads the address.
constexpr const char16_t* kWebKeys[] = {u"ProductURL", u"SupportForumURL", u"BugURL",
                                        u"FeedBackURL"};

}  // namespace

void TSMS::BuildCommandBars() {
    try {
        // Controls left from an earlier build or run are removed by tag first, so building again
        // does not double them. The entries go before the pop-ups that hold them. A tag that is
        // added below must be added here as well.
        for (const TBarEntry& e : kToolbarEntries) DeleteControls(e.command);
        for (const char16_t* suffix : {u"_8", u"_1"}) {
            for (const TBarEntry& e : kPopupEntries)
                DeleteControls(std::u16string(e.command) + suffix);
            for (const char16_t* key : kWebKeys) {
                DeleteControls(std::u16string(u"OnWeb2_") + key);
                DeleteControls(std::u16string(u"OnWeb_") + key);
            }
        }
        for (const char16_t* tag : {u"TAG_SMS2", u"TAG_222", u"TAG_SMS", u"TAG_123"})
            DeleteControls(tag);

        ComPtr<ol::CommandBars> bars = OutlookApp()->CommandBars();
        ComPtr<ol::CommandBar> toolbar;
        try {
            // A missing bar shows itself as a ComError, which is the cue to create it. An existing
            // one is reused.
            toolbar = bars->Item(u"SMS");
        } catch (const ComError&) {
            toolbar = AddCommandBar(u"SMS");
        }
        toolbar->SetVisible(true);

        // Shared by the toolbar and the pop-ups. An entry without a picture shows its caption
        // whatever captionShown says; with a picture, captionShown decides whether the caption
        // stands beside it. On the toolbar Logo alone is a bare icon.
        auto addEntry = [&](ol::CommandBarControls* controls, const TBarEntry& e,
                            std::u16string tag, bool captionShown) {
            auto control = AddButton(controls, tag, BasicCaption(e.command));
            if (e.picture) {
                SetPicture(control.Get(), std::u16string(e.command) + m_pictureSuffix);
                control->SetStyle(captionShown ? ol::msoButtonIconAndCaption : ol::msoButtonIcon);
            } else {
                control->SetStyle(ol::msoButtonCaption);
            }
            control->SetBeginGroup(e.beginGroup);
            return control;
        };
        ComPtr<ol::CommandBarControls> toolbarControls = toolbar->Controls();
        for (const TBarEntry& e : kToolbarEntries)
            addEntry(toolbarControls.Get(), e, e.command,
                     std::u16string_view(e.command) != u"Logo");

        const std::u16string barName = BasicCaption(u"c_BarName");
        // The two pop-ups differ in their tags, in their place and in ContactManager, which the
        // one on the toolbar leaves out. The suffix keeps their entries' tags apart, and webPrefix
        // does the same for the web links.
        auto addPopup = [&](ol::CommandBarControls* controls, std::u16string_view tag,
                            std::int32_t before, std::u16string_view suffix, bool mainMenu,
                            std::u16string_view webTag, std::int32_t webBefore,
                            std::u16string_view webPrefix) {
            auto popup = AddPopup(controls, tag, barName, before);
            ComPtr<ol::CommandBarControls> entries = popup->Controls();
            for (const TBarEntry& e : kPopupEntries) {
                if (!mainMenu && std::u16string_view(e.command) == u"ContactManager") continue;
                addEntry(entries.Get(), e, std::u16string(e.command) + std::u16string(suffix),
                         true);
            }
            auto web = AddPopup(entries.Get(), webTag, BasicCaption(u"OnWeb"), webBefore);
            for (const char16_t* key : kWebKeys)
                AddButton(web->Controls().Get(), std::u16string(webPrefix) + key,
                          BasicCaption(key));
        };
        // Positions count from 1. The pop-up goes second, between Logo and SendSMS. Its web menu
        // goes to 12 because 12 entries remain without ContactManager, which puts it just before
        // AboutSMS; the main menu has all 13 and uses 13 for the same place. Adding an entry to
        // kPopupEntries shifts both numbers.
        addPopup(toolbarControls.Get(), u"TAG_SMS2", 2, u"_8", false, u"TAG_222", 12, u"OnWeb2_");
        addPopup(bars->ActiveMenuBar()->Controls().Get(), u"TAG_SMS", 7, u"_1", true, u"TAG_123",
                 13, u"OnWeb_");

        // Starts disabled because no SMS may be selected yet; UpdateSelectionCommands enables it
        // when one is.
        if (auto c = toolbar->FindControl(u"ForwardByMail")) c->SetEnabled(false);
        // Feature phones lose WriteSMSToMobile in both pop-ups. The other families lose
        // ContactManager, which has just the "_1" tag because it exists in the main menu alone.
        const int family = PhoneFamily();
        if (family == kFamilyFeaturePhone) {
            for (const char16_t* tag : {u"WriteSMSToMobile_8", u"WriteSMSToMobile_1"})
                if (auto c = FindControl(tag)) c->SetVisible(false);
        } else if (auto c = FindControl(u"ContactManager_1")) {
            c->SetVisible(false);
        }
        // Counted once the controls are in place. WatchExplorer reads 0 as "no bars yet", so after
        // a failed build a window opened later may try again.
        ++m_barsBuilt;
        InitSMSRootFolder();
    } catch (const std::exception& e) {
        DebugLog(std::string("BuildCommandBars: ") + e.what());
    }
}

void TSMS::SetControlsEnabled(std::initializer_list<const char16_t*> tags, bool enabled) {
    // A tag without a control is passed over, so callers can list tags for bars that have not been
    // built.
    for (const char16_t* tag : tags)
        if (auto c = FindControl(tag)) c->SetEnabled(enabled);
}

void TSMS::UpdateCommandStates() {
    try {
        // Runs before the test for an explorer, so the notification form is kept up to date even
        // when no Outlook window is open.
        AddinForms().RefreshNotificationState();
        if (!OutlookApp() || !OutlookApp()->ActiveExplorer() || m_closing) return;
        const bool connected = m_connected;
        // With the other families the receive buttons are left as they are: ReceiveSMS asks for a
        // connection itself when there is none.
        if (PhoneFamily() == kFamilyWindowsMobile)
            SetControlsEnabled({u"ReceiveSMS", u"ReceiveSMS_8", u"ReceiveSMS_1"}, connected);
        SetControlsEnabled(
            {u"RemoteManager_8", u"RemoteManager_1", u"FetchAll_8", u"FetchAll_1",
             u"WriteSMSToMobile_8", u"WriteSMSToMobile_1", u"DeleteAll_8", u"DeleteAll_1"},
            connected);
    } catch (const std::exception&) {
        // States catch up at the next change.
    }
}

void TSMS::UpdateSelectionCommands(ol::OutlookItem* item) {
    try {
        // Null, or a mail that is not an SMS, disables these commands. ForwardBySMS is left out of
        // the list because ForwardItemBySMS takes other items too.
        const bool sms = IsSMSItem(item);
        SetControlsEnabled({u"ForwardByMail", u"ForwardByMail_8", u"ForwardByMail_1", u"ReplySMS_8",
                            u"ReplySMS_1"},
                           sms);
    } catch (const std::exception&) {
    }
}

void TSMS::HookSMSItemEvents(ol::OutlookItem* item) {
    // An item that is no SMS leaves the sink where it was, attached to the last SMS.
    if (!m_itemSink || !IsSMSItem(item)) return;
    m_itemSink->Attach(item);
}

ComPtr<ol::OutlookItem> TSMS::GetSelectedItem() {
    try {
        // No explorer, an empty selection and a failing call all end in null, which callers must
        // expect. The selection counts from 1, so Item(1) is the first item.
        ComPtr<ol::Explorer> explorer = OutlookApp() ? OutlookApp()->ActiveExplorer() : nullptr;
        if (!explorer) return nullptr;
        ComPtr<ol::Selection> selection = explorer->Selection();
        if (selection->Count() < 1) return nullptr;
        return selection->Item(1);
    } catch (const std::exception&) {
        return nullptr;
    }
}

int TSMS::ForEachSelectedItem(bool backwards, const std::function<void(ol::OutlookItem*)>& action) {
    // All items are collected before the first action runs. An action such as Delete changes the
    // live selection, and walking that by index would skip items. A failure while collecting
    // returns 0 with nothing done, but an exception from an action goes on to the caller and
    // leaves the remaining items untouched.
    std::vector<ComPtr<ol::OutlookItem>> items;
    try {
        ComPtr<ol::Explorer> explorer = OutlookApp() ? OutlookApp()->ActiveExplorer() : nullptr;
        if (!explorer) return 0;
        ComPtr<ol::Selection> selection = explorer->Selection();
        for (int i = 1; i <= selection->Count(); ++i) items.push_back(selection->Item(i));
    } catch (const std::exception&) {
        return 0;
    }
    // A, B, C is then handled as C, B, A; DeleteSMS asks for this order.
    if (backwards) std::reverse(items.begin(), items.end());
    for (auto& item : items) action(item.Get());
    return int(items.size());
}

void TSMS::WatchExplorer(ol::Explorer* explorer) {
    auto sink = MakeComObject<ExplorerSink>(this, ComPtr<ol::Explorer>(explorer));
    // The bars are built once per run: a window opened later does not build them again.
    sink->m_activateHandler = m_barsBuilt == 0 && !m_toolbarPending;
    // Subscribes after the flag is set, so the first Activate already meets the right value.
    sink->Attach();
    m_explorerSinks.push_back(sink);
}

void TSMS::OnExplorerActivate() {
    // The build is left to the timer, so it does not run inside Outlook's Activate event. Clearing
    // the flags keeps further activations from asking for it again.
    StartTimer(kToolbarTimer);
    for (auto& sink : m_explorerSinks) sink->m_activateHandler = false;
}

void TSMS::OnExplorerClose(ExplorerSink* sink) {
    for (auto it = m_explorerSinks.begin(); it != m_explorerSinks.end(); ++it) {
        if (it->Get() != sink) continue;
        ComPtr<ExplorerSink> keep = *it;  // its Close is still running
        // Makes the iterator invalid, so the function returns after the detach instead of going on
        // with the loop.
        m_explorerSinks.erase(it);
        keep->Detach();
        return;
    }
}

void TSMS::WatchInspector(ol::Inspector* inspector) {
    try {
        ComPtr<ol::OutlookItem> item = inspector->CurrentItem();
        if (!item) return;
        UpdateSelectionCommands(item.Get());
        HookSMSItemEvents(item.Get());
    } catch (const std::exception&) {
    }
}

// ---------------------------------------------------------------------------
// Command dispatch and commands

void TSMS::ExecuteCommand(const std::u16string& tag, const std::u16string& parameter) {
    // The name selects the method, but the whole tag is passed on, because OnWeb needs the part
    // behind the underscore. An unknown tag is ignored without a message.
    TCommand command = FindCommand(tag);
    if (!command) return;
    try {
        (this->*command)(tag, parameter);
    } catch (const ComError& e) {
        ShowMessageBox(e.Description(), Translate(u"M_Title"), MB_OK | MB_ICONWARNING);
    } catch (const std::exception& e) {
        ShowMessageBox(Utf8ToWide(e.what()), Translate(u"M_Title"), MB_OK | MB_ICONWARNING);
    }
}

void TSMS::ShowSendForm(std::u16string_view caption, std::u16string_view recipients,
                        std::u16string_view text) {
    AddinForms().ShowSendSMSForm(caption, recipients, text);
}

void TSMS::OpenSystemAddress(std::u16string_view key) {
    OpenInBrowser(SystemSetting(key));
}

void TSMS::Logo(const std::u16string&, const std::u16string&) {
    OpenSystemAddress(u"ProductURL");
}

void TSMS::ProductsWebsiteURL(const std::u16string&, const std::u16string&) {
    OpenSystemAddress(u"ProductURL");
}

void TSMS::OnlineSupportURL(const std::u16string&, const std::u16string&) {
    OpenSystemAddress(u"OnlineSupportURL");
}

void TSMS::OnWeb(const std::u16string& tag, const std::u16string&) {
    // For "OnWeb2_BugURL" the underscore is at index 6 and the key is the text from 7 on,
    // "BugURL". A tag without an underscore is used as the key itself.
    const auto underscore = tag.find(u'_');
    OpenSystemAddress(underscore == std::u16string::npos
                          ? std::u16string_view(tag)
                          : std::u16string_view(tag).substr(underscore + 1));
}

void TSMS::SendSMS(const std::u16string&, const std::u16string&) {
    // Selected contacts become the recipients. Other kinds of items add nothing, so the form may
    // open with an empty list.
    ShowSendForm(u"", CollectRecipients(), SignatureSuffix());
}

namespace {

void AppendContact(std::u16string& recipients, ol::OutlookItem* item) {
    // Appends an entry of the form "name" <number>, with a semicolon between entries and none at
    // the ends. A contact without a mobile number is skipped before the separator is added, so no
    // empty entry appears.
    if (item->Class() != ol::olContact) return;
    ComPtr<ol::ContactItem> contact = ComPtr<ol::OutlookItem>(item).As<ol::ContactItem>();
    if (!contact) return;
    const std::u16string number = contact->MobileTelephoneNumber();
    if (number.empty()) return;
    if (!recipients.empty()) recipients += u';';
    recipients += u"\"" + contact->FullName() + u"\" <" + number + u">";
}

}  // namespace

std::u16string TSMS::CollectRecipients() {
    // The member is shared with CollectReplyRecipients and keeps its text between calls, so each
    // collection starts by emptying it.
    m_recipients.clear();
    ForEachSelectedItem(false, [&](ol::OutlookItem* item) { AppendContact(m_recipients, item); });
    return m_recipients;
}

std::u16string TSMS::CollectReplyRecipients() {
    m_recipients.clear();
    ForEachSelectedItem(false, [&](ol::OutlookItem* item) {
        // A mail contributes its sender's name, a contact its name and number. A mixed selection
        // thus gives one list in the order of the selection.
        if (IsMail(item)) {
            if (!m_recipients.empty()) m_recipients += u';';
            m_recipients += GetItemPropText(item, ol::PR_SENDER_NAME_W);
        } else {
            AppendContact(m_recipients, item);
        }
    });
    return m_recipients;
}

void TSMS::ReceiveSMS(const std::u16string&, const std::u16string&) {
    SendReceive();
}

void TSMS::ReplySMS(const std::u16string&, const std::u16string&) {
    ComPtr<ol::OutlookItem> item = GetSelectedItem();
    if (!IsMail(item.Get())) return;
    // The quoted text comes from the first selected item alone, while the recipients come from the
    // whole selection.
    const std::u16string text = ReadOption(u"bIncludeSMSText", false) ? item->Body() : u"";
    ShowSendForm(TranslateOr(u"M_Reply", u"Reply SMS"), CollectReplyRecipients(),
                 text + SignatureSuffix());
}

void TSMS::ReplyToItem(ol::OutlookItem* item) {
    // Answers one given item, whatever is selected. The alert and the held item use it; null or an
    // item that is no mail ends it quietly.
    if (!IsMail(item)) return;
    const std::u16string text = ReadOption(u"bIncludeSMSText", false) ? item->Body() : u"";
    ShowSendForm(TranslateOr(u"M_Reply", u"Reply SMS"), GetItemPropText(item, ol::PR_SENDER_NAME_W),
                 text + SignatureSuffix());
}

void TSMS::ForwardBySMS(const std::u16string&, const std::u16string&) {
    // The temporary reference from GetSelectedItem lives until this call has returned, so the raw
    // pointer stays valid throughout.
    ForwardItemBySMS(GetSelectedItem().Get());
}

void TSMS::ForwardSMS(const std::u16string&, const std::u16string&) {
    ForwardItemBySMS(GetSelectedItem().Get());
}

void TSMS::ForwardItemBySMS(ol::OutlookItem* item) {
    // Accepts items other than mail, since ItemForwardText supplies the text. The recipients are
    // left empty for the user to fill in.
    if (!item) return;
    ShowSendForm(TranslateOr(u"M_Forward", u"Forward"), u"",
                 ItemForwardText(item) + u" " + SignatureSuffix());
}

void TSMS::ForwardHeldItem() {
    // Moves the item out of the holder, so it is used once and released at the end. A second
    // message without a new item finds null and does nothing.
    ComPtr<ol::OutlookItem> item = g_eComponnet ? std::move(g_eComponnet->HeldItem) : nullptr;
    if (!item) return;
    ShowSendForm(TranslateOr(u"M_Forward", u"Forward"), u"", item->Body() + SignatureSuffix());
}

void TSMS::ReplyHeldItem() {
    ComPtr<ol::OutlookItem> item = g_eComponnet ? std::move(g_eComponnet->HeldItem) : nullptr;
    if (item) ReplyToItem(item.Get());
}

void TSMS::ForwardByMail(const std::u16string&, const std::u16string&) {
    ComPtr<ol::OutlookItem> item = GetSelectedItem();
    if (!IsMail(item.Get())) return;
    // A new mail with the subject and body copied over. It is displayed and not sent, so the user
    // adds the recipient.
    ComPtr<ol::OutlookItem> mail = OutlookApp()->CreateItem(ol::olMailItem);
    mail->SetSubject(item->Subject());
    mail->SetBody(item->Body());
    mail->Display();
}

void TSMS::EditSMS(const std::u16string&, const std::u16string&) {
    OpenSMSItem(GetSelectedItem().Get());
}

void TSMS::OpenSMSItem(ol::OutlookItem* item) {
    if (!IsMail(item)) return;
    // The entry id identifies a form that is already open for this item; that form is brought
    // forward, and a new one is opened when there is none. Items with status "NEW" go to the send
    // form for editing, all others to the view form.
    const std::u16string entryId = item->EntryID();
    if (GetSMSStatus(item) != u"NEW") {
        if (!AddinForms().BringViewFormForward(entryId)) AddinForms().OpenViewForm(item);
    } else if (!AddinForms().BringSendFormForward(entryId)) {
        AddinForms().EditSMSItem(item);
    }
}

void TSMS::DeleteSMS(const std::u16string&, const std::u16string&) {
    ForEachSelectedItem(true, [](ol::OutlookItem* item) { item->Delete(); });
}

void TSMS::FetchAll(const std::u16string&, const std::u16string&) {
    if (ShowMessageBox(Translate(u"M_FetchAll"), Translate(u"M_Title"),
                       MB_YESNO | MB_ICONQUESTION) == IDYES)
        ReceiveAllFolders(true);
}

void TSMS::WriteSMSToMobile(const std::u16string&, const std::u16string&) {
    int folderId = 0;
    if (!AddinForms().PickPhoneFolder(folderId)) return;
    m_phoneFolder = folderId;
    // Owned here until release below, so a return for an empty selection or an exception from
    // LoadItem frees the collection.
    auto collection = std::make_unique<TOutlookSMSCollection>(folderId);
    ForEachSelectedItem(false, [&](ol::OutlookItem* item) {
        static_cast<TOutlookSMSItem*>(collection->Add())->OutlookItem = item;
    });
    if (collection->Count() == 0) return;
    for (int i = 0; i < collection->Count(); ++i) {
        TOutlookSMSItem* sms = collection->OutlookSMS(i);
        sms->LoadItem();
        sms->Flag = 3;
    }
    // Ownership passes to UpdatePhoneSMS with this call; the collection must not be touched
    // afterwards.
    UpdatePhoneSMS(collection.release());
}

void TSMS::DeleteAll(const std::u16string&, const std::u16string&) {
    int folderId = 0;
    if (!AddinForms().PickPhoneFolder(folderId)) return;
    // When run as a command, this exception ends in ExecuteCommand, which shows its text. The
    // agent and its phone object are tested separately, as the agent can exist without a driver.
    if (!m_agent) throw ComError(E_FAIL, u"No phone driver is loaded.");
    ComPtr<IMobile> mobile = m_agent->Mobile();
    if (!mobile) throw ComError(E_FAIL, u"No phone driver is loaded.");
    CheckHr(mobile->DeleteFolderSMS(folderId));
}

void TSMS::RemoteManager(const std::u16string&, const std::u16string&) {
    AddinForms().OpenRemoteManager();
}

void TSMS::ContactManager(const std::u16string&, const std::u16string&) {
    AddinForms().OpenContactManager();
}

void TSMS::ConfigSMS(const std::u16string&, const std::u16string&) {
    // The driver gets the options when the dialog reports a change accepted; otherwise its
    // settings stay as they are.
    if (AddinForms().ShowOptions()) ApplyDriverOptions();
}

void TSMS::HelpSMS(const std::u16string&, const std::u16string&) {
    // The file name is joined straight to AppPath, which therefore has to end in a separator.
    OpenDocument(AppPath() + WideToUtf8(SystemSetting(u"Help", u"VeskPalmlink.html")));
}

void TSMS::AboutSMS(const std::u16string&, const std::u16string&) {
    AddinForms().ShowAbout();
}

// ---------------------------------------------------------------------------
// Alert operations

void TSMS::OpenAlertItem() {
    // The copy holds its own reference, so the item outlives a change of LastNewSMS while its form
    // is being opened.
    if (ComPtr<ol::OutlookItem> item = SMSAlert().LastNewSMS) OpenSMSItem(item.Get());
}

void TSMS::ReplyToAlertItem() {
    ReplyToItem(SMSAlert().LastNewSMS.Get());
}

void TSMS::ForwardAlertItem() {
    ForwardItemBySMS(SMSAlert().LastNewSMS.Get());
}

void TSMS::DeleteAlertItem() {
    // Taken out of the alert before the deletion, so the alert does not go on pointing to a
    // deleted item.
    ComPtr<ol::OutlookItem> item = std::move(SMSAlert().LastNewSMS);
    if (item) item->Delete();
}

// ---------------------------------------------------------------------------
// Connection handling

void TSMS::ConnectPhone() {
    // This merely queues the request. m_connected turns true later, when the driver's report has
    // passed through the connect timer to OnPhoneConnected.
    if (m_agent && !m_connected) m_agent->QueueConnect();
}

void TSMS::DisconnectPhone() {
    if (m_agent && m_connected) m_agent->QueueDisconnect();
}

void TSMS::SendPendingSMS() {
    if (m_connected) SendOutbox();
}

void TSMS::CheckNewSMS() {
    if (m_connected) SendReceive();
}

void TSMS::SendReceive() {
    // Receiving is requested without waiting for the connection. The outbox is sent under
    // SendPendingSMS's own test of m_connected.
    if (!m_connected) ConnectPhone();
    ReceiveAllFolders(false);
    SendPendingSMS();
}

void TSMS::OnPhoneConnected() {
    // Set before UpdateCommandStates, which reads it to enable the buttons.
    m_connected = true;
    AddinForms().SetConnectedState(true);
    UpdateCommandStates();
    // The folder sync comes first and ends in a receive of its own, so bCheckOnConnect counts only
    // when the sync is switched off.
    if (ReadOption(u"bSyncSMSFolders", false)) {
        if (g_eComponnet) g_eComponnet->Post(kSyncSMSFoldersMessage);
    } else if (ReadOption(u"bCheckOnConnect", false)) {
        StartTimer(kReceiveTimer);
    }
    AddinForms().PostToSendForms(kPhoneStateMessage);
}

void TSMS::OnPhoneDisconnected() {
    m_connected = false;
    AddinForms().SetConnectedState(false);
    UpdateCommandStates();
    AddinForms().PostToSendForms(kPhoneStateMessage);
}

// ---------------------------------------------------------------------------
// Shut-down

void TSMS::DetachWindowSinks() {
    // Each sink is unsubscribed and loses its owner before the list lets go of it, as Outlook may
    // still hold a reference to the sink.
    for (auto& sink : m_explorerSinks) sink->Detach();
    m_explorerSinks.clear();
    if (m_explorersSink) {
        ol::Unadvise<ol::ExplorersEvents>(m_explorers.Get(), m_explorersCookie);
        m_explorersSink->m_owner = nullptr;
    }
    m_explorersSink = nullptr;
    m_explorers = nullptr;
    if (m_inspectorsSink) {
        ol::Unadvise<ol::InspectorsEvents>(m_inspectors.Get(), m_inspectorsCookie);
        m_inspectorsSink->m_owner = nullptr;
    }
    m_inspectorsSink = nullptr;
    m_inspectors = nullptr;
}

void TSMS::AddInFinalize() {
    AddinForms().FreeNotificationForm();
    SetSMSNotifyComponent(nullptr);
    // From here on UpdateCommandStates leaves the controls alone, even if something below still
    // calls it.
    m_closing = true;
    StopTimer(kReceiveTimer);
    if (m_agent) {
        // Cleared while the agent is still alive, so that its own shut-down cannot start timers or
        // post to a window that is about to go.
        m_agent->OnConnected = nullptr;
        m_agent->OnDisconnected = nullptr;
        m_agent->OnNewSMS = nullptr;
    }
    SetSMSMobileAgent(nullptr);
    m_progressView.reset();  // it draws the worker's state, so it goes first
    m_agent.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The other two timers and a disconnect still in the post end here too:
    // nothing of the add-in may run after it is gone.
    StopTimer(kConnectTimer);
    StopTimer(kToolbarTimer);
    // Destroying the window discards posts that were not delivered. Their handlers cannot count
    // down any more, so m_handOvers is set to 0 next.
    m_timers.reset();
    m_handOvers = 0;

    DetachWindowSinks();
    SetOutlookApplication(nullptr);
    if (m_itemSink) {
        // Ends the item's subscription, then cuts the link back to the add-in for the case that
        // Outlook keeps the sink a little longer.
        m_itemSink->Detach();
        m_itemSink->m_owner = nullptr;
    }
    m_itemSink = nullptr;
    m_namespace = nullptr;
    SMSAlert() = {};
    // The shared pointer to the component is cleared before the object behind it is destroyed.
    SetSMSMessageComponent(nullptr);
    g_eComponnet.reset();
    if (g_instance == this) g_instance = nullptr;
    m_crashReporter.reset();
}

// ---------------------------------------------------------------------------

ol::AddInRegistration SMSAddInRegistration() {
    ol::AddInRegistration r;
    // The class id and the progId are the identity under which COM and Outlook find the add-in.
    // Changing either makes an existing registration point to nothing.
    GuidFromString("{41EA6BFA-73D6-4BC8-AF13-86C6372CE1E1}", r.server.clsid);
    r.server.progId = u"sms_add_in.SMS";
    r.server.description = u"Vesk Palmlink";
    r.friendlyName = u"Vesk Palmlink";
    r.description = u"Vesk Palmlink";
    r.loadBehavior = ol::kLoadAtStartup;
    return r;
}

}  // namespace plx
