// Scrolling capture of a real window on the test display (Xvfb 1920x1080, openbox): a fixed
// header, a scroll area over a known tall picture and a fixed footer.
#include "App/AppNotifications.h"
#include "Models/AppSettings.h"
#include "Platform/DisplayServer.h"
#include "Platform/FakeScrollInput.h"
#include "Services/CaptureService.h"
#include "Services/FileService.h"
#include "Services/ScrollCaptureService.h"
#include "support/SavingCaptureServices.h"
#include "support/TestDefaults.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// The window is kWidth wide and kHeader + kViewport + kFooter = 40 + 300 + 40 = 380 rows tall. A
// correct stitch keeps the header and footer once each, around the whole body.
constexpr int kWidth = 400;
constexpr int kHeader = 40;
constexpr int kFooter = 40;
constexpr int kViewport = 300;

// Text-like blocks, distinct after the squeeze to 64 columns.
QImage tallPicture(int height)
{
    // The picture is filled in 8 × 12 blocks of random colour. The fixed seed 23 makes every run
    // draw the same picture, so expectedContent can compare the stitch against it pixel for pixel.
    QImage image(kWidth, height, QImage::Format_RGB32);
    QRandomGenerator random(23);
    for (int top = 0; top < height; top += 12) {
        for (int x = 0; x < kWidth; x += 8) {
            const QRgb colour = qRgb(random.bounded(256), random.bounded(256), random.bounded(256));
            // The min cuts the last band of blocks short when the height is not a multiple of 12.
            for (int y = top; y < std::min(height, top + 12); ++y) {
                // Writing through a QRgb pointer works because Format_RGB32 stores each pixel as
                // one 32-bit QRgb.
                std::fill_n(reinterpret_cast<QRgb*>(image.scanLine(y)) + x, 8, colour);
            }
        }
    }
    return image;
}

// This one-colour band is used both in the window and in the expected image, so the two colours
// passed at each use must stay the same in PageWindow and expectedContent.
QImage solid(int height, QColor colour)
{
    QImage image(kWidth, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The header, a scroll area of exactly kViewport rows and the footer are stacked with no margins
// or spacing, so the body starts exactly kHeader rows below the window's top edge.
class PageWindow : public QWidget {
public:
    explicit PageWindow(const QImage& picture)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto* header = new QLabel;
        header->setPixmap(QPixmap::fromImage(solid(kHeader, QColor(30, 80, 160))));
        auto* body = new QLabel;
        body->setPixmap(QPixmap::fromImage(picture));
        body->setContentsMargins(0, 0, 0, 0);
        scrollArea = new QScrollArea;
        scrollArea->setFrameShape(QFrame::NoFrame);
        // Both scroll bars are hidden so that no bar pixels enter the captured rectangle. The
        // vertical bar's value still tracks the scroll position and is read after the run.
        scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scrollArea->setWidget(body);
        scrollArea->setFixedHeight(kViewport);
        auto* footer = new QLabel;
        footer->setPixmap(QPixmap::fromImage(solid(kFooter, QColor(200, 200, 40))));
        layout->addWidget(header);
        layout->addWidget(scrollArea);
        layout->addWidget(footer);
        // The fixed size keeps the layout from stretching any band, so the window's size is also
        // the size of the captured area.
        setFixedSize(kWidth, kHeader + kViewport + kFooter);
    }
    // This is exposed so tests can read or set the vertical scroll position.
    QScrollArea* scrollArea = nullptr;
};

// This builds a perfect stitch: the header, the first bodyRows rows of the picture, then the
// footer. For example, with bodyRows = 420 + 300 = 720 the result is 40 + 720 + 40 = 800 rows
// tall.
QImage expectedContent(const QImage& picture, int bodyRows)
{
    QImage out(kWidth, kHeader + bodyRows + kFooter, QImage::Format_RGB32);
    QPainter painter(&out);
    painter.drawImage(0, 0, solid(kHeader, QColor(30, 80, 160)));
    painter.drawImage(QPoint(0, kHeader), picture, QRect(0, 0, kWidth, bodyRows));
    painter.drawImage(0, kHeader + bodyRows, solid(kFooter, QColor(200, 200, 40)));
    return out;
}

class ScrollCaptureServiceScreenTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The window is put at a fixed place, shown, exposed and activated, then left 300 ms to
        // settle before the capture area is set to its global rectangle.
        window.move(300, 250);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        QTest::qWait(300);
        area = QRectF(window.mapToGlobal(QPoint(0, 0)), window.size());
    }

    // The stitched image handed to presentation, after the run saved it.

    ScopedMemoryDefaults defaults;
    SavingCaptureServices services;
    // The picture must be declared before the window, because members are built in declaration
    // order and PageWindow's constructor reads the picture.
    QImage picture = tallPicture(1500);
    PageWindow window{picture};
    QRectF area;
    // This collects alert titles; both runs expect it to stay empty.
    QStringList alerts;
};

// The Start button starts an automatic run. Exactly one completion notice must follow, carrying
// the whole picture once, framed by the header and footer, with the scroll area left at its
// maximum. Afterwards the service holds no capture and no control panel.
TEST_F(ScrollCaptureServiceScreenTest, AutomaticRunCapturesTheWholeContentOnce)
{
    ScrollCaptureService service(services.capture, services.files, services.settings);
    service.setAlertHandler([this](const QString& title, const QString&) { alerts.append(title); });
    service.beginCapture(area, services.displayID);
    ASSERT_NE(service.controlView(), nullptr);

    // The spies are set up before the click so they cannot miss a notice sent during the run.
    QSignalSpy completed(&AppNotifications::shared(), &AppNotifications::quillshotCaptureCompleted);
    QSignalSpy ended(&service, &ScrollCaptureService::runEnded);
    service.controlView()->startButton()->click();
    ASSERT_TRUE(service.isAutoScrolling());
    ASSERT_TRUE(ended.wait(60000));
    ASSERT_EQ(completed.size(), 1);
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(", ").toStdString();

    // The notice's first argument carries the stitched image inside a QVariant.
    const QImage stitched = completed.first().first().value<QImage>().convertToFormat(QImage::Format_RGB32);
    const QImage expected = expectedContent(picture, picture.height());
    ASSERT_EQ(stitched.size(), expected.size());
    EXPECT_TRUE(stitched == expected);
    EXPECT_EQ(window.scrollArea->verticalScrollBar()->value(),
              window.scrollArea->verticalScrollBar()->maximum());
    EXPECT_FALSE(service.isCapturing());
    EXPECT_EQ(service.controlPanel(), nullptr);
}

TEST_F(ScrollCaptureServiceScreenTest, ManualRunEndedWithDoneKeepsWhatWasScrolled)
{
    // With trusted false, Start begins a manual run, as the next asserts show. The fake input then
    // records whether the service posted any clicks or moved the pointer, and both must stay
    // empty.
    auto input = std::make_shared<FakeScrollInput>();
    input->trusted = false;
    ScrollCaptureService service(services.capture, services.files, services.settings, input);
    service.setAlertHandler([this](const QString& title, const QString&) { alerts.append(title); });
    service.beginCapture(area, services.displayID);
    service.controlView()->startButton()->click();
    ASSERT_FALSE(service.isAutoScrolling());
    EXPECT_EQ(service.controlView()->hintLabel()->text(), QStringLiteral("Scroll the page, then click Done"));
    // Waiting for the first frame before scrolling ensures the top of the page is taken before the
    // view moves.
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.frameCount() == 1; }, 10000));

    QScrollBar* bar = window.scrollArea->verticalScrollBar();
    // The steps are 150, 120 and 120 rows, each below the 300-row viewport, so every new frame
    // overlaps the one before. The loop waits for exactly one new frame after each step.
    for (int scrolled : {150, 300, 420}) {
        const int before = service.frameCount();
        bar->setValue(scrolled);
        ASSERT_TRUE(QTest::qWaitFor([&] { return service.frameCount() == before + 1; }, 10000));
    }

    QSignalSpy completed(&AppNotifications::shared(), &AppNotifications::quillshotCaptureCompleted);
    QSignalSpy ended(&service, &ScrollCaptureService::runEnded);
    service.controlView()->doneButton()->click();
    ASSERT_TRUE(ended.wait(30000));
    ASSERT_EQ(completed.size(), 1);
    EXPECT_TRUE(input->postedClicks.isEmpty());
    EXPECT_TRUE(input->warps.isEmpty());

    const QImage stitched = completed.first().first().value<QImage>().convertToFormat(QImage::Format_RGB32);
    // The last scroll position, 420, plus the 300 visible rows means the body should reach row 720
    // of the picture.
    const QImage expected = expectedContent(picture, 420 + kViewport);
    ASSERT_EQ(stitched.size(), expected.size());
    EXPECT_TRUE(stitched == expected);
}

} // namespace
