/*
 * Sends desktop notices over D-Bus and turns the answers into callbacks. Notify checks the
 * service, subscribes to its signals on first use, then sends the call without waiting, so its
 * true means sent, not accepted. The reply later sets m_lastId or m_error. That id ties the rest
 * together: the next notice replaces the one it names, and signals carrying another id are
 * ignored.
 */
#include "VzSessionNotifier.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace plx {

TVzSessionNotifier::TVzSessionNotifier(QObject* parent)
    : TVzSessionNotifier(QDBusConnection::sessionBus(), parent) {}

TVzSessionNotifier::TVzSessionNotifier(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), m_bus(bus) {}

bool TVzSessionNotifier::Available() {
    if (!m_bus.isConnected()) {
        m_error = QStringLiteral("no desktop session bus: desktop notifications are off");
        return false;
    }
    QDBusConnectionInterface* bus = m_bus.interface();
    const QString service = QLatin1String(kService);
    if (bus && (bus->isServiceRegistered(service).value() ||
                bus->activatableServiceNames().value().contains(service)))
        return true;
    m_error = QStringLiteral("the desktop session offers no notification service");
    return false;
}

bool TVzSessionNotifier::Notify(const QString& title, const QString& message) {
    if (!Available()) return false;
    if (!m_listening) {
        const QString service = QLatin1String(kService), path = QLatin1String(kPath);
        // The subscription is made once, before the first call goes out, and serves every later
        // notice; m_listening keeps a second Notify from repeating it.
        m_bus.connect(service, path, service, QStringLiteral("ActionInvoked"), this,
                      SLOT(ActionInvoked(uint, QString)));
        m_bus.connect(service, path, service, QStringLiteral("NotificationClosed"), this,
                      SLOT(NotificationClosed(uint, uint)));
        m_listening = true;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                       QLatin1String(kService), QStringLiteral("Notify"));
    // "default" is the click on the notice itself.
    const QStringList actions = {QStringLiteral("default"), QStringLiteral("Open"),
                                 QStringLiteral("reply"), QStringLiteral("Reply")};
    // A last id of 0 asks for a new notice, any other for replacing that one. The -1 leaves the
    // display time to the service.
    call << QStringLiteral("Vesk Palmlink") << static_cast<uint>(m_lastId)
         << QStringLiteral("mail-message-new") << title << message << actions << QVariantMap()
         << -1;
    m_error.clear();
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<uint> reply = *w;
        if (reply.isError()) {
            m_error = reply.error().message();
        } else {
            m_lastId = reply.value();
        }
        w->deleteLater();
    });
    return true;
}

void TVzSessionNotifier::ActionInvoked(uint id, const QString& action) {
    // The test for 0 is needed because m_lastId is itself 0 before the first reply and after a
    // close, when no notice can be acted on.
    if (id == 0 || id != m_lastId) return;  // another program's notice
    if (action == QLatin1String("reply")) {
        if (OnReply) OnReply();
    } else if (action == QLatin1String("default")) {
        if (OnOpen) OnOpen();
    }
}

void TVzSessionNotifier::NotificationClosed(uint id, uint) {
    if (id == m_lastId) m_lastId = 0;  // the next notice is a new one
}

}  // namespace plx
