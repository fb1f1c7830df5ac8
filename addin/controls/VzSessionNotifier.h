// Optional desktop notifications: where the desktop session offers the
// freedesktop notification service on its D-Bus session bus, a notice (the
// new-SMS notice) can go there as well, with Reply and Open actions. The
// add-in's own desktop alert stays the default; its owner decides whether to
// send here too. Without a session bus or without the service nothing is
// sent and LastError says why.
//
// UI thread (the thread whose event loop delivers the bus's replies and
// signals). Calls never wait for the notification service.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>

namespace plx {

class TVzSessionNotifier : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";

    // On the session bus.
    explicit TVzSessionNotifier(QObject* parent = nullptr);
    // On a given bus (tests use a private one).
    explicit TVzSessionNotifier(const QDBusConnection& bus, QObject* parent = nullptr);

    // The bus is connected and the notification service is there (running or
    // started on demand).
    bool Available();
    // Hands one notice to the service in place of the last one. False, with
    // LastError set, when there is no bus or no service: nothing is sent.
    bool Notify(const QString& title, const QString& message);
    // Why the last Notify sent nothing, or why the service refused it; empty
    // after a notice was taken.
    const QString& LastError() const { return m_error; }
    // The service's number of the last notice taken; 0 before.
    unsigned LastId() const { return m_lastId; }

    // The user chose an action on the last notice.
    std::function<void()> OnReply;
    std::function<void()> OnOpen;

private slots:
    void ActionInvoked(uint id, const QString& action);
    void NotificationClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    bool m_listening = false;
    unsigned m_lastId = 0;
    QString m_error;
};

}  // namespace plx
