// A desktop notification service of the tests' own on the session bus: it takes the name
// org.freedesktop.Notifications, answers Notify with increasing ids and keeps every call. It prints
// "ready" once it owns the name and then "NOTIFY " followed by each call as one JSON line.
//
// Tests steer it under the name org.quillshot.FakeNotifications, object /control:
// SetPresent(bool) gives the notification name up or takes it again, SetFailing(bool) makes Notify
// answer with an error, Recorded() returns the calls so far as a JSON array, Clear() forgets them.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>

#include <cstdio>

namespace {

// The standard notification bus name, taken at start and released or retaken through SetPresent.
const QString kNotifications = QStringLiteral("org.freedesktop.Notifications");

// Each hint value is turned into JSON by QJsonValue::fromVariant under its own key.
QJsonObject hintsAsJson(const QVariantMap& hints)
{
    QJsonObject object;
    for (auto it = hints.cbegin(); it != hints.cend(); ++it) {
        object.insert(it.key(), QJsonValue::fromVariant(it.value()));
    }
    return object;
}

// Shared by the notification object and the control object, which both hold references to it. It
// lives in main for as long as both of them.
class Recorder {
public:
    QJsonArray calls;
    bool failing = false;
    uint lastId = 0;
};

// QDBusContext gives access to the incoming call, which sendErrorReply needs to answer Notify with
// an error.
class NotificationService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit NotificationService(Recorder& recorder)
        : m_recorder(recorder)
    {
    }

public Q_SLOTS:
    // The call is recorded and printed before the failing check, so even refused calls appear in
    // Recorded(). A non-zero replacesId comes back unchanged; otherwise the counter goes up by
    // one. The first two new calls get 1 and 2, and replacing 7 returns 7 without moving the
    // counter.
    Q_SCRIPTABLE uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                             const QString& summary, const QString& body, const QStringList& actions,
                             const QVariantMap& hints, int expireTimeout)
    {
        const QJsonObject call{{QStringLiteral("app_name"), appName},
                               {QStringLiteral("replaces_id"), qint64(replacesId)},
                               {QStringLiteral("app_icon"), appIcon},
                               {QStringLiteral("summary"), summary},
                               {QStringLiteral("body"), body},
                               {QStringLiteral("actions"), QJsonArray::fromStringList(actions)},
                               {QStringLiteral("hints"), hintsAsJson(hints)},
                               {QStringLiteral("expire_timeout"), expireTimeout}};
        m_recorder.calls.append(call);
        std::printf("NOTIFY %s\n", QJsonDocument(call).toJson(QJsonDocument::Compact).constData());
        std::fflush(stdout);
        if (m_recorder.failing) {
            sendErrorReply(QDBusError::Failed, QStringLiteral("refused by the test"));
            return 0;
        }
        return replacesId != 0 ? replacesId : ++m_recorder.lastId;
    }
    Q_SCRIPTABLE QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("sound")}; }
    Q_SCRIPTABLE void CloseNotification(uint) {}
    // On D-Bus the return value comes first, followed by the three out-parameters, giving four
    // string outputs.
    Q_SCRIPTABLE QString GetServerInformation(QString& vendor, QString& version, QString& specVersion)
    {
        vendor = QStringLiteral("Quillshot tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fake-notification-server");
    }

private:
    Recorder& m_recorder;
};

class Control : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.quillshot.FakeNotifications")
public:
    explicit Control(Recorder& recorder)
        : m_recorder(recorder)
    {
    }

public Q_SLOTS:
    // The returned value reports whether the bus took or released the name.
    Q_SCRIPTABLE bool SetPresent(bool present)
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        return present ? bus.registerService(kNotifications) : bus.unregisterService(kNotifications);
    }
    Q_SCRIPTABLE void SetFailing(bool failing) { m_recorder.failing = failing; }
    Q_SCRIPTABLE QString Recorded()
    {
        return QString::fromUtf8(QJsonDocument(m_recorder.calls).toJson(QJsonDocument::Compact));
    }
    // lastId is kept, so ids go on increasing after a Clear.
    Q_SCRIPTABLE void Clear() { m_recorder.calls = QJsonArray(); }

private:
    Recorder& m_recorder;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "no session bus: %s\n", qUtf8Printable(bus.lastError().message()));
        return 1;
    }
    Recorder recorder;
    NotificationService service(recorder);
    Control control(recorder);
    // The objects are registered before either name is taken. A client that sees the notification
    // name, or the "ready" line, therefore finds both objects already answering.
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                            QDBusConnection::ExportScriptableSlots) ||
        !bus.registerObject(QStringLiteral("/control"), &control, QDBusConnection::ExportScriptableSlots) ||
        !bus.registerService(QStringLiteral("org.quillshot.FakeNotifications")) ||
        !bus.registerService(kNotifications)) {
        std::fprintf(stderr, "cannot take the notification names: %s\n",
                     qUtf8Printable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return application.exec();
}

#include "FakeNotificationServer.moc"
