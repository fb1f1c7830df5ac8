// mailhost's windows on the offscreen platform with the real libPLX.so (from
// a copy of the add-in folder, so its settings and log are the test's): the
// SMS toolbar and menu as a user sees them, and clicks that reach the
// add-in's commands.
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include <QLabel>
#include <QProgressBar>

#include <atomic>
#include <chrono>
#include <thread>

#include "ExplorerWindow.h"
#include "MailHost.h"
#include "MobileAgentU.h"
#include "Presenter.h"
#include "TempFolder.h"
#include "eWork.h"
#include "processFrmView.h"
#include "sms_add_in_IMPL.h"

using namespace plx;

namespace {

// Compares the whole text, including the ampersand of a mnemonic, and passes over an action that
// has no submenu. Null when nothing fits, which the caller checks.
QMenu* MenuBarMenu(QMenuBar* bar, const QString& title) {
    for (QAction* a : bar->actions())
        if (a->text() == title && a->menu()) return a->menu();
    return nullptr;
}

// The texts a user sees, in order.
QStringList Texts(const QList<QAction*>& actions) {
    // Disabled actions stay in the list: Send/Receive is expected among the toolbar's texts
    // although the test also expects it to be disabled.
    QStringList texts;
    for (QAction* a : actions)
        if (!a->isSeparator() && a->isVisible()) texts << a->text();
    return texts;
}

}  // namespace

class SMSAddInWindowsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void theSMSToolbarAndMenuShowAndClicksReachTheAddIn();
    void aPhoneTaskShowsTheProgressWindowUntilItEnds();

private:
    std::unique_ptr<test::TempFolder> m_dir;
    std::unique_ptr<test::ScopedEnv> m_registry, m_home;
    std::shared_ptr<RecordingPresenter> m_boxes;
    std::unique_ptr<ScopedPresenter> m_presenter;
    std::unique_ptr<mailhost::MailHost> m_host;
    // Not owned: it reads null by itself once the window has been destroyed.
    QPointer<mailhost::ExplorerWindow> m_window;
    std::string m_app;
};

void SMSAddInWindowsTest::init() {
    m_dir = std::make_unique<test::TempFolder>();
    m_registry =
        std::make_unique<test::ScopedEnv>("PLX_REGISTRY", m_dir->file("registry.db").c_str());
    m_home = std::make_unique<test::ScopedEnv>("HOME", m_dir->file("home").c_str());
    m_app = m_dir->file("addin");
    std::filesystem::copy(PLX_BIN_DIR, m_app, std::filesystem::copy_options::recursive);
    // Put in place before the host starts, because the first test expects a box to have been
    // recorded by the time init returns. The shared handle lets the tests read the record.
    m_boxes = std::make_shared<RecordingPresenter>();
    m_presenter = std::make_unique<ScopedPresenter>(m_boxes);
    // The registration runs in a child process, which is given the same registry file as the
    // scoped variable above, so what it writes is what the host started below will read.
    const std::string cmd = "PLX_REGISTRY=" + m_dir->file("registry.db") + " " + m_app +
                            "/regsvr " + m_app + "/libPLX.so >/dev/null";
    QCOMPARE(std::system(cmd.c_str()), 0);
    mailhost::HostOptions o;
    o.profile = m_dir->file("profile");
    m_host = std::make_unique<mailhost::MailHost>(o);
    std::string error;
    QVERIFY2(m_host->Start(error), error.c_str());
    m_window = m_host->MainWindow();
    QVERIFY(m_window);
    // Lets events queued during the start run once before a test looks at the window.
    QCoreApplication::processEvents();
}

void SMSAddInWindowsTest::cleanup() {
    // After a passing test this is the second Shutdown, as both tests end with one; after a failed
    // check, which returns early, it is the first. The host is null when init stopped before
    // making it. The rest goes in the reverse order of init, so the host ends while its presenter,
    // environment and folder still exist.
    if (m_host) m_host->Shutdown(0);
    m_host.reset();
    m_presenter.reset();
    m_boxes.reset();
    m_home.reset();
    m_registry.reset();
    m_dir.reset();
}

void SMSAddInWindowsTest::theSMSToolbarAndMenuShowAndClicksReachTheAddIn() {
    // No phone driver is registered here: the add-in says so once and goes on.
    QCOMPARE(m_boxes->Boxes().size(), std::size_t(1));

    auto* bar = m_window->findChild<QToolBar*>("bar:SMS");
    QVERIFY(bar);
    QCOMPARE(Texts(bar->actions()),
             (QStringList{"Vesk Palmlink", "SMS", "New SMS", "Send/Receive", "Forward by E-mail",
                          "Forward by SMS", "About..."}));
    QAction* logo = m_window->ActionForTag(u"Logo");
    QAction* send = m_window->ActionForTag(u"SendSMS");
    QVERIFY(logo && send);
    // The style belongs to the button the toolbar made for the action, not to the action, so it is
    // read from the bar's own widget.
    QCOMPARE(qobject_cast<QToolButton*>(bar->widgetForAction(logo))->toolButtonStyle(),
             Qt::ToolButtonIconOnly);
    QCOMPARE(qobject_cast<QToolButton*>(bar->widgetForAction(send))->toolButtonStyle(),
             Qt::ToolButtonTextBesideIcon);
    // The bottom-left pixel must have become transparent. Counting the pixels that are not, out of
    // 256, then shows that a picture is left and the icon is not merely empty.
    QImage image = send->icon().pixmap(16, 16).toImage();
    QCOMPARE(qAlpha(image.pixel(0, 15)), 0);
    int drawn = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) drawn += qAlpha(image.pixel(x, y)) != 0;
    QVERIFY(drawn > 20);
    // A Windows Mobile phone that is not connected: no Send/Receive.
    QVERIFY(!m_window->ActionForTag(u"ReceiveSMS")->isEnabled());
    QVERIFY(!m_window->ActionForTag(u"ForwardByMail")->isEnabled());

    // Collected without Texts, so a hidden menu would show up in the comparison too.
    QStringList menus;
    for (QAction* a : m_window->menuBar()->actions()) menus << a->text();
    QCOMPARE(menus,
             (QStringList{"&File", "&Edit", "&View", "&Go", "&Tools", "&Actions", "SMS", "&Help"}));
    QMenu* sms = MenuBarMenu(m_window->menuBar(), "SMS");
    QVERIFY(sms);
    QCOMPARE(
        Texts(sms->actions()),
        (QStringList{"New SMS", "Send/Receive", "Reply by SMS", "Forward by E-mail",
                     "Forward by SMS", "Phone Manager...", "Download All SMS", "Write to Phone...",
                     "Empty Phone Folder...", "Options...", "Help", "On the Web", "About..."}));

    // The web entry opens its address through the shell.
    QAction* bug = m_window->ActionForTag(u"OnWeb_BugURL");
    QVERIFY(bug);
    bug->trigger();
    auto launches = m_boxes->Launches();
    QCOMPARE(launches.size(), std::size_t(1));
    QCOMPARE(launches[0].args.back(), std::string("https://palmlink.example.org/bugs"));
    // A click on New SMS reaches the add-in, which opens its send form
    // (closed here unchanged, so it asks nothing).
    QString shown;
    // The click below returns only when the modal form has closed, so the poll is scheduled first
    // and runs inside the form's own event loop, trying again every 5 ms until a modal widget is
    // active.
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [&shown, poll] {
        if (QWidget* form = QApplication::activeModalWidget()) {
            // The name is copied out before close, since the form may be gone afterwards.
            shown = QString::fromLatin1(form->metaObject()->className());
            form->close();
            *poll = nullptr;  // ends the poll's hold on itself
            return;
        }
        // The timer takes a copy of the function. The code that runs is therefore that copy, and
        // clearing *poll from inside it does not destroy it midway.
        QTimer::singleShot(5, *poll);
    };
    QTimer::singleShot(0, *poll);
    QTest::mouseClick(bar->widgetForAction(send), Qt::LeftButton);
    QCOMPARE(shown, QString("plx::TSendSMSForm2"));
    // Still the one box from the start: neither the web entry nor the form added another.
    QCOMPARE(m_boxes->Boxes().size(), std::size_t(1));
    m_host->Shutdown(0);
}

void SMSAddInWindowsTest::aPhoneTaskShowsTheProgressWindowUntilItEnds() {
    TSMS* sms = TSMS::Instance();
    QVERIFY(sms && sms->Agent());
    // Searches again at each call instead of keeping a pointer, so that after the shutdown it
    // answers null and not a stale address. The cast gives both returns the same type, which the
    // lambda's deduced result needs.
    auto progressWindow = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* view = qobject_cast<TProcessFormView*>(w)) return view;
        return static_cast<TProcessFormView*>(nullptr);
    };
    QVERIFY(progressWindow());  // made with the add-in's worker
    QVERIFY(!progressWindow()->isVisible());

    // Atomic because the task reads and writes them on the worker's thread while the test waits on
    // the UI thread.
    std::atomic<int> step{0};
    std::atomic<bool> release{false};
    sms->Agent()->Work().AddTask(
        u"Reading messages",
        [&](TCustomWork& work, TPublishedObject*) {
            work.Progress(u"Folder 1", 50);
            // Set after the report, so a test that sees 1 knows Progress has already returned. The
            // time limit below keeps the worker from waiting for ever when release is never set.
            step = 1;
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!release && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        },
        nullptr, true);
    // The waiting macros run the event loop between tries; a plain sleep would leave the posted
    // progress undelivered and the window hidden.
    QTRY_VERIFY_WITH_TIMEOUT(step == 1 && progressWindow()->isVisible(), 5000);
    // Has to be waited for: the worker first reports the task's title at 0, so the window can be
    // visible before "Folder 1" arrives.
    QTRY_COMPARE_WITH_TIMEOUT(progressWindow()->TextLabel().text(), QString("Folder 1"), 5000);
    QCOMPARE(progressWindow()->Bar().value(), 50);
    release = true;
    QTRY_VERIFY_WITH_TIMEOUT(!progressWindow()->isVisible(), 5000);
    m_host->Shutdown(0);
    QVERIFY(!progressWindow());  // gone with the worker
}

QTEST_MAIN(SMSAddInWindowsTest)
#include "SMSAddInWindowsTest.moc"
