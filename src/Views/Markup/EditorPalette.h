#pragma once

#include <QColor>

#include <array>
#include <functional>

// The editor's colours, defined once. Other windows (mode picker, recording bar, library,
// onboarding) borrow the chrome colours so the application looks like one thing. Every member is
// made on first read and the same object is handed out afterwards, so entries of allColors() and
// defaultColor() are the very objects the named members return.
namespace EditorPalette {

// Preset annotation colours, in palette order.
const QColor& red();
const QColor& orange();
const QColor& yellow();
const QColor& green();
const QColor& blue();
const QColor& purple();
const QColor& white();
const QColor& black();

using ColourRef = std::reference_wrapper<const QColor>;
// The eight presets: red, orange, yellow, green, blue, purple, white, black.
const std::array<ColourRef, 8>& allColors();
// The colour a new editor starts with: red() itself.
const QColor& defaultColor();

// Window chrome, all opaque.
const QColor& chromeBackground();
const QColor& chromeSidebarBackground();
const QColor& chromeBarBackground();
const QColor& chromeControlFill();
const QColor& chromeControlBorder();
const QColor& chromeDivider();
const QColor& chromePrimaryText();
const QColor& chromeSecondaryText();
const QColor& chromeSelectionFill();
const QColor& chromeSelectionBorder();
// The primary toolbar button: blue() itself.
const QColor& chromePrimaryActionFill();
const QColor& chromePrimaryActionPressed();

} // namespace EditorPalette
