// Frozen overlays on the test display, driven by xdotool like a user: a drag yields the
// rectangle and a crop of the still; Escape cancels; no grab outlives the overlays.
#include "Platform/X11DisplayServer.h"
#include "Services/OverlayService.h"
#include "Views/OverlayPanel.h"
#include "support/PatternWindow.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Runs xdotool and requires exit code 0, with the arguments in the message; the ASSERT returns
// only from this helper, so a caller keeps going after a failed command.
void xdotool(const QStringList& arguments) {
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0)
        << arguments.join(' ').toStdString();
}

class OverlayServiceScreenTest : public testing::Test {
protected:
    // Places the pattern window, waits for it to be exposed and 200 ms more for it to be drawn,
    // then records its area in global coordinates, which the drag points and screen grabs below
    // are based on.
    void SetUp() override {
        widget.setGeometry(200, 150, 320, 240);
        widget.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
        QTest::qWait(200);
        client = QRect(widget.mapToGlobal(QPoint(0, 0)), widget.size());

        // Each callback only stores what it got, so tests poll these fields while xdotool's events
        // arrive.
        service.onSelectionComplete = [this](const QRectF& rect, quint32 displayID,
                                             const std::optional<QImage>& crop) {
            selected = rect;
            selectedDisplay = displayID;
            selectedCrop = crop;
        };
        service.onSelectionCancelled = [this] { ++cancellations; };
    }

    void showOverlays() {
        // The spy is made before showOverlays so an overlaysPresented emitted during the call is
        // not missed; the test display has one screen, hence one panel.
        QSignalSpy presented(&service, &OverlayService::overlaysPresented);
        service.showOverlays();
        ASSERT_TRUE(presented.wait(5000));
        ASSERT_EQ(service.panels().size(), 1);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(service.panels().first()));
        QTest::qWait(100);
    }

    PatternWidget widget;
    QRect client;
    OverlayService service;
    std::optional<QRectF> selected;
    quint32 selectedDisplay = 0;
    std::optional<QImage> selectedCrop;
    int cancellations = 0;
};

TEST_F(OverlayServiceScreenTest, CoversTheScreenWithTheStillDimmedAndHoldsTheInput) {
    ASSERT_NO_FATAL_FAILURE(showOverlays());
    EXPECT_EQ(service.panels().first()->geometry(), QRect(0, 0, 1920, 1080));
    // While the overlays are up, no other client can take the input grab.
    EXPECT_FALSE(X11DisplayServer::canAnotherClientGrabInput());

    QString error;
    const QImage onScreen = DisplayServer::standard().grab(client, &error);
    ASSERT_FALSE(onScreen.isNull()) << error.toStdString();
    // Pattern pixel (100, 60) is (100, 60, 77); dimmed by 35% black.
    const QColor dimmed = onScreen.pixelColor(100, 60);
    EXPECT_NEAR(dimmed.red(), 65, 2);
    EXPECT_NEAR(dimmed.green(), 39, 2);
    EXPECT_NEAR(dimmed.blue(), 50, 2);

    service.dismissOverlays();
    EXPECT_TRUE(X11DisplayServer::canAnotherClientGrabInput());
}

TEST_F(OverlayServiceScreenTest, ADragYieldsItsRectangleAndTheSameRegionOfTheStill) {
    ASSERT_NO_FATAL_FAILURE(showOverlays());
    const QPoint from = client.topLeft() + QPoint(50, 40);
    const QPoint to = from + QPoint(120, 90);
    // The mousemove at the midpoint gives the view one move with the button held before the
    // release.
    xdotool({QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
             QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"),
             QString::number(from.x() + 60), QString::number(from.y() + 45), QStringLiteral("mousemove"),
             QString::number(to.x()), QString::number(to.y()), QStringLiteral("mouseup"),
             QStringLiteral("1")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return selected.has_value(); }, 5000));

    // The rectangle is in global coordinates, so it equals the drag's start point plus the 120 ×
    // 90 size.
    EXPECT_EQ(*selected, QRectF(from, QSizeF(120, 90)));
    EXPECT_EQ(selectedDisplay, DisplayServer::standard().monitors().first().id);
    ASSERT_TRUE(selectedCrop.has_value());
    EXPECT_EQ(selectedCrop->size(), QSize(120, 90));
    // The crop comes from the still, so it matches the pattern (seed 77) cut at the drag's
    // widget-local origin (50, 40).
    EXPECT_EQ(selectedCrop->convertToFormat(QImage::Format_RGB32),
              patternImage(client.size(), 77).copy(QRect(QPoint(50, 40), QSize(120, 90))));

    EXPECT_FALSE(service.isShowingOverlays());
    // Releasing the grab may lag behind the callback, so this waits up to 2 s.
    EXPECT_TRUE(QTest::qWaitFor([] { return X11DisplayServer::canAnotherClientGrabInput(); }, 2000));
    EXPECT_EQ(cancellations, 0);
}

TEST_F(OverlayServiceScreenTest, EscapeCancelsAndLeavesNoGrabBehind) {
    ASSERT_NO_FATAL_FAILURE(showOverlays());
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancellations == 1; }, 5000));

    EXPECT_FALSE(service.isShowingOverlays());
    EXPECT_FALSE(selected.has_value());
    EXPECT_TRUE(X11DisplayServer::canAnotherClientGrabInput());
    // The screen shows the live desktop again, undimmed.
    QTest::qWait(100);
    const QImage onScreen = DisplayServer::standard().grab(client);
    EXPECT_TRUE(showsPattern(onScreen, {0, 0}, client.size(), 77));
}

} // namespace
