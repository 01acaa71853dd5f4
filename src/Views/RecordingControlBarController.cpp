/*
 * Owns the floating bar shown while a recording runs. It builds the panel with its view model and
 * view, places it so it does not cover the recorded area, and fades it over time. Opacity comes
 * from m_fade, which is fed the clock at show and at each pointer enter and exit. updateOpacity
 * applies that opacity and arms a one-shot timer for the next change. dismiss clears every pointer
 * before deleting the panel, so later hover events and timer ticks do nothing.
 */
#include "Views/RecordingControlBarController.h"

#include "Platform/WindowManagerHints.h"
#include "Services/RecordingService.h"
#include "Views/ControlBarViewModel.h"
#include "Views/DraggablePanel.h"
#include "Views/HoverTrackingView.h"
#include "Views/MainScreen.h"
#include "Views/RecordingControlBarView.h"

#include <algorithm>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

namespace {

// Fades are drawn at about the screen's rate.
constexpr int fadeFrameMs = 16;

qint64 steadyMilliseconds()
{
    // Started on the first call, so the clock counts milliseconds from first use, on a monotonic
    // timer.
    static const QElapsedTimer started = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return started.elapsed();
}

} // namespace

RecordingControlBarController::RecordingControlBarController()
    : m_fadeTimer(new QTimer(this))
    , m_clock(steadyMilliseconds)
{
    m_fadeTimer->setSingleShot(true);
    // A coarse timer may fire the five-second wait a quarter of a second late.
    m_fadeTimer->setTimerType(Qt::PreciseTimer);
    connect(m_fadeTimer, &QTimer::timeout, this, &RecordingControlBarController::updateOpacity);
}

RecordingControlBarController& RecordingControlBarController::shared()
{
    // A single instance, created on first use and never deleted.
    static auto* controller = new RecordingControlBarController();
    return *controller;
}

RecordingService* RecordingControlBarController::service() const
{
    return m_viewModel ? m_viewModel->service() : nullptr;
}

QWidget* RecordingControlBarController::panel() const
{
    return m_panel;
}

RecordingControlBarView* RecordingControlBarController::view() const
{
    return m_view;
}

ControlBarViewModel* RecordingControlBarController::viewModel() const
{
    return m_viewModel;
}

void RecordingControlBarController::setClock(Clock clock)
{
    // An empty clock restores the steady one, so m_clock is always callable.
    m_clock = clock ? std::move(clock) : Clock(steadyMilliseconds);
}

QRect RecordingControlBarController::barFrame(const QRect& screen, const std::optional<QRectF>& recordedArea,
                                              const QList<QRect>& screens)
{
    // Placement reserves room for the bar plus its banner strip, but the rect returned by asBar is
    // the bar alone at the same top-left.
    const QSize footprint(RecordingControlBarView::barWidth,
                          RecordingControlBarView::barHeight + RecordingControlBarView::bannerStripHeight);
    auto placeOn = [&](const QRect& on) {
        return QRect(QPoint(on.x() + (on.width() - footprint.width()) / 2, on.top() + topInset), footprint);
    };
    auto asBar = [](const QRect& place) {
        return QRect(place.topLeft(),
                     QSize(RecordingControlBarView::barWidth, RecordingControlBarView::barHeight));
    };
    const QRect preferred = placeOn(screen);
    // With no recorded area, or an empty one, the bar goes to its usual place: centred, topInset
    // below the screen's top.
    if (!recordedArea || recordedArea->isEmpty()) {
        return asBar(preferred);
    }
    const QRect area = recordedArea->toAlignedRect();
    if (!preferred.intersects(area)) {
        return asBar(preferred);
    }
    // If the usual place overlaps the area, the footprint first moves to end areaGap above it. For
    // example, with the area's top at 400, an 80-pixel footprint and a 10-pixel gap, the top lands
    // at 310.
    const QRect above = preferred.translated(0, area.top() - areaGap - footprint.height() - preferred.top());
    if (above.top() >= screen.top()) {
        return asBar(above);
    }
    // QRect::bottom is inclusive, hence the +1: the footprint starts areaGap rows past the area's
    // last row.
    const QRect below = preferred.translated(0, area.bottom() + 1 + areaGap - preferred.top());
    if (below.bottom() <= screen.bottom()) {
        return asBar(below);
    }
    // Failing both, the bar takes the usual place on another screen that the area does not reach.
    // The current screen is skipped by comparing geometries.
    for (const QRect& other : screens) {
        if (other != screen && !placeOn(other).intersects(area)) {
            return asBar(placeOn(other));
        }
    }
    // If no place is free, it overlaps at the usual place.
    return asBar(preferred);
}

void RecordingControlBarController::show(RecordingService& service, PermissionService& permissionService)
{
    // Any earlier bar is released first, so only the new panel is tracked.
    dismiss();

    auto* panel = new DraggablePanel();
    // Window lists, screen readers and tests find the bar by its title.
    panel->setWindowTitle(QStringLiteral("Quillshot Recording"));
    // The view model and view are children of the panel and are deleted with it.
    m_viewModel = new ControlBarViewModel(service, permissionService, panel);
    m_view = new RecordingControlBarView(*m_viewModel, panel);
    connect(m_view, &RecordingControlBarView::shapeChanged, this, &RecordingControlBarController::fitToView);
    m_panel = panel;

    // Without any screen there is nowhere to put it; the recording goes on and ends as usual.
    QScreen* screen = MainScreen::current();
    // m_panel is already set, so a later dismiss still deletes the never-shown panel; no fade or
    // hover tracking starts.
    if (!screen) {
        return;
    }
    QList<QRect> screens;
    for (QScreen* each : QGuiApplication::screens()) {
        screens.append(each->geometry());
    }
    const QRect frame = barFrame(screen->geometry(), service.recordedArea(), screens);
    panel->move(frame.topLeft());
    // Sizes and masks the panel after the move; shapeChanged calls this again whenever the view's
    // shape changes.
    fitToView();
    WindowManagerHints::keepAboveOnEveryDesktop(panel);
    panel->setWindowOpacity(1.0);
    panel->show();
    panel->raise();

    // The fade starts at full opacity, and from then on its state decides the opacity.
    m_fade.start(m_clock());
    updateOpacity();

    auto* hover = new HoverTrackingView(panel);
    // The hover callbacks hold a guarded pointer, so they do nothing once the controller is gone.
    const QPointer<RecordingControlBarController> self(this);
    hover->onMouseEntered = [self] {
        if (self) {
            self->pointerEntered();
        }
    };
    hover->onMouseExited = [self] {
        if (self) {
            self->pointerExited();
        }
    };
}

void RecordingControlBarController::dismiss()
{
    m_fadeTimer->stop();
    // Only cleared here: both are children of the panel and are deleted along with it.
    m_viewModel = nullptr;
    m_view = nullptr;
    if (DraggablePanel* panel = m_panel) {
        m_panel = nullptr;
        panel->hide();
        // It may be in the middle of handling one of its own clicks.
        panel->deleteLater();
    }
}

void RecordingControlBarController::fitToView()
{
    if (!m_panel || !m_view) {
        return;
    }
    const QSize size = m_view->sizeHint();
    m_view->setGeometry(QRect(QPoint(0, 0), size));
    m_panel->setFixedSize(size);
    // The mask limits the window to the view's shape, so only that shape is shown and receives
    // input.
    m_panel->setMask(m_view->shape());
}

void RecordingControlBarController::pointerEntered()
{
    // Ignores pointer events that arrive after dismiss.
    if (!m_panel) {
        return;
    }
    // The fade state records the time of the change, and updateOpacity applies the new opacity at
    // once.
    m_fade.pointerEntered(m_clock());
    updateOpacity();
}

void RecordingControlBarController::pointerExited()
{
    if (!m_panel) {
        return;
    }
    m_fade.pointerExited(m_clock());
    updateOpacity();
}

void RecordingControlBarController::updateOpacity()
{
    // Any pending wake-up is cancelled; a new one is armed only if the fade reports a later
    // change.
    m_fadeTimer->stop();
    if (!m_panel) {
        return;
    }
    const qint64 now = m_clock();
    m_panel->setWindowOpacity(m_fade.opacityAt(now));
    if (const std::optional<qint64> next = m_fade.nextChangeAt(now)) {
        // The wait is clamped between one frame and ControlBarFade::idleMs. A change due in 3 ms
        // waits 16 ms; one further away than idleMs is checked again after idleMs.
        m_fadeTimer->start(int(std::clamp<qint64>(*next - now, fadeFrameMs, ControlBarFade::idleMs)));
    }
}
