#pragma once

#include "Models/RecordingResult.h"
#include "Services/RecordingError.h"

#include <QObject>

#include <functional>

class AppSettings;
class PermissionService;

// Records an area or a display into a movie file. Idle until asked.
class RecordingService : public QObject {
    Q_OBJECT
public:
    enum class State { idle, recording, paused, stopping };

    RecordingService(AppSettings& settings, PermissionService& permissionService, QObject* parent = nullptr);

    AppSettings& settings;
    PermissionService& permissionService;

    State state() const { return m_state; }

    // Called on the main thread.
    std::function<void(const RecordingResult&)> onCompleted;
    std::function<void(const RecordingError&)> onFailed;
    std::function<void()> onMicDropped;

Q_SIGNALS:
    void stateChanged();

private:
    State m_state = State::idle;
};
