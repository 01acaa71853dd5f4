#pragma once

#include <QObject>

// What the desktop allows the app to do: capture the screen, record the microphone, post
// synthetic input.
class PermissionService : public QObject {
    Q_OBJECT
public:
    explicit PermissionService(QObject* parent = nullptr);

    // Checks Screen Recording access again and returns it.
    bool checkPermission();
    // The last known result of that check.
    bool hasScreenCapturePermission() const { return m_hasScreenCapturePermission; }

private:
    bool m_hasScreenCapturePermission = false;
};
