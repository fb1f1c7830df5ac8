/*
 * Builds the agent's fixed-size dialog from Qt widgets, with positions given in dialog units and
 * texts looked up by number. Each menu action carries its command number and passes it to the
 * handler given at construction; closing the window goes the same way as the OK command. The
 * window decides nothing itself: its owner sets the status, the button text and the checked kind
 * through the setters.
 */
#include "AgentWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>

namespace plx::agent {

namespace {

// The length is passed along, so the view does not need a terminating null.
QString Q(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// Makes a copy, since the pointer from utf16() belongs to the QString.
std::u16string W(const QString& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                          static_cast<std::size_t>(text.size()));
}

// Dialog units of the phone's dialog font, in pixels.
constexpr int kUnitX = 2;
constexpr int kUnitY = 2;

// Scales a dialog-unit rectangle to pixels: Units(27, 7, 64, 8) becomes x 54, y 14, width 128,
// height 16.
QRect Units(int x, int y, int w, int h) {
    return QRect(x * kUnitX, y * kUnitY, w * kUnitX, h * kUnitY);
}

// The 40 by 40 pixels match the icon label, which is 20 by 20 units.
QPixmap AgentIcon() {
    QPixmap pixmap(40, 40);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x1f, 0x5f, 0x9f));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(2, 2, 36, 36), 6, 6);
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(20);
    p.setFont(font);
    p.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("P"));
    return pixmap;
}

}  // namespace

std::u16string LoadAgentString(int id) {
    switch (id) {
        case kStrMenu:
            return u"Menu";
        case kStrNotConnect:
            return u"Not Connect";
        case kStrConnected:
            return u"Connected";
        case kStrAbout:
            return u"Vesk Palmlink Agent\nVersion 2.5.0.121\n\nCopyright (C) 2004-2008 Vesk";
        case kStrConnect:
            return u"Connect";
        case kStrDisconnect:
            return u"Disconnect";
        // String and command numbers are separate sets: 40017 is the title here and Exit as a
        // command.
        case kStrTitle:
            return u"PLX Agent";
        default:
            return {};
    }
}

AgentWindow::AgentWindow(CommandHandler onCommand) : m_onCommand(std::move(onCommand)) {
    setWindowTitle(Q(LoadAgentString(kStrTitle)));
    // Object names hold the dialog and control numbers, so findChild can look a control up by its
    // number.
    setObjectName(QStringLiteral("103"));
    // Full-screen display and the Back key (VK_TBACK) are phone shell features; none here.

    m_menuBar = new QMenuBar(this);
    // Without a menu the action belongs to no pop-up and is put on the bar itself, where it acts
    // as a button.
    m_connect = AddCommand(nullptr, u"Connect", kCmdConnect);
    m_menuBar->addAction(m_connect);
    QMenu* menu = m_menuBar->addMenu(Q(LoadAgentString(kStrMenu)));
    m_kinds[0] = AddCommand(menu, u"Via ActiveSync", kCmdViaActiveSync);
    m_kinds[1] = AddCommand(menu, u"Via InfraRed", kCmdViaInfraRed);
    m_kinds[2] = AddCommand(menu, u"Via Bluetooth", kCmdViaBluetooth);
    m_kinds[2]->setEnabled(false);
    // No action group keeps the kinds exclusive; CheckConnectionKind has to do that.
    for (QAction* kind : m_kinds) kind->setCheckable(true);
    menu->addSeparator();
    AddCommand(menu, u"Exit", kCmdExit);

    // The menu bar takes up space inside the widget, so each control is moved down by its height.
    const int top = m_menuBar->sizeHint().height();
    auto place = [top](QWidget* w, QRect r) { w->setGeometry(r.translated(0, top)); };

    auto* icon = new QLabel(this);
    icon->setObjectName(QString::number(kIdIcon));
    icon->setPixmap(AgentIcon());
    place(icon, Units(3, 3, 20, 20));
    setWindowIcon(QIcon(AgentIcon()));

    m_status = new QLabel(this);
    m_status->setObjectName(QString::number(kIdStatusText));
    place(m_status, Units(27, 7, 64, 8));

    m_about = new QLabel(this);
    m_about->setObjectName(QString::number(kIdAboutText));
    m_about->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_about->setWordWrap(true);
    place(m_about, Units(3, 27, 92, 56));

    m_menuBar->setGeometry(0, 0, 102 * kUnitX, top);
    // The size is 204 pixels by 172 plus the bar. The about text ends at 2 * (27 + 56) = 166, just
    // inside.
    setFixedSize(102 * kUnitX, 86 * kUnitY + top);
}

// The window is the action's parent even when a menu shows it, so the window deletes it and Action
// can find it.
QAction* AgentWindow::AddCommand(QMenu* menu, const char16_t* text, int command) {
    auto* action = new QAction(Q(text), this);
    action->setData(command);
    connect(action, &QAction::triggered, this, [this, command] {
        if (m_onCommand) m_onCommand(command);
    });
    if (menu) menu->addAction(action);
    return action;
}

void AgentWindow::SetStatusText(const std::u16string& text) {
    m_status->setText(Q(text));
}
std::u16string AgentWindow::StatusText() const {
    return W(m_status->text());
}

void AgentWindow::SetAboutText(const std::u16string& text) {
    m_about->setText(Q(text));
}
std::u16string AgentWindow::AboutText() const {
    return W(m_about->text());
}

// Only the label changes; the action still sends kCmdConnect, and the handler chooses between
// connecting and disconnecting.
void AgentWindow::SetConnectButtonText(const std::u16string& text) {
    m_connect->setText(Q(text));
}
std::u16string AgentWindow::ConnectButtonText() const {
    return W(m_connect->text());
}

// A kind outside 0 to 2 leaves both selectable entries unchecked.
void AgentWindow::CheckConnectionKind(int kind) {
    m_kinds[0]->setChecked(false);
    m_kinds[1]->setChecked(false);
    if (kind >= 0 && kind < 3) m_kinds[kind]->setChecked(true);
}

// The search covers nested children. Separators and the pop-up's own action carry no data and read
// as 0, so they match none of the menu commands.
QAction* AgentWindow::Action(int command) const {
    for (QAction* a : findChildren<QAction*>())
        if (a->data().toInt() == command) return a;
    return nullptr;
}

void AgentWindow::closeEvent(QCloseEvent* event) {
    // The phone dialog has no close box; its OK button hides it.
    event->ignore();
    // Agent answers this command by hiding the window, or ignores it once it has shut down.
    if (m_onCommand) m_onCommand(kIdOk);
}

}  // namespace plx::agent
