// The X11 display layer against the test display (Xvfb 1920x1080, openbox, trayer).
#include "Platform/X11DisplayServer.h"
#include "support/PatternWindow.h"

#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Each test gets its own X11DisplayServer, so a shared-memory setting changed in one test does not
// carry over to the next.
class X11DisplayServerScreenTest : public testing::Test {
protected:
    X11DisplayServer display;
};

// On the single-screen test display, monitors() gives one monitor covering the whole 1920x1080
// screen at scale 1, in pixels and in frame alike.
TEST_F(X11DisplayServerScreenTest, ReportsTheScreenAsOneMonitorMatchingQtsScreen) {
    ASSERT_TRUE(display.isConnected());
    QString error;
    const auto monitors = display.monitors(&error);
    ASSERT_EQ(monitors.size(), 1) << error.toStdString();
    const auto& monitor = monitors.first();
    // The id must be nonzero because the same id has to come back from monitorIDForScreen below.
    EXPECT_NE(monitor.id, 0u);
    EXPECT_EQ(monitor.pixelGeometry, QRect(0, 0, 1920, 1080));
    EXPECT_EQ(monitor.frame, QRectF(0, 0, 1920, 1080));
    EXPECT_EQ(monitor.scale, 1.0);

    QScreen* screen = QGuiApplication::primaryScreen();
    EXPECT_EQ(display.monitorIDForScreen(*screen), std::optional<quint32>(monitor.id))
        << "Qt's screen " << screen->name().toStdString() << ", monitor " << monitor.name.toStdString();
}

TEST_F(X11DisplayServerScreenTest, SharedMemoryAndPlainGrabsReturnTheSamePixels) {
    PatternWidget widget;
    widget.setGeometry(200, 150, 320, 240);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    // Gives the widget time to paint its pattern after it is exposed, so the grab sees pixels and
    // not an empty window.
    QTest::qWait(200);
    // The client area in global coordinates, leaving out the window manager's frame.
    const QRect client(widget.mapToGlobal(QPoint(0, 0)), widget.size());

    ASSERT_TRUE(display.usesSharedMemory()) << "Xvfb offers MIT-SHM";
    QString error;
    const QImage shared = display.grab(client, &error);
    ASSERT_FALSE(shared.isNull()) << error.toStdString();
    // Turned off for the rest of this test only, since the next test builds a new display.
    display.setSharedMemoryEnabled(false);
    const QImage plain = display.grab(client, &error);
    ASSERT_FALSE(plain.isNull()) << error.toStdString();

    EXPECT_EQ(shared.size(), client.size());
    EXPECT_TRUE(showsPattern(shared, {0, 0}, client.size(), 77));
    EXPECT_TRUE(showsPattern(plain, {0, 0}, client.size(), 77));
}

TEST_F(X11DisplayServerScreenTest, GrabsStayOpaqueWhenPaintedOrConverted) {
    // Pixels the server fills itself (here the bare desktop in the bottom-left corner) carry a
    // zero pad byte. Stitching and markup paint grabs into images with alpha, where that zero
    // would make the picture transparent.
    const QRect bare(0, 1080 - 48, 64, 48);
    // Both grab paths run, and each one must come out opaque.
    for (bool shm : {true, false}) {
        display.setSharedMemoryEnabled(shm);
        QString error;
        const QImage grabbed = display.grab(bare, &error);
        ASSERT_FALSE(grabbed.isNull()) << error.toStdString();
        QImage painted(grabbed.size(), QImage::Format_ARGB32_Premultiplied);
        painted.fill(Qt::transparent);
        {
            QPainter painter(&painted);
            // Source mode copies the grab's alpha as it is instead of blending it, so a zero pad
            // byte would show up here as transparency.
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawImage(QPoint(0, 0), grabbed);
        }
        // Converting undoes premultiplication, and a transparent pixel would lose its colour, so
        // comparing with the grab checks alpha and colour together.
        const QImage converted = painted.convertToFormat(QImage::Format_ARGB32);
        // Two opposite corners and one inner point of the grabbed area.
        for (const QPoint& point : {QPoint(0, 0), QPoint(63, 47), QPoint(20, 30)}) {
            EXPECT_EQ(qAlpha(converted.pixel(point)), 255) << "shm " << shm;
            EXPECT_EQ(converted.pixel(point), grabbed.pixel(point)) << "shm " << shm;
        }
    }
}

TEST_F(X11DisplayServerScreenTest, ClipsRectanglesToTheScreenBeforeAskingTheServer) {
    for (bool shm : {true, false}) {
        display.setSharedMemoryEnabled(shm);
        QString error;
        // The screen is 1920x1080, so (1800, 1000, 300, 200) clips to 120x80 and (-50, -20, 100,
        // 100) clips to 50x80.
        EXPECT_EQ(display.grab(QRect(1800, 1000, 300, 200), &error).size(), QSize(120, 80))
            << error.toStdString();
        EXPECT_EQ(display.grab(QRect(-50, -20, 100, 100), &error).size(), QSize(50, 80))
            << error.toStdString();
        // Cleared so that the error checked below comes from this grab alone.
        error.clear();
        // A rectangle starting at x 2000 lies wholly off the screen, so there is nothing left to
        // grab.
        EXPECT_TRUE(display.grab(QRect(2000, 0, 100, 100), &error).isNull());
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST_F(X11DisplayServerScreenTest, ListsOtherWindowsFrontToBackWithTheirFramesAndNeverTheTray) {
    PatternWindowProcess back;
    ASSERT_TRUE(back.start({300, 200}, {100, 100}, 11, QStringLiteral("back")));
    PatternWindowProcess front;
    ASSERT_TRUE(front.start({200, 150}, {500, 400}, 22, QStringLiteral("front")));

    // xdotool prints one window id per line for every window of class trayer.
    QProcess search;
    search.start(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("trayer")});
    ASSERT_TRUE(search.waitForFinished(5000));
    QList<quint32> trayWindows;
    for (const QByteArray& line : search.readAllStandardOutput().split('\n')) {
        if (!line.trimmed().isEmpty()) {
            trayWindows.append(line.trimmed().toUInt());
        }
    }
    ASSERT_FALSE(trayWindows.isEmpty()) << "trayer runs on the test display";

    const auto windows = display.windowsFrontToBack();
    ASSERT_TRUE(windows.has_value());
    qsizetype frontIndex = -1;
    qsizetype backIndex = -1;
    // Records each pattern window's index by process id; an index nearer 0 is nearer the front.
    for (qsizetype i = 0; i < windows->size(); ++i) {
        const auto& window = windows->at(i);
        EXPECT_FALSE(trayWindows.contains(window.id)) << "trayer is a dock";
        if (window.pid == front.pid()) {
            frontIndex = i;
            // The frame holds the client area and the title bar above it.
            EXPECT_TRUE(window.frame.contains(front.clientRect()));
            // The frame's top lies above the client's top, so the title bar is counted in the
            // frame.
            EXPECT_LT(window.frame.top(), front.clientRect().top());
            EXPECT_EQ(window.title, QStringLiteral("front"));
        }
        if (window.pid == back.pid()) {
            backIndex = i;
        }
    }
    ASSERT_NE(frontIndex, -1);
    ASSERT_NE(backIndex, -1);
    // The window started second must come before the one started first.
    EXPECT_LT(frontIndex, backIndex);
}

TEST_F(X11DisplayServerScreenTest, InputGrabKeepsOtherClientsOutUntilReleased) {
    QWidget widget;
    widget.setGeometry(50, 50, 100, 100);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));

    // Checked first, so that the false below is caused by this grab and not by some earlier
    // holder.
    ASSERT_TRUE(X11DisplayServer::canAnotherClientGrabInput());
    ASSERT_TRUE(display.grabInput(widget.winId()));
    EXPECT_FALSE(X11DisplayServer::canAnotherClientGrabInput());
    // Until releaseInput runs, other clients stay shut out.
    display.releaseInput();
    EXPECT_TRUE(X11DisplayServer::canAnotherClientGrabInput());
}

} // namespace
