// The agent's dialog: its icon, the status text (control 1001), the about
// text (control 1003) and the menu bar with the Connect/Disconnect button
// (40014) and the "Menu" pop-up of connection kinds and Exit.
//
// Owned and used by the window thread only. The window holds no connection
// logic: every menu command and the close button go to the command handler
// given at construction (the close button is the OK command, 1, which hides
// the window while the agent keeps running).
#pragma once

#include <QWidget>
#include <functional>
#include <string>

class QAction;
class QLabel;
class QMenu;
class QMenuBar;

namespace plx::agent {

// Control, command and string resource numbers.
constexpr int kIdOk = 1;
constexpr int kIdStatusText = 1001;
constexpr int kIdAboutText = 1003;
constexpr int kIdIcon = 104;
constexpr int kCmdViaActiveSync = 40008;
constexpr int kCmdViaInfraRed = 40009;
constexpr int kCmdViaBluetooth = 40010;
constexpr int kCmdConnect = 40014;
constexpr int kCmdExit = 40017;
constexpr int kStrMenu = 40007;
constexpr int kStrNotConnect = 40011;
constexpr int kStrConnected = 40012;
constexpr int kStrAbout = 40013;
constexpr int kStrConnect = 40015;
constexpr int kStrDisconnect = 40016;
constexpr int kStrTitle = 40017;

// The string resource with that number; empty for an unknown number.
std::u16string LoadAgentString(int id);

class AgentWindow : public QWidget {
public:
    using CommandHandler = std::function<void(int command)>;

    explicit AgentWindow(CommandHandler onCommand);

    void SetStatusText(const std::u16string& text);
    std::u16string StatusText() const;
    void SetAboutText(const std::u16string& text);
    std::u16string AboutText() const;
    void SetConnectButtonText(const std::u16string& text);
    std::u16string ConnectButtonText() const;
    // Checks the menu entry of the kind (0 ActiveSync, 1 InfraRed) and clears
    // the other one.
    void CheckConnectionKind(int kind);
    // The menu action of a command, or nullptr.
    QAction* Action(int command) const;
    QMenuBar* MenuBar() const { return m_menuBar; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QAction* AddCommand(QMenu* menu, const char16_t* text, int command);

    CommandHandler m_onCommand;
    QMenuBar* m_menuBar = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_about = nullptr;
    QAction* m_connect = nullptr;
    QAction* m_kinds[3] = {nullptr, nullptr, nullptr};
};

}  // namespace plx::agent
