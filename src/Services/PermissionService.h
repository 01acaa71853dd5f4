#pragma once

#include <QObject>

// What the desktop allows the app to do: capture the screen, record the microphone, post
// synthetic input.
class PermissionService : public QObject {
    Q_OBJECT
public:
    explicit PermissionService(QObject* parent = nullptr);
};
