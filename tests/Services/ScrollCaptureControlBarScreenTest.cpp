// The scrolling capture's control bar on the test display (Xvfb 1920x1080, openbox, trayer on
// top): wherever the area lies, the whole bar is on screen and a real click works it.
#include "Models/AppSettings.h"
#include "Platform/DisplayServer.h"
#include "Platform/FakeScrollInput.h"
#include "Services/CaptureService.h"
#include "Services/FileService.h"
#include "Services/ScrollCaptureService.h"
#include "support/TestDefaults.h"
#include "support/Xdotool.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class ScrollCaptureControlBarScreenTest : public testing::Test {
protected:
    void SetUp() override
    {
        settings.setPromptForFileName(false);
        input->trusted = false;
        displayID = DisplayServer::standard().monitors().value(0).id;
    }

    ScopedMemoryDefaults defaults;
    AppSettings settings;
    CaptureService captureService{settings};
    FileService fileService;
    std::shared_ptr<FakeScrollInput> input = std::make_shared<FakeScrollInput>();
    quint32 displayID = 0;
};

TEST_F(ScrollCaptureControlBarScreenTest, BarNearTheTopStaysOnScreenAndWorks)
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const struct {
        const char* name;
        QRectF area;
        bool below;
    } cases[] = {
        {"an area at y = 10 gets the bar below it", QRectF(300, 10, 500, 300), true},
        {"an area of the whole height gets it inside its top edge", QRectF(300, 10, 500, 1060), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScrollCaptureService service(captureService, fileService, settings, input);
        service.beginCapture(c.area, displayID);
        QWidget* bar = service.controlPanel();
        ASSERT_TRUE(bar);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(bar));
        // Qt hears where openbox put the bar a moment after it is exposed, and until then may
        // report the frame's first place at the screen's corner. What counts is where the screen
        // shows the bar; the click below needs Qt to know that place too.
        const QString id = QString::number(bar->winId());
        QRect frame;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                frame = Xdotool::windowGeometry(id);
                return frame.isValid() && frame == bar->frameGeometry();
            },
            5000))
            << "shown at " << frame.x() << "," << frame.y() << ", Qt places it at "
            << bar->frameGeometry().x() << "," << bar->frameGeometry().y();
        EXPECT_TRUE(available.contains(frame)) << frame.x() << "," << frame.y() << " in " << available.y();
        if (c.below) {
            EXPECT_GE(frame.top(), c.area.bottom());
        } else {
            EXPECT_GE(frame.top(), c.area.top());
            EXPECT_LE(frame.bottom(), c.area.bottom());
        }

        // A real click on Start starts the run; Escape then cancels it and takes the bar down.
        QPushButton* start = service.controlView()->startButton();
        ASSERT_TRUE(Xdotool::clickAt(start->mapToGlobal(start->rect().center())));
        ASSERT_TRUE(QTest::qWaitFor([&] { return service.isCapturing(); }, 5000));
        // A bar inside the area is away while each frame is grabbed: a key pressed in that moment
        // finds no bar, as for a user, who presses it again.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                if (service.isCapturing()) {
                    Xdotool::run({QStringLiteral("key"), QStringLiteral("Escape")});
                }
                return QTest::qWaitFor([&] { return !service.isCapturing(); }, 500);
            },
            10000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return service.controlPanel() == nullptr; }, 2000));
    }
}

} // namespace
