/*
 * Puts the add-in's tray icon, pop-up menu and new-SMS alert in front of the user and turns clicks
 * on them into commands for the host. Notices posted to m_notices come in as messages: a new SMS
 * makes the form fetch the texts from the host and show the alert, and a phone task switches the
 * icon to busy and back. Menu commands go through RunCommand and alert clicks through AlertAction,
 * where the host's standard exceptions end. Icon, hint and Send/Receive are worked out afresh from
 * Connected() on each update, while the menu's first entry changes only through SetConnectedMenu.
 * The constructor builds menu, tray and alert first, because the later steps use them.
 */
#include "MainForm.h"

#include <QAction>
#include <QCursor>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>

#include "CodePage.h"
#include "QtWideText.h"
#include "VzDesktopAlert.h"
#include "VzNavBar.h"
#include "VzSessionNotifier.h"
#include "WideText.h"
#include "eClasses.h"
#include "eTntSysUtils.h"
#include "mLanguage.h"

namespace plx {
namespace {

// The alert texts are narrow texts of the system code page: what it cannot
// hold shows as its replacement character.
QString InCodePage(std::u16string_view text) {
    // The round trip does the replacing: a character the code page lacks is lost on the way to
    // narrow text and does not come back.
    return ToQString(AnsiToWide(WideToAnsi(text)));
}

// A small glyph for the alert's buttons: a round badge with a sign.
QPixmap Glyph(QColor colour, const QString& sign) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(colour);
    p.setPen(colour.darker(140));
    p.drawEllipse(1, 1, 14, 14);
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setPixelSize(11);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, sign);
    return pixmap;
}

}  // namespace

// ---------------------------------------------------------------------------
// TMobileInfoForm

TMobileInfoForm::TMobileInfoForm(QWidget* parent) : TmLanguageForm(parent) {
    setObjectName("TMobileInfoForm");
    setWindowTitle(QString::fromUtf8("设备信息"));
    m_list = new QTreeWidget(this);
    m_list->setObjectName("ListView1");
    m_list->setColumnCount(2);
    m_list->setHeaderLabels({QString::fromUtf8("类别"), QString::fromUtf8("信息内容")});
    m_list->setHeaderHidden(true);
    m_list->setRootIsDecorated(false);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setAllColumnsShowFocus(true);
    m_list->setStyleSheet("QTreeView::item { border: 1px solid palette(midlight); }");
    m_list->header()->setStretchLastSection(false);
    m_list->header()->resizeSection(0, 80);
    m_list->header()->resizeSection(1, 272);
    auto* ok = new QPushButton("Ok", this);
    ok->setObjectName("Button1");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addWidget(ok, 0, Qt::AlignRight);
    resize(380, 260);
    Loaded();
}

// Splits the text by hand into lines and each line at its first '='. The try block covers the host
// call too, so a driver that throws leaves the list as it was.
void TMobileInfoForm::Fill(TMainFormHost& host) {
    try {
        // Kept in a local for the whole loop, because line, name and value are views into it.
        const std::u16string info = host.DeviceInfo();
        std::size_t start = 0;
        while (start < info.size()) {
            // CR and LF each end a line, so "A=1\r\nB=2" gives "A=1", an empty line between the
            // two characters, and "B=2"; the empty one is skipped below.
            std::size_t end = info.find_first_of(u"\r\n", start);
            if (end == std::u16string::npos) end = info.size();
            const std::u16string_view line = std::u16string_view(info).substr(start, end - start);
            // After a last line without a line end this is one past size(), which still ends the
            // loop.
            start = end + 1;
            if (line.empty()) continue;
            // Only the first '=' divides: "a=b=c" gives the name "a" and the value "b=c". Without
            // one, substr(0, npos) makes the whole line the name and the value stays empty.
            const std::size_t eq = line.find(u'=');
            const std::u16string_view name = line.substr(0, eq);
            const std::u16string_view value =
                eq == std::u16string_view::npos ? std::u16string_view() : line.substr(eq + 1);
            auto* row = new QTreeWidgetItem(m_list);
            row->setText(0, ToQString(Translate(name)));
            row->setText(1, ToQString(value));
        }
    } catch (const std::exception&) {
        // Shows what could be read.
    }
}

// ---------------------------------------------------------------------------
// TMainForm

TMainForm::TMainForm(TMainFormHost& host, bool trayIcon, bool xpStyle, int family)
    : m_host(host), m_notices(std::make_unique<THandleComponent>()) {
    setObjectName("TMainForm");
    setWindowTitle("Notification Form");
    auto* label = new QLabel("Fake Form, only show TrayIcon and Popup Menu", this);
    label->setObjectName("Label1");
    Build(family);
    BuildAlert();
    SetAlertStyle(xpStyle);

    m_notices->SetMessageHandler(kShowNewSMSAlertMessage, [this](WPARAM, LPARAM) -> LRESULT {
        OnNewSMS();
        return 0;
    });
    m_notices->SetMessageHandler(kPhoneTaskMessage, [this](WPARAM started, LPARAM) -> LRESULT {
        OnPhoneTask(started != 0);
        return 0;
    });
    m_notices->SetMessageHandler(kNoActionMessage, [](WPARAM, LPARAM) -> LRESULT { return 0; });

    Loaded();
    // Build() put Connect in the first place, so this changes the menu only when the phone is
    // already connected.
    SetConnectedMenu(m_host.Connected());
    // Also runs UpdateTrayStatus(), so hint, icon and Send/Receive are right from the start even
    // when the icon stays hidden.
    SetTrayIconVisible(trayIcon);
}

TMainForm::~TMainForm() {
    // Posts still queued find no handler once the form is going.
    for (std::uint32_t msg : {kShowNewSMSAlertMessage, kPhoneTaskMessage, kNoActionMessage})
        m_notices->SetMessageHandler(msg, {});
    // The tray icon is a child object, deleted only later by the QObject base; hiding it here
    // takes it off the screen first.
    if (m_tray) m_tray->hide();
}

void TMainForm::Build(int family) {
    // Makes an action that runs one host command. The form is its direct parent, which is what
    // lets Action() find it by name.
    auto action = [this](const char* name, const char* text, TMainFormHost::TCommand command) {
        auto* a = new QAction(text, this);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, [this, command] { RunCommand(command); });
        return a;
    };
    QAction* connectAction = action("A_Connected", "Connect", TMainFormHost::cmConnect);
    // Not added to the menu here; SetConnectedMenu() looks it up by name and swaps it in.
    action("A_Disconnected", "Disconnect", TMainFormHost::cmDisconnect);
    // Made without the helper, as it opens a dialog of the form's own instead of running a host
    // command.
    auto* info = new QAction("Device Information", this);
    info->setObjectName("A_MobileInfo");
    connect(info, &QAction::triggered, this, &TMainForm::ShowDeviceInfo);

    m_menu = new QMenu(this);
    m_menu->setObjectName("popMenu");
    m_mobileAction = connectAction;
    m_menu->addAction(m_mobileAction);
    m_menu->addSeparator()->setObjectName("N1");
    m_menu->addAction(action("mnNewSMS", "New SMS...", TMainFormHost::cmNewSMS));
    m_sendReceive = action("mnSendReceive", "Send/Receive", TMainFormHost::cmSendReceive);
    m_menu->addAction(m_sendReceive);
    m_menu->addSeparator()->setObjectName("N2");
    m_menu->addAction(info);
    m_menu->addAction(action("mnAbout", "About...", TMainFormHost::cmAbout));

    // The actions are hidden, not removed. Visibility belongs to the action, so a later swap by
    // SetConnectedMenu() still shows no connection entry.
    if (family == 0)
        for (const char* name : {"A_MobileInfo", "A_Connected", "A_Disconnected"})
            Action(name)->setVisible(false);

    m_tray = new QSystemTrayIcon(this);
    m_tray->setObjectName("CoolTrayIcon1");
    m_tray->setContextMenu(m_menu);
    // The left button opens the menu too; a click on a balloon does nothing.
    connect(m_tray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger) m_menu->popup(QCursor::pos());
            });
    // Gives the tray an icon before anything can make it visible.
    SetTrayIndex(kTrayNotConnected);
}

void TMainForm::BuildAlert() {
    // The alert gets plain pointers to this list. m_images is declared before m_alert, so on
    // destruction the alert goes first.
    m_images = std::make_unique<TVzImageList>();
    // The data module's list: Reply is image 4, Forward 6, delete 10.
    for (int i = 0; i <= 10; ++i) {
        // Positions without a glyph of their own get the connected tray image as filler, so that
        // 4, 6 and 10 land on their indexes. Image 0, the alert's icon, is one of these.
        const QPixmap glyph = i == 4    ? Glyph(QColor(0x2e, 0x7d, 0x32), "R")
                              : i == 6  ? Glyph(QColor(0x15, 0x65, 0xc0), "F")
                              : i == 10 ? Glyph(QColor(0xc6, 0x28, 0x28), "x")
                                        : TrayImage(kTrayConnected).pixmap(16, 16);
        m_images->Add(glyph);
    }
    m_alert = std::make_unique<TVzDesktopAlert>(this);
    m_alert->SetIcons(m_images.get());
    m_alert->SetImages(m_images.get());
    TVzAlert& kind = m_alert->Alerts().Add();
    kind.Buttons = 3;  // Reply and Forward; "del" stays hidden
    kind.ShowOptionsBtn = false;
    kind.IconIndex = 0;
    kind.OnMessageClick = [this] { AlertAction(TMainFormHost::cmOpenAlert); };
    struct Button {
        const char* caption;
        int image;
        TMainFormHost::TCommand command;
    };
    for (const Button& b : {Button{"Reply", 4, TMainFormHost::cmReplyAlert},
                            Button{"Forward", 6, TMainFormHost::cmForwardAlert},
                            Button{"del", 10, TMainFormHost::cmDeleteAlert}}) {
        TVzAlertButton& button = m_alert->Buttons().Add();
        button.SetCaption(b.caption);
        button.SetImageIndex(b.image);
        // The command is captured by value because b refers to a temporary array that is gone by
        // the time of a click.
        button.OnClick = [this, command = b.command](TVzNavPanel*) { AlertAction(command); };
    }
}

// Looks only among the form's direct children and gives null for an unknown name.
QAction* TMainForm::Action(const char* name) const {
    return findChild<QAction*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
}

// Draws the icon anew on each call. An index other than connected or busy gives the grey screen.
QIcon TMainForm::TrayImage(int index) {
    const QColor colour = index == kTrayConnected ? QColor(0x2e, 0x9d, 0x44)
                          : index == kTrayBusy    ? QColor(0xf0, 0x9a, 0x1a)
                                                  : QColor(0x8a, 0x8a, 0x8a);
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // A handset with its screen in the state's colour.
    p.setPen(QPen(QColor(0x30, 0x30, 0x30), 2));
    p.setBrush(QColor(0x50, 0x50, 0x50));
    p.drawRoundedRect(QRectF(8, 2, 16, 28), 3, 3);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRect(QRectF(11, 6, 10, 14));
    if (index == kTrayBusy) {
        p.setBrush(Qt::white);
        // Three dots centred at x = 13, 16 and 19, inside the screen that spans 11 to 21.
        for (int i = 0; i < 3; ++i) p.drawEllipse(QPointF(13 + 3 * i, 13), 1.2, 1.2);
    }
    return QIcon(pixmap);
}

// The one place that sets the icon, so m_trayIndex matches what the tray shows.
void TMainForm::SetTrayIndex(int index) {
    m_trayIndex = index;
    m_tray->setIcon(TrayImage(index));
}

void TMainForm::SetTrayIconVisible(bool visible) {
    m_tray->setVisible(visible);
    UpdateTrayStatus();
}

// Asks the host each time and keeps no connection state here. It also replaces a busy icon, but
// leaves the menu's first entry alone.
void TMainForm::UpdateTrayStatus() {
    const bool connected = m_host.Connected();
    m_sendReceive->setEnabled(connected);
    m_tray->setToolTip(ToQString(Translate(u"M_Title") + u" - " +
                                 Translate(connected ? u"M_Connected" : u"M_NotConnected")));
    SetTrayIndex(connected ? kTrayConnected : kTrayNotConnected);
}

void TMainForm::SetConnectedMenu(bool connected) {
    QAction* bound = Action(connected ? "A_Disconnected" : "A_Connected");
    // Needed as well as quick: with the same action on both sides, the removal below would take
    // the entry out of the menu.
    if (bound == m_mobileAction) return;
    // The new action goes in before the old one is removed, which keeps the place. The removed
    // action stays a child of the form, ready for the next swap.
    m_menu->insertAction(m_mobileAction, bound);
    m_menu->removeAction(m_mobileAction);
    m_mobileAction = bound;
}

void TMainForm::SetAlertStyle(bool xpStyle) {
    m_alert->SetStyle(xpStyle ? stXPTheme : stStandard);
}

void TMainForm::SetSessionNotifier(std::unique_ptr<TVzSessionNotifier> notifier) {
    // Replaces and destroys an earlier notifier; null just turns the session notice off.
    m_notifier = std::move(notifier);
    if (!m_notifier) return;
    m_notifier->OnReply = [this] { AlertAction(TMainFormHost::cmReplyAlert); };
    m_notifier->OnOpen = [this] { AlertAction(TMainFormHost::cmOpenAlert); };
}

QString TMainForm::AlertTitle(std::u16string_view sender, std::u16string_view date) {
    const Recipient r = SplitRecipient(sender);
    // The joined title is converted as a whole, so the date goes through the code page too.
    return InCodePage((r.name.empty() ? r.number : r.name) + u"   " + std::u16string(date));
}

void TMainForm::ShowNewSMSAlert(const QString& title, const QString& message) {
    m_alert->SetTransparency(20);
    m_alert->SetDisplayTimeout(8);
    // Index 0 is the single kind that BuildAlert() added, so that must have run before.
    m_alert->Alerts()[0].ClickableMessage = true;
    m_alert->ShowAlert(0, title, message);
    if (m_notifier) m_notifier->Notify(title, message);
}

void TMainForm::OnNewSMS() {
    // The message carries no texts; they are read when it is handled, so a notice that waited in
    // the queue shows what is newest by then.
    const TMainFormHost::TAlertTexts texts = m_host.AlertTexts();
    ShowNewSMSAlert(AlertTitle(texts.Sender, texts.Date), InCodePage(texts.Text));
}

void TMainForm::OnPhoneTask(bool started) {
    if (started)
        SetTrayIndex(kTrayBusy);
    else
        UpdateTrayStatus();
}

void TMainForm::ShowDeviceInfo() {
    TMobileInfoForm form(this);
    form.Fill(m_host);
    form.exec();
}

void TMainForm::RunCommand(TMainFormHost::TCommand command) {
    try {
        m_host.Run(command);
    } catch (const std::exception& e) {
        WarnText(Utf8ToWide(e.what()));
    }
}

void TMainForm::AlertAction(TMainFormHost::TCommand command) {
    m_alert->HideAlert();
    if (command != TMainFormHost::cmDeleteAlert) return RunCommand(command);
    try {
        m_host.Run(command);
    } catch (const std::exception&) {
        // A delete that fails leaves the item; nothing to tell.
    }
}

}  // namespace plx
