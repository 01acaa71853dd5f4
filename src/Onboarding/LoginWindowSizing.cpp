/*
 * Sizes the onboarding window from a screen's available area, capping each side both at a
 * preferred size and at a share of that area.
 */
#include "Onboarding/LoginWindowSizing.h"

#include <QScreen>

#include <algorithm>
#include <cmath>

namespace {
constexpr int preferredWidth = 520;
constexpr int preferredHeight = 640;
constexpr double screenShare = 0.92;
} // namespace

QSize LoginWindowSizing::preferredWindowSize(const QRect& visibleFrame) {
    // A null screen reaches this check as an empty QRect, so it also gets the full preferred size.
    if (visibleFrame.width() <= 0 || visibleFrame.height() <= 0) {
        return {preferredWidth, preferredHeight};
    }
    // Example: a 1280 by 600 frame gives min(1177.6, 520) = 520 wide and min(552, 640) = 552 high.
    const double width = std::min(visibleFrame.width() * screenShare, double(preferredWidth));
    const double height = std::min(visibleFrame.height() * screenShare, double(preferredHeight));
    // Whole points, never more than the share: 92 % of 600 is 552 despite binary fractions.
    return {int(std::floor(width + 1e-9)), int(std::floor(height + 1e-9))};
}

QSize LoginWindowSizing::preferredWindowSize(const QScreen* screen) {
    return preferredWindowSize(screen ? screen->availableGeometry() : QRect());
}
