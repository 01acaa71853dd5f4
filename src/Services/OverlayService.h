#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class DisplayServer;
class OverlayPanel;
class SelectionOverlayView;

// Freezes every display under a dimmed overlay and lets the user select an area on it.
//
// showOverlays() takes a still of every monitor (off the main thread, one after another), then
// covers every screen with a panel showing its still. A finished selection is cut from the
// still of its display and handed to onSelectionComplete once the panels are gone; Escape runs
// onSelectionCancelled while they are still up. Keyboard and pointer stay grabbed while the
// panels are shown and are released on every way out, destruction included.
class OverlayService : public QObject {
    Q_OBJECT
public:
    struct FrozenSnapshot {
        QImage image;
        // The display's frame in global points.
        QRectF displayFrame;
        // Pixels per point of the still.
        qreal scale = 1.0;
    };
    using Snapshots = std::map<quint32, FrozenSnapshot>;

    explicit OverlayService(QObject* parent = nullptr);
    explicit OverlayService(DisplayServer& display, QObject* parent = nullptr);
    ~OverlayService() override;

    // Set by the caller before showOverlays(); the service never clears them.
    std::function<void(const QRectF& rect, quint32 displayID, const std::optional<QImage>& frozenCrop)>
        onSelectionComplete;
    std::function<void()> onSelectionCancelled;

    // Returns at once; the overlays appear once every display's still exists. The stills come
    // from source when given (a HeldStillDisplay), else from the display.
    void showOverlays(std::shared_ptr<DisplayServer> source = nullptr);
    // A still of every monitor, taken now, to hand to showOverlays or a capture later.
    std::shared_ptr<DisplayServer> holdStills();

    // The part of a display's still under rect (global points); none without a still or when
    // nothing of rect lies on it. Shares the still's pixels.
    std::optional<QImage> croppedFrozenImage(const QRectF& rect, quint32 displayID) const;

    // Hides and forgets every panel, view and still, and releases the input grab.
    void dismissOverlays();

    // The panels now shown, in screen order.
    QList<OverlayPanel*> panels() const;
    bool isShowingOverlays() const { return !m_overlayPanels.empty(); }
    // A selection runs: its stills are being taken or its panels are up.
    bool isSelecting() const { return m_pendingPresentations > 0 || isShowingOverlays(); }

Q_SIGNALS:
    // The panels of one showOverlays() are up.
    void overlaysPresented();

private:
    QCoro::Task<> showOverlaysTask(std::shared_ptr<DisplayServer> source);
    QCoro::Task<Snapshots> captureFrozenSnapshots(std::shared_ptr<DisplayServer> source);
    void presentOverlays(Snapshots snapshots);
    void complete(const QRectF& rect, quint32 displayID);
    void cancel();

    DisplayServer& m_display;
    // showOverlays() calls whose stills are still being taken.
    int m_pendingPresentations = 0;
    std::map<quint32, QPointer<OverlayPanel>> m_overlayPanels;
    std::map<quint32, QPointer<SelectionOverlayView>> m_overlayViews;
    Snapshots m_frozenSnapshots;
    QList<QPointer<OverlayPanel>> m_panelOrder;
    // Hidden panels of the last presentation, reused for the same screens: a new window needs a
    // new backing store, and painting a fresh 4K one first cost ~0.3 s here.
    QList<QPointer<OverlayPanel>> m_sparePanels;
};
