/*
 * Runs the notifier against D-Bus in three situations: no bus at all, a bus without a notification
 * service, and a bus where a fake service records the call. In the last one the service and the
 * notifier use two named connections to one private daemon but share this process and thread.
 * Calls, replies and signals therefore move on only while RunUntil pumps the event loop, and the
 * test waits after each step before it checks the result.
 */
#include "VzSessionNotifier.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QVariantMap>

#include "TempFolder.h"

namespace plx {
namespace {

// QCoreApplication keeps references to argc and argv for its whole life, so they are static here.
// The instance stays alive for the later tests of the process.
void EnsureCoreApp() {
    static int argc = 1;
    static char name[] = "VzSessionNotifierTest";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// Pumps events in slices of at most 20 ms until done() holds or ms have passed. done() is asked
// once more at the end, so a condition met in the last slice still counts.
template <class F>
bool RunUntil(F done, int ms = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// A notification service as a desktop session runs it, recording what it got.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    QString summary, body;
    QStringList actions;
    // Starts at a value that is neither 0 nor 42, so a check for either can pass only after a real
    // call.
    uint replaces = 99;
    int calls = 0;

public slots:
    // QtDBus derives the D-Bus signature susssasa{sv}i from these parameter types, so changing one
    // changes which calls reach the slot.
    uint Notify(const QString&, uint replacesId, const QString&, const QString& s, const QString& b,
                const QStringList& a, const QVariantMap&, int) {
        ++calls;
        summary = s;
        body = b;
        actions = a;
        replaces = replacesId;
        return 42;
    }
};

// A private bus daemon of this test, so that no desktop session is touched.
class PrivateBus {
public:
    PrivateBus() {
        const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
        // On this and the next early return address stays empty, which the tests take as the sign
        // to skip.
        if (daemon.isEmpty()) return;
        // Without forking, the daemon remains the child that the destructor kills. It prints its
        // address as one line on standard output.
        m_daemon.start(daemon, {"--session", "--nofork", "--print-address"});
        if (!m_daemon.waitForReadyRead(5000)) return;
        address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus() {
        m_daemon.kill();
        m_daemon.waitForFinished(2000);
    }
    QString address;

private:
    QProcess m_daemon;
};

TEST(SessionNotifierTest, WithoutASessionBusItSendsNothingAndSaysSo) {
    EnsureCoreApp();
    test::TempFolder dir;
    const std::string nowhere = "unix:path=" + dir.file("no-bus");
    test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", nowhere.c_str());
    test::ScopedEnv display("DISPLAY", nullptr);  // no autolaunch through X
    TVzSessionNotifier notifier;
    EXPECT_FALSE(notifier.Available());
    EXPECT_FALSE(notifier.Notify("+4912345", "See you at noon"));
    EXPECT_EQ(notifier.LastError(), "no desktop session bus: desktop notifications are off");
    EXPECT_EQ(notifier.LastId(), 0u);
}

TEST(SessionNotifierTest, ABusWithoutTheServiceSendsNothing) {
    EnsureCoreApp();
    PrivateBus bus;
    if (bus.address.isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup)";
    TVzSessionNotifier notifier(QDBusConnection::connectToBus(bus.address, "empty"));
    EXPECT_FALSE(notifier.Notify("+4912345", "See you at noon"));
    EXPECT_EQ(notifier.LastError(), "the desktop session offers no notification service");
    // Qt keeps a named connection in a process-wide table until it is dropped by name.
    QDBusConnection::disconnectFromBus("empty");
}

TEST(SessionNotifierTest, TheNoticeCarriesReplyAndOpenAndTheirChoicesComeBack) {
    EnsureCoreApp();
    PrivateBus bus;
    if (bus.address.isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup)";
    QDBusConnection serviceBus = QDBusConnection::connectToBus(bus.address, "service");
    FakeNotifications service;
    // The object is exported before the service name is claimed, so whoever sees the name also
    // finds the object.
    ASSERT_TRUE(serviceBus.registerObject(TVzSessionNotifier::kPath, &service,
                                          QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(serviceBus.registerService(TVzSessionNotifier::kService));

    TVzSessionNotifier notifier(QDBusConnection::connectToBus(bus.address, "client"));
    int replies = 0, opens = 0;
    notifier.OnReply = [&] { ++replies; };
    notifier.OnOpen = [&] { ++opens; };
    ASSERT_TRUE(notifier.Available());
    ASSERT_TRUE(notifier.Notify("+4912345   2026-12-22 10:00", "See you at noon"));
    // Id 42 comes back in the reply, and the slot records its arguments before it returns, so the
    // service's fields are filled from here on.
    ASSERT_TRUE(RunUntil([&] { return notifier.LastId() == 42; }));
    EXPECT_EQ(service.summary, "+4912345   2026-12-22 10:00");
    EXPECT_EQ(service.body, "See you at noon");
    EXPECT_EQ(service.actions, QStringList({"default", "Open", "reply", "Reply"}));
    EXPECT_EQ(service.replaces, 0u);
    EXPECT_TRUE(notifier.LastError().isEmpty());

    auto invoke = [&](uint id, const char* action) {
        QDBusMessage signal = QDBusMessage::createSignal(
            TVzSessionNotifier::kPath, TVzSessionNotifier::kService, "ActionInvoked");
        signal << id << QString(action);
        serviceBus.send(signal);
    };
    invoke(7, "reply");  // another program's notice
    invoke(42, "reply");
    ASSERT_TRUE(RunUntil([&] { return replies == 1; }));
    invoke(42, "default");
    ASSERT_TRUE(RunUntil([&] { return opens == 1; }));
    // Signals of one sender arrive in order. Once the open has been seen, both earlier signals
    // have been handled, and a count of 1 proves that id 7 was ignored.
    EXPECT_EQ(replies, 1);

    // The next notice replaces the shown one.
    ASSERT_TRUE(notifier.Notify("+4912345", "second"));
    ASSERT_TRUE(RunUntil([&] { return service.calls == 2; }));
    EXPECT_EQ(service.replaces, 42u);

    QDBusConnection::disconnectFromBus("client");
    QDBusConnection::disconnectFromBus("service");
}

}  // namespace
}  // namespace plx

#include "VzSessionNotifierTest.moc"
