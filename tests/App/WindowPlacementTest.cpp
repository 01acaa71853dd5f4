#include "App/WindowPlacement.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowPlacementTest, CenteredFrameKeepsTheFrameInsideTheVisibleArea) {
    const QRect visible(100, 30, 1440, 870);
    const struct {
        QSize frame;
        QRect visible;
        QPoint origin;
    } cases[] = {
        // Centred: 100 + (1440 - 520) / 2, 30 + (870 - 668) / 2.
        {{520, 668}, visible, {560, 131}},
        // Half points round away from zero: 100 + 720 - 260.5 = 559.5.
        {{521, 668}, visible, {560, 131}},
        // As wide as the area or wider: pinned to its left edge.
        {{1440, 300}, visible, {100, 315}},
        {{1600, 300}, visible, {100, 315}},
        // Taller than the area: pinned to its top, so the title bar stays reachable.
        {{520, 900}, visible, {560, 30}},
        // An area on a second screen to the left of the first.
        {{400, 300}, QRect(-1280, 0, 1280, 1024), {-840, 362}},
    };
    for (const auto& entry : cases) {
        const QRect frame = WindowPlacement::centeredFrame(entry.frame, entry.visible);
        EXPECT_EQ(frame.topLeft(), entry.origin) << entry.frame.width() << "x" << entry.frame.height();
        EXPECT_EQ(frame.size(), entry.frame);
    }
}

TEST(WindowPlacementTest, BarBesideAnAreaIsAlwaysWhollyVisible)
{
    const QRect visible(0, 24, 1920, 1056);
    const QSize bar(240, 44);
    const struct {
        const char* name;
        QRect area;
        QPoint origin;
    } cases[] = {
        {"room above: 10 above, centred", {800, 400, 300, 200}, {830, 346}},
        {"exactly room above", {800, 78, 300, 200}, {830, 24}},
        {"near the top: below", {800, 10, 300, 200}, {830, 220}},
        {"whole height: inside the top edge", {800, 10, 300, 1070}, {830, 24}},
        {"tall area below the panel: inside its top edge", {800, 40, 300, 1040}, {830, 50}},
        {"at the left edge: kept inside", {0, 400, 100, 200}, {0, 346}},
        {"at the right edge: kept inside", {1850, 400, 70, 200}, {1680, 346}},
        {"a screen to the left", {-1000, 10, 300, 200}, {-1000 + 150 - 120, 220}},
    };
    for (const auto& c : cases) {
        const QRect area = c.area;
        const QRect screen = area.left() < 0 ? QRect(-1280, 0, 1280, 1024) : visible;
        const QRect frame = WindowPlacement::barFrameBeside(area, bar, 10, screen);
        EXPECT_EQ(frame.topLeft(), c.origin) << c.name;
        EXPECT_EQ(frame.size(), bar) << c.name;
        EXPECT_TRUE(screen.contains(frame)) << c.name;
    }
}

TEST(WindowPlacementTest, RecenteringIgnoresTheBounds) {
    const QRect frame = WindowPlacement::centeredIgnoringBounds({2000, 300}, QRect(0, 0, 1440, 900));
    EXPECT_EQ(frame.topLeft(), QPoint(-280, 300));
}

TEST(WindowPlacementTest, EnoughShowsWhenAHundredByFiftyPointsAreOnOneScreen) {
    const QList<QRect> screens = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    EXPECT_TRUE(WindowPlacement::showsEnoughOf(QRect(1820, 1030, 540, 540), screens));
    // 99 by 50 and 100 by 49 are not enough.
    EXPECT_FALSE(WindowPlacement::showsEnoughOf(QRect(1821, 1030, 540, 540), screens));
    EXPECT_FALSE(WindowPlacement::showsEnoughOf(QRect(1820, 1031, 540, 540), screens));
    // 99 points wide on the first screen, nothing on the second (it ends at 1024).
    EXPECT_FALSE(WindowPlacement::showsEnoughOf(QRect(-441, 0, 540, 540), screens));
    EXPECT_FALSE(WindowPlacement::showsEnoughOf(QRect(5000, 5000, 540, 540), screens));
    // Split over both screens, but enough on one of them.
    EXPECT_TRUE(WindowPlacement::showsEnoughOf(QRect(1870, 100, 540, 540), screens));
}

} // namespace
