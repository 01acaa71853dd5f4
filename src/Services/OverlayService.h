#pragma once

#include <QObject>

// Freezes every display under a dimmed overlay and lets the user select an area on it.
class OverlayService : public QObject {
    Q_OBJECT
public:
    explicit OverlayService(QObject* parent = nullptr);
};
