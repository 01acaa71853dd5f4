/*
 * Drives the app into a scroll capture on the shared display. It presses the shortcut, picks "2"
 * in the mode picker, waits for the dimmed overlay, drags the area, then clicks the control bar's
 * start point and returns that point, or a null point when the bar never shows. Failed checks are
 * recorded with EXPECT and the steps go on.
 */
#include "support/ScrollCaptureStart.h"

#include "Platform/DisplayServer.h"
#include "Platform/X11DisplayServer.h"
#include "support/TestImages.h"
#include "support/Xdotool.h"

#include <QDir>
#include <QImage>
#include <QString>
#include <QTest>
#include <gtest/gtest.h>

namespace {

bool pickerShown()
{
    return Xdotool::run({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                         QStringLiteral("Quillshot Mode Picker")});
}

} // namespace

QPoint ScrollCaptureStart::begin(const QRect& area, const std::function<void()>& justBeforeStart)
{
    const QImage before = DisplayServer::standard().grab(area);
    // No client holds the input grab before the key is pressed. After the picker appears, the
    // opposite is awaited, so the picker holds the grab before "2" is sent.
    EXPECT_TRUE(QTest::qWaitFor([] { return X11DisplayServer::canAnotherClientGrabInput(); }, 5000));
    EXPECT_TRUE(Xdotool::run({QStringLiteral("key"), QStringLiteral("super+shift+1")}));
    EXPECT_TRUE(QTest::qWaitFor(pickerShown, 10000)) << "the mode picker never appeared";
    EXPECT_TRUE(QTest::qWaitFor([] { return !X11DisplayServer::canAnotherClientGrabInput(); }, 5000));
    Xdotool::run({QStringLiteral("key"), QStringLiteral("2")});
    // The picker goes and the overlay shows the frozen screen dimmed.
    const bool overlay = QTest::qWaitFor(
        [&] {
            // The overlay counts as shown once the picker is gone and the area is below 80% of its
            // earlier brightness: with 0.9 before, 0.6 passes since 0.6 < 0.72.
            return !pickerShown() && TestImages::brightness(DisplayServer::standard().grab(area)) <
                                         0.8 * TestImages::brightness(before);
        },
        10000);
    EXPECT_TRUE(overlay) << "the selection overlay never appeared";
    const QPoint from = area.topLeft();
    const QPoint to = area.topLeft() + QPoint(area.width(), area.height());
    // The overlay may show before it takes the pointer: a drag it missed is made again.
    QRect bar;
    // At most three drags, each after a 300 ms pause and followed by up to 4 s waiting for the
    // bar.
    for (int attempt = 0; attempt < 3 && !bar.isValid(); ++attempt) {
        QTest::qWait(300);
        // The drag passes through the midpoint: for area (100, 100, 400, 300) it goes from (100,
        // 100) via (300, 250) to (500, 400).
        Xdotool::run({QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                      QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"),
                      QString::number((from.x() + to.x()) / 2), QString::number((from.y() + to.y()) / 2),
                      QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y()),
                      QStringLiteral("mouseup"), QStringLiteral("1")});
        (void)QTest::qWaitFor(
            [&] {
                bar = Xdotool::visibleWindowGeometry(QStringLiteral("^Scroll Capture$"));
                return bar.isValid();
            },
            4000);
    }
    if (!bar.isValid()) {
        // Saves a screenshot to the temp folder to show what the screen held when the bar was
        // missing.
        DisplayServer::standard()
            .grab(QRect(0, 0, 1920, 1080))
            .save(QDir::tempPath() + QStringLiteral("/no-bar.png"));
        ADD_FAILURE() << "the control bar never appeared";
        return {};
    }
    // Start is the bar's first button.
    QTest::qWait(300);
    // The hook runs with the bar visible, just before the click.
    if (justBeforeStart) {
        justBeforeStart();
    }
    // The click lands 53 px right of the bar's left edge, at its vertical centre.
    const QPoint start(bar.left() + 53, bar.center().y());
    Xdotool::clickAt(start);
    return start;
}
