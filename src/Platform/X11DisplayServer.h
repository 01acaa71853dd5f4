#pragma once

#include "Platform/DisplayServer.h"

#include <QHash>
#include <QMetaObject>
#include <QMutex>
#include <QPoint>
#include <QPointer>

#include <atomic>
#include <memory>

struct xcb_connection_t;

// Displays, grabs and windows of an X11 server, spoken over Qt's own connection (libxcb is
// thread-safe, so grabs can run on worker threads while Qt reads events).
//
// Full-screen grabs go through MIT-SHM (~4 ms for 1920x1080 here) and fall back to GetImage when
// the extension is missing or refuses our segment (a remote display).
class X11DisplayServer final : public DisplayServer {
public:
    // Uses the application's X connection; without one (another Qt platform) it has no displays.
    X11DisplayServer();
    ~X11DisplayServer() override;

    // False once the application (and with it Qt's connection) is gone.
    bool isConnected() const { return m_connection != nullptr && m_application; }

    QList<Monitor> monitors(QString* error = nullptr) override;
    QImage grab(const QRect& pixelRect, QString* error = nullptr) override;
    std::optional<QList<Window>> windowsFrontToBack() override;
    std::optional<quint32> monitorIDForScreen(const QScreen& screen) override;
    void prepareGrabs() override;
    bool grabInput(quintptr window) override;
    void releaseInput() override;

    // Forces GetImage, to compare both paths.
    void setSharedMemoryEnabled(bool enabled) { m_shmUsable = enabled && m_shmPresent; }
    bool usesSharedMemory() const { return m_shmUsable; }

    // Whether a new, separate client of the display ($DISPLAY when none is named) could grab
    // keyboard and pointer right now, i.e. nobody (this process included) holds a grab.
    static bool canAnotherClientGrabInput(const QString& display = {});
    // Whether $DISPLAY names an X server that takes a connection; asked before Qt would abort on
    // one that doesn't.
    static bool canConnect();

private:
    struct Atoms;

    void refreshScales();
    qreal scaleFor(const QString& name, const QRect& pixelGeometry) const;
    const Atoms& atoms();
    QImage grabShared(const QRect& rect, QString* error);
    qsizetype strideFor(int width) const;
    QImage grabPlain(const QRect& rect, QString* error);
    QRect rootRect() const;

    xcb_connection_t* m_connection = nullptr;
    QPointer<QObject> m_application;
    quint32 m_root = 0;
    int m_rootDepth = 0;
    int m_bitsPerPixel = 0;
    int m_scanlinePad = 32;
    bool m_lsbFirst = true;
    bool m_shmPresent = false;
    std::atomic<bool> m_shmUsable = false;
    std::atomic<bool> m_inputGrabbed = false;

    // Device pixel ratios of Qt's screens, by screen name and by native top-left corner. Qt's
    // screens live on the main thread; grabs on other threads read this copy.
    mutable QMutex m_scaleMutex;
    QHash<QString, qreal> m_scaleByName;
    QHash<QPoint, qreal> m_scaleByOrigin;
    QList<QMetaObject::Connection> m_screenConnections;

    class SegmentPool;
    // Shared with the images that still use a segment.
    std::shared_ptr<SegmentPool> m_segments;

    QMutex m_atomsMutex;
    std::unique_ptr<Atoms> m_atoms;
};
