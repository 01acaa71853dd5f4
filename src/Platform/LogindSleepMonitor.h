#pragma once

#include "Platform/SleepMonitor.h"

// Follows logind's PrepareForSleep signal on the system bus: "true" comes before the computer
// sleeps, "false" after it resumed. Without a system bus (containers, some minimal sessions)
// neither is ever reported.
class LogindSleepMonitor final : public SleepMonitor {
    Q_OBJECT
public:
    explicit LogindSleepMonitor(QObject* parent = nullptr);

    // Whether the subscription to logind is in place.
    bool isListening() const { return m_listening; }

private Q_SLOTS:
    void prepareForSleep(bool start);

private:
    bool m_listening = false;
};
