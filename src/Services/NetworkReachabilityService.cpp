#include "Services/NetworkReachabilityService.h"

#include "Platform/QtNetworkPathMonitor.h"

NetworkReachabilityService& NetworkReachabilityService::shared() {
    static NetworkReachabilityService* instance =
        new NetworkReachabilityService(std::make_unique<QtNetworkPathMonitor>());
    return *instance;
}

NetworkReachabilityService::NetworkReachabilityService(std::unique_ptr<NetworkPathMonitor> monitor,
                                                       QObject* parent)
    : QObject(parent)
    , m_monitor(std::move(monitor)) {
    // Queued: an update is handled on a later turn of the main loop, and not at all once the
    // service is gone.
    connect(m_monitor.get(), &NetworkPathMonitor::pathUpdated, this,
            &NetworkReachabilityService::handlePathUpdate, Qt::QueuedConnection);
    m_monitor->start();
}

NetworkReachabilityService::~NetworkReachabilityService() = default;

void NetworkReachabilityService::handlePathUpdate(bool online) {
    const bool wasOnline = std::exchange(m_isOnline, online);
    if (online && !wasOnline && onBecameOnline) {
        onBecameOnline();
    }
    if (online != wasOnline) {
        Q_EMIT isOnlineChanged();
    }
}
