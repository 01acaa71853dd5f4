#include "Services/ScrollCaptureService.h"

#include "App/AppNotifications.h"
#include "App/WindowPlacement.h"
#include "Models/AppSettings.h"
#include "Platform/ScrollInput.h"
#include "Platform/X11ScrollInput.h"
#include "Services/Analytics.h"
#include "Services/CaptureService.h"
#include "Services/DiagnosticLog.h"
#include "Services/FileService.h"
#include "Services/SyncService.h"
#include "Utilities/AppError.h"
#include "Views/CapturePreviewController.h"
#include "Views/FileNamePromptPanel.h"
#include "Views/Markup/MarkupEditorController.h"
#include "Views/ScrollCaptureControlView.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QWidget>

#include <QCoro/QCoroTimer>

#include <cmath>

bool ScrollCaptureService::didPromptForAccessibility = false;

namespace {

const QString failureTitle = QStringLiteral("Scroll Capture Failed");
constexpr int panelWidth = 240;
constexpr int panelHeight = 44;
constexpr int panelGap = 10;
constexpr float bandThreshold = 3.0f;

// A frame of the selection, or why there is none.
QCoro::Task<std::pair<QImage, std::optional<QString>>> grabFrame(CaptureService& capture, QRectF rect,
                                                                quint32 displayID)
{
    try {
        co_return {co_await capture.captureFrame(rect, displayID), std::nullopt};
    } catch (const AppError& error) {
        co_return {QImage(), error.description()};
    } catch (const std::exception& error) {
        co_return {QImage(), QString::fromUtf8(error.what())};
    }
}

} // namespace

ScrollCaptureService::ScrollCaptureService(CaptureService& capture, FileService& files,
                                           AppSettings& appSettings, QObject* parent)
    : ScrollCaptureService(capture, files, appSettings, std::make_shared<X11ScrollInput>(), parent)
{
}

ScrollCaptureService::ScrollCaptureService(CaptureService& capture, FileService& files,
                                           AppSettings& appSettings, std::shared_ptr<ScrollInput> input,
                                           QObject* parent)
    : QObject(parent)
    , captureService(capture)
    , fileService(files)
    , settings(appSettings)
    , m_input(std::move(input))
{
}

ScrollCaptureService::~ScrollCaptureService()
{
    ++m_generation;
    if (m_input) {
        m_input->stopUserScrollMonitor();
    }
    dismissControlBar();
}

int ScrollCaptureService::scrollStepPoints(qreal areaHeight)
{
    return static_cast<int>(std::max(0.6 * areaHeight, 40.0));
}

int ScrollCaptureService::clicksForStep(int stepPixels, std::optional<double> pixelsPerClick)
{
    if (!pixelsPerClick || *pixelsPerClick <= 0) {
        return 1;
    }
    // Rounded down: a step past what the next frame can still match loses the seam.
    return std::max(1, static_cast<int>(std::floor(stepPixels / *pixelsPerClick)));
}

void ScrollCaptureService::setIsCapturing(bool value)
{
    if (m_isCapturing != value) {
        m_isCapturing = value;
        Q_EMIT isCapturingChanged();
    }
}

void ScrollCaptureService::setFrameCount(int value)
{
    if (m_frameCount != value) {
        m_frameCount = value;
        Q_EMIT frameCountChanged();
    }
}

void ScrollCaptureService::setIsAutoScrolling(bool value)
{
    if (m_isAutoScrolling != value) {
        m_isAutoScrolling = value;
        Q_EMIT isAutoScrollingChanged();
    }
}

void ScrollCaptureService::resetRun()
{
    m_keptFrames.clear();
    m_capturedAdvances.clear();
    setFrameCount(0);
    m_bands.reset();
    m_userScrolledDuringRun = false;
    m_pixelsPerClick.reset();
    m_clicksSinceKept = 0;
}

void ScrollCaptureService::beginCapture(QRectF rect, quint32 displayID)
{
    m_captureRect = rect;
    m_captureDisplayID = displayID;
    resetRun();
    setIsCapturing(false);
    m_isCancelled = false;
    showControlBar();
}

void ScrollCaptureService::startRecording()
{
    if (m_isCapturing) {
        return;
    }
    m_isCancelled = false;
    setIsCapturing(true);
    resetRun();
    const bool automatic = checkAccessibilityForAutoScroll();
    setIsAutoScrolling(automatic);
    const quint64 generation = ++m_generation;
    m_captureTask.emplace(runCaptureLoop(automatic, generation));
}

void ScrollCaptureService::stopRecording()
{
    if (!m_isCapturing) {
        return;
    }
    setIsCapturing(false);
    dismissControlBar();
}

void ScrollCaptureService::cancelCapture()
{
    m_isCancelled = true;
    setIsCapturing(false);
    ++m_generation;
    m_captureTask.reset();
    resetRun();
    dismissControlBar();
}

void ScrollCaptureService::showControlBar()
{
    dismissControlBar();
    auto* panel = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowTitle(QStringLiteral("Scroll Capture"));
    auto* view = new ScrollCaptureControlView(QRect(0, 0, panelWidth, panelHeight), this, panel);
    panel->resize(panelWidth, panelHeight);
    m_controlPanel = panel;
    m_controlView = view;
    QPointer<QWidget> weakPanel(panel);
    QPointer<ScrollCaptureControlView> weakView(view);
    QPointer<ScrollCaptureService> self(this);
    view->onContentSizeChange = [self, weakPanel, weakView] {
        if (self && weakPanel && weakView) {
            self->sizeControlPanel(panelWidth);
        }
    };
    sizeControlPanel(panelWidth);
    panel->show();
    panel->raise();
    // Escape works the bar's Cancel, which needs the keyboard; the page still scrolls under the
    // pointer.
    panel->activateWindow();
}

void ScrollCaptureService::sizeControlPanel(int minimumWidth)
{
    if (!m_controlPanel || !m_controlView) {
        return;
    }
    m_controlView->adjustSize();
    const QSize fitting = m_controlView->sizeHint();
    const int width = std::max(fitting.width(), minimumWidth);
    const int height = std::max(m_controlPanel->height(), fitting.height());
    const QRect area = m_captureRect.toAlignedRect();
    const QScreen* screen = QGuiApplication::screenAt(area.center());
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    // Above the area where there is room, else below it, else inside its top edge: never off
    // screen, where Start and Cancel could not be reached.
    const QRect visible = screen ? screen->availableGeometry() : area;
    m_controlPanel->setGeometry(
        WindowPlacement::barFrameBeside(area, QSize(width, height), panelGap, visible));
    m_controlView->setGeometry(0, 0, width, height);
    m_controlPanel->update();
}

void ScrollCaptureService::dismissControlBar()
{
    if (m_controlPanel) {
        m_controlPanel->hide();
        m_controlPanel->deleteLater();
    }
    m_controlPanel = nullptr;
    m_controlView = nullptr;
}

bool ScrollCaptureService::checkAccessibilityForAutoScroll()
{
    if (m_input && m_input->isTrusted()) {
        return true;
    }
    // X11 has no permission prompt for synthetic input: without XTEST, say so once.
    if (!didPromptForAccessibility) {
        didPromptForAccessibility = true;
        DiagnosticLog::warn(QStringLiteral(
            "capture.scroll: synthetic input (XTEST) is not available; scrolling capture runs manually"));
    }
    return false;
}

void ScrollCaptureService::warpPointer(const QPointF& location)
{
    m_input->warpPointer(location);
}

bool ScrollCaptureService::makeUserScrollMonitor()
{
    QPointer<ScrollCaptureService> self(this);
    return m_input->startUserScrollMonitor([self] {
        if (self) {
            self->m_userScrolledDuringRun = true;
        }
    });
}

bool ScrollCaptureService::pointerTakenOver(const QPointF& centre)
{
    const auto location = m_input->pointerLocation();
    if (!location) {
        return false;
    }
    const QPointF delta = *location - centre;
    return std::hypot(delta.x(), delta.y()) > takeOverDistance;
}

int ScrollCaptureService::postScrollStep(qreal areaHeight)
{
    qreal scale = 1.0;
    if (auto* screen = QGuiApplication::screenAt(m_captureRect.center().toPoint())) {
        scale = screen->devicePixelRatio();
    }
    const int stepPixels = static_cast<int>(scrollStepPoints(areaHeight) * scale);
    const int clicks = clicksForStep(stepPixels, m_pixelsPerClick);
    if (!m_input->postWheelClicks(clicks)) {
        return 0;
    }
    m_clicksSinceKept += clicks;
    return clicks;
}

QCoro::Task<> ScrollCaptureService::runCaptureLoop(bool programmatic, quint64 generation)
{
    QPointer<ScrollCaptureService> self(this);
    QElapsedTimer started;
    started.start();
    const QPointF centre = m_captureRect.center();
    const qreal areaHeight = m_captureRect.height();
    std::optional<QPointF> savedPointer;
    bool monitorInstalled = false;
    if (programmatic) {
        savedPointer = m_input->pointerLocation();
        warpPointer(centre);
        monitorInstalled = makeUserScrollMonitor();
        if (!monitorInstalled) {
            m_userScrolledDuringRun = true;
        }
    }
    bool scrolling = programmatic;

    QImage first;
    std::optional<QString> firstFailure;
    std::tie(first, firstFailure) = co_await grabFrame(captureService, m_captureRect, m_captureDisplayID);
    if (!self) {
        co_return;
    }
    if (firstFailure) {
        DiagnosticLog::error(QStringLiteral("capture.scroll: initial frame capture failed: ") +
                             *firstFailure);
        if (monitorInstalled) {
            m_input->stopUserScrollMonitor();
        }
        // The normal end puts the pointer back too; a failure should not leave it elsewhere.
        if (scrolling && savedPointer) {
            warpPointer(*savedPointer);
        }
        if (!m_isCancelled && runIsLive(generation)) {
            setIsCapturing(false);
            dismissControlBar();
            showFailureAlert(failureTitle, *firstFailure);
        }
        Q_EMIT runEnded();
        co_return;
    }

    bool stoppedByItself = false;
    if (m_isCapturing && runIsLive(generation)) {
        m_keptFrames = {first};
        setFrameCount(1);
        m_capturedAdvances.clear();
        m_clicksSinceKept = 0;
        const auto firstPlane = ScrollStitchEngine::grayPlane(first, ScrollStitchEngine::targetColumns);
        auto previous = firstPlane;
        bool progress = false;
        int stillCount = 0;

        while (m_isCapturing && runIsLive(generation) && m_keptFrames.size() < maxFrames) {
            if (programmatic && scrolling) {
                if (pointerTakenOver(centre)) {
                    scrolling = false;
                } else {
                    postScrollStep(areaHeight);
                }
            }
            co_await QCoro::sleepFor(std::chrono::milliseconds(m_stepIntervalMs));
            if (!self) {
                co_return;
            }
            if (!m_isCapturing || !runIsLive(generation)) {
                break;
            }
            QImage frame;
            std::optional<QString> failure;
            std::tie(frame, failure) = co_await grabFrame(captureService, m_captureRect, m_captureDisplayID);
            if (!self) {
                co_return;
            }
            if (failure) {
                DiagnosticLog::warn(QStringLiteral("capture.scroll: frame capture failed: ") + *failure);
                stoppedByItself = true;
                break;
            }
            if (!m_isCapturing || !runIsLive(generation)) {
                break;
            }
            const auto plane = ScrollStitchEngine::grayPlane(frame, ScrollStitchEngine::targetColumns);
            if (!plane || !previous) {
                continue;
            }
            const auto advance = ScrollStitchEngine::measureAdvance(
                *previous, *plane, ScrollStitchEngine::templateRows, ScrollStitchEngine::minAdvancePx,
                ScrollStitchEngine::maxMatchDiff, ScrollStitchEngine::stillTieMargin);
            if (advance.kind != ScrollStitchEngine::Advance::Kind::still) {
                if (!m_bands && firstPlane) {
                    m_bands = ScrollStitchEngine::staticBands(*firstPlane, *plane, bandThreshold);
                }
                const bool moved = advance.kind == ScrollStitchEngine::Advance::Kind::moved;
                m_keptFrames.append(frame);
                m_capturedAdvances.append(moved ? std::optional<int>(advance.rows) : std::nullopt);
                setFrameCount(static_cast<int>(m_keptFrames.size()));
                stillCount = 0;
                if (scrolling && !m_userScrolledDuringRun) {
                    progress = true;
                    // What one click moves is known only from our clicks alone.
                    if (moved && m_clicksSinceKept > 0) {
                        m_pixelsPerClick = static_cast<double>(advance.rows) / m_clicksSinceKept;
                    }
                }
                m_clicksSinceKept = 0;
                previous = plane;
            } else {
                ++stillCount;
                if (scrolling) {
                    if (pointerTakenOver(centre)) {
                        scrolling = false;
                    } else if (progress && !m_userScrolledDuringRun && stillCount > 2) {
                        stoppedByItself = true;
                        break;
                    }
                }
            }
        }
        if (m_keptFrames.size() >= maxFrames) {
            stoppedByItself = true;
        }
    }

    if (monitorInstalled) {
        m_input->stopUserScrollMonitor();
    }
    if (programmatic && scrolling && savedPointer) {
        warpPointer(*savedPointer);
    }
    if (m_isCancelled || !runIsLive(generation)) {
        Q_EMIT runEnded();
        co_return;
    }
    finishCapture(stoppedByItself, started, programmatic);
}

void ScrollCaptureService::finishCapture(bool stoppedByItself, QElapsedTimer started, bool programmatic)
{
    setIsCapturing(false);
    dismissControlBar();
    const QList<QImage> frames = std::exchange(m_keptFrames, {});
    const QList<std::optional<int>> advances = std::exchange(m_capturedAdvances, {});
    m_captureTask.reset();
    if (frames.isEmpty()) {
        Q_EMIT runEnded();
        return;
    }
    const auto bands = m_bands.value_or(std::pair<int, int>(0, 0));
    const std::optional<int> nominal =
        programmatic ? std::optional<int>(static_cast<int>(0.6 * frames.first().height())) : std::nullopt;

    ScrollStitchEngine::StitchResult result;
    try {
        result =
            ScrollStitchEngine::stitch(frames, bands.first, bands.second, ScrollStitchEngine::templateRows,
                                       ScrollStitchEngine::maxMatchDiff, nominal, advances);
    } catch (const AppError& error) {
        DiagnosticLog::error(QStringLiteral("capture.scroll: stitch+save failed: ") + error.description());
        showFailureAlert(failureTitle, error.description());
        Q_EMIT runEnded();
        return;
    }

    Analytics::track(
        QStringLiteral("scroll_capture_completed"),
        {{QStringLiteral("kept_frames"), static_cast<int>(frames.size())},
         {QStringLiteral("stitched"), result.stitchedPairs},
         {QStringLiteral("skipped"), result.skippedFrames},
         {QStringLiteral("forced_seams"), result.forcedSeams},
         {QStringLiteral("auto_stopped"), stoppedByItself},
         {QStringLiteral("duration_ms"), static_cast<int>(started.elapsed())},
         {QStringLiteral("px_height"), result.image.height()},
         {QStringLiteral("mode"), programmatic ? QStringLiteral("auto") : QStringLiteral("manual")}});

    saveCapturedImage(result.image);

    if (result.stitchedPairs < 1 && result.forcedSeams < 1 && frames.size() > 1) {
        showFailureAlert(
            QStringLiteral("Scroll Capture"),
            QStringLiteral("Quillshot couldn't stitch this content, so only the first view was saved. "
                           "Try a taller selection, or content that scrolls vertically."));
    }
    Q_EMIT runEnded();
}

void ScrollCaptureService::saveCapturedImage(const QImage& image)
{
    if (settings.promptForFileName()) {
        // The finish does not wait for the user's answer.
        saveAfterPrompt(image);
        return;
    }
    QUrl fileURL;
    try {
        fileURL = fileService.save(image, settings);
    } catch (const AppError& error) {
        DiagnosticLog::error(QStringLiteral("capture.scroll: save (default) failed: ") + error.description());
        showFailureAlert(failureTitle, error.description());
        return;
    }
    afterSave(image, fileURL);
}

QCoro::Task<> ScrollCaptureService::saveAfterPrompt(QImage image)
{
    QPointer<ScrollCaptureService> self(this);
    const auto answer =
        co_await FileNamePromptPanel::shared().prompt(fileService.defaultBaseName(), settings.imageFormat());
    if (!self) {
        co_return;
    }
    QUrl fileURL;
    try {
        fileURL = fileService.save(image, settings, answer.name, answer.format);
    } catch (const AppError& error) {
        DiagnosticLog::error(QStringLiteral("capture.scroll: save (prompt) failed: ") + error.description());
        showFailureAlert(failureTitle, error.description());
        co_return;
    }
    afterSave(image, fileURL);
}

void ScrollCaptureService::afterSave(const QImage& image, const QUrl& fileURL)
{
    if (settings.copyToClipboard()) {
        fileService.copyToClipboard(image, fileURL);
    }
    presentAfterSave(image, fileURL);
    Q_EMIT captureSaved(fileURL);
}

void ScrollCaptureService::presentAfterSave(const QImage& image, const QUrl& fileURL)
{
    Q_EMIT AppNotifications::shared().quillshotCaptureCompleted(image, fileURL);
    const bool suppressed = settings.suppressPresentationForOnboardingDemoCapture;
    if (suppressed) {
        settings.suppressPresentationForOnboardingDemoCapture = false;
    }
    if (settings.openEditorAfterCapture() && !suppressed) {
        CloudMappingStore* store =
            fileService.syncService ? fileService.syncService->cloudMappingStore : nullptr;
        MarkupEditorController::shared().show(image, fileURL, settings, fileService, store, std::nullopt);
    } else if (settings.showPreviewThumbnail() && !suppressed) {
        CapturePreviewController::shared().show(image, fileURL);
    }
}

void ScrollCaptureService::showFailureAlert(const QString& title, const QString& message)
{
    if (m_alertHandler) {
        m_alertHandler(title, message);
        return;
    }
    QMessageBox box(QMessageBox::Warning, title, title, QMessageBox::Ok);
    box.setInformativeText(message);
    box.exec();
}
