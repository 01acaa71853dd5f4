/*
 * Starts and stops a private gnome-keyring through the harness's keyring-start and keyring-stop
 * scripts, which keep their state files (address, password, pid, log) in a temporary folder. Most
 * queries run dbus-send child processes aimed at that bus address. unlock instead talks D-Bus
 * directly over a uniquely named connection. A dbus-monitor started in the constructor records
 * method calls under the secrets path, and calledMethods parses them out. stop, resume and
 * whyTheDaemonLeft read the daemon's pid back from the state folder.
 */
#include "support/PrivateKeyring.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QUuid>

#include <csignal>

namespace {

// The Secret Service's secret: (session, parameters, value, content type).
struct MasterSecret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

} // namespace

// Lets QVariant::fromValue carry MasterSecret; qDBusRegisterMetaType in unlock then ties it to the
// stream operators below.
Q_DECLARE_METATYPE(MasterSecret)

namespace {

// Marshals the secret as a D-Bus structure in the field order given above; both operators must
// keep that same order.
QDBusArgument& operator<<(QDBusArgument& argument, const MasterSecret& secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, MasterSecret& secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

QString harness(const char* script)
{
    // The harness scripts sit in a folder beside the fixtures folder.
    return QStringLiteral(QUILLSHOT_TEST_FIXTURES "/../harness/") + QLatin1String(script);
}

} // namespace

PrivateKeyring::PrivateKeyring(Collection collection)
{
    QProcess start;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The variable is placed in the start script's environment only for Collection::none.
    if (collection == Collection::none) {
        environment.insert(QStringLiteral("KEYRING_WITHOUT_LOGIN"), QStringLiteral("1"));
    }
    start.setProcessEnvironment(environment);
    // The script's errors go to the test's own standard error; its standard output is ignored.
    start.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    start.start(harness("keyring-start"), {m_state.path()});
    // On failure or after a minute the constructor returns with m_address empty, so isRunning() is
    // false and no monitor starts; the destructor still runs the stop script.
    if (!start.waitForFinished(60000) || start.exitCode() != 0) {
        return;
    }
    QFile address(m_state.path() + QStringLiteral("/address"));
    if (!address.open(QIODevice::ReadOnly)) {
        return;
    }
    m_address = QString::fromLocal8Bit(address.readAll()).trimmed();
    // Records the unique name that holds org.freedesktop.secrets now, so whyTheDaemonLeft can
    // later tell whether another owner took over.
    m_daemonName = secretServiceOwner();
    if (collection == Collection::locked) {
        // Locking happens before the monitor starts, so this Lock call never shows up in
        // calledMethods.
        lock();
    }
    QProcessEnvironment monitorEnvironment = QProcessEnvironment::systemEnvironment();
    // Only the monitor's environment points at the private bus; the test process's own environment
    // is left as it was.
    monitorEnvironment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    m_monitor.setProcessEnvironment(monitorEnvironment);
    // Line-buffered: into a pipe, dbus-monitor would hold what it saw until its buffer fills.
    m_monitor.start(QStringLiteral("stdbuf"),
                    {QStringLiteral("-oL"), QStringLiteral("dbus-monitor"), QStringLiteral("--session"),
                     QStringLiteral("type='method_call',path_namespace='/org/freedesktop/secrets'")});
    m_monitor.waitForStarted(5000);
    // The monitor is in place once it has said so.
    (void)QTest::qWaitFor([this] { return m_monitor.bytesAvailable() > 0 || m_monitor.waitForReadyRead(50); },
                          5000);
}

PrivateKeyring::~PrivateKeyring()
{
    // The monitor goes first, then the stop script gets up to 30 seconds. The temporary state
    // folder is removed afterwards, when m_state is destroyed.
    m_monitor.kill();
    m_monitor.waitForFinished(5000);
    QProcess stop;
    stop.start(harness("keyring-stop"), {m_state.path()});
    stop.waitForFinished(30000);
}

void PrivateKeyring::lock()
{
    // Passes Service.Lock an array holding the login collection's path; the reply is not checked.
    dbusSend({QStringLiteral("/org/freedesktop/secrets"),
              QStringLiteral("org.freedesktop.Secret.Service.Lock"),
              QStringLiteral("array:objpath:/org/freedesktop/secrets/collection/login")});
}

bool PrivateKeyring::unlock()
{
    // Without the password file left by the start script, unlock fails at once.
    QFile password(m_state.path() + QStringLiteral("/password"));
    if (!password.open(QIODevice::ReadOnly)) {
        return false;
    }
    qDBusRegisterMetaType<MasterSecret>();
    // A fresh UUID per call keeps each connection name distinct from any already registered.
    const QString name = QStringLiteral("private-keyring-") + QUuid::createUuid().toString(QUuid::Id128);
    bool unlocked = false;
    {
        // The plain session ends with the connection, so both calls go over this one.
        QDBusConnection bus = QDBusConnection::connectToBus(m_address, name);
        const QString service = QStringLiteral("org.freedesktop.secrets");
        const QString root = QStringLiteral("/org/freedesktop/secrets");
        QDBusMessage open = QDBusMessage::createMethodCall(
            service, root, QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("OpenSession"));
        // The "plain" algorithm with an empty string as input, so the secret is sent unencrypted
        // and its parameters stay empty.
        open << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
        const QDBusMessage opened = bus.call(open);
        // OpenSession replies with (output, session path), and argument 1, the session path, goes
        // into the secret.
        if (opened.type() == QDBusMessage::ReplyMessage && opened.arguments().size() == 2) {
            // gnome-keyring's own way in with the password, no prompt.
            QDBusMessage unlock = QDBusMessage::createMethodCall(
                service, root, QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
                QStringLiteral("UnlockWithMasterPassword"));
            unlock << QVariant::fromValue(QDBusObjectPath(root + QStringLiteral("/collection/login")))
                   << QVariant::fromValue(MasterSecret{opened.arguments().at(1).value<QDBusObjectPath>(),
                                                       {},
                                                       password.readAll(),
                                                       QStringLiteral("text/plain")});
            // Only a proper reply counts; an error reply or a timeout leaves unlocked false.
            unlocked = bus.call(unlock).type() == QDBusMessage::ReplyMessage;
        }
    }
    // Runs after the local QDBusConnection has left scope; closing the named connection also ends
    // the plain session.
    QDBusConnection::disconnectFromBus(name);
    return unlocked;
}

bool PrivateKeyring::stop()
{
    return signalDaemon(SIGSTOP);
}

bool PrivateKeyring::resume()
{
    return signalDaemon(SIGCONT);
}

bool PrivateKeyring::signalDaemon(int signal) const
{
    QFile pid(m_state.path() + QStringLiteral("/keyring.pid"));
    if (!pid.open(QIODevice::ReadOnly)) {
        return false;
    }
    bool ok = false;
    const qint64 daemon = pid.readAll().trimmed().toLongLong(&ok);
    // The pid must parse and be positive, because kill() with 0 or a negative pid would signal a
    // whole process group.
    return ok && daemon > 0 && ::kill(pid_t(daemon), signal) == 0;
}

QStringList PrivateKeyring::calledMethods()
{
    // Whatever the monitor printed until it has been quiet for a moment.
    while (m_monitor.waitForReadyRead(300)) {
        // The loop ends once no output arrives within 300 ms. Output accumulates in m_monitored,
        // so each call returns every method seen since the start, not only the new ones.
        m_monitored += m_monitor.readAllStandardOutput();
    }
    m_monitored += m_monitor.readAllStandardOutput();
    QStringList methods;
    // Each method-call line from dbus-monitor carries "member=Name", and the matches are collected
    // in the order they were printed.
    static const QRegularExpression member(QStringLiteral(R"(member=(\w+))"));
    for (auto it = member.globalMatch(QString::fromUtf8(m_monitored)); it.hasNext();) {
        methods.append(it.next().captured(1));
    }
    return methods;
}

int PrivateKeyring::itemCount(const QString& service) const
{
    const QString reply = dbusSend({QStringLiteral("/org/freedesktop/secrets"),
                                    QStringLiteral("org.freedesktop.Secret.Service.SearchItems"),
                                    QStringLiteral("dict:string:string:service,%1").arg(service)});
    // With --print-reply, dbus-send prints each returned path as an "object path" line, and
    // SearchItems returns both its unlocked and its locked lists, so both are counted.
    return int(reply.count(QStringLiteral("object path")));
}

QString PrivateKeyring::secretServiceOwner() const
{
    // The name owner is asked of the bus daemon itself, hence the destination
    // org.freedesktop.DBus.
    const QString reply = dbusSend({QStringLiteral("/org/freedesktop/DBus"),
                                    QStringLiteral("org.freedesktop.DBus.GetNameOwner"),
                                    QStringLiteral("string:org.freedesktop.secrets")},
                                   QStringLiteral("org.freedesktop.DBus"));
    static const QRegularExpression owner(QStringLiteral(R"re(string "([^"]+)")re"));
    // The quoted string in the reply is the owner's unique name. When no one owns it, dbus-send
    // prints only an error, which is not read, and the result is empty.
    return owner.match(reply).captured(1);
}

QString PrivateKeyring::whyTheDaemonLeft() const
{
    const QString owner = secretServiceOwner();
    // All is well only when a name was recorded at start and that same name still owns the
    // service.
    if (!m_daemonName.isEmpty() && owner == m_daemonName) {
        return {};
    }
    QFile pid(m_state.path() + QStringLiteral("/keyring.pid"));
    // The state stays "unknown" when the pid file cannot be read, and becomes "gone" when its
    // /proc entry no longer exists.
    QString process = QStringLiteral("unknown");
    if (pid.open(QIODevice::ReadOnly)) {
        // The third field of /proc/PID/stat is the state: T stopped, Z ended and not reaped.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid.readAll().trimmed())));
        process = stat.open(QIODevice::ReadOnly)
                      ? QStringLiteral("in state ") + QString::fromLatin1(stat.readAll().split(' ').value(2))
                      : QStringLiteral("gone");
    }
    QFile log(m_state.path() + QStringLiteral("/keyring.log"));
    return QStringLiteral("the Secret Service's name is held by \"%1\", not by the daemon (\"%2\"), whose "
                          "process is %3; its log: %4")
        .arg(owner, m_daemonName, process,
             log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QStringLiteral("none"));
}

QString PrivateKeyring::dbusSend(const QStringList& arguments, const QString& destination) const
{
    QProcess send;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    send.setProcessEnvironment(environment);
    send.start(QStringLiteral("dbus-send"),
               QStringList{QStringLiteral("--session"), QStringLiteral("--print-reply"),
                           QStringLiteral("--dest=") + destination} +
                   arguments);
    // Waits up to ten seconds and returns only standard output, so an error reply or a timeout
    // yields an empty or partial string.
    send.waitForFinished(10000);
    return QString::fromUtf8(send.readAllStandardOutput());
}
