#include "support/PrivateKeyring.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace {

QString harness(const char* script)
{
    return QStringLiteral(QUILLSHOT_TEST_FIXTURES "/../harness/") + QLatin1String(script);
}

} // namespace

PrivateKeyring::PrivateKeyring(Collection collection)
{
    QProcess start;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (collection == Collection::none) {
        environment.insert(QStringLiteral("KEYRING_WITHOUT_LOGIN"), QStringLiteral("1"));
    }
    start.setProcessEnvironment(environment);
    start.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    start.start(harness("keyring-start"), {m_state.path()});
    if (!start.waitForFinished(60000) || start.exitCode() != 0) {
        return;
    }
    QFile address(m_state.path() + QStringLiteral("/address"));
    if (!address.open(QIODevice::ReadOnly)) {
        return;
    }
    m_address = QString::fromLocal8Bit(address.readAll()).trimmed();
    if (collection == Collection::locked) {
        lock();
    }
    QProcessEnvironment monitorEnvironment = QProcessEnvironment::systemEnvironment();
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
    m_monitor.kill();
    m_monitor.waitForFinished(5000);
    QProcess stop;
    stop.start(harness("keyring-stop"), {m_state.path()});
    stop.waitForFinished(30000);
}

void PrivateKeyring::lock()
{
    dbusSend({QStringLiteral("/org/freedesktop/secrets"),
              QStringLiteral("org.freedesktop.Secret.Service.Lock"),
              QStringLiteral("array:objpath:/org/freedesktop/secrets/collection/login")});
}

QStringList PrivateKeyring::calledMethods()
{
    // Whatever the monitor printed until it has been quiet for a moment.
    while (m_monitor.waitForReadyRead(300)) {
        m_monitored += m_monitor.readAllStandardOutput();
    }
    m_monitored += m_monitor.readAllStandardOutput();
    QStringList methods;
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
    return int(reply.count(QStringLiteral("object path")));
}

QString PrivateKeyring::dbusSend(const QStringList& arguments) const
{
    QProcess send;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    send.setProcessEnvironment(environment);
    send.start(QStringLiteral("dbus-send"),
               QStringList{QStringLiteral("--session"), QStringLiteral("--print-reply"),
                           QStringLiteral("--dest=org.freedesktop.secrets")} +
                   arguments);
    send.waitForFinished(10000);
    return QString::fromUtf8(send.readAllStandardOutput());
}
