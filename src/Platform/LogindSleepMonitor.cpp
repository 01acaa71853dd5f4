/*
 * Turns logind's PrepareForSleep signal into willSleep before suspend and didWake after resume.
 * isListening stays false when there is no system bus or the subscription fails.
 */
#include "Platform/LogindSleepMonitor.h"

#include <QDBusConnection>

LogindSleepMonitor::LogindSleepMonitor(QObject* parent)
    : SleepMonitor(parent) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        return;
    }
    m_listening =
        bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                    QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                    SLOT(prepareForSleep(bool)));
}

void LogindSleepMonitor::prepareForSleep(bool start) {
    if (start) {
        Q_EMIT willSleep();
    } else {
        Q_EMIT didWake();
    }
}
