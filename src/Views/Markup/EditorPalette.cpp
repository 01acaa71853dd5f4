#include "Views/Markup/EditorPalette.h"

const QColor& EditorPalette::chromeBackground()
{
    static const QColor colour = QColor::fromRgbF(0.085f, 0.089f, 0.102f, 1.0f);
    return colour;
}

const QColor& EditorPalette::chromeSecondaryText()
{
    static const QColor colour = QColor::fromRgbF(0.735f, 0.756f, 0.796f, 1.0f);
    return colour;
}

const QColor& EditorPalette::red()
{
    static const QColor colour = QColor::fromRgbF(1.0f, 0.231f, 0.188f, 1.0f);
    return colour;
}
