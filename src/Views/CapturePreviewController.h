#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <optional>

class QTimer;
#include <QWidget>

// The floating thumbnail of a just-saved capture (or a recording's poster frame) in the
// bottom-right corner of the main screen. It disappears after 3 s; a click opens the file in its
// default application. It never takes the keyboard focus. Main thread only.
class CapturePreviewController : public QObject {
    Q_OBJECT
public:
    struct Timings {
        int fadeInMs = 200;
        int lifetimeMs = 3000;
        int fadeOutMs = 300;
    };
    using Opener = std::function<void(const QUrl&)>;

    static CapturePreviewController& shared();

    // Fades out any preview on screen and shows this one. Without a screen nothing is shown, but
    // the address is still what a click would open.
    void show(const QImage& image, const QUrl& fileURL);
    // Fades the preview out; the address stays.
    void dismiss();
    // The click: opens the stored file, then dismisses.
    void openFile();

    QWidget* panel() const { return m_panel; }
    std::optional<QUrl> fileURL() const { return m_fileURL; }
    bool isDismissScheduled() const;

    // Opens files with their default application; tests replace it so nothing is launched.
    void setOpener(Opener opener) { m_opener = std::move(opener); }
    void setTimings(Timings timings) { m_timings = timings; }

    static constexpr int thumbnailSize = 160;
    static constexpr int edgeInset = 16;

private:
    CapturePreviewController();

    QPointer<QWidget> m_panel;
    QPointer<QTimer> m_dismissTimer;
    std::optional<QUrl> m_fileURL;
    Opener m_opener;
    Timings m_timings;
};
