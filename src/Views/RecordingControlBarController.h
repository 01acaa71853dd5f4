#pragma once

#include "Views/ControlBarFade.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QRectF>

#include <functional>
#include <optional>

class ControlBarViewModel;
class DraggablePanel;
class PermissionService;
class QTimer;
class RecordingControlBarView;
class RecordingService;

// The floating bar of a running recording: time, size, audio switches and meters, Pause/Resume
// and Stop. It sits near the top of the screen under the pointer, out of the way of an area being
// recorded where it can, above other windows on every desktop; it never takes the keyboard focus.
// It fades to 30 % five seconds after it shows and after the pointer leaves it, and comes back
// while the pointer is over it. At most one bar exists. Main thread only.
class RecordingControlBarController : public QObject {
    Q_OBJECT
public:
    // Milliseconds on a steady clock.
    using Clock = std::function<qint64()>;

    static constexpr int topInset = 80;
    // Between the bar and an area it keeps out of.
    static constexpr int areaGap = 8;

    static RecordingControlBarController& shared();

    // Shows a new bar for this recording, replacing any bar on screen.
    void show(RecordingService& service, PermissionService& permissionService);
    // Closes the bar; nothing happens when none is shown.
    void dismiss();

    // The recording the bar is shown for; null when it is closed.
    RecordingService* service() const;
    QWidget* panel() const;
    RecordingControlBarView* view() const;
    ControlBarViewModel* viewModel() const;

    // Where the bar goes: centred on the screen, 80 points below its top; for an area recording
    // that place would overlap, just above the area, else just below it, else at that place on
    // another screen clear of it, else where it would have gone (and it is recorded). Rectangles
    // are global, in points. The bar's footprint includes the banner strip below it.
    static QRect barFrame(const QRect& screen, const std::optional<QRectF>& recordedArea,
                          const QList<QRect>& screens);

    // Tests drive the fade on a clock of their own.
    void setClock(Clock clock);
    // Sets the bar's opacity for the clock's current time and waits for the next change.
    void updateOpacity();

private:
    RecordingControlBarController();
    void pointerEntered();
    void pointerExited();
    void fitToView();

    QPointer<DraggablePanel> m_panel;
    QPointer<ControlBarViewModel> m_viewModel;
    QPointer<RecordingControlBarView> m_view;
    ControlBarFade m_fade;
    QTimer* m_fadeTimer = nullptr;
    Clock m_clock;
};
