#pragma once

#include "Platform/DisplayServer.h"

// The display as it was when this was made: a still of every monitor, taken then. Grabs that lie
// on one monitor are cut from its still; everything else (the monitor and window lists, grabs
// across monitors, input) is the live display's. Any thread, like the display; the stills never
// change.
//
// The mode picker covers part of the screen, and when it goes the programs below need a moment to
// paint what it hid: a grab at once would show a hole. The modes that start from a still take this
// one, made before the picker appeared, instead of waiting.
class HeldStillDisplay final : public DisplayServer {
public:
    explicit HeldStillDisplay(DisplayServer& live);

    // Monitors whose still could not be taken are read live.
    bool holdsAnyStill() const { return !m_stills.isEmpty(); }

    QList<Monitor> monitors(QString* error = nullptr) override { return m_live.monitors(error); }
    QImage grab(const QRect& pixelRect, QString* error = nullptr) override;
    std::optional<QList<Window>> windowsFrontToBack() override { return m_live.windowsFrontToBack(); }
    std::optional<quint32> monitorIDForScreen(const QScreen& screen) override
    {
        return m_live.monitorIDForScreen(screen);
    }
    bool grabInput(quintptr window) override { return m_live.grabInput(window); }
    void releaseInput() override { m_live.releaseInput(); }

private:
    struct Still {
        QRect pixels;
        QImage image;
    };

    DisplayServer& m_live;
    QList<Still> m_stills;
    // Every monitor's pixels together: what a live grab is clipped to.
    QRect m_screen;
};
