#pragma once

#include <QColor>

// The colours every onboarding screen shares: the dark chrome with the coral accent.
namespace OnboardingColors {
inline QColor coral()
{
    return QColor::fromRgbF(1.0f, 0.42f, 0.42f);
}
inline QColor background()
{
    return QColor::fromRgbF(0.085f, 0.089f, 0.102f);
}
inline QColor primaryText()
{
    return QColor::fromRgbF(0.965f, 0.97f, 0.98f);
}
inline QColor secondaryText()
{
    return QColor::fromRgbF(0.735f, 0.756f, 0.796f);
}
inline QColor white(qreal opacity)
{
    return QColor::fromRgbF(1, 1, 1, float(opacity));
}
inline QColor green()
{
    return QColor::fromRgbF(0.2f, 0.78f, 0.35f);
}
} // namespace OnboardingColors
