#pragma once

#include "Platform/NetworkPathMonitor.h"

#include <QNetworkInformation>

// QNetworkInformation loaded by feature (Reachability): NetworkManager where the system bus has
// it, else GLib's network monitor. With no backend at all the path stays "usable" so the app
// never blocks itself.
class QtNetworkPathMonitor final : public NetworkPathMonitor {
    Q_OBJECT
public:
    using NetworkPathMonitor::NetworkPathMonitor;

    void start() override;

    static bool isSatisfied(QNetworkInformation::Reachability reachability);
};
