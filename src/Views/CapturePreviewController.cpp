/*
 * One shared controller keeps at most one preview: show dismisses the previous one, builds a
 * frameless always-on-top window, fades it in and arms a single-shot timer that calls dismiss
 * after lifetimeMs. A click on the thumbnail reaches openFile through a guarded pointer, which
 * hands the stored address to the opener and then dismisses. dismiss clears m_panel and
 * m_dismissTimer before fading, so a new show never touches the old panel.
 */
#include "Views/CapturePreviewController.h"

#include "Views/MainScreen.h"
#include "Views/PanelFade.h"
#include "Views/PreviewThumbnailView.h"

#include <QDesktopServices>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

CapturePreviewController::CapturePreviewController()
    : m_opener([](const QUrl& url) { QDesktopServices::openUrl(url); })
{
}

CapturePreviewController& CapturePreviewController::shared()
{
    // Created on first use and never deleted here, so the thumbnail callbacks and timers can rely
    // on it.
    static auto* controller = new CapturePreviewController;
    return *controller;
}

bool CapturePreviewController::isDismissScheduled() const
{
    return m_dismissTimer && m_dismissTimer->isActive();
}

void CapturePreviewController::show(const QImage& image, const QUrl& fileURL)
{
    // Dismissing first also stops the old timer, so it cannot cut the new preview short.
    dismiss();
    m_fileURL = fileURL;
    QScreen* screen = MainScreen::current();
    if (!screen) {
        return;
    }
    const QRect visible = screen->availableGeometry();

    auto* panel = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                           Qt::BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus);
    panel->setAttribute(Qt::WA_TranslucentBackground);
    panel->setAttribute(Qt::WA_ShowWithoutActivating);
    // Window lists and screen readers name the thumbnail by its title.
    panel->setWindowTitle(QStringLiteral("Quillshot Preview"));
    panel->setFixedSize(thumbnailSize, thumbnailSize);
    // With an available area of 0,0 1920×1040: x = 1920 − 160 − 16 = 1744, y = 1040 − 160 − 16 =
    // 864.
    panel->move(visible.x() + visible.width() - thumbnailSize - edgeInset,
                visible.y() + visible.height() - thumbnailSize - edgeInset);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(
        new PreviewThumbnailView(QSize(thumbnailSize, thumbnailSize), image, [controller = QPointer(this)] {
            if (controller) {
                controller->openFile();
            }
        }));

    // Starts fully transparent so the fade-in begins from nothing rather than flashing the panel.
    panel->setWindowOpacity(0.0);
    panel->show();
    panel->raise();
    PanelFade::in(panel, m_timings.fadeInMs);
    m_panel = panel;

    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &CapturePreviewController::dismiss);
    timer->start(m_timings.lifetimeMs);
    m_dismissTimer = timer;
}

void CapturePreviewController::dismiss()
{
    if (m_dismissTimer) {
        m_dismissTimer->stop();
        // Deleted later, not at once: dismiss may be running from this timer's own timeout.
        m_dismissTimer->deleteLater();
        m_dismissTimer = nullptr;
    }
    if (!m_panel) {
        return;
    }
    QWidget* panel = m_panel;
    // Cleared before the fade, so panel() is already null while the old panel fades out.
    m_panel = nullptr;
    PanelFade::out(panel, m_timings.fadeOutMs);
}

void CapturePreviewController::openFile()
{
    if (!m_fileURL) {
        return;
    }
    // Whether the desktop managed to open it is not examined: the preview goes either way.
    m_opener(*m_fileURL);
    dismiss();
}
