/*
 * Drives the main form through its notices, alert, tray menu and session notifier, and checks what
 * reaches the add-in. A test loads a small language file, builds the form over a RecordingHost and
 * then posts, clicks or triggers; the host's command list, the form's widgets and the recording
 * presenter's boxes show the outcome. Posted notices arrive through the event loop, so a wait must
 * follow each post before anything is checked. A modal form blocks its caller, so the code that
 * reads and closes it has to be queued beforehand.
 */
#include "MainForm.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <set>
#include <stdexcept>
#include <thread>

#include "FormsTestSupport.h"
#include "VzDesktopAlert.h"
#include "VzNavBar.h"
#include "VzSessionNotifier.h"
#include "eClasses.h"

namespace plx::formstest {
namespace {

using Cmd = TMainFormHost::TCommand;

// Only mnNewSMS has a caption in the form's section, so the other menu entries are expected with
// their design texts. DeviceType and OwnerName serve the device information test, which also sends
// names that are missing here.
const char kLanguage[] =
    "[Messages]\r\n"
    "M_Title=Vesk Palmlink\r\n"
    "M_Connected=Phone connected\r\n"
    "M_NotConnected=Phone not connected\r\n"
    "DeviceType=Device type\r\n"
    "OwnerName=Owner\r\n"
    "[TMainForm]\r\n"
    "mnNewSMS=Write SMS...\r\n";

// The add-in as the form sees it: what it was asked, and failures on demand.
class RecordingHost final : public TMainFormHost {
public:
    bool Connected() override { return connected; }
    // The command is noted before the throw, so a failing command still counts as having reached
    // the add-in.
    void Run(TCommand command) override {
        commands.push_back(command);
        if (failing.count(command)) throw std::runtime_error("the item is gone");
    }
    TAlertTexts AlertTexts() override { return alert; }
    std::u16string DeviceInfo() override {
        if (infoFails) throw std::runtime_error("driver busy");
        return info;
    }

    bool connected = false;
    std::vector<TCommand> commands;
    // Commands whose Run throws; the rest succeed.
    std::set<TCommand> failing;
    // The sender holds both a name and a number, so a title made from these texts reads "Ann",
    // three blanks and "2026-12-22 10:00".
    TAlertTexts alert{u"\"Ann\" <+4912345>", u"See you at noon", u"2026-12-22 10:00"};
    std::u16string info;
    bool infoFails = false;
};

// Keeps the menu's order and writes a separator as "-", so one comparison covers texts, grouping
// and hidden entries.
QStringList VisibleEntries(const QMenu& menu) {
    QStringList entries;
    for (QAction* a : menu.actions())
        if (a->isVisible()) entries << (a->isSeparator() ? "-" : a->text());
    return entries;
}

void Click(QWidget& widget) {
    QTest::mouseClick(&widget, Qt::LeftButton, {}, QPoint(5, 5));
}

// Posts msg from a thread of its own, as the phone's threads do, and lets
// the form's event loop deliver it.
void PostFromThread(THandleComponent& target, std::uint32_t msg, WPARAM w = 0) {
    // The join ends the thread before target and msg go out of scope, and makes sure the notice is
    // posted before the wait starts. The value w goes out as both message parameters.
    std::thread([&] { target.Post(msg, w, w); }).join();
    QTest::qWait(20);
}

// Runs act on the first modal T once it shows.
template <class T>
void WhenModalShows(std::function<void(T&)> act) {
    // Call this before the line that opens the modal form: the timers then fire inside that form's
    // own event loop. The act must close the form, or the opening call does not return.
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [act, poll] {
        // With no modal window yet, or one of another type, the cast gives null and the next look
        // comes 5 ms later.
        if (auto* form = qobject_cast<T*>(QApplication::activeModalWidget())) return act(*form);
        QTimer::singleShot(5, *poll);
    };
    QTimer::singleShot(0, *poll);
}

}  // namespace

class MainFormTest : public QObject {
    Q_OBJECT

private slots:
    // A name wins over the number; without one the number stands in, freed of its brackets. Three
    // blanks part it from the date. In the last row the emoji is two UTF-16 units but becomes a
    // single "?", while the "ë" stays.
    void alertTitleIsTheNameOrTheNumberThenTheDate_data() {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("title");
        QTest::newRow("name and number") << "\"Ann\" <138>"
                                         << "Ann   2026-12-22";
        QTest::newRow("bare number") << "+4912345"
                                     << "+4912345   2026-12-22";
        QTest::newRow("number in brackets") << "<138>"
                                            << "138   2026-12-22";
        // The alert's texts are narrow: outside the code page is replaced.
        QTest::newRow("outside the code page")
            << QString::fromUtf8("\"Zoë 😀\" <1>") << QString::fromUtf8("Zoë ?   2026-12-22");
    }
    void alertTitleIsTheNameOrTheNumberThenTheDate() {
        QFETCH(QString, sender);
        QFETCH(QString, title);
        QCOMPARE(TMainForm::AlertTitle(ToWide(sender), u"2026-12-22"), title);
    }

    void aPostedNewSMSShowsTheAlertEvenWithTheTrayIconHidden() {
        LanguageScope language(kLanguage);
        RecordingHost host;
        // The second argument decides whether the tray icon shows. It is false here, to prove that
        // the alert does not depend on the icon.
        TMainForm form(host, false, false, 1);
        QVERIFY(!form.TrayIcon().isVisible());
        PostFromThread(form.Notices(), kShowNewSMSAlertMessage);
        TVzDesktopAlert& alert = form.DesktopAlert();
        QVERIFY(alert.AlertVisible());
        QCOMPARE(alert.AlertWindow().VzAlertTitle()->text(), "Ann   2026-12-22 10:00");
        QCOMPARE(alert.AlertWindow().VzAlertMessage()->text(), "See you at noon");
        QCOMPARE(alert.Transparency(), 20);
        QCOMPARE(alert.DisplayTimeout(), 8);
        // Reply and Forward; the delete button exists but is not shown.
        QCOMPARE(alert.Buttons().Count(), 3);
        QVERIFY(alert.Buttons()[0].Panel().isVisible());
        QVERIFY(alert.Buttons()[1].Panel().isVisible());
        QVERIFY(!alert.Buttons()[2].Panel().isVisible());
        QCOMPARE(alert.Buttons()[0].Caption(), "Reply");
        QCOMPARE(alert.Buttons()[1].Caption(), "Forward");
    }

    // Covers the five ways to answer an alert. The delete button's panel is not shown, so its
    // handler is called directly instead of through a mouse click.
    void eachAlertClickHidesTheAlertAndReachesTheAddIn() {
        LanguageScope language(kLanguage);
        RecordingHost host;
        TMainForm form(host, true, false, 1);
        TVzDesktopAlert& alert = form.DesktopAlert();
        struct Case {
            const char* name;
            std::function<void()> click;
            Cmd command;
        } cases[] = {
            {"reply", [&] { Click(alert.Buttons()[0].Panel()); }, TMainFormHost::cmReplyAlert},
            {"forward", [&] { Click(alert.Buttons()[1].Panel()); }, TMainFormHost::cmForwardAlert},
            {"message", [&] { Click(*alert.AlertWindow().VzAlertMessage()); },
             TMainFormHost::cmOpenAlert},
            {"title", [&] { Click(*alert.AlertWindow().VzAlertTitle()); },
             TMainFormHost::cmOpenAlert},
            {"del", [&] { alert.Buttons()[2].OnClick(&alert.Buttons()[2].Panel()); },
             TMainFormHost::cmDeleteAlert},
        };
        for (const Case& c : cases) {
            // Emptied in each round, so the comparison below proves that one click gives exactly
            // one command.
            host.commands.clear();
            // The click of the round before has hidden the alert, so it must be raised again.
            form.Notices().Post(kShowNewSMSAlertMessage);
            QTest::qWait(10);
            QVERIFY2(alert.AlertVisible(), c.name);
            c.click();
            QVERIFY2(!alert.AlertVisible(), c.name);
            QCOMPARE(host.commands, std::vector<Cmd>{c.command});
        }
    }

    void aFailedDeleteIsSwallowedOtherFailuresAreShown() {
        LanguageScope language(kLanguage);
        RecordingHost host;
        // Both commands throw the same error, so the difference in boxes comes from how the form
        // treats each command.
        host.failing = {TMainFormHost::cmDeleteAlert, TMainFormHost::cmReplyAlert};
        TMainForm form(host, true, false, 1);
        TVzDesktopAlert& alert = form.DesktopAlert();
        alert.Buttons()[2].OnClick(&alert.Buttons()[2].Panel());
        // No box after the failed delete means that the single box counted below belongs to the
        // reply.
        QVERIFY(language.Presenter().Boxes().empty());
        Click(alert.Buttons()[0].Panel());
        QCOMPARE(language.Presenter().Boxes().size(), 1u);
        QCOMPARE(Q(language.Presenter().Boxes()[0].text), "the item is gone");
    }

    void phoneTaskShowsBusyAndItsEndTheConnectionState() {
        LanguageScope language(kLanguage);
        RecordingHost host;
        host.connected = true;
        TMainForm form(host, true, false, 1);
        QCOMPARE(form.TrayIconIndex(), kTrayConnected);
        PostFromThread(form.Notices(), kPhoneTaskMessage, 1);
        QCOMPARE(form.TrayIconIndex(), kTrayBusy);
        // The connection drops while the task runs. The end of the task must therefore ask the
        // host again; going back to the icon from before the task would show the phone as
        // connected.
        host.connected = false;
        PostFromThread(form.Notices(), kPhoneTaskMessage, 0);
        QCOMPARE(form.TrayIconIndex(), kTrayNotConnected);
        QCOMPARE(form.TrayIcon().toolTip(), "Vesk Palmlink - Phone not connected");
        // This notice must leave the icon as it is.
        PostFromThread(form.Notices(), kNoActionMessage);
        QCOMPARE(form.TrayIconIndex(), kTrayNotConnected);
    }

    void trayFollowsTheConnection() {
        LanguageScope language(kLanguage);
        RecordingHost host;
        TMainForm form(host, true, false, 1);
        QVERIFY(form.TrayIcon().isVisible());
        QAction* sendReceive = form.Action("mnSendReceive");
        QVERIFY(!sendReceive->isEnabled());
        // The action names the state it leads to: without a connection the menu offers
        // A_Connected, with the text "Connect", and with one it offers A_Disconnected,
        // "Disconnect".
        QCOMPARE(form.MobileAction(), form.Action("A_Connected"));
        QCOMPARE(VisibleEntries(form.PopupMenu()),
                 QStringList({"Connect", "-", "Write SMS...", "Send/Receive", "-",
                              "Device Information", "About..."}));

        host.connected = true;
        // Menu and icon are brought up to date by separate calls. The menu takes the state as an
        // argument, while UpdateTrayStatus has none, so the host's answer is changed first.
        form.SetConnectedMenu(true);
        form.UpdateTrayStatus();
        QCOMPARE(form.MobileAction(), form.Action("A_Disconnected"));
        QCOMPARE(form.PopupMenu().actions().first()->text(), "Disconnect");
        QVERIFY(sendReceive->isEnabled());
        QCOMPARE(form.TrayIconIndex(), kTrayConnected);
        QCOMPARE(form.TrayIcon().toolTip(), "Vesk Palmlink - Phone connected");
        // The first entry is exchanged, not added: the menu still holds seven.
        QCOMPARE(form.PopupMenu().actions().size(), 7);

        form.SetTrayIconVisible(false);
        QVERIFY(!form.TrayIcon().isVisible());
    }

    void theWindowsMobileFamilyHasNoConnectionOrDeviceEntries() {
        LanguageScope language(kLanguage);
        RecordingHost host;
        // The last argument 0 selects this family. Even after SetConnectedMenu(true) neither the
        // connection entry nor "Device Information" appears, and the separator that followed the
        // connection entry now comes first.
        TMainForm form(host, true, false, 0);
        form.SetConnectedMenu(true);
        QCOMPARE(VisibleEntries(form.PopupMenu()),
                 QStringList({"-", "Write SMS...", "Send/Receive", "-", "About..."}));
    }

    void menuEntriesRunTheAddInsCommands() {
        LanguageScope language(kLanguage);
        RecordingHost host;
        // Set before the form is built, because Send/Receive is disabled without a connection and
        // QAction::trigger does nothing on a disabled action.
        host.connected = true;
        TMainForm form(host, true, false, 1);
        const std::pair<const char*, Cmd> entries[] = {
            {"mnNewSMS", TMainFormHost::cmNewSMS},
            {"mnSendReceive", TMainFormHost::cmSendReceive},
            {"mnAbout", TMainFormHost::cmAbout},
            {"A_Connected", TMainFormHost::cmConnect},
            {"A_Disconnected", TMainFormHost::cmDisconnect},
        };
        for (const auto& [name, command] : entries) {
            host.commands.clear();
            form.Action(name)->trigger();
            QCOMPARE(host.commands, std::vector<Cmd>{command});
        }
    }

    void sessionNoticesActionsReachTheAddIn() {
        LanguageScope language(kLanguage);
        RecordingHost host;
        TMainForm form(host, true, false, 1);
        // A bus of no one: nothing is sent, the alert shows all the same.
        form.SetSessionNotifier(std::make_unique<TVzSessionNotifier>(
            QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "mainformtest")));
        form.Notices().Post(kShowNewSMSAlertMessage);
        QTest::qWait(10);
        QVERIFY(form.DesktopAlert().AlertVisible());
        // The error shows that the notice was also handed to the notifier and that its failure did
        // not stop the alert.
        QVERIFY(!form.SessionNotifier()->LastError().isEmpty());
        // The notifier's handlers are called directly, in place of a desktop that answers. Reply
        // hides the alert; Open then comes with no alert showing and must still reach the add-in.
        form.SessionNotifier()->OnReply();
        QVERIFY(!form.DesktopAlert().AlertVisible());
        form.SessionNotifier()->OnOpen();
        QCOMPARE(host.commands,
                 (std::vector<Cmd>{TMainFormHost::cmReplyAlert, TMainFormHost::cmOpenAlert}));
    }

    void deviceInformationNamesAreTranslated() {
        LanguageScope language(kLanguage);
        RecordingHost host;
        // Four kinds of line: two names with a translation, "Battery" without one, which stays as
        // it is, and "Flag" without "=", which becomes a row with an empty value.
        host.info = u"DeviceType=PocketPC\r\nOwnerName=Ann\r\nBattery=80%\r\nFlag\r\n";
        TMainForm form(host, true, false, 1);
        QStringList rows;
        QString title;
        bool headerHidden = false;
        int widths[2] = {};
        // Read while it shows; compared once it is closed.
        WhenModalShows<TMobileInfoForm>([&](TMobileInfoForm& info) {
            title = info.windowTitle();
            headerHidden = info.List().isHeaderHidden();
            widths[0] = info.List().columnWidth(0);
            widths[1] = info.List().columnWidth(1);
            for (int i = 0; i < info.List().topLevelItemCount(); ++i)
                rows << info.List().topLevelItem(i)->text(0) + "|" +
                            info.List().topLevelItem(i)->text(1);
            // Ends the modal loop, so that the trigger below returns and the comparisons run.
            info.accept();
        });
        form.Action("A_MobileInfo")->trigger();
        // This title is not in the test's language file; it is the form's own text.
        QCOMPARE(title, QString::fromUtf8("设备信息"));
        QVERIFY(headerHidden);
        QCOMPARE(widths[0], 80);
        QCOMPARE(widths[1], 272);
        QCOMPARE(rows, QStringList({"Device type|PocketPC", "Owner|Ann", "Battery|80%", "Flag|"}));
    }

    void aDriverThatCannotAnswerGivesAnEmptyList() {
        LanguageScope language(kLanguage);
        RecordingHost host;
        // DeviceInfo now throws. Fill must keep the error to itself: no rows, no box and nothing
        // thrown to the caller.
        host.infoFails = true;
        TMobileInfoForm info;
        info.Fill(host);
        QCOMPARE(info.List().topLevelItemCount(), 0);
        QVERIFY(language.Presenter().Boxes().empty());
    }
};

}  // namespace plx::formstest

QTEST_MAIN(plx::formstest::MainFormTest)
#include "MainFormTest.moc"
