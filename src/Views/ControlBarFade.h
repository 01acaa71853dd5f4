#pragma once

#include <QtGlobal>

#include <optional>

// The opacity of the recording control bar over time: fully opaque when shown, faded to 30 %
// five seconds later, back to full while the pointer is over it, and faded again five seconds
// after the pointer leaves. Times are milliseconds on any steady clock; the bar's opacity is
// read from it at whatever moments the caller likes, so a test can run it on a clock of its own.
class ControlBarFade {
public:
    static constexpr qint64 idleMs = 5000;
    static constexpr qint64 fadeOutMs = 400;
    static constexpr qint64 fadeInMs = 150;
    static constexpr double faded = 0.3;

    // The bar came on screen at full opacity; it fades after the idle time.
    void start(qint64 now);
    // The pointer came over the bar: no fade is due any more, and the bar returns to full opacity
    // from wherever it is.
    void pointerEntered(qint64 now);
    // The pointer left: the bar fades after the idle time.
    void pointerExited(qint64 now);

    double opacityAt(qint64 now) const;
    // When the opacity next changes: now while it is changing, the time a fade is due while
    // waiting for it, none once it rests.
    std::optional<qint64> nextChangeAt(qint64 now) const;

private:
    // A straight change of opacity from one value to another.
    struct Ramp {
        qint64 start = 0;
        double from = 1.0;
        double to = 1.0;
        qint64 duration = 0;
        double valueAt(qint64 now) const;
        qint64 end() const { return start + duration; }
    };
    // The ramp in force at the time, the due fade included once its time has come.
    Ramp rampAt(qint64 now) const;
    void scheduleFade(qint64 now);

    Ramp m_ramp;
    std::optional<qint64> m_fadeDueAt;
};
