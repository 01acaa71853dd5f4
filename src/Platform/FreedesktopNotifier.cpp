#include "Platform/FreedesktopNotifier.h"

#include "Platform/SessionBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
// Seconds of display chosen by the server.
constexpr int kServerDefaultTimeout = -1;

// Runs done with the reply once the call answers; the watcher goes with it.
template <typename Done> void onReply(const QDBusPendingCall& call, QObject* context, Done done)
{
    auto* watcher = new QDBusPendingCallWatcher(call, context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [watcher, done](QDBusPendingCallWatcher*) {
                         watcher->deleteLater();
                         done(*watcher);
                     });
}

} // namespace

FreedesktopNotifier::FreedesktopNotifier(QObject* parent)
    : QObject(parent)
{
}

void FreedesktopNotifier::show(const QString& identifier, const QString& title, const QString& body)
{
    // Without a bus there is nobody to ask, and asking would start a bus of its own.
    if (!SessionBus::isAvailable()) {
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    // Only a service already on the bus counts as allowing notices: asking the bus to start one
    // would show notices on a desktop that has none of its own.
    QDBusMessage hasOwner = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    hasOwner << kService;
    const QPointer<FreedesktopNotifier> self(this);
    onReply(bus.asyncCall(hasOwner), this, [self, identifier, title, body](QDBusPendingCall& call) {
        const QDBusPendingReply<bool> owned = call;
        if (self && !owned.isError() && owned.value()) {
            self->notify(identifier, title, body);
        }
    });
}

void FreedesktopNotifier::notify(const QString& identifier, const QString& title, const QString& body)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    // No "suppress-sound" hint: the server plays its default sound.
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("quillshot")}};
    call << QStringLiteral("Quillshot") << m_shownIds.value(identifier, 0u) << QStringLiteral("quillshot")
         << title << body << QStringList() << hints << kServerDefaultTimeout;
    const QPointer<FreedesktopNotifier> self(this);
    onReply(QDBusConnection::sessionBus().asyncCall(call), this,
            [self, identifier](QDBusPendingCall& answer) {
                const QDBusPendingReply<uint> shown = answer;
                if (self && !shown.isError()) {
                    self->m_shownIds.insert(identifier, shown.value());
                }
            });
}
