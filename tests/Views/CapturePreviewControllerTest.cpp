/*
 * Drives the shared preview thumbnail controller offscreen. show places a frameless square that
 * stays on top and takes no focus, and schedules its dismissal after fade-in, lifetime and
 * fade-out; a click on its view hands the file address to the opener set in SetUp and dismisses
 * it, and a second show replaces the first. TearDown dismisses the panel and restores default
 * timings so no state carries into the next test on the shared instance.
 */
#include "Views/CapturePreviewController.h"
#include "Views/PreviewThumbnailView.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class CapturePreviewControllerTest : public testing::Test {
protected:
    void SetUp() override
    {
        preview.setOpener([this](const QUrl& url) { opened.append(url); });
    }
    void TearDown() override
    {
        preview.dismiss();
        preview.setTimings({});
        // The opener is replaced because the one set in SetUp captures this fixture, which is
        // destroyed after the test while the shared controller lives on.
        preview.setOpener([](const QUrl&) {});
    }

    PreviewThumbnailView* view() const { return preview.panel()->findChild<PreviewThumbnailView*>(); }

    CapturePreviewController& preview = CapturePreviewController::shared();
    QList<QUrl> opened;
    QImage image = QImage(320, 200, QImage::Format_RGB32);
    QUrl file = QUrl::fromLocalFile(QStringLiteral("/tmp/Screenshot.png"));
};

TEST_F(CapturePreviewControllerTest, SquareSitsInTheBottomRightCornerAndTakesNoFocus)
{
    preview.show(image, file);
    QWidget* panel = preview.panel();
    ASSERT_TRUE(panel);
    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    // The 160 by 160 square is 16 pixels in from the right and bottom of the available area: 176
    // is its size plus that margin.
    EXPECT_EQ(panel->geometry(), QRect(visible.left() + visible.width() - 176,
                                       visible.top() + visible.height() - 176, 160, 160));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(preview.isDismissScheduled());
    EXPECT_EQ(preview.fileURL(), file);
}

TEST_F(CapturePreviewControllerTest, ClickOpensTheFileAndDismisses)
{
    preview.show(image, file);
    QPointer<QWidget> panel = preview.panel();
    QTest::mouseClick(view(), Qt::LeftButton, {}, QPoint(80, 80));
    EXPECT_EQ(opened, QList<QUrl>{file});
    // The click stops the lifetime timer and clears panel() at once, while the old window is only
    // deleted after its fade, hence the QPointer wait.
    EXPECT_FALSE(preview.isDismissScheduled()) << "the timer no longer fires";
    EXPECT_EQ(preview.panel(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel; }, 5000)) << "the old panel fades out and goes";
    EXPECT_EQ(preview.fileURL(), file) << "the address stays";
}

TEST_F(CapturePreviewControllerTest, DisappearsByItselfAfterItsLifetime)
{
    // With 10, 100 and 20 milliseconds the whole cycle takes about 130, well inside the 5 second
    // wait.
    preview.setTimings({.fadeInMs = 10, .lifetimeMs = 100, .fadeOutMs = 20});
    preview.show(image, file);
    QPointer<QWidget> panel = preview.panel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel; }, 5000));
    EXPECT_EQ(preview.panel(), nullptr);
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(CapturePreviewControllerTest, SecondCaptureReplacesTheFirstWithAFreshLifetime)
{
    // A 60 second lifetime keeps the timer from removing the second panel during the test, and a
    // 200 millisecond fade keeps the first visible just after the replacement.
    preview.setTimings({.fadeInMs = 10, .lifetimeMs = 60000, .fadeOutMs = 200});
    preview.show(image, file);
    QPointer<QWidget> first = preview.panel();
    const QUrl secondFile = QUrl::fromLocalFile(QStringLiteral("/tmp/Second.png"));
    preview.show(image, secondFile);
    QWidget* second = preview.panel();
    ASSERT_NE(second, first.data());
    EXPECT_TRUE(first && first->isVisible()) << "the first fades out rather than vanishing";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !first; }, 5000));
    EXPECT_EQ(preview.panel(), second);
    EXPECT_TRUE(preview.isDismissScheduled());

    QTest::mouseClick(view(), Qt::LeftButton);
    EXPECT_EQ(opened, QList<QUrl>{secondFile});
}

TEST_F(CapturePreviewControllerTest, HoverDimsWithoutTouchingTheTimer)
{
    preview.show(image, file);
    PreviewThumbnailView* thumbnail = view();
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QCoreApplication::sendEvent(thumbnail, &enter);
    // The opacity is compared with qFuzzyCompare rather than ==, since 0.85 need not come back
    // exactly as a double.
    ASSERT_TRUE(QTest::qWaitFor([&] { return qFuzzyCompare(thumbnail->opacity(), 0.85); }, 5000));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(thumbnail, &leave);
    ASSERT_TRUE(QTest::qWaitFor([&] { return qFuzzyCompare(thumbnail->opacity(), 1.0); }, 5000));
    EXPECT_TRUE(preview.isDismissScheduled());
}

TEST(PreviewThumbnailViewTest, WholeImageFitsWithBands)
{
    const struct {
        QSize image;
        QRectF expected;
    } cases[] = {
        {{400, 100}, QRectF(0, 60, 160, 40)},
        {{100, 400}, QRectF(60, 0, 40, 160)},
        {{50, 50}, QRectF(0, 0, 160, 160)},
    };
    // The image is scaled to fit the 160 square and centred: 400 by 100 scales by 0.4 to 160 by
    // 40, leaving (160 - 40) / 2 = 60 above and below, and 50 by 50 is enlarged to fill the
    // square.
    for (const auto& c : cases) {
        PreviewThumbnailView view(QSize(160, 160), QImage(c.image, QImage::Format_RGB32), {});
        EXPECT_EQ(view.imageRect(), c.expected);
    }
}

} // namespace
