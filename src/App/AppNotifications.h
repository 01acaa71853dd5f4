#pragma once

#include "Views/SettingsPane.h"

#include <QImage>
#include <QObject>
#include <QUrl>

// The three application-wide notifications. Posted on the main thread; observers connect to the
// one process-wide instance.
class AppNotifications : public QObject {
    Q_OBJECT
public:
    static AppNotifications& shared();

Q_SIGNALS:
    // After every saved capture, after the clipboard copy and before the editor or the preview.
    void quillshotCaptureCompleted(const QImage& image, const QUrl& fileURL);
    void quillshotRelaunchOnboarding();
    void quillshotSelectSettingsPane(SettingsPane pane);

private:
    AppNotifications() = default;
};
