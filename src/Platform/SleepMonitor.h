#pragma once

#include <QObject>

// Tells when the computer has woken from sleep.
class SleepMonitor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void didWake();
};
