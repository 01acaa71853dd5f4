// The screen as it was when the still was taken: grabs on one monitor come from its still, the rest
// from the live display.
#include "Services/HeldStillDisplay.h"

#include "Platform/FakeDisplayServer.h"
#include "support/PatternWidget.h"

#include <gtest/gtest.h>

namespace {

class HeldStillDisplayTest : public testing::Test {
protected:
    HeldStillDisplayTest()
    {
        live.monitorList = {
            FakeDisplayServer::monitor(1, QStringLiteral("L"), QRect(0, 0, 400, 300), 1.0, true),
            FakeDisplayServer::monitor(2, QStringLiteral("R"), QRect(400, 0, 200, 300))};
        live.desktop = before;
    }

    const QImage before = patternImage(QSize(600, 300), 1).convertToFormat(QImage::Format_RGB32);
    const QImage after = patternImage(QSize(600, 300), 2).convertToFormat(QImage::Format_RGB32);
    FakeDisplayServer live;
};

TEST_F(HeldStillDisplayTest, GrabsOnOneMonitorComeFromItsStillAfterTheScreenChanged)
{
    HeldStillDisplay held(live);
    ASSERT_TRUE(held.holdsAnyStill());
    live.desktop = after;
    const qsizetype liveGrabs = live.grabRequests().size();

    struct Case {
        QRect rect;
        QRect expected;
    };
    const Case cases[] = {
        {QRect(0, 0, 400, 300), QRect(0, 0, 400, 300)},       // a whole monitor
        {QRect(50, 60, 100, 80), QRect(50, 60, 100, 80)},     // a window on the left one
        {QRect(450, 10, 100, 100), QRect(450, 10, 100, 100)}, // on the right one
        {QRect(-30, -20, 100, 80), QRect(0, 0, 70, 60)},      // partly off the screen: cut as live
    };
    for (const Case& c : cases) {
        EXPECT_EQ(held.grab(c.rect), before.copy(c.expected)) << c.rect.x() << "," << c.rect.y();
    }
    EXPECT_EQ(live.grabRequests().size(), liveGrabs) << "nothing was read from the live screen";
}

TEST_F(HeldStillDisplayTest, GrabsAcrossMonitorsAndTheListsAreLive)
{
    HeldStillDisplay held(live);
    live.desktop = after;
    EXPECT_EQ(held.grab(QRect(350, 0, 100, 100)), after.copy(QRect(350, 0, 100, 100)));
    live.monitorList.removeLast();
    EXPECT_EQ(held.monitors().size(), 1);
}

TEST_F(HeldStillDisplayTest, AMonitorWhoseStillFailedIsReadLive)
{
    live.failingMonitors = {2};
    HeldStillDisplay held(live);
    EXPECT_TRUE(held.holdsAnyStill());
    live.failingMonitors.clear();
    live.desktop = after;
    EXPECT_EQ(held.grab(QRect(450, 0, 50, 50)), after.copy(QRect(450, 0, 50, 50)));
    EXPECT_EQ(held.grab(QRect(0, 0, 50, 50)), before.copy(QRect(0, 0, 50, 50)));
}

} // namespace
