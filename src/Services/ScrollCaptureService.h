#pragma once

#include "Extensions/ScrollStitchBuilder.h"
#include "Extensions/ScrollStitchEngine.h"
#include "Views/ScrollCaptureControlView.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFuture>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QUrl>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

class AppSettings;
class CaptureService;
class FileService;
class QWidget;
class ScrollCaptureControlView;
class ScrollInput;

// Captures a scrolling area frame by frame and stitches the frames into one tall image.
//
// beginCapture shows a control bar above the area; Start runs the capture loop: after every step
// interval, a frame once two grabs in a row agree, kept only where its overlap with the last kept
// frame is pixel-identical at one movement (never glued at a guess). With synthetic input
// ("automatic") the service scrolls the content itself with wheel clicks at the area's centre:
// one click first, to learn how far a click moves, then steps that keep a quarter of the area in
// view, each once the one before has shown (a view may take the wheel late); otherwise the user
// scrolls and Done ends the run. Each kept frame joins the image off the main thread as it comes
// (only the last one is held), and the image is saved and presented like a screenshot. Main
// thread only; one instance lives for the process.
class ScrollCaptureService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isCapturing READ isCapturing NOTIFY isCapturingChanged)
    Q_PROPERTY(int frameCount READ frameCount NOTIFY frameCountChanged)
    Q_PROPERTY(bool isAutoScrolling READ isAutoScrolling NOTIFY isAutoScrollingChanged)
public:
    ScrollCaptureService(CaptureService& captureService, FileService& fileService, AppSettings& settings,
                         QObject* parent = nullptr);
    ScrollCaptureService(CaptureService& captureService, FileService& fileService, AppSettings& settings,
                         std::shared_ptr<ScrollInput> input, QObject* parent = nullptr);
    ~ScrollCaptureService() override;

    CaptureService& captureService;
    FileService& fileService;
    AppSettings& settings;

    // The area in global points (top-left origin) and its display; shows the control bar.
    void beginCapture(QRectF rect, quint32 displayID);
    void startRecording();
    void stopRecording();
    void cancelCapture();
    // The app is quitting: a run under way ends as Done would, and what was joined so far is saved
    // (under the proposed name, when the name is asked for); a bar whose run never started goes.
    void endAtQuit();

    bool isCapturing() const { return m_isCapturing; }
    // A scrolling capture runs: its control bar is up or its frames are being taken.
    bool isActive() const { return m_controlPanel || m_isCapturing; }
    int frameCount() const { return m_frameCount; }
    bool isAutoScrolling() const { return m_isAutoScrolling; }
    const QList<std::optional<int>>& capturedAdvances() const { return m_capturedAdvances; }
    std::optional<std::pair<int, int>> bands() const { return m_bands; }
    bool userScrolledDuringRun() const { return m_userScrolledDuringRun; }
    QRectF captureRect() const { return m_captureRect; }
    QWidget* controlPanel() const { return m_controlPanel; }
    ScrollCaptureControlView* controlView() const { return m_controlView; }

    // The synthetic input was asked for once already in this process while missing.
    static bool didPromptForAccessibility;

    // Tunables and hooks for tests: the wait between steps, the wait between two grabs that
    // must agree before a frame is used, the frames a run keeps at most, and how alerts are
    // shown (title, text; an Alert by default).
    void setStepIntervalMs(int ms) { m_stepIntervalMs = ms; }
    void setSettleIntervalMs(int ms) { m_settleIntervalMs = ms; }
    void setMaxFrames(int frames) { m_maxFrames = frames; }
    void setAlertHandler(std::function<void(const QString&, const QString&)> handler)
    {
        m_alertHandler = std::move(handler);
    }
    // How the stitched image's memory grows (ScrollStitchBuilder::setGrow); the C library's by
    // default.
    void setStitchGrow(ScrollStitchBuilder::Grow grow) { m_stitchGrow = std::move(grow); }

    // Scroll step in points for an area height: 0.6 of it, at least 40.
    static int scrollStepPoints(qreal areaHeight);
    // Wheel clicks for a step of stepPixels when one click has been seen to move pixelsPerClick
    // (none yet: one click, to learn it).
    static int clicksForStep(int stepPixels, std::optional<double> pixelsPerClick);
    // The longest step, in pixels, that leaves a quarter of the rows between the bands and at
    // least three lines of text in view: what the next frame is verified on.
    static int safeStepPixels(int stepPixels, int bodyRows, int linePitch);
    // The overlap a join needs at least to count as verified.
    static int minimumOverlapRows(int bodyRows, int linePitch);

    static constexpr int stepIntervalMs = 350;
    // Frames one run keeps at most; a run that reaches it ends, and says that the rest was not
    // captured unless the content ended there too.
    static constexpr int maxFrames = 100;
    // The notice of a run that stopped at the cap of that many frames with content left.
    static QString frameCapNotice(int frames = maxFrames);
    // The notice of a run that stopped where the next frame fitted at several places.
    static QString repeatingContentNotice();
    // The notice of a run that stopped after that many frames because the image could not grow.
    static QString outOfRoomNotice(int frames);
    // The notice of an automatic run whose steps never moved the content.
    static QString noMovementNotice();
    // Looks in a row at a view that has not moved before an automatic run that has kept only its
    // first frame gives up, once its step has had stepShowLimitMs to show: about three seconds.
    static constexpr int maxStepsWithoutMovement = 6;
    // How long a step may take to show before it counts as having moved nothing; no other step
    // goes meanwhile, so the clicks of a view that takes the wheel late never pile up. Heavy pages
    // take the wheel up to 2 s late or paint up to 1.2 s after a step, and the look that sees it
    // comes up to a step interval and a settle later: 3 s leaves such a view a look or two to
    // spare before its first step would end the run as one that never moves, which still ends
    // about three seconds in, as before. Longer would hold up the end of every run, whose last
    // step is awaited this long.
    static constexpr int stepShowLimitMs = 3000;

    static constexpr qreal takeOverDistance = 40;
    static constexpr int settleIntervalMs = 40;
    // Grabs after a step before a frame that keeps changing is given up on.
    static constexpr int maxSettleGrabs = 12;

Q_SIGNALS:
    void isCapturingChanged();
    void frameCountChanged();
    void isAutoScrollingChanged();
    // The stitched image was saved (after the name prompt, possibly after runEnded).
    void captureSaved(const QUrl& fileURL);
    // The run and its finish are over (the bar is down); a prompted save may still be pending.
    void runEnded();

private:
    void setIsCapturing(bool value);
    void setFrameCount(int value);
    void setIsAutoScrolling(bool value);
    void resetRun();

    void showControlBar();
    void sizeControlPanel(int minimumWidth);
    void dismissControlBar();
    bool checkAccessibilityForAutoScroll();
    QCoro::Task<> runCaptureLoop(bool programmatic, quint64 generation);
    void warpPointer(const QPointF& location);
    bool makeUserScrollMonitor();
    bool pointerTakenOver(const QPointF& centre);
    // How long the next step may take to show once steps of this view have shown, the slowest
    // after slowestShown ms: twice that and a look or two, within stepShowLimitMs. A run's last
    // step, at the page's foot, never shows and is awaited that long.
    qint64 stepShowLimit(std::optional<qint64> slowestShown) const;
    bool postScrollStep(int clicks);
    // A frame of the area once two grabs in a row agreed (settled), the last grab when they
    // never did, or why there is none.
    struct Grab {
        ScrollStitchEngine::HashedFrame frame;
        bool settled = false;
        std::optional<QString> failure;
    };
    QCoro::Task<Grab> settledFrame(quint64 generation);
    int nextStepClicks(int bodyRows, int linePitch) const;
    // Why a run ended before the user or the content's end ended it: a frame that joins nowhere,
    // one that joins at several places (the content repeats), the cap of frames, an image that
    // could not grow, or steps that never moved the content.
    enum class EarlyEnd { none, unverified, repeating, frameCap, outOfRoom, noMovement };
    QCoro::Task<> finishCapture(bool stoppedByItself, QElapsedTimer started, bool programmatic,
                                EarlyEnd earlyEnd);
    // Saves without the prompt, or starts the prompt; the note on the format to show once the
    // image is let go of, when the saved format is not the one chosen.
    std::optional<QString> saveCapturedImage(QImage image);
    // The display has gone (no event will run again): what the run holds in memory, joined so far or
    // being stitched, is saved at once as Done would save it, under the name the prompt would
    // propose when names are asked for. Nothing is taken twice.
    void keepRunAtDisplayLoss();
    QCoro::Task<> saveAfterPrompt(QImage image);
    void afterSave(const QImage& image, const QUrl& fileURL);
    void presentAfterSave(const QImage& image, const QUrl& fileURL, bool quitting);
    void showFailureAlert(const QString& title, const QString& message);
    bool runIsLive(quint64 generation) const { return m_generation == generation; }

    std::shared_ptr<ScrollInput> m_input;
    bool m_isCapturing = false;
    int m_frameCount = 0;
    bool m_isAutoScrolling = false;
    // The first frame, until a second joins it and the image is begun with both.
    ScrollStitchEngine::HashedFrame m_firstFrame;
    // The image so far; shared with the worker that joins the next frame.
    std::shared_ptr<ScrollStitchBuilder> m_stitch;
    // That worker's join, which the image must wait for before it can be finished.
    QFuture<void> m_joining;
    // What the worker that stitches a finished run leaves: the image, or why there is none.
    using StitchOutcome = std::variant<ScrollStitchEngine::StitchResult, QString>;
    // A finished run whose image is being stitched, until the finish takes it.
    struct Stitching {
        QFuture<void> done;
        std::shared_ptr<std::optional<StitchOutcome>> handOver;
        int frames = 0;
    };
    std::optional<Stitching> m_stitching;
    QList<std::optional<int>> m_capturedAdvances;
    std::optional<QCoro::Task<>> m_captureTask;
    // Bumped by Cancel (and each Start): a loop whose generation is old counts as cancelled.
    quint64 m_generation = 0;
    QRectF m_captureRect;
    quint32 m_captureDisplayID = 0;
    QPointer<QWidget> m_controlPanel;
    QPointer<ScrollCaptureControlView> m_controlView;
    bool m_isCancelled = false;
    std::optional<std::pair<int, int>> m_bands;
    bool m_userScrolledDuringRun = false;
    // Pixels one wheel click moved the content in this run, once seen.
    std::optional<double> m_pixelsPerClick;
    // Wheel clicks since the last frame kept: those of the one step (and its step back) that the
    // next movement comes from.
    int m_clicksSinceKept = 0;
    // Wheel clicks the run has posted, less those it took back.
    int m_clicksThisRun = 0;
    // After a step overshot the overlap, the clicks of the smaller step that was retried.
    std::optional<int> m_clickLimit;
    // Frames left out because they could not be joined exactly (or never stopped changing).
    int m_unverifiedFrames = 0;
    int m_stepIntervalMs = stepIntervalMs;
    int m_maxFrames = maxFrames;
    int m_settleIntervalMs = settleIntervalMs;
    std::function<void(const QString&, const QString&)> m_alertHandler;
    ScrollStitchBuilder::Grow m_stitchGrow;
};
