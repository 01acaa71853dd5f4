#pragma once

#include <QObject>

class AppSettings;

// Captures an area, a window or a whole display at full pixel resolution.
class CaptureService : public QObject {
    Q_OBJECT
public:
    explicit CaptureService(AppSettings& settings, QObject* parent = nullptr);

    AppSettings& settings;
};
