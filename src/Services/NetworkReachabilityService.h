#pragma once

#include <QObject>

#include <functional>
#include <memory>

class NetworkPathMonitor;

// Watches whether the network is reachable; tells its owner when it comes back and views when it
// changes. Starts online until the first update. Main thread.
class NetworkReachabilityService : public QObject {
    Q_OBJECT
public:
    // Created and started on first use, with the system's network information.
    static NetworkReachabilityService& shared();

    // A service over the given monitor, started at once (tests give a fake).
    explicit NetworkReachabilityService(std::unique_ptr<NetworkPathMonitor> monitor,
                                        QObject* parent = nullptr);
    ~NetworkReachabilityService() override;

    bool isOnline() const { return m_isOnline; }

    // Called on the main thread when the network goes from unreachable to reachable.
    std::function<void()> onBecameOnline;

Q_SIGNALS:
    // After isOnline() changed, for views that show it.
    void isOnlineChanged();

private:
    void handlePathUpdate(bool online);

    std::unique_ptr<NetworkPathMonitor> m_monitor;
    bool m_isOnline = true;
};
