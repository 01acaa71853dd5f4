#pragma once

#include <QObject>

// Tells when the computer is about to sleep and when it has woken.
class SleepMonitor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void willSleep();
    void didWake();
};
