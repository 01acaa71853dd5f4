#pragma once

#include <QRect>
#include <QSize>

class QScreen;

// The onboarding window's content size for a screen.
namespace LoginWindowSizing {
// The smaller of 92 % of the visible width and 520 by the smaller of 92 % of the visible height
// and 640; 520 by 640 when the visible area is empty.
QSize preferredWindowSize(const QRect& visibleFrame);
QSize preferredWindowSize(const QScreen* screen);
} // namespace LoginWindowSizing
