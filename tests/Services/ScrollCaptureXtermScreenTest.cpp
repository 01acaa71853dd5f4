// Scrolling capture of a real xterm through the real service, screen grabs and wheel (XTest) on
// the test display (Xvfb 1920x1080, openbox).
#include "Models/AppSettings.h"
#include "Platform/DisplayServer.h"
#include "Services/CaptureService.h"
#include "Services/FileService.h"
#include "Services/ScrollCaptureService.h"
#include "support/SavingCaptureServices.h"
#include "support/ScrollingXterm.h"
#include "support/TestDefaults.h"

#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

class ScrollCaptureXtermScreenTest : public testing::Test {
protected:
    struct Run {
        QImage image;
        QStringList alerts;
        int frames = 0;
        QList<int> advances;
    };

    // An automatic run from Start to the end of its finish.
    Run capture(const QRect& area, int maxFrames = ScrollCaptureService::maxFrames)
    {
        Run run;
        ScrollCaptureService service(services.capture, services.files, services.settings);
        service.setMaxFrames(maxFrames);
        service.setAlertHandler([&](const QString& title, const QString& text) {
            run.alerts.append(title + QStringLiteral(": ") + text);
        });
        QObject::connect(&service, &ScrollCaptureService::frameCountChanged, [&] {
            if (!service.capturedAdvances().isEmpty() && service.capturedAdvances().last()) {
                run.advances.append(*service.capturedAdvances().last());
            }
        });
        QSignalSpy saved(&service, &ScrollCaptureService::captureSaved);
        QSignalSpy ended(&service, &ScrollCaptureService::runEnded);
        service.beginCapture(area, services.displayID);
        service.startRecording();
        EXPECT_TRUE(service.isAutoScrolling());
        EXPECT_TRUE(ended.wait(90000)) << "the run did not end";
        run.frames = service.frameCount();
        if (!saved.isEmpty()) {
            run.image =
                QImage(saved.first().first().toUrl().toLocalFile()).convertToFormat(QImage::Format_RGB32);
        }
        return run;
    }

    ScopedMemoryDefaults defaults;
    SavingCaptureServices services;
};

// `seq` prints short lines on plain paper, which barely change a row's average grey level: taken
// for fixed bands, they made every step a third of what it can be. The whole output is captured in
// full steps, first and last screen exactly as shown; a run whose cap falls on the last screen
// ends as the content does, without saying that anything was left out.
TEST_F(ScrollCaptureXtermScreenTest, SeqOutputScrollsInFullStepsAndACapAtTheEndLeavesNothingOut)
{
    ScrollingXterm xterm;
    const QRect area = xterm.start(QStringLiteral("110x40+40+60"), QStringLiteral("seq 1 300"));
    ASSERT_TRUE(area.isValid()) << xterm.problem().toStdString();
    const QImage top = DisplayServer::standard().grab(area).convertToFormat(QImage::Format_RGB32);

    const Run whole = capture(area);
    ASSERT_FALSE(whole.image.isNull());
    EXPECT_TRUE(whole.alerts.isEmpty()) << whole.alerts.join(QStringLiteral(", ")).toStdString();
    ASSERT_GE(whole.advances.size(), 3);
    QList<int> advances = whole.advances;
    std::sort(advances.begin(), advances.end());
    // Steps of 0.6 of the area in whole wheel clicks: at least 0.45 of it; a third of the area
    // for each band left steps of a quarter.
    EXPECT_GE(advances.at(advances.size() / 2), 0.45 * area.height())
        << "median step " << advances.at(advances.size() / 2) << " of " << area.height() << " rows";
    EXPECT_EQ(whole.image.copy(0, 0, area.width(), area.height()), top);
    const QImage bottom = DisplayServer::standard().grab(area).convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(whole.image.copy(0, whole.image.height() - area.height(), area.width(), area.height()), bottom);

    ASSERT_TRUE(xterm.toTop()) << xterm.problem().toStdString();
    const Run capped = capture(area, whole.frames);
    EXPECT_EQ(capped.frames, whole.frames);
    EXPECT_TRUE(capped.alerts.isEmpty()) << capped.alerts.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(capped.image, whole.image);
}

// Only the last-digit column of `seq -w` output: the same ten digits over and over, so the next
// frame fits at several places. The run stops at the first screen, says that the content repeats,
// and leaves the terminal showing what it showed when the capture began.
TEST_F(ScrollCaptureXtermScreenTest, LastDigitColumnStopsAsRepeatingAndScrollsBack)
{
    ScrollingXterm xterm;
    constexpr int columns = 110;
    const QRect text = xterm.start(QStringLiteral("110x40+40+60"), QStringLiteral("seq -w 1 5000"));
    ASSERT_TRUE(text.isValid()) << xterm.problem().toStdString();
    const int cell = text.width() / columns;
    const QRect area(text.left() + 3 * cell, text.top(), cell, text.height());
    const QImage top = DisplayServer::standard().grab(area).convertToFormat(QImage::Format_RGB32);

    const Run run = capture(area);
    EXPECT_EQ(run.alerts, QStringList{QStringLiteral("Scroll Capture: ") +
                                      ScrollCaptureService::repeatingContentNotice()});
    EXPECT_EQ(run.image, top) << "the first screen is saved";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return DisplayServer::standard().grab(area).convertToFormat(QImage::Format_RGB32) == top; },
        5000))
        << "the terminal is not back where the capture began";
}

} // namespace
