/*
 * Derives the bar's opacity from timestamps rather than stored updates: m_ramp is the current
 * linear ramp, and m_fadeDueAt, when set, is when a fade-out toward faded begins. rampAt
 * substitutes that fade-out once its time has come, starting from wherever the current ramp
 * stands.
 */
#include "Views/ControlBarFade.h"

double ControlBarFade::Ramp::valueAt(qint64 now) const
{
    if (duration <= 0 || now >= end()) {
        return to;
    }
    if (now <= start) {
        return from;
    }
    return from + (to - from) * double(now - start) / double(duration);
}

ControlBarFade::Ramp ControlBarFade::rampAt(qint64 now) const
{
    if (m_fadeDueAt && now >= *m_fadeDueAt) {
        return Ramp{*m_fadeDueAt, m_ramp.valueAt(*m_fadeDueAt), faded, fadeOutMs};
    }
    return m_ramp;
}

void ControlBarFade::scheduleFade(qint64 now)
{
    m_ramp = rampAt(now);
    m_fadeDueAt = now + idleMs;
}

void ControlBarFade::start(qint64 now)
{
    m_ramp = Ramp{now, 1.0, 1.0, 0};
    scheduleFade(now);
}

void ControlBarFade::pointerEntered(qint64 now)
{
    // Starting from the opacity at this moment lets entering mid-fade reverse smoothly.
    m_ramp = Ramp{now, opacityAt(now), 1.0, fadeInMs};
    m_fadeDueAt.reset();
}

void ControlBarFade::pointerExited(qint64 now)
{
    scheduleFade(now);
}

double ControlBarFade::opacityAt(qint64 now) const
{
    return rampAt(now).valueAt(now);
}

std::optional<qint64> ControlBarFade::nextChangeAt(qint64 now) const
{
    const Ramp ramp = rampAt(now);
    if (now < ramp.end() && ramp.from != ramp.to) {
        return now;
    }
    if (m_fadeDueAt && now < *m_fadeDueAt) {
        return *m_fadeDueAt;
    }
    return std::nullopt;
}
