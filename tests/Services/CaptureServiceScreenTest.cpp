// Captures on the test display (Xvfb 1920x1080, openbox): known pictures come back pixel for
// pixel.
#include "Models/AppSettings.h"
#include "Platform/DisplayServer.h"
#include "Services/CaptureService.h"
#include "support/CaptureAwait.h"
#include "support/PatternWindow.h"
#include "support/TestDefaults.h"

#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Turns an outcome into its error description, or "no error" for a success, so assertion messages
// can show why a capture failed and a success never equals any of the expected error texts.
std::string errorText(const std::variant<CaptureResult, CaptureError>& outcome) {
    const auto* error = std::get_if<CaptureError>(&outcome);
    return error ? error->description().toStdString() : std::string("no error");
}

class CaptureServiceScreenTest : public testing::Test {
protected:
    // The test display must have exactly one monitor; its id is kept so every capture targets it,
    // and adding 1000 to it yields an id that is expected to exist nowhere.
    void SetUp() override {
        const auto monitors = DisplayServer::standard().monitors();
        ASSERT_EQ(monitors.size(), 1);
        displayID = monitors.first().id;
    }

    // A pattern window of this process, on screen and painted.
    QRect showOwnPattern(PatternWidget& widget, const QRect& geometry) {
        widget.setGeometry(geometry);
        widget.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
        QTest::qWait(200);
        // The global rectangle of the client area, from mapToGlobal, without any frame the window
        // manager adds; the tests compare captures against exactly this area.
        return QRect(widget.mapToGlobal(QPoint(0, 0)), widget.size());
    }

    // Walks the server's window list front to back and returns the frame of the first window owned
    // by pid; an unreadable list or no match gives an empty QRect, which the caller asserts
    // against.
    static QRect frameOf(qint64 pid) {
        for (const auto& window :
             DisplayServer::standard().windowsFrontToBack().value_or(QList<DisplayServer::Window>{})) {
            if (window.pid == pid) {
                return window.frame;
            }
        }
        return {};
    }

    ScopedMemoryDefaults defaults;
    AppSettings settings;
    CaptureService service{settings};
    quint32 displayID = 0;
};

TEST_F(CaptureServiceScreenTest, RegionAndFullScreenReturnExactlyWhatIsOnScreen) {
    PatternWidget widget;
    const QRect client = showOwnPattern(widget, {200, 150, 320, 240});
    // The pointer rests on the picture: it must not show up in any capture.
    QProcess::execute(
        QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QString::number(client.x() + 50), QString::number(client.y() + 50)});
    QTest::qWait(100);

    // The region is given in global coordinates; the result must be exactly the client's size,
    // with the pattern starting at the image's origin.
    const auto region = awaitCapture(service.captureRegion(QRectF(client), displayID));
    ASSERT_TRUE(std::holds_alternative<CaptureResult>(region)) << errorText(region);
    EXPECT_EQ(std::get<CaptureResult>(region).image.size(), client.size());
    EXPECT_TRUE(showsPattern(std::get<CaptureResult>(region).image, {0, 0}, client.size(), 77));

    const auto full = awaitCapture(service.captureFullscreen(displayID));
    ASSERT_TRUE(std::holds_alternative<CaptureResult>(full)) << errorText(full);
    EXPECT_EQ(std::get<CaptureResult>(full).image.size(), QSize(1920, 1080));
    EXPECT_EQ(std::get<CaptureResult>(full).displayID, displayID);
    // The pattern is looked for at the window's global top-left, so pixel (0, 0) of the
    // full-screen image has to be the screen's global origin.
    EXPECT_TRUE(showsPattern(std::get<CaptureResult>(full).image, client.topLeft(), client.size(), 77));
}

TEST_F(CaptureServiceScreenTest, RegionsAreClippedToTheDisplayAndErrorsCarryTheirTexts) {
    // Clipping example on the 1920x1080 display: x 1900 + 100 is cut at 1920, leaving 20 wide; y
    // 1000 + 200 is cut at 1080, leaving 80 high.
    const auto clipped = awaitCapture(service.captureRegion({1900, 1000, 100, 200}, displayID));
    ASSERT_TRUE(std::holds_alternative<CaptureResult>(clipped)) << errorText(clipped);
    EXPECT_EQ(std::get<CaptureResult>(clipped).image.size(), QSize(20, 80));

    // x = 1920 starts exactly at the right edge, so no pixel lies on the display and this is an
    // error rather than an empty image.
    EXPECT_EQ(errorText(awaitCapture(service.captureRegion({1920, 0, 100, 100}, displayID))),
              "The selected region is outside the target display.");
    EXPECT_EQ(errorText(awaitCapture(service.captureRegion({0, 0, 100, 100}, displayID + 1000))),
              "Could not find the target display.");
    EXPECT_EQ(errorText(awaitCapture(service.captureFullscreen(displayID + 1000))),
              "Could not find the target display.");
}

TEST_F(CaptureServiceScreenTest, WithOnlyOurOwnWindowsThereIsNoWindowToCapture) {
    PatternWidget widget;
    showOwnPattern(widget, {100, 100, 300, 200});
    // Only this process's window is on screen, and captureWindow passes over it, so there is
    // nothing left to capture.
    EXPECT_EQ(errorText(awaitCapture(service.captureWindow())),
              "No capturable window found. Make sure another app is in front.");
}

TEST_F(CaptureServiceScreenTest, WindowCaptureTakesTheFrontWindowOfAnotherAppWithItsFrame) {
    PatternWindowProcess big;
    // Two helper processes; front is started second so it sits above big, and each is started with
    // its own pattern value (31 and 32) so the capture can be told apart.
    ASSERT_TRUE(big.start({700, 500}, {100, 100}, 31, QStringLiteral("big")));
    PatternWindowProcess front;
    ASSERT_TRUE(front.start({300, 200}, {900, 300}, 32, QStringLiteral("front")));
    // Our own window is in front of both and does not count.
    PatternWidget own;
    showOwnPattern(own, {1300, 700, 200, 200});
    // Our own window is raised and activated last, so the capture has to look past the frontmost
    // window to reach front.
    own.activateWindow();
    QTest::qWait(200);

    const auto outcome = awaitCapture(service.captureWindow());
    ASSERT_TRUE(std::holds_alternative<CaptureResult>(outcome)) << errorText(outcome);
    const CaptureResult& result = std::get<CaptureResult>(outcome);
    // The expected frame comes from the display server's list for front's pid, because it includes
    // decorations the client rectangle lacks.
    const QRect frame = frameOf(front.pid());
    ASSERT_FALSE(frame.isEmpty());
    EXPECT_EQ(result.mode, CaptureMode::window);
    EXPECT_EQ(result.displayID, displayID);
    EXPECT_EQ(result.image.size(), frame.size());
    EXPECT_GT(frame.height(), front.clientRect().height()) << "the title bar is part of the capture";
    // The client area's offset inside the frame locates the pattern in the captured image; the
    // expected value 32 matches front, not big.
    EXPECT_TRUE(showsPattern(result.image, front.clientRect().topLeft() - frame.topLeft(),
                             front.clientRect().size(), 32));
}

} // namespace
