// The add-in object the mail client loads (TSMS) and its request component
// (TeComponnet). TSMS starts the add-in's machinery, builds its command
// bars, carries out every command, follows the phone's connection and the
// user's selection, and stops everything when the mail client closes.
//
// Threads. Everything runs on Outlook's thread. The mobile agent's events
// arrive on the phone driver's threads; their handlers only start one-shot
// timers of the add-in's message window or post to it, so the work itself
// runs here.
//
// Forms are reached through AddinForms() (AddinForms.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AddIn.h"
#include "eClasses.h"

namespace plx {

class MessageWindow;
class TMobileAgentX;

// Requests posted (zero parameters) to TeComponnet.
inline constexpr std::uint32_t kSendPendingSMSMessage = 0x048D;
inline constexpr std::uint32_t kSymbianWizardMessage = 0x048F;
inline constexpr std::uint32_t kForwardHeldItemMessage = 0x04C4;
inline constexpr std::uint32_t kReplyHeldItemMessage = 0x04C5;
inline constexpr std::uint32_t kSyncSMSFoldersMessage = 0x04C6;
inline constexpr std::uint32_t kCheckNewSMSMessage = 0x04CA;
// To every open send form when the connection changes.
inline constexpr std::uint32_t kPhoneStateMessage = 0x05F4;
// To the notification form around a phone operation (1, 1 start; 0, 0 end).
inline constexpr std::uint32_t kProcessNoticeMessage = 0x0731;

// Timer intervals, milliseconds.
inline constexpr unsigned kConnectTimerMs = 150;
inline constexpr unsigned kReceiveTimerMs = 1000;
inline constexpr unsigned kToolbarTimerMs = 2000;

// Receives the forms' posted requests; holds the item a view form hands
// over for Forward and Reply.
class TeComponnet : public THandleComponent {
public:
    TeComponnet();
    ~TeComponnet() override;
    ComPtr<outlook::OutlookItem> HeldItem;
};

// The module's component, created with the first add-in start (a window
// needs the host's event loop) and freed at the add-in's finish.
TeComponnet* eComponnet();

// The add-in class's dispatch interface; it has no methods of its own.
struct ISMS : IUnknown {
    static constexpr IID kIid = MakeGuid("6ae483bd-df93-4cdc-815b-34637b3756f4");
};

class TSMS : public outlook::TaxpAddIn, public ISMS {
public:
    TSMS();
    ~TSMS() override;

    // The one started add-in, or null.
    static TSMS* Instance();

    // Commands: (tag, parameter), entered by name in the command table.
    using TCommand = void (TSMS::*)(const std::u16string& tag, const std::u16string& parameter);
    void Logo(const std::u16string&, const std::u16string&);
    void SendSMS(const std::u16string& = {}, const std::u16string& = {});
    void ReceiveSMS(const std::u16string& = {}, const std::u16string& = {});
    void ReplySMS(const std::u16string&, const std::u16string&);
    void ForwardByMail(const std::u16string&, const std::u16string&);
    void ForwardBySMS(const std::u16string&, const std::u16string&);
    void ForwardSMS(const std::u16string&, const std::u16string&);
    void EditSMS(const std::u16string&, const std::u16string&);
    void DeleteSMS(const std::u16string&, const std::u16string&);
    void RemoteManager(const std::u16string&, const std::u16string&);
    void FetchAll(const std::u16string&, const std::u16string&);
    void WriteSMSToMobile(const std::u16string&, const std::u16string&);
    void DeleteAll(const std::u16string&, const std::u16string&);
    void ContactManager(const std::u16string&, const std::u16string&);
    void ConfigSMS(const std::u16string&, const std::u16string&);
    void HelpSMS(const std::u16string&, const std::u16string&);
    void AboutSMS(const std::u16string& = {}, const std::u16string& = {});
    void OnWeb(const std::u16string& tag, const std::u16string&);
    void ProductsWebsiteURL(const std::u16string&, const std::u16string&);
    void OnlineSupportURL(const std::u16string&, const std::u16string&);

    // The command named by tag up to its first "_" (case ignored), or null.
    static TCommand FindCommand(const std::u16string& tag);

    // Recipients ("\"Name\" <number>" entries joined by ";") of the selection.
    std::u16string CollectRecipients();
    std::u16string CollectReplyRecipients();
    void ReplyToItem(outlook::OutlookItem* item);
    void ForwardItemBySMS(outlook::OutlookItem* item);
    void ForwardHeldItem();
    void ReplyHeldItem();
    void OpenSMSItem(outlook::OutlookItem* item);

    // Desktop alert buttons, on the newest received SMS.
    void OpenAlertItem();
    void ReplyToAlertItem();
    void ForwardAlertItem();
    void DeleteAlertItem();

    // Connection handling.
    void ConnectPhone();
    void DisconnectPhone();
    void SendPendingSMS();
    void CheckNewSMS();
    void SendReceive();
    void OnPhoneConnected();
    void OnPhoneDisconnected();
    void ApplyDriverOptions();

    // Command bars and selection.
    void BuildCommandBars();
    void UpdateCommandStates();
    void UpdateSelectionCommands(outlook::OutlookItem* item);
    void HookSMSItemEvents(outlook::OutlookItem* item);
    ComPtr<outlook::OutlookItem> GetSelectedItem();
    int ForEachSelectedItem(bool backwards,
                            const std::function<void(outlook::OutlookItem*)>& action);
    void WatchExplorer(outlook::Explorer* explorer);
    void WatchInspector(outlook::Inspector* inspector);

    bool Connected() const { return m_connected; }
    bool Closing() const { return m_closing; }
    int PhoneFolderChoice() const { return m_phoneFolder; }
    const std::u16string& PictureSuffix() const { return m_pictureSuffix; }
    TMobileAgentX* Agent() const { return m_agent.get(); }
    // Which of the three timers waits (connect, receive, toolbar).
    bool ConnectTimerPending() const { return m_connectPending; }
    bool ReceiveTimerPending() const { return m_receivePending; }
    bool ToolbarTimerPending() const { return m_toolbarPending; }
    // Explorer sinks still attached, and whether inspectors, explorers and
    // the item wrapper are watched (shut-down detaches them all).
    std::size_t WatchedExplorers() const { return m_explorerSinks.size(); }
    bool WatchingItem() const;
    int BarsBuilt() const { return m_barsBuilt; }

    // IUnknown through the add-in base; ISMS answers too.
    HRESULT QueryInterface(const IID& iid, void** out) override {
        return TaxpAddIn::QueryInterface(iid, out);
    }
    std::uint32_t AddRef() override { return TaxpAddIn::AddRef(); }
    std::uint32_t Release() override { return TaxpAddIn::Release(); }

protected:
    IUnknown* QueryInterfaceExtra(const IID& iid) override {
        return iid == ISMS::kIid ? static_cast<ISMS*>(this) : nullptr;
    }
    void AddInInitialize() override;
    void AddInFinalize() override;
    void ExecuteCommand(const std::u16string& tag, const std::u16string& parameter) override;
    // Busy while the mobile agent has work queued or running, or a timer or
    // a hand-over waits.
    bool Busy() override;

private:
    class ExplorersSink;
    class ExplorerSink;
    class InspectorsSink;
    class ItemSink;

    void ReadFolderCaptions();
    void ApplyOutlookTheme();
    void FirstRun();
    void AttachWindowSinks();
    void LoadDriver();
    void DetachWindowSinks();
    void StartTimer(std::uintptr_t id);
    void StopTimer(std::uintptr_t id);
    void OnTimer(std::uintptr_t id);
    void OnExplorerActivate();
    void OnExplorerClose(ExplorerSink* sink);
    void SetControlsEnabled(std::initializer_list<const char16_t*> tags, bool enabled);
    void ShowSendForm(std::u16string_view caption, std::u16string_view recipients,
                      std::u16string_view text);
    void OpenSystemAddress(std::u16string_view key);

    ComPtr<outlook::NameSpace> m_namespace;
    ComPtr<outlook::Explorers> m_explorers;
    ComPtr<ExplorersSink> m_explorersSink;
    std::uint32_t m_explorersCookie = 0;
    std::vector<ComPtr<ExplorerSink>> m_explorerSinks;
    ComPtr<outlook::Inspectors> m_inspectors;
    ComPtr<InspectorsSink> m_inspectorsSink;
    std::uint32_t m_inspectorsCookie = 0;
    ComPtr<ItemSink> m_itemSink;

    std::atomic<bool> m_connected{false};
    bool m_closing = false;
    int m_phoneFolder = 0;
    std::u16string m_recipients;
    std::u16string m_pictureSuffix;
    int m_barsBuilt = 0;

    std::unique_ptr<MessageWindow> m_timers;  // the data module's window timers
    std::atomic<bool> m_connectPending{false};
    std::atomic<bool> m_receivePending{false};
    std::atomic<bool> m_toolbarPending{false};
    std::atomic<int> m_handOvers{0};  // disconnects posted, not yet handled
    std::unique_ptr<TMobileAgentX> m_agent;
    std::shared_ptr<void> m_progressView;  // the progress window over m_agent's worker
    std::unique_ptr<TComponent> m_crashReporter;
};

// The registration of the add-in class (class id, ProgID, names, load
// behaviour 3).
outlook::AddInRegistration SMSAddInRegistration();

}  // namespace plx
