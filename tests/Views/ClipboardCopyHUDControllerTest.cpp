/*
 * Checks the shared clipboard notice: where show places its pill, the window flags that keep it on
 * top without focus or input, its fade-in, visible and fade-out phases, and how a new notice
 * replaces the current one. TearDown restores default timings because the controller outlives each
 * test.
 */
#include "Views/ClipboardCopyHUDController.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class ClipboardCopyHUDControllerTest : public testing::Test {
protected:
    void TearDown() override { hud.setTimings({}); }

    ClipboardCopyHUDController& hud = ClipboardCopyHUDController::shared();
    QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
};

TEST_F(ClipboardCopyHUDControllerTest, PillSitsCentredAboveTheBottomAndIgnoresInput)
{
    hud.show(QStringLiteral("Copied to clipboard"));
    QWidget* panel = hud.panel();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    const QRect frame = panel->geometry();
    // Centres are compared within one pixel, since halving an odd width rounds down.
    EXPECT_LE(std::abs((frame.left() + frame.width() / 2) - (visible.left() + visible.width() / 2)), 1);
    // The pill's bottom edge sits exactly 80 pixels above the bottom of the available area.
    EXPECT_EQ(frame.top() + frame.height(), visible.top() + visible.height() - 80);

    const Qt::WindowFlags flags = panel->windowFlags();
    for (Qt::WindowType flag : {Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint,
                                Qt::WindowDoesNotAcceptFocus, Qt::WindowTransparentForInput}) {
        EXPECT_TRUE(flags.testFlag(flag)) << flag;
    }
    // The type bits are masked and compared whole, because a window type is a value spread over
    // several bits and testFlag would also accept other types sharing them.
    EXPECT_EQ((flags & Qt::WindowType_Mask), Qt::Tool);
    EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));

    QStringList texts;
    for (auto* label : panel->findChildren<QLabel*>()) {
        texts << label->text();
    }
    EXPECT_TRUE(texts.contains(QStringLiteral("Copied to clipboard")));
}

TEST_F(ClipboardCopyHUDControllerTest, LongerMessageWidensThePillAndANewNoticeReplacesTheOldAtOnce)
{
    hud.show(QStringLiteral("Copied"));
    QPointer<QWidget> first = hud.panel();
    const int shortWidth = first->width();

    hud.show(QStringLiteral("Copied to clipboard, and a much longer message"));
    QWidget* second = hud.panel();
    ASSERT_NE(second, first.data());
    // The first may already be deleted or merely hidden; either passes.
    EXPECT_TRUE(!first || !first->isVisible()) << "no fade for a replaced notice";
    EXPECT_GT(second->width(), shortWidth);
    EXPECT_LE(std::abs((second->x() + second->width() / 2) - (visible.left() + visible.width() / 2)), 1);
}

TEST_F(ClipboardCopyHUDControllerTest, FadesInStaysThenFadesOutAndIsForgotten)
{
    // Shown long enough to be seen fully opaque on a slow machine too (a sanitizer build).
    hud.setTimings({.fadeInMs = 20, .visibleMs = 600, .fadeOutMs = 40});
    hud.show(QStringLiteral("Copied to clipboard"));
    QPointer<QWidget> panel = hud.panel();
    // A new pill starts fully transparent and is awaited at full opacity before its fade-out.
    EXPECT_EQ(panel->windowOpacity(), 0.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel && panel->windowOpacity() == 1.0; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !hud.panel(); }, 5000));
    EXPECT_TRUE(!panel || !panel->isVisible());
}

TEST_F(ClipboardCopyHUDControllerTest, ANoticeShownDuringAFadeIsLeftAlone)
{
    // Ten milliseconds on screen then a two second fade lets the first notice be caught mid-fade.
    hud.setTimings({.fadeInMs = 0, .visibleMs = 10, .fadeOutMs = 2000});
    hud.show(QStringLiteral("first"));
    QPointer<QWidget> first = hud.panel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return first && first->windowOpacity() < 1.0; }, 5000)) << "fading";

    // The second notice gets a 60 second stay so it is still visible when checked.
    hud.setTimings({.fadeInMs = 0, .visibleMs = 60000, .fadeOutMs = 400});
    hud.show(QStringLiteral("second"));
    QWidget* second = hud.panel();
    EXPECT_TRUE(!first || !first->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !first; }, 5000));
    EXPECT_EQ(hud.panel(), second);
    EXPECT_TRUE(second->isVisible());
}

} // namespace
