#pragma once

#include "Platform/DisplayServer.h"

#include <QHash>
#include <QMutex>
#include <QSet>

#include <functional>

// A desktop made of one picture: monitors are rectangles of it, grabs copy from it. Tests set
// the public fields before use; grabs may come from worker threads.
class FakeDisplayServer final : public DisplayServer {
public:
    // A monitor whose frame and pixel rectangle share their top-left corner, as Qt places
    // screens.
    static Monitor monitor(quint32 id, const QString& name, const QRect& pixelGeometry, qreal scale = 1.0,
                           bool primary = false);

    QList<Monitor> monitors(QString* error = nullptr) override;
    QImage grab(const QRect& pixelRect, QString* error = nullptr) override;
    std::optional<QList<Window>> windowsFrontToBack() override;
    std::optional<quint32> monitorIDForScreen(const QScreen& screen) override;
    bool grabInput(quintptr window) override;
    void releaseInput() override;

    QList<QRect> grabRequests() const;
    bool isInputGrabbed() const { return inputGrabs > inputReleases; }

    QList<Monitor> monitorList;
    // Empty: the monitor list "cannot be read" with this reason.
    QString monitorsFailure;
    // Root-window pixels.
    QImage desktop;
    // When set, grabs come from here instead of desktop (called on the grabbing thread), e.g. for
    // content that changes between two grabs.
    std::function<QImage(const QRect& pixelRect)> grabSource;
    // Grabs touching these monitors fail.
    QSet<quint32> failingMonitors;
    std::optional<QList<Window>> windows = QList<Window>{};
    // Qt screen name to monitor id; screens not named here have no monitor.
    QHash<QString, quint32> screenIDs;
    bool inputAvailable = true;
    int inputGrabs = 0;
    int inputReleases = 0;

private:
    mutable QMutex m_mutex;
    QList<QRect> m_grabRequests;
};
