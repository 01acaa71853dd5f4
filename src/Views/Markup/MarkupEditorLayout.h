#pragma once

#include "Views/Markup/ToolPaletteView.h"

#include <QSize>

// What the editor's content under the actions bar takes besides the image: the tool palette and
// its divider on the left, and the margin the canvas keeps around a fitted image. The window is
// sized for the image plus this, and zoom to fit takes exactly this off again, so an image that
// fits the screen opens at its real size instead of a shade smaller (and soft).
struct MarkupEditorLayout {
    // The line between the palette and the canvas.
    static constexpr int dividerWidth = 1;
    // The canvas keeps this margin on each side of a fitted image.
    static constexpr int fitMargin = 16;
    // The width and height of the content that the image does not fill.
    static constexpr QSize chrome{ToolPaletteView::paletteWidth + dividerWidth + 2 * fitMargin,
                                  2 * fitMargin};
};
