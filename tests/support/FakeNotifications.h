#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// The tests' fake notification service on the notifications fixture's bus, steered over its
// control object. connect() points this process's session bus at it; call it before anything of
// the process touches the session bus.
namespace FakeNotifications {

inline bool connect()
{
    QFile address(qEnvironmentVariable("QUILLSHOT_NOTIFY_STATE") + QStringLiteral("/address"));
    if (!address.open(QIODevice::ReadOnly)) {
        return false;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.readAll().trimmed());
    return QDBusConnection::sessionBus().isConnected();
}

inline QDBusMessage control(const QString& method, const QVariantList& arguments = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.quillshot.FakeNotifications"), QStringLiteral("/control"),
        QStringLiteral("org.quillshot.FakeNotifications"), method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call);
}

// Every Notify the service received, in order.
inline QJsonArray recorded()
{
    const QDBusReply<QString> reply = control(QStringLiteral("Recorded"));
    return reply.isValid() ? QJsonDocument::fromJson(reply.value().toUtf8()).array() : QJsonArray();
}

inline void clear()
{
    control(QStringLiteral("Clear"));
}
inline void setPresent(bool present)
{
    control(QStringLiteral("SetPresent"), {present});
}
inline void setFailing(bool failing)
{
    control(QStringLiteral("SetFailing"), {failing});
}

// Waits until the service holds that many calls.
inline bool waitForCalls(qsizetype calls, int timeoutMs = 5000)
{
    return QTest::qWaitFor([&] { return recorded().size() >= calls; }, timeoutMs);
}

} // namespace FakeNotifications
