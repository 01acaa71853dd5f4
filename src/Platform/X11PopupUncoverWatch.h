#pragma once

#include "Platform/PopupUncoverWatch.h"

#include <QHash>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QSet>
#include <QTimer>

#include <optional>

struct xcb_connection_t;
class QSocketNotifier;

// The watch on X11, on a connection of its own. While the popup shows, every window under it
// (at any depth) is asked for its exposures, and the whole screen for its damage. When the popup
// is unmapped, the server sends an exposure for each part of a window that must be painted
// again, after it has painted that window's background itself; damage inside that part that
// arrives after the exposure is the program's own painting. Once every window whose program
// listens for exposures has painted in what it was sent, the screen shows what the popup
// covered. A window whose program ignores exposures keeps the background the server gave it,
// which is all it would ever show there. Main thread only.
class X11PopupUncoverWatch final : public PopupUncoverWatch {
    Q_OBJECT
public:
    explicit X11PopupUncoverWatch(QObject* parent = nullptr);
    ~X11PopupUncoverWatch() override;

    void watch(quintptr popupWindow) override;
    bool afterUncovered(std::chrono::milliseconds limit, std::function<void(Outcome)> then) override;

private:
    enum class Phase { idle, waitingForMap, shown, uncovered };
    struct Watched {
        // Interior in root-window pixels.
        QRect frame;
        // Some program (its own) listens for exposures of this window.
        bool ownerRepaints = false;
    };

    // The watch's own connection, made on first use; false when it has none or the server has no
    // damage extension.
    bool openConnection();
    void readEvents();
    // One event of the connection (an xcb_generic_event_t).
    void handle(const void* event);
    // Notes the popup's place and the windows under it not yet noted, and asks for their
    // exposures.
    void survey();
    // Whether all that was exposed has been painted since, once every exposure is known, and the
    // painting has stopped.
    void finishIfRepainted();
    void sync();
    void finish(Outcome outcome);
    // Stops every selection on others' windows and the damage report.
    void release();

    xcb_connection_t* m_connection = nullptr;
    QPointer<QSocketNotifier> m_notifier;
    quint32 m_root = 0;
    uint8_t m_damageEvent = 0;
    quint32 m_damage = 0;

    Phase m_phase = Phase::idle;
    quint32 m_popup = 0;
    QRect m_popupRect;
    QHash<quint32, Watched> m_watched;
    // After the unmap: what each window was asked to paint, and which have painted in it since.
    QHash<quint32, QRegion> m_exposed;
    QSet<quint32> m_painted;
    // A round trip to the server. The first, sent on the unmap, is answered after every exposure
    // the unmap caused; the ones after it tell whether painting in the uncovered area goes on.
    std::optional<unsigned int> m_syncSequence;
    bool m_exposuresComplete = false;
    bool m_damageSinceSync = false;
    int m_settleRounds = 0;

    std::function<void(Outcome)> m_then;
    QTimer m_limit;
};
