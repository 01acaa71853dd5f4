#include "Services/CaptureService.h"

#include "Platform/DisplayServer.h"
#include "Services/CaptureError.h"
#include "Services/DiagnosticLog.h"

#include <QCoreApplication>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <cmath>
#include <variant>

namespace {

using Outcome = std::variant<CaptureResult, CaptureError>;

// Grabs block for milliseconds; the caller's thread (usually the main one) keeps turning while a
// worker waits for the X server. CaptureError crosses back as a value because QFuture only
// carries QException subclasses. The outcome is handed over outside the future: a future keeps
// its result while any copy of it lives, and with it the grab's shared memory, which the next
// capture would then have to make anew.
template <typename Work> QCoro::Task<CaptureResult> offThread(Work work) {
    auto taken = std::make_shared<std::optional<Outcome>>();
    QFuture<void> capturing = QtConcurrent::run([work, taken] {
        try {
            *taken = work();
        } catch (const CaptureError& error) {
            *taken = error;
        }
    });
    co_await capturing;
    Outcome outcome = std::move(**taken);
    taken->reset();
    if (auto* error = std::get_if<CaptureError>(&outcome)) {
        throw *error;
    }
    co_return std::get<CaptureResult>(std::move(outcome));
}

std::optional<DisplayServer::Monitor> findMonitor(DisplayServer& display, quint32 displayID) {
    QString error;
    const QList<DisplayServer::Monitor> monitors = display.monitors(&error);
    if (monitors.isEmpty() && !error.isEmpty()) {
        DiagnosticLog::warn(QStringLiteral("capture: display list unavailable: ") + error);
    }
    for (const auto& monitor : monitors) {
        if (monitor.id == displayID) {
            return monitor;
        }
    }
    return std::nullopt;
}

QImage grabOrThrow(DisplayServer& display, const QRect& pixels) {
    QString error;
    QImage image = display.grab(pixels, &error);
    if (image.isNull()) {
        // The X server's reason is for the log; the user sees the capture error's own text.
        DiagnosticLog::warn(QStringLiteral("capture: screen grab failed: ") + error);
        throw CaptureError(CaptureError::Code::captureFailedNoImage);
    }
    return image;
}

CaptureResult makeResult(QImage image, CaptureMode mode, quint32 displayID) {
    CaptureResult result;
    result.image = std::move(image);
    result.mode = mode;
    result.timestamp = QDateTime::currentDateTime();
    result.displayID = displayID;
    return result;
}

} // namespace

CaptureService::CaptureService(AppSettings& appSettings, QObject* parent)
    : CaptureService(appSettings, DisplayServer::standard(), parent) {}

CaptureService::CaptureService(AppSettings& appSettings, DisplayServer& display, QObject* parent)
    : QObject(parent)
    , settings(appSettings)
    , m_display(display) {}

int CaptureService::pixelLength(qreal points, qreal scale) {
    return std::max(1, int(std::round(points * scale)));
}

CaptureResult CaptureService::regionNow(DisplayServer& display, const QRectF& rect, quint32 displayID) {
    const auto monitor = findMonitor(display, displayID);
    if (!monitor) {
        throw CaptureError(CaptureError::Code::displayNotFound);
    }
    if (!std::isfinite(rect.x()) || !std::isfinite(rect.y()) || !std::isfinite(rect.width()) ||
        !std::isfinite(rect.height())) {
        throw CaptureError(CaptureError::Code::invalidRegion);
    }
    const QRectF local = QRectF(rect.topLeft() - monitor->frame.topLeft(), rect.size()).normalized();
    const QRectF clipped = local.intersected(QRectF(QPointF(0, 0), monitor->frame.size()));
    if (clipped.isEmpty()) {
        throw CaptureError(CaptureError::Code::invalidRegion);
    }
    const qreal scale = monitor->scale;
    const QRect pixels(monitor->pixelGeometry.x() + int(std::floor(clipped.x() * scale)),
                       monitor->pixelGeometry.y() + int(std::floor(clipped.y() * scale)),
                       pixelLength(clipped.width(), scale), pixelLength(clipped.height(), scale));
    // Rounding never reaches past the display; the intersection keeps a neighbour's pixels out
    // should a fractional scale say otherwise.
    return makeResult(grabOrThrow(display, pixels.intersected(monitor->pixelGeometry)), CaptureMode::region,
                      displayID);
}

CaptureResult CaptureService::fullscreenNow(DisplayServer& display, quint32 displayID) {
    const auto monitor = findMonitor(display, displayID);
    if (!monitor) {
        throw CaptureError(CaptureError::Code::displayNotFound);
    }
    return makeResult(grabOrThrow(display, monitor->pixelGeometry), CaptureMode::fullscreen, displayID);
}

CaptureResult CaptureService::windowNow(DisplayServer& display, qint64 ownProcessID) {
    const auto windows = display.windowsFrontToBack();
    if (!windows) {
        throw CaptureError(CaptureError::Code::windowNotFound);
    }
    const QList<DisplayServer::Monitor> monitors = display.monitors();
    auto monitorOf = [&](const QRect& frame) -> const DisplayServer::Monitor* {
        for (const auto& monitor : monitors) {
            if (monitor.pixelGeometry.intersects(frame)) {
                return &monitor;
            }
        }
        return nullptr;
    };
    for (const auto& window : *windows) {
        if (window.pid == ownProcessID) {
            continue;
        }
        const auto* monitor = monitorOf(window.frame);
        const qreal scale = monitor ? monitor->scale : 1.0;
        // Tooltips, drag images and tiny helper windows are not what anyone means by a window.
        if (window.frame.width() / scale <= 50 || window.frame.height() / scale <= 50) {
            continue;
        }
        quint32 displayID = monitor ? monitor->id : 0;
        if (!monitor) {
            for (const auto& candidate : monitors) {
                if (candidate.primary || displayID == 0) {
                    displayID = candidate.id;
                }
            }
        }
        return makeResult(grabOrThrow(display, window.frame), CaptureMode::window, displayID);
    }
    throw CaptureError(CaptureError::Code::windowNotFound);
}

QCoro::Task<CaptureResult> CaptureService::captureRegion(QRectF rect, quint32 displayID) {
    DisplayServer* display = &m_display;
    auto capturing = offThread([display, rect, displayID] { return regionNow(*display, rect, displayID); });
    co_return co_await std::move(capturing);
}

QCoro::Task<CaptureResult> CaptureService::captureFullscreen(quint32 displayID,
                                                             std::shared_ptr<DisplayServer> source) {
    DisplayServer* display = source ? source.get() : &m_display;
    // Made in its own statement: GCC 12 destroys a lambda built inside the co_await expression
    // twice, and with it the reference to the still, which is then freed under its other holders.
    auto capturing = offThread([display, source, displayID] { return fullscreenNow(*display, displayID); });
    co_return co_await std::move(capturing);
}

QCoro::Task<CaptureResult> CaptureService::captureWindow(std::shared_ptr<DisplayServer> source) {
    DisplayServer* display = source ? source.get() : &m_display;
    const qint64 pid = QCoreApplication::applicationPid();
    auto capturing = offThread([display, source, pid] { return windowNow(*display, pid); });
    co_return co_await std::move(capturing);
}

QCoro::Task<QImage> CaptureService::captureFrame(QRectF rect, quint32 displayID) {
    CaptureResult result = co_await captureRegion(rect, displayID);
    co_return result.image;
}
