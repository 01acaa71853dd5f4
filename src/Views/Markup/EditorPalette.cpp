/*
 * Defines each palette colour as a function-local static QColor, built once on first call, and
 * hands out a reference to it. allColors() gathers references to those same objects, and
 * defaultColor() and chromePrimaryActionFill() return red() and blue() themselves, so every route
 * to a colour yields one shared object.
 */
#include "Views/Markup/EditorPalette.h"

// Function-local statics give each colour a thread-safe one-time construction and a stable
// address for the life of the process.
#define QUILLSHOT_PALETTE_COLOUR(name, r, g, b)                                                              \
    const QColor& EditorPalette::name() {                                                                    \
        static const QColor colour = QColor::fromRgbF(r##f, g##f, b##f, 1.0f);                               \
        return colour;                                                                                       \
    }

// The r##f pasting adds an f to each literal, so 0.231 becomes the float 0.231f before it reaches
// fromRgbF.
QUILLSHOT_PALETTE_COLOUR(red, 1.0, 0.231, 0.188)
QUILLSHOT_PALETTE_COLOUR(orange, 1.0, 0.584, 0.0)
QUILLSHOT_PALETTE_COLOUR(yellow, 1.0, 0.8, 0.0)
QUILLSHOT_PALETTE_COLOUR(green, 0.204, 0.78, 0.349)
QUILLSHOT_PALETTE_COLOUR(blue, 0.0, 0.478, 1.0)
QUILLSHOT_PALETTE_COLOUR(purple, 0.686, 0.322, 0.871)
QUILLSHOT_PALETTE_COLOUR(white, 1.0, 1.0, 1.0)
QUILLSHOT_PALETTE_COLOUR(black, 0.0, 0.0, 0.0)

QUILLSHOT_PALETTE_COLOUR(chromeBackground, 0.085, 0.089, 0.102)
QUILLSHOT_PALETTE_COLOUR(chromeSidebarBackground, 0.112, 0.118, 0.132)
QUILLSHOT_PALETTE_COLOUR(chromeBarBackground, 0.125, 0.131, 0.147)
QUILLSHOT_PALETTE_COLOUR(chromeControlFill, 0.185, 0.195, 0.22)
QUILLSHOT_PALETTE_COLOUR(chromeControlBorder, 0.29, 0.306, 0.341)
QUILLSHOT_PALETTE_COLOUR(chromeDivider, 0.222, 0.232, 0.258)
QUILLSHOT_PALETTE_COLOUR(chromePrimaryText, 0.965, 0.97, 0.98)
QUILLSHOT_PALETTE_COLOUR(chromeSecondaryText, 0.735, 0.756, 0.796)
QUILLSHOT_PALETTE_COLOUR(chromeSelectionFill, 0.125, 0.28, 0.485)
QUILLSHOT_PALETTE_COLOUR(chromeSelectionBorder, 0.28, 0.525, 0.885)
QUILLSHOT_PALETTE_COLOUR(chromePrimaryActionPressed, 0.0, 0.4, 0.855)

#undef QUILLSHOT_PALETTE_COLOUR

const std::array<EditorPalette::ColourRef, 8>& EditorPalette::allColors() {
    // Each reference_wrapper is bound to an accessor's static, so the entries stay valid for the
    // life of the process. The array itself is built once, on the first call.
    static const std::array<ColourRef, 8> colours = {red(),  orange(), yellow(), green(),
                                                     blue(), purple(), white(),  black()};
    return colours;
}

const QColor& EditorPalette::defaultColor() {
    // Returns red() itself rather than a copy, so a caller can compare by address as well as by
    // value.
    return red();
}

const QColor& EditorPalette::chromePrimaryActionFill() {
    // Returns blue() itself, so the primary button and the blue preset always share one colour
    // object.
    return blue();
}
