#include "Platform/QtNetworkPathMonitor.h"

#include "Platform/PlatformLog.h"

#include <QTimer>

bool QtNetworkPathMonitor::isSatisfied(QNetworkInformation::Reachability reachability) {
    switch (reachability) {
    case QNetworkInformation::Reachability::Disconnected:
        return false;
    case QNetworkInformation::Reachability::Local:
    case QNetworkInformation::Reachability::Site:
    case QNetworkInformation::Reachability::Online:
        return true;
    case QNetworkInformation::Reachability::Unknown:
        // A backend that cannot tell must not hold back sync.
        return true;
    }
    return true;
}

void QtNetworkPathMonitor::start() {
    // loadDefaultBackend() fails without a system bus; loading by feature also finds the GLib one.
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        PlatformLog::warn(
            QStringLiteral("[NetworkReachability] No network-information backend; assuming online"));
        return;
    }
    QNetworkInformation* information = QNetworkInformation::instance();
    connect(information, &QNetworkInformation::reachabilityChanged, this,
            [this](QNetworkInformation::Reachability reachability) {
                Q_EMIT pathUpdated(isSatisfied(reachability));
            });
    // The first update, like a path monitor's, comes soon after the start.
    QTimer::singleShot(0, this, [this] {
        if (auto* current = QNetworkInformation::instance()) {
            Q_EMIT pathUpdated(isSatisfied(current->reachability()));
        }
    });
}
