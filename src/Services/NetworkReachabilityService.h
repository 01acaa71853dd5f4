#pragma once

#include <QObject>

#include <functional>

// Watches whether the network is reachable; tells its owner when it comes back.
class NetworkReachabilityService : public QObject {
    Q_OBJECT
public:
    // Created and started on first use.
    static NetworkReachabilityService& shared();

    // Called on the main thread when the network becomes reachable again.
    std::function<void()> onBecameOnline;

private:
    NetworkReachabilityService() = default;
};
