#include "Services/ScrollCaptureService.h"

#include "App/AppNotifications.h"
#include "App/LaunchTrace.h"
#include "App/WindowPlacement.h"
#include "Extensions/ScrollStitchBuilder.h"
#include "Models/AppSettings.h"
#include "Models/ImageFormat.h"
#include "Platform/ScrollInput.h"
#include "Platform/X11ScrollInput.h"
#include "Services/Analytics.h"
#include "Services/CaptureService.h"
#include "Services/DiagnosticLog.h"
#include "Services/FileService.h"
#include "Services/PendingSaves.h"
#include "Services/QuitImageSave.h"
#include "Services/SyncService.h"
#include "Utilities/AppError.h"
#include "Utilities/QuitPhase.h"
#include "Views/Alert.h"
#include "Views/CapturePreviewController.h"
#include "Views/FileNamePromptPanel.h"
#include "Views/Markup/MarkupEditorController.h"
#include "Views/ScrollCaptureControlView.h"

#include <QGuiApplication>
#include <QScopeGuard>
#include <QScreen>
#include <QWidget>

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <QCoro/QCoroTimer>

#include <cmath>
#include <variant>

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
        auto capturing = capture.captureFrame(rect, displayID);
        QImage image = co_await std::move(capturing);
        co_return {std::move(image), std::nullopt};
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

int ScrollCaptureService::safeStepPixels(int stepPixels, int bodyRows, int linePitch)
{
    const int overlap = std::max(bodyRows / 4, 3 * linePitch);
    return std::max(0, std::min(stepPixels, bodyRows - overlap));
}

int ScrollCaptureService::minimumOverlapRows(int bodyRows, int linePitch)
{
    return std::min(std::max({8, bodyRows / 8, linePitch}), std::max(1, bodyRows / 2));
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
    m_firstFrame = {};
    m_stitch.reset();
    m_capturedAdvances.clear();
    setFrameCount(0);
    m_bands.reset();
    m_userScrolledDuringRun = false;
    m_pixelsPerClick.reset();
    m_clicksSinceKept = 0;
    m_clicksThisRun = 0;
    m_clickLimit.reset();
    m_unverifiedFrames = 0;
}

QString ScrollCaptureService::repeatingContentNotice()
{
    return QStringLiteral("Quillshot stopped scrolling because the content repeats, so the next part "
                          "couldn't be placed. Everything up to that point was saved.");
}

QString ScrollCaptureService::noMovementNotice()
{
    return QStringLiteral("Quillshot stopped scrolling because the content under the selection didn't move. "
                          "What was in view was saved.");
}

QString ScrollCaptureService::frameCapNotice(int frames)
{
    return QStringLiteral("Stopped after %1 screens; the rest was not captured.").arg(frames);
}

QString ScrollCaptureService::outOfRoomNotice(int frames)
{
    return QStringLiteral("Stopped after %1 screens: there was no memory for a longer image; the rest was "
                          "not captured.")
        .arg(frames);
}

void ScrollCaptureService::beginCapture(QRectF rect, quint32 displayID)
{
    // A run still going belongs to the bar this one replaces: it ends as cancelled, and its end
    // must not take the new bar down.
    ++m_generation;
    m_captureTask.reset();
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

void ScrollCaptureService::endAtQuit()
{
    if (m_isCapturing) {
        DiagnosticLog::shared().log(
            DiagnosticLog::Level::info,
            QStringLiteral("capture.scroll: quitting during a scrolling capture; saving "
                           "the %1 screen(s) captured so far, as Done would")
                .arg(m_frameCount));
        stopRecording();
    } else if (m_controlPanel) {
        // Start was never pressed: there is nothing to keep.
        cancelCapture();
    }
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

qint64 ScrollCaptureService::stepShowLimit(std::optional<qint64> slowestShown) const
{
    if (!slowestShown) {
        return stepShowLimitMs;
    }
    // Twice the slowest, and time for a look or two past it.
    return std::min<qint64>(stepShowLimitMs, 2 * *slowestShown + 2 * qint64(m_stepIntervalMs));
}

bool ScrollCaptureService::postScrollStep(int clicks)
{
    if (clicks == 0) {
        return true;
    }
    if (!m_input->postWheelClicks(clicks)) {
        return false;
    }
    m_clicksSinceKept += clicks;
    m_clicksThisRun += clicks;
    return true;
}

int ScrollCaptureService::nextStepClicks(int bodyRows, int linePitch) const
{
    qreal scale = 1.0;
    if (auto* screen = QGuiApplication::screenAt(m_captureRect.center().toPoint())) {
        scale = screen->devicePixelRatio();
    }
    const int stepPixels = static_cast<int>(scrollStepPoints(m_captureRect.height()) * scale);
    int clicks = clicksForStep(safeStepPixels(stepPixels, bodyRows, linePitch), m_pixelsPerClick);
    if (m_clickLimit) {
        clicks = std::min(clicks, *m_clickLimit);
    }
    return clicks;
}

QCoro::Task<ScrollCaptureService::Grab> ScrollCaptureService::settledFrame(quint64 generation)
{
    // A program repaints a scrolled view in several passes (line by line, or tiles): a frame is
    // used only once a grab shows the same pixels as the grab before it.
    QPointer<ScrollCaptureService> self(this);
    Grab grab;
    // A bar that had to go inside the area (no room beside it) is hidden while the area is
    // grabbed, so it is never part of a frame, and comes back for Done and Cancel in between.
    QPointer<QWidget> hiddenBar;
    if (m_controlPanel && m_controlPanel->isVisible() &&
        m_controlPanel->frameGeometry().intersects(m_captureRect.toAlignedRect())) {
        hiddenBar = m_controlPanel;
        hiddenBar->hide();
    }
    const auto showBarAgain = qScopeGuard([self, hiddenBar] {
        if (self && hiddenBar && self->m_controlPanel == hiddenBar) {
            hiddenBar->show();
            hiddenBar->raise();
            // Escape is the bar's: it takes the keyboard back with each return.
            hiddenBar->activateWindow();
        }
    });
    if (hiddenBar) {
        // What the bar covered is repainted by its owner before the first grab; the settle rule
        // below waits for the rest.
        auto uncover = QCoro::sleepFor(std::chrono::milliseconds(m_settleIntervalMs));
        co_await std::move(uncover);
        if (!self || !runIsLive(generation) || !m_isCapturing) {
            co_return grab;
        }
    }
    for (int attempt = 0; attempt < maxSettleGrabs; ++attempt) {
        if (attempt > 0) {
            auto pause = QCoro::sleepFor(std::chrono::milliseconds(m_settleIntervalMs));
            co_await std::move(pause);
            if (!self || !runIsLive(generation) || !m_isCapturing) {
                co_return grab;
            }
        }
        QImage image;
        std::optional<QString> failure;
        auto grabbing = grabFrame(captureService, m_captureRect, m_captureDisplayID);
        std::tie(image, failure) = co_await std::move(grabbing);
        if (!self) {
            co_return grab;
        }
        if (failure) {
            grab.failure = failure;
            co_return grab;
        }
        const ScrollStitchEngine::HashedFrame previous = grab.frame;
        const QFuture<std::pair<ScrollStitchEngine::HashedFrame, bool>> hashing =
            QtConcurrent::run([image, previous] {
                auto frame = ScrollStitchEngine::hashedFrame(image);
                const bool same = ScrollStitchEngine::sameRows(frame, previous, 0, frame.image.height());
                return std::make_pair(std::move(frame), same);
            });
        auto [frame, same] = co_await hashing;
        if (!self) {
            co_return grab;
        }
        grab.frame = std::move(frame);
        if (same) {
            grab.settled = true;
            co_return grab;
        }
    }
    co_return grab;
}

namespace {

// A step sent and not yet seen to move the view.
struct AwaitedStep {
    explicit AwaitedStep(std::optional<ScrollStitchEngine::HashedFrame> from = std::nullopt)
        : backedUpFrom(std::move(from))
    {
        sent.start();
    }

    QElapsedTimer sent;
    // What the view showed when a step back went (after a frame that joined nowhere); none for a
    // step from the last frame kept, which has shown once a frame is no longer still.
    std::optional<ScrollStitchEngine::HashedFrame> backedUpFrom;
};

// What the loop learns from one settled frame, worked out off the main thread.
struct Judgement {
    ScrollStitchEngine::Join join;
    std::pair<int, int> bands;
    int linePitch = 0;
};

Judgement judge(const ScrollStitchEngine::HashedFrame& kept, const ScrollStitchEngine::HashedFrame& first,
                const ScrollStitchEngine::HashedFrame& frame, std::optional<std::pair<int, int>> knownBands,
                std::optional<int> expected)
{
    Judgement result;
    if (knownBands) {
        result.bands = *knownBands;
    } else {
        // Headers and footers are measured between the first frame and this one, as the stitch
        // will use them.
        const auto firstPlane = ScrollStitchEngine::grayPlane(first.image, ScrollStitchEngine::targetColumns);
        const auto plane = ScrollStitchEngine::grayPlane(frame.image, ScrollStitchEngine::targetColumns);
        if (firstPlane && plane) {
            result.bands = ScrollStitchEngine::staticBands(*firstPlane, *plane, bandThreshold);
        }
    }
    const auto [top, bottom] = result.bands;
    result.linePitch = ScrollStitchEngine::linePitch(kept, top, bottom);
    const int body = kept.image.height() - top - bottom;
    result.join = ScrollStitchEngine::verifiedJoin(
        kept, frame, top, bottom, ScrollCaptureService::minimumOverlapRows(body, result.linePitch), expected);
    if (!knownBands && result.join.kind == ScrollStitchEngine::Join::Kind::joined) {
        // Sparse text (short lines on plain paper) barely changes the grey rows and would pass
        // for a fixed band of a third of the area at either end: every step would then be a third
        // of what it can be. What the join shows to have scrolled is body. Until the first join
        // the kept frame is the first one.
        result.bands = ScrollStitchEngine::unscrolledBands(kept, frame, result.bands, result.join.advance);
        result.linePitch = ScrollStitchEngine::linePitch(kept, result.bands.first, result.bands.second);
    }
    return result;
}

} // namespace

QCoro::Task<> ScrollCaptureService::runCaptureLoop(bool programmatic, quint64 generation)
{
    // Its frames are nowhere else until the image is saved: a quit ends the run as Done does and
    // waits for the file, and a display that goes away has them saved at once.
    const PendingSaves::Hold running([this] { keepRunAtDisplayLoss(); });
    QPointer<ScrollCaptureService> self(this);
    QElapsedTimer started;
    started.start();
    const QPointF centre = m_captureRect.center();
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

    auto firstSettling = settledFrame(generation);
    Grab first = co_await std::move(firstSettling);
    if (!self) {
        co_return;
    }
    if (first.failure) {
        DiagnosticLog::error(QStringLiteral("capture.scroll: initial frame capture failed: ") +
                             *first.failure);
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
            showFailureAlert(failureTitle, *first.failure);
        }
        Q_EMIT runEnded();
        co_return;
    }

    // A first frame that never settled is still the start of the run: a frame that keeps
    // changing joins nothing after it anyway, and the run stops and says so.
    bool stoppedByItself = false;
    bool stoppedUnverified = false;
    bool stoppedRepeating = false;
    bool stoppedAtCap = false;
    bool stoppedOutOfRoom = false;
    bool stoppedStill = false;
    if (m_isCapturing && runIsLive(generation) && !first.frame.image.isNull()) {
        m_firstFrame = std::exchange(first.frame, {});
        setFrameCount(1);
        m_capturedAdvances.clear();
        m_clicksSinceKept = 0;
        ScrollStitchEngine::HashedFrame kept = m_firstFrame;
        const int frameHeight = kept.image.height();
        const std::optional<int> nominalAdvance =
            programmatic ? std::optional<int>(static_cast<int>(0.6 * frameHeight)) : std::nullopt;
        int linePitch = ScrollStitchEngine::linePitch(kept, 0, 0);
        bool progress = false;
        int stillCount = 0;
        int unverifiedInRow = 0;
        // After a frame that could not be joined, the next pass only looks again.
        bool retrying = false;
        // No step goes while the last one may still show: the clicks of a view that takes the
        // wheel late would pile up, and the view would jump by all of them at once.
        std::optional<AwaitedStep> awaited;
        // The longest a step of this view has taken to show: the page's foot, where the last step
        // never shows, is then recognised about as soon as a view that answers at once allows.
        std::optional<qint64> slowestShown;

        while (m_isCapturing && runIsLive(generation)) {
            // At the cap, a run that steps by itself looks on without keeping anything: content
            // that still moves was left out, and the notice says so; content that stays put ended
            // with the last frame kept.
            const bool atCap = m_frameCount >= m_maxFrames;
            if (atCap && !(scrolling && progress && !m_userScrolledDuringRun)) {
                stoppedAtCap = true;
                break;
            }
            if (programmatic && scrolling && !retrying && !awaited) {
                if (pointerTakenOver(centre)) {
                    scrolling = false;
                    // The user has the pointer: from here on the run is theirs, and the bar says so.
                    setIsAutoScrolling(false);
                } else {
                    const auto [top, bottom] = m_bands.value_or(std::pair<int, int>(0, 0));
                    if (postScrollStep(nextStepClicks(frameHeight - top - bottom, linePitch))) {
                        awaited.emplace();
                    }
                }
            }
            retrying = false;
            auto pause = QCoro::sleepFor(std::chrono::milliseconds(m_stepIntervalMs));
            co_await std::move(pause);
            if (!self) {
                co_return;
            }
            if (!m_isCapturing || !runIsLive(generation)) {
                break;
            }
            auto settling = settledFrame(generation);
            Grab grab = co_await std::move(settling);
            if (!self) {
                co_return;
            }
            if (grab.failure) {
                DiagnosticLog::warn(QStringLiteral("capture.scroll: frame capture failed: ") + *grab.failure);
                stoppedByItself = true;
                break;
            }
            if (!m_isCapturing || !runIsLive(generation)) {
                break;
            }
            // Our own clicks say how far the content should have gone, unless the user's wheel
            // joined in.
            const bool ownSteps = scrolling && !m_userScrolledDuringRun;
            std::optional<int> expected;
            if (ownSteps && m_pixelsPerClick && m_clicksSinceKept > 0) {
                expected = static_cast<int>(std::lround(*m_pixelsPerClick * m_clicksSinceKept));
            }
            Judgement judgement;
            if (grab.settled) {
                const auto bands = m_bands;
                const ScrollStitchEngine::HashedFrame frame = grab.frame;
                const ScrollStitchEngine::HashedFrame firstFrame = m_firstFrame;
                const QFuture<Judgement> judging =
                    QtConcurrent::run([kept, firstFrame, frame, bands, expected] {
                        return judge(kept, firstFrame, frame, bands, expected);
                    });
                judgement = co_await judging;
                if (!self) {
                    co_return;
                }
                if (!m_isCapturing || !runIsLive(generation)) {
                    break;
                }
            }
            using Kind = ScrollStitchEngine::Join::Kind;
            // A look at a view that has not moved since the last step went, while that step may
            // still show: it is judged as still, and the run neither steps nor ends on it.
            bool stepShowing = false;
            if (awaited) {
                const bool unshown =
                    grab.settled && judgement.join.kind != Kind::joined &&
                    (awaited->backedUpFrom
                         ? ScrollStitchEngine::sameRows(grab.frame, *awaited->backedUpFrom, 0, frameHeight)
                         : judgement.join.kind == Kind::still);
                const qint64 waited = awaited->sent.elapsed();
                if (unshown && waited < stepShowLimit(slowestShown)) {
                    stepShowing = true;
                } else {
                    if (!unshown) {
                        slowestShown = std::max(slowestShown.value_or(0), waited);
                    }
                    // It has shown, or it has had its time and moved nothing.
                    awaited.reset();
                }
            }
            if (atCap && judgement.join.kind != Kind::still && !stepShowing) {
                // There is more past the last frame kept. The view goes back to that frame, where
                // the image ends.
                if (ownSteps && m_clicksSinceKept > 0) {
                    postScrollStep(-m_clicksSinceKept);
                }
                stoppedAtCap = true;
                break;
            }
            if (judgement.join.kind == Kind::joined) {
                if (!m_bands) {
                    m_bands = judgement.bands;
                }
                linePitch = judgement.linePitch;
                // The frame joins the image now, so that no run holds more than the last frame.
                if (!m_stitch) {
                    m_stitch = std::make_shared<ScrollStitchBuilder>(
                        m_firstFrame.image, m_bands->first, m_bands->second, ScrollStitchEngine::templateRows,
                        ScrollStitchEngine::maxMatchDiff, nominalAdvance);
                    if (m_stitchGrow) {
                        m_stitch->setGrow(m_stitchGrow);
                    }
                    m_firstFrame = {};
                }
                const std::shared_ptr<ScrollStitchBuilder> builder = m_stitch;
                const ScrollStitchEngine::HashedFrame frame = grab.frame;
                const int advance = judgement.join.advance;
                m_joining = QtConcurrent::run([builder, frame, advance] { builder->add(frame, advance); });
                const QFuture<void> joining = m_joining;
                co_await joining;
                if (!self) {
                    co_return;
                }
                if (!runIsLive(generation)) {
                    break;
                }
                if (builder->outOfRoom()) {
                    // The image could not grow by this frame: the run ends as at the cap of
                    // frames, with the view back at the last frame joined.
                    if (ownSteps && m_clicksSinceKept > 0) {
                        postScrollStep(-m_clicksSinceKept);
                    }
                    stoppedOutOfRoom = true;
                    break;
                }
                m_capturedAdvances.append(advance);
                setFrameCount(m_frameCount + 1);
                stillCount = 0;
                unverifiedInRow = 0;
                if (ownSteps) {
                    progress = true;
                    if (m_clicksSinceKept > 0) {
                        m_pixelsPerClick = static_cast<double>(judgement.join.advance) / m_clicksSinceKept;
                    }
                }
                m_clicksSinceKept = 0;
                kept = grab.frame;
            } else if (judgement.join.kind == Kind::still || stepShowing) {
                ++stillCount;
                if (scrolling) {
                    if (pointerTakenOver(centre)) {
                        scrolling = false;
                        setIsAutoScrolling(false);
                    } else if (progress && !m_userScrolledDuringRun && !stepShowing && stillCount > 2) {
                        stoppedByItself = true;
                        break;
                    } else if (m_frameCount == 1 && !stepShowing && stillCount >= maxStepsWithoutMovement) {
                        // The wheel reaches nothing that scrolls (another window in front, a view
                        // without more content): waiting longer would keep every shortcut refused.
                        DiagnosticLog::warn(
                            QStringLiteral("capture.scroll: stopped: the content did not move in %1 looks")
                                .arg(stillCount));
                        stoppedByItself = true;
                        stoppedStill = true;
                        break;
                    }
                }
            } else {
                // Still repainting, or no movement (or several) leaves an identical overlap: never
                // glued.
                ++m_unverifiedFrames;
                ++unverifiedInRow;
                const bool repeats = judgement.join.kind == Kind::ambiguous;
                if (!ownSteps) {
                    // The user scrolls: a frame still changing is looked at again, but one that
                    // settled and joins nothing means content went by unseen, and every later
                    // frame would be left out as well.
                    if (!grab.settled) {
                        continue;
                    }
                    DiagnosticLog::warn(
                        repeats
                            ? QStringLiteral("capture.scroll: stopped: a scrolled frame joins the last "
                                             "one at several places")
                            : QStringLiteral(
                                  "capture.scroll: stopped: a scrolled frame does not join the last one"));
                    stoppedByItself = true;
                    stoppedUnverified = !repeats;
                    stoppedRepeating = repeats;
                    break;
                }
                if (unverifiedInRow > 1) {
                    stoppedByItself = true;
                    if (repeats) {
                        DiagnosticLog::warn(QStringLiteral(
                            "capture.scroll: stopped: the content repeats, the next frame joins at several "
                            "places"));
                        stoppedRepeating = true;
                        // What the page shows now was never captured: it goes back to where it
                        // was when the capture began.
                        postScrollStep(-m_clicksThisRun);
                    } else {
                        DiagnosticLog::warn(
                            QStringLiteral("capture.scroll: stopped: no verified overlap after %1 frames")
                                .arg(unverifiedInRow));
                        stoppedUnverified = true;
                    }
                    break;
                }
                // Back up part of the way and look again: a step that went too far becomes a
                // smaller one, and a frame caught mid-change gets another chance.
                const int smaller = std::max(1, m_clicksSinceKept / 2);
                if (m_clicksSinceKept > smaller && postScrollStep(smaller - m_clicksSinceKept)) {
                    m_clickLimit = smaller;
                    awaited.emplace(grab.frame);
                }
                retrying = true;
            }
        }
        if (stoppedAtCap) {
            DiagnosticLog::warn(
                QStringLiteral("capture.scroll: stopped at the cap of %1 frames").arg(m_maxFrames));
            stoppedByItself = true;
        }
        if (stoppedOutOfRoom) {
            DiagnosticLog::warn(
                QStringLiteral("capture.scroll: stopped: no memory to grow the image past %1 frames")
                    .arg(m_frameCount));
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
    const EarlyEnd earlyEnd = stoppedUnverified  ? EarlyEnd::unverified
                              : stoppedRepeating ? EarlyEnd::repeating
                              : stoppedAtCap     ? EarlyEnd::frameCap
                              : stoppedOutOfRoom ? EarlyEnd::outOfRoom
                              : stoppedStill     ? EarlyEnd::noMovement
                                                 : EarlyEnd::none;
    auto finishing = finishCapture(stoppedByItself, started, programmatic, earlyEnd);
    co_await std::move(finishing);
}

QCoro::Task<> ScrollCaptureService::finishCapture(bool stoppedByItself, QElapsedTimer started,
                                                  bool programmatic, EarlyEnd earlyEnd)
{
    QPointer<ScrollCaptureService> self(this);
    setIsCapturing(false);
    dismissControlBar();
    const int keptFrames = m_frameCount;
    std::shared_ptr<ScrollStitchBuilder> builder = std::exchange(m_stitch, nullptr);
    QImage firstFrame = std::exchange(m_firstFrame, {}).image;
    m_capturedAdvances.clear();
    if (!builder && firstFrame.isNull()) {
        Q_EMIT runEnded();
        co_return;
    }

    bool joinedNothing = false;
    std::optional<QString> formatNote;
    {
        // Everything of the capture lives in this block: once the image is saved and handed on,
        // it goes, before any alert below waits for the user. The worker leaves its result here
        // rather than in the future, because the future's watcher outlives this turn of the event
        // loop, across a modal alert too, and with it anything the future holds.
        using Outcome = StitchOutcome;
        const auto handOver = std::make_shared<std::optional<Outcome>>();
        const QFuture<void> stitching = QtConcurrent::run(
            [builder = std::move(builder), firstFrame = std::move(firstFrame), handOver]() mutable {
                try {
                    // One frame is the image.
                    *handOver =
                        builder ? builder->finish()
                                : ScrollStitchEngine::StitchResult{std::exchange(firstFrame, {}), 0, 0, 0};
                } catch (const AppError& error) {
                    *handOver = error.description();
                } catch (const std::exception&) {
                    *handOver = ScrollStitchEngine::StitchError().description();
                }
                builder.reset();
            });
        m_stitching = Stitching{stitching, handOver, keptFrames};
        co_await stitching;
        if (!self) {
            co_return;
        }
        m_stitching.reset();
        if (!handOver->has_value()) {
            // Taken and saved when the display went away.
            Q_EMIT runEnded();
            co_return;
        }
        Outcome outcome = std::move(handOver->value());
        handOver->reset();
        if (const auto* failure = std::get_if<QString>(&outcome)) {
            DiagnosticLog::error(QStringLiteral("capture.scroll: stitch+save failed: ") + *failure);
            showFailureAlert(failureTitle, *failure);
            Q_EMIT runEnded();
            co_return;
        }
        auto& result = std::get<ScrollStitchEngine::StitchResult>(outcome);

        Analytics::track(
            QStringLiteral("scroll_capture_completed"),
            {{QStringLiteral("kept_frames"), keptFrames},
             {QStringLiteral("stitched"), result.stitchedPairs},
             {QStringLiteral("skipped"), result.skippedFrames + m_unverifiedFrames},
             {QStringLiteral("forced_seams"), result.forcedSeams},
             {QStringLiteral("auto_stopped"), stoppedByItself},
             {QStringLiteral("duration_ms"), static_cast<int>(started.elapsed())},
             {QStringLiteral("px_height"), result.image.height()},
             {QStringLiteral("mode"), programmatic ? QStringLiteral("auto") : QStringLiteral("manual")}});

        formatNote = saveCapturedImage(std::exchange(result.image, QImage()));
        joinedNothing = result.stitchedPairs < 1 && result.forcedSeams < 1 && keptFrames > 1;
    }

    if (joinedNothing) {
        showFailureAlert(
            QStringLiteral("Scroll Capture"),
            QStringLiteral("Quillshot couldn't stitch this content, so only the first view was saved. "
                           "Try a taller selection, or content that scrolls vertically."));
    }
    if (formatNote) {
        showFailureAlert(QStringLiteral("Scroll Capture"), *formatNote);
    }
    if (earlyEnd == EarlyEnd::unverified) {
        showFailureAlert(QStringLiteral("Scroll Capture"),
                         QStringLiteral("Quillshot stopped scrolling because the next part of the content "
                                        "didn't line up exactly with what was already captured. Everything "
                                        "up to that point was saved."));
    } else if (earlyEnd == EarlyEnd::repeating) {
        showFailureAlert(QStringLiteral("Scroll Capture"), repeatingContentNotice());
    } else if (earlyEnd == EarlyEnd::frameCap) {
        showFailureAlert(QStringLiteral("Scroll Capture"), frameCapNotice(m_maxFrames));
    } else if (earlyEnd == EarlyEnd::outOfRoom) {
        showFailureAlert(QStringLiteral("Scroll Capture"), outOfRoomNotice(keptFrames));
    } else if (earlyEnd == EarlyEnd::noMovement) {
        showFailureAlert(QStringLiteral("Scroll Capture"), noMovementNotice());
    }
    Q_EMIT runEnded();
}

std::optional<QString> ScrollCaptureService::saveCapturedImage(QImage image)
{
    if (settings.promptForFileName()) {
        // The finish does not wait for the user's answer; the image lives until the prompt's.
        saveAfterPrompt(std::move(image));
        return std::nullopt;
    }
    QUrl fileURL;
    try {
        fileURL = fileService.save(image, settings);
    } catch (const AppError& error) {
        DiagnosticLog::error(QStringLiteral("capture.scroll: save (default) failed: ") + error.description());
        showFailureAlert(failureTitle, error.description());
        return std::nullopt;
    }
    afterSave(image, fileURL);
    return formatSubstitutionNote(settings.imageFormat(), image.size());
}

void ScrollCaptureService::keepRunAtDisplayLoss()
{
    // A join or a stitch takes a moment; only a machine starved of time comes near this.
    const QDeadlineTimer deadline(QuitImageSave::quitBounds.encoding);
    const auto lost = [](const QString& why) {
        DiagnosticLog::shared().log(DiagnosticLog::Level::error,
                                    QStringLiteral("capture.scroll: the display went away during a scrolling "
                                                   "capture; what it captured is lost: ") +
                                        why);
    };
    const auto keep = [this](QImage image, int frames) {
        DiagnosticLog::shared().log(
            DiagnosticLog::Level::info,
            QStringLiteral("capture.scroll: the display went away during a scrolling "
                           "capture; saving the %1 screen(s) captured so far, as Done "
                           "would")
                .arg(frames));
        try {
            if (settings.promptForFileName()) {
                fileService.save(image, settings, fileService.defaultBaseName(), settings.imageFormat());
            } else {
                fileService.save(image, settings);
            }
        } catch (const AppError&) {
            // The save at a quit has logged where the capture went, or that it is lost.
        }
    };
    if (std::optional<Stitching> stitching = std::exchange(m_stitching, std::nullopt)) {
        if (!PendingSaves::waitUntil([&] { return stitching->done.isFinished(); }, deadline)) {
            lost(QStringLiteral("its image was still being joined"));
        } else if (std::optional<StitchOutcome> outcome = std::exchange(*stitching->handOver, std::nullopt)) {
            if (auto* result = std::get_if<ScrollStitchEngine::StitchResult>(&*outcome)) {
                keep(std::exchange(result->image, QImage()), stitching->frames);
            } else {
                lost(std::get<QString>(*outcome));
            }
        }
    }
    // A run still taking frames (or a new one, begun while the last was stitched).
    if (!m_stitch && m_firstFrame.image.isNull()) {
        return;
    }
    if (!PendingSaves::waitUntil([&] { return m_joining.isFinished(); }, deadline)) {
        lost(QStringLiteral("a frame was still being joined"));
        return;
    }
    // The frame whose join was under way is in the image too.
    const int frames = m_stitch ? m_stitch->frameCount() : 1;
    QImage image = std::exchange(m_firstFrame, {}).image;
    if (const std::shared_ptr<ScrollStitchBuilder> builder = std::exchange(m_stitch, nullptr)) {
        try {
            image = builder->finish().image;
        } catch (const AppError& error) {
            lost(error.description());
            return;
        } catch (const std::exception&) {
            lost(ScrollStitchEngine::StitchError().description());
            return;
        }
    }
    // Should the run's own road ever resume, it ends as cancelled: what it had is saved.
    m_isCancelled = true;
    ++m_generation;
    keep(std::move(image), frames);
}

QCoro::Task<> ScrollCaptureService::saveAfterPrompt(QImage image)
{
    // The stitched picture is nowhere else while the name is asked for: a quit waits for its file, and
    // a display that goes away meanwhile has it saved under the name given, or the one the prompt
    // proposes while it still waits.
    const auto naming = std::make_shared<FileNamePromptPanel::Request>();
    PendingSaves::Hold pending([this, image, naming] {
        if (const auto answer = naming->answerAtDisplayLoss()) {
            fileService.save(image, settings, answer->name, answer->format);
        }
    });
    QPointer<ScrollCaptureService> self(this);
    const auto answer = co_await FileNamePromptPanel::shared().prompt(fileService.defaultBaseName(),
                                                                      settings.imageFormat(), naming);
    if (!self) {
        co_return;
    }
    pending.beginSave();
    QUrl fileURL;
    try {
        fileURL = fileService.save(image, settings, answer.name, answer.format);
    } catch (const AppError& error) {
        DiagnosticLog::error(QStringLiteral("capture.scroll: save (prompt) failed: ") + error.description());
        showFailureAlert(failureTitle, error.description());
        co_return;
    }
    afterSave(image, fileURL);
    const QSize size = image.size();
    // The image is let go of before the note waits for the user.
    image = QImage();
    if (const auto note = formatSubstitutionNote(answer.format, size)) {
        showFailureAlert(QStringLiteral("Scroll Capture"), *note);
    }
}

void ScrollCaptureService::afterSave(const QImage& image, const QUrl& fileURL)
{
    // At a quit the clipboard goes with the process, and nobody would see a preview or the editor.
    const bool quitting = QuitPhase::nobodyCanAnswer();
    if (settings.copyToClipboard() && !quitting) {
        fileService.copyToClipboard(image, fileURL);
    }
    presentAfterSave(image, fileURL, quitting);
    Q_EMIT captureSaved(fileURL);
}

void ScrollCaptureService::presentAfterSave(const QImage& image, const QUrl& fileURL, bool quitting)
{
    Q_EMIT AppNotifications::shared().quillshotCaptureCompleted(image, fileURL);
    const bool suppressed = settings.suppressPresentationForOnboardingDemoCapture;
    if (suppressed) {
        settings.suppressPresentationForOnboardingDemoCapture = false;
    }
    if (quitting) {
        return;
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
    LaunchTrace::line(QStringLiteral("scroll alert: ") + title + QStringLiteral(": ") + message);
    if (m_alertHandler) {
        m_alertHandler(title, message);
        return;
    }
    Alert::show(title, message);
}
