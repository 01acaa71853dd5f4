#pragma once

#include <QColor>

// Colours of the markup editor that other windows borrow.
namespace EditorPalette {
// The editor's dark background.
const QColor& chromeBackground();
const QColor& chromeSecondaryText();
// The default annotation colour.
const QColor& red();
} // namespace EditorPalette
