// The notification form (TMainForm): a hidden form that owns the add-in's
// tray icon with its pop-up menu and connection status, the desktop alert of
// a newly received SMS, and the message window the add-in posts its notices
// to ($0730 new SMS, $0731 phone task start and end). With it, the device
// information dialog (TMobileInfoForm) that the menu opens.
//
// The form reaches the add-in only through TMainFormHost, so tests drive it
// with a host of their own. UI thread only; other threads post to Notices().
#pragma once

#include <QDialog>
#include <QIcon>
#include <QPointer>

#include <cstdint>
#include <memory>
#include <string>

#include "mLanguageForm.h"

class QAction;
class QMenu;
class QSystemTrayIcon;
class QTreeWidget;

namespace plx {

class THandleComponent;
class TVzDesktopAlert;
class TVzImageList;
class TVzSessionNotifier;

// Posted to Notices(): the newest SMS's alert (no parameters); a phone task
// started (1) or ended (0).
inline constexpr std::uint32_t kShowNewSMSAlertMessage = 0x0730;
inline constexpr std::uint32_t kPhoneTaskMessage = 0x0731;
inline constexpr std::uint32_t kNoActionMessage = 0x0732;

// Tray icon images.
inline constexpr int kTrayNotConnected = 0;
inline constexpr int kTrayConnected = 1;
inline constexpr int kTrayBusy = 4;

// Option that also hands the new-SMS notice to the desktop session's
// notification service (the add-in's own alert is shown either way).
inline constexpr char16_t kSessionNotifyOption[] = u"bSessionNotify";

// What the form asks of the add-in.
class TMainFormHost {
public:
    enum TCommand {
        cmNewSMS,        // the add-in's SendSMS command
        cmSendReceive,   // ReceiveSMS
        cmAbout,         // AboutSMS
        cmConnect,       // ConnectPhone
        cmDisconnect,    // DisconnectPhone
        cmOpenAlert,     // OpenAlertItem
        cmReplyAlert,    // ReplyToAlertItem
        cmForwardAlert,  // ForwardAlertItem
        cmDeleteAlert,   // DeleteAlertItem
    };
    // The three texts of the newest SMS's alert.
    struct TAlertTexts {
        std::u16string Sender, Text, Date;
    };

    virtual ~TMainFormHost() = default;
    virtual bool Connected() = 0;
    // Runs command; may throw (the form decides what becomes of errors).
    virtual void Run(TCommand command) = 0;
    virtual TAlertTexts AlertTexts() = 0;
    // The phone driver's "name=value" lines; throws when it cannot answer.
    virtual std::u16string DeviceInfo() = 0;
};

// The device information dialog: one row per "name=value" line, the name
// translated through the language file's messages. Filling stops silently at
// the first error, keeping the rows read so far.
class TMobileInfoForm : public TmLanguageForm {
    Q_OBJECT
public:
    explicit TMobileInfoForm(QWidget* parent = nullptr);
    // Adds the rows of what host.DeviceInfo() gives.
    void Fill(TMainFormHost& host);
    QTreeWidget& List() const { return *m_list; }

private:
    QTreeWidget* m_list = nullptr;
};

class TMainForm : public TmLanguageForm {
    Q_OBJECT
public:
    // trayIcon: "bTrayIcon" at start-up. xpStyle: the mail client's 2003
    // look, which the alert takes too. family: the phone family (0 hides the
    // connection and device information entries).
    TMainForm(TMainFormHost& host, bool trayIcon, bool xpStyle, int family);
    ~TMainForm() override;

    // Where the add-in and the phone's threads post the notices.
    THandleComponent& Notices() const { return *m_notices; }

    void SetTrayIconVisible(bool visible);
    // Send/Receive enabled, hint and icon after the connection.
    void UpdateTrayStatus();
    // The menu's first entry connects or disconnects.
    void SetConnectedMenu(bool connected);
    void ShowNewSMSAlert(const QString& title, const QString& message);
    // The device information dialog, modal; freed afterwards.
    void ShowDeviceInfo();
    void SetAlertStyle(bool xpStyle);
    // Also hand new-SMS notices to the session's notification service.
    void SetSessionNotifier(std::unique_ptr<TVzSessionNotifier> notifier);

    // The alert's title for a sender text and date: the name, or the number
    // when there is none, three blanks, the date.
    static QString AlertTitle(std::u16string_view sender, std::u16string_view date);

    QSystemTrayIcon& TrayIcon() const { return *m_tray; }
    QMenu& PopupMenu() const { return *m_menu; }
    TVzDesktopAlert& DesktopAlert() const { return *m_alert; }
    TVzSessionNotifier* SessionNotifier() const { return m_notifier.get(); }
    int TrayIconIndex() const { return m_trayIndex; }
    // The action the menu's first entry is bound to now.
    QAction* MobileAction() const { return m_mobileAction; }
    QAction* Action(const char* name) const;
    // The tray icon image of index (0, 1 or 4).
    static QIcon TrayImage(int index);

private:
    void Build(int family);
    void BuildAlert();
    void SetTrayIndex(int index);
    void OnNewSMS();
    void OnPhoneTask(bool started);
    // Hides the alert, then runs command; errors of all but delete go to a
    // warning box.
    void AlertAction(TMainFormHost::TCommand command);
    void RunCommand(TMainFormHost::TCommand command);

    TMainFormHost& m_host;
    std::unique_ptr<THandleComponent> m_notices;
    QSystemTrayIcon* m_tray = nullptr;
    QMenu* m_menu = nullptr;
    QAction* m_mobileAction = nullptr;  // in the menu's first place
    QAction* m_sendReceive = nullptr;
    std::unique_ptr<TVzImageList> m_images;
    std::unique_ptr<TVzDesktopAlert> m_alert;
    std::unique_ptr<TVzSessionNotifier> m_notifier;
    int m_trayIndex = kTrayNotConnected;
};

}  // namespace plx
