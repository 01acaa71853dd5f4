#include "Services/OverlayService.h"

#include "Extensions/ScreenDisplayID.h"
#include "Platform/DisplayServer.h"
#include "Services/DiagnosticLog.h"
#include "Services/HeldStillDisplay.h"
#include "Views/OverlayPanel.h"
#include "Views/SelectionOverlayView.h"

#include <QGuiApplication>
#include <QScreen>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <cmath>
#include <utility>

OverlayService::OverlayService(QObject* parent)
    : OverlayService(DisplayServer::standard(), parent) {}

OverlayService::OverlayService(DisplayServer& display, QObject* parent)
    : QObject(parent)
    , m_display(display) {}

OverlayService::~OverlayService() {
    dismissOverlays();
}

void OverlayService::showOverlays(std::shared_ptr<DisplayServer> source) {
    // Runs by itself; the task keeps only a guarded pointer to the service across the wait.
    ++m_pendingPresentations;
    showOverlaysTask(std::move(source));
}

std::shared_ptr<DisplayServer> OverlayService::holdStills() {
    return std::make_shared<HeldStillDisplay>(m_display);
}

QCoro::Task<> OverlayService::showOverlaysTask(std::shared_ptr<DisplayServer> source) {
    QPointer<OverlayService> self(this);
    Snapshots snapshots = co_await captureFrozenSnapshots(std::move(source));
    if (self) {
        --self->m_pendingPresentations;
        self->presentOverlays(std::move(snapshots));
    }
}

QCoro::Task<OverlayService::Snapshots>
OverlayService::captureFrozenSnapshots(std::shared_ptr<DisplayServer> source) {
    // The source lives on in the worker's closure until its grabs are done.
    DisplayServer* display = source ? source.get() : &m_display;
    // Handed over through this, not as the future's result: a future keeps its result for as long
    // as any copy of it lives, and with it the stills' shared memory, which the next capture
    // would then have to make anew.
    auto taken = std::make_shared<Snapshots>();
    // One display after another: a second grab in parallel would only compete for the server.
    QFuture<void> grabbing = QtConcurrent::run([display, source, taken] {
        Snapshots& snapshots = *taken;
        QString error;
        const QList<DisplayServer::Monitor> monitors = display->monitors(&error);
        if (monitors.isEmpty()) {
            if (!error.isEmpty()) {
                DiagnosticLog::warn(
                    QStringLiteral("capture.overlay: display list unavailable; no frozen snapshots: ") +
                    error);
            }
            return;
        }
        for (const auto& monitor : monitors) {
            QString grabError;
            QImage image = display->grab(monitor.pixelGeometry, &grabError);
            if (image.isNull()) {
                DiagnosticLog::warn(QStringLiteral("capture.overlay: screen grab failed for display %1: %2")
                                        .arg(monitor.id)
                                        .arg(grabError));
                continue;
            }
            snapshots[monitor.id] = FrozenSnapshot{std::move(image), monitor.frame, monitor.scale};
        }
    });
    co_await grabbing;
    co_return std::exchange(*taken, {});
}

void OverlayService::presentOverlays(Snapshots snapshots) {
    dismissOverlays();
    m_frozenSnapshots = std::move(snapshots);

    QPointer<OverlayService> self(this);
    QList<QPointer<OverlayPanel>> spares = std::exchange(m_sparePanels, {});
    for (QScreen* screen : QGuiApplication::screens()) {
        const std::optional<quint32> id = displayID(*screen, m_display);
        if (!id) {
            continue;
        }
        OverlayPanel* panel = nullptr;
        for (auto& spare : spares) {
            if (spare && spare->screen() == screen) {
                panel = spare;
                spare = nullptr;
                break;
            }
        }
        if (!panel) {
            panel = new OverlayPanel(screen->geometry());
            panel->setScreen(screen);
        }
        panel->setGeometry(screen->geometry());
        SelectionOverlayView* view = panel->view();
        view->resetSelection();
        view->displayID = *id;
        const auto still = m_frozenSnapshots.find(*id);
        view->setFrozenImage(still != m_frozenSnapshots.end() ? still->second.image : QImage());
        view->onSelectionComplete = [self, displayID = *id](const QRectF& rect) {
            if (self) {
                self->complete(rect, displayID);
            }
        };
        view->onCancel = [self] {
            if (self) {
                self->cancel();
            }
        };
        panel->show();
        panel->raise();
        // The last screen's panel ends up with the keyboard focus.
        panel->activateWindow();
        m_overlayPanels[*id] = panel;
        m_overlayViews[*id] = view;
        m_panelOrder.append(panel);
    }
    for (const auto& spare : std::as_const(spares)) {
        if (spare) {
            spare->deleteLater();
        }
    }

    // The panels bypass the window manager, so nothing hands them the keyboard; the grab keeps
    // keys and clicks away from the windows under the still until the selection ends.
    if (!m_panelOrder.isEmpty() && !m_display.grabInput(m_panelOrder.last()->winId())) {
        DiagnosticLog::warn(
            QStringLiteral("capture.overlay: keyboard and pointer are held by another program"));
    }
    Q_EMIT overlaysPresented();
}

void OverlayService::complete(const QRectF& rect, quint32 displayID) {
    const std::optional<QImage> crop = croppedFrozenImage(rect, displayID);
    dismissOverlays();
    if (onSelectionComplete) {
        // A copy: the callback may replace the service's callbacks while it runs.
        const auto callback = onSelectionComplete;
        callback(rect, displayID, crop);
    }
}

void OverlayService::cancel() {
    if (onSelectionCancelled) {
        const auto callback = onSelectionCancelled;
        callback();
    }
    dismissOverlays();
}

std::optional<QImage> OverlayService::croppedFrozenImage(const QRectF& rect, quint32 displayID) const {
    const auto it = m_frozenSnapshots.find(displayID);
    if (it == m_frozenSnapshots.end()) {
        return std::nullopt;
    }
    if (!std::isfinite(rect.x()) || !std::isfinite(rect.y()) || !std::isfinite(rect.width()) ||
        !std::isfinite(rect.height())) {
        return std::nullopt;
    }
    const FrozenSnapshot& still = it->second;
    const QRectF local = QRectF(rect.topLeft() - still.displayFrame.topLeft(), rect.size()).normalized();
    const qreal left = std::floor(local.left() * still.scale);
    const qreal top = std::floor(local.top() * still.scale);
    const qreal right = std::ceil(local.right() * still.scale);
    const qreal bottom = std::ceil(local.bottom() * still.scale);
    const QRectF integral(left, top, right - left, bottom - top);
    const QRect pixels = integral.intersected(QRectF(still.image.rect())).toRect();
    if (pixels.isEmpty()) {
        return std::nullopt;
    }
    // A view into the still: the crop holds a reference to the still's pixels, no copy.
    const QImage& image = still.image;
    const uchar* first = image.constScanLine(pixels.y()) + qsizetype(pixels.x()) * image.depth() / 8;
    auto* keeper = new QImage(image);
    return QImage(
        first, pixels.width(), pixels.height(), image.bytesPerLine(), image.format(),
        [](void* info) { delete static_cast<QImage*>(info); }, keeper);
}

void OverlayService::dismissOverlays() {
    // No late event of a dying overlay may report anything.
    for (auto& [id, view] : m_overlayViews) {
        if (view) {
            view->onSelectionComplete = nullptr;
            view->onCancel = nullptr;
        }
    }
    if (!m_panelOrder.isEmpty()) {
        m_display.releaseInput();
    }
    // Hidden back to back, the X server clears all screens in one go. Kept, not deleted: this
    // often runs inside one of the views' own event handlers, and the next presentation reuses
    // them.
    for (const auto& panel : std::as_const(m_panelOrder)) {
        if (panel) {
            panel->hide();
            panel->view()->setFrozenImage(QImage());
            m_sparePanels.append(panel);
        }
    }
    m_panelOrder.clear();
    m_overlayPanels.clear();
    m_overlayViews.clear();
    m_frozenSnapshots.clear();
}

QList<OverlayPanel*> OverlayService::panels() const {
    QList<OverlayPanel*> result;
    for (const auto& panel : m_panelOrder) {
        if (panel) {
            result.append(panel);
        }
    }
    return result;
}
