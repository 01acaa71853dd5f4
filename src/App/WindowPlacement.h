#pragma once

#include <QList>
#include <QRect>
#include <QSize>

class QWidget;

// Where the app's own windows go. Rectangles are in Qt's logical coordinates (y grows
// downwards); frames include the title bar.
namespace WindowPlacement {
// A frame of this size centred on the visible area and kept inside it. A frame wider (taller)
// than the area starts at its left (top) edge, so the title bar stays reachable.
QRect centeredFrame(const QSize& frameSize, const QRect& visible);
// Centred on the visible area, even when that leaves part of the frame outside it.
QRect centeredIgnoringBounds(const QSize& frameSize, const QRect& visible);
// A bar of this size for working with an area: centred across the area, `gap` above it when it
// fits there, else `gap` below it, else just inside its top edge; always kept inside the
// visible area, so its buttons can be reached wherever the area lies.
QRect barFrameBeside(const QRect& area, const QSize& barSize, int gap, const QRect& visible);
// Whether the frame shows at least 100 by 50 points on one of the visible areas.
bool showsEnoughOf(const QRect& frame, const QList<QRect>& visibleAreas);
// Makes the window the one the user works with: shown, restored, raised and focused.
void bringToFront(QWidget* window);
} // namespace WindowPlacement
