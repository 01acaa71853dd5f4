#pragma once

#include <QObject>

// Tells whether the current network path is usable. Emits pathUpdated soon after start() and
// on every later change the system reports.
class NetworkPathMonitor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void start() = 0;

Q_SIGNALS:
    void pathUpdated(bool satisfied);
};
