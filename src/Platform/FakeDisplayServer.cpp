/*
 * Serves monitors, grabs, windows and input grabs from fields a test fills in. grab first records
 * each requested rectangle under the mutex. It then fails if the rectangle touches a failing
 * monitor; otherwise it asks grabSource or copies from desktop. Monitors and windows are returned
 * as they were set.
 */
#include "Platform/FakeDisplayServer.h"

#include <QMutexLocker>
#include <QScreen>

DisplayServer::Monitor FakeDisplayServer::monitor(quint32 id, const QString& name, const QRect& pixelGeometry,
                                                  qreal scale, bool primary) {
    Monitor result;
    result.id = id;
    result.name = name;
    result.pixelGeometry = pixelGeometry;
    result.scale = scale;
    // The frame is in logical units: the pixel size divided by scale, from the same corner. E.g. a
    // 2880×1800 rectangle at scale 2 gives a 1440×900 frame.
    result.frame = QRectF(QPointF(pixelGeometry.topLeft()), QSizeF(pixelGeometry.size()) / scale);
    result.primary = primary;
    return result;
}

QList<DisplayServer::Monitor> FakeDisplayServer::monitors(QString* error) {
    // Any non-empty reason makes the list unreadable; the reason is written to error when a
    // pointer is given.
    if (!monitorsFailure.isEmpty()) {
        if (error) {
            *error = monitorsFailure;
        }
        return {};
    }
    return monitorList;
}

QImage FakeDisplayServer::grab(const QRect& pixelRect, QString* error) {
    {
        QMutexLocker lock(&m_mutex);
        // Recorded before any failure check, so refused grabs still show up in grabRequests.
        m_grabRequests.append(pixelRect);
    }
    for (const Monitor& monitor : std::as_const(monitorList)) {
        // Only monitors in monitorList count; a failing id with no listed monitor never blocks a
        // grab.
        if (failingMonitors.contains(monitor.id) && monitor.pixelGeometry.intersects(pixelRect)) {
            if (error) {
                *error = QStringLiteral("grab refused");
            }
            return {};
        }
    }
    if (grabSource) {
        return grabSource(pixelRect);
    }
    // normalized flips negative sizes first. E.g. a 20×20 rectangle at (-10,-10) on a desktop at
    // the origin is cut to 10×10 at (0,0).
    const QRect clipped = pixelRect.normalized().intersected(desktop.rect());
    if (clipped.isEmpty()) {
        if (error) {
            *error = QStringLiteral("the rectangle lies outside the screen");
        }
        return {};
    }
    return desktop.copy(clipped);
}

std::optional<QList<DisplayServer::Window>> FakeDisplayServer::windowsFrontToBack() {
    return windows;
}

std::optional<quint32> FakeDisplayServer::monitorIDForScreen(const QScreen& screen) {
    if (auto it = screenIDs.constFind(screen.name()); it != screenIDs.cend()) {
        return *it;
    }
    return std::nullopt;
}

bool FakeDisplayServer::grabInput(quintptr window) {
    // A zero window handle is refused, just as unavailable input is.
    if (!inputAvailable || window == 0) {
        return false;
    }
    ++inputGrabs;
    return true;
}

void FakeDisplayServer::releaseInput() {
    // A release with no outstanding grab is not counted, so inputReleases never exceeds
    // inputGrabs.
    if (isInputGrabbed()) {
        ++inputReleases;
    }
}

QList<QRect> FakeDisplayServer::grabRequests() const {
    QMutexLocker lock(&m_mutex);
    return m_grabRequests;
}
