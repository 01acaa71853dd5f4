/*
 * Tests LogindSleepMonitor against a private dbus-daemon whose address is put in
 * DBUS_SYSTEM_BUS_ADDRESS, so the monitor connects there instead of the real system bus. The
 * helper connects to that bus under a name of its own and takes org.freedesktop.login1. It then
 * emits PrepareForSleep with a bool, which the monitor must turn into willSleep for true and
 * didWake for false. The bus has to be up before the monitor is built, because the monitor reads
 * the address when it starts listening.
 */
#include "Platform/LogindSleepMonitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A private bus that stands in for the system bus, with a peer that plays logind.
class PrivateSystemBus {
public:
    PrivateSystemBus() {
        // --print-address=1 writes the bus address to standard output, which is read back below.
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"),
                        QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        // If the daemon fails to start, `address` stays empty and the test asserts on that.
        if (!m_daemon.waitForStarted(5000) || !m_daemon.waitForReadyRead(5000)) {
            return;
        }
        address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());
    }
    ~PrivateSystemBus() {
        // The named connection is closed before the daemon goes, so it does not outlive its bus.
        QDBusConnection::disconnectFromBus(QStringLiteral("logind"));
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }

    bool emitPrepareForSleep(bool start) {
        // Under the same connection name Qt hands back the existing connection, so the name taken
        // on the first call stays registered on later calls.
        QDBusConnection logind = QDBusConnection::connectToBus(address, QStringLiteral("logind"));
        if (!logind.isConnected()) {
            return false;
        }
        if (!m_registered) {
            if (!logind.registerService(QStringLiteral("org.freedesktop.login1"))) {
                return false;
            }
            m_registered = true;
            // The monitor listens for the name's owner: let it learn who that is now, or the
            // first signal would come from a sender it does not know yet.
            QTest::qWait(500);
        }
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        // True means going to sleep, false means resuming.
        signal << start;
        return logind.send(signal);
    }

    QString address;

private:
    QProcess m_daemon;
    bool m_registered = false;
};

TEST(LogindSleepMonitorTest, GoingToSleepAndResumingAreToldApart) {
    PrivateSystemBus bus;
    // Without a daemon there is no bus to test against.
    ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
    LogindSleepMonitor monitor;
    ASSERT_TRUE(monitor.isListening());
    QSignalSpy sleeping(&monitor, &SleepMonitor::willSleep);
    QSignalSpy woke(&monitor, &SleepMonitor::didWake);

    ASSERT_TRUE(bus.emitPrepareForSleep(true));
    EXPECT_TRUE(sleeping.wait(3000));
    // A going-to-sleep signal must not also report a wake.
    EXPECT_EQ(woke.count(), 0);

    ASSERT_TRUE(bus.emitPrepareForSleep(false));
    EXPECT_TRUE(woke.wait(3000));
    EXPECT_EQ(woke.count(), 1);
    // Each signal was reported once, and only by its own signal.
    EXPECT_EQ(sleeping.count(), 1);
}

TEST(LogindSleepMonitorTest, WithoutASystemBusNothingIsReported) {
    QTemporaryDir nowhere;
    // The path points into an empty folder where no daemon runs, so connecting fails and the
    // monitor reports that it is not listening.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + nowhere.path() + "/no-bus").toUtf8());
    LogindSleepMonitor monitor;
    EXPECT_FALSE(monitor.isListening());
}

} // namespace
