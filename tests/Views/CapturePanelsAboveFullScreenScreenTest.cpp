// The capture panels over a real program in full screen on the test display (openbox, which
// stacks an active full-screen window above "always on top" windows): the mode picker, the
// countdown badge and the notices are still what the user sees.
#include "Platform/DisplayServer.h"
#include "Views/CapturePreviewController.h"
#include "Views/ClipboardCopyHUDController.h"
#include "Views/CountdownOverlay.h"
#include "Views/ModePickerPanel.h"
#include "support/TestEnvironment.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Both the terminal's background and its text are this blue, so a full-screen terminal fills the
// screen with one colour that any visible panel must differ from.
constexpr QRgb fullScreenColour = qRgb(0x00, 0x00, 0xff);

// The colour at the middle of a widget, as the screen shows it.
QRgb shownAt(const QWidget* widget)
{
    const QPoint centre = widget->mapToGlobal(widget->rect().center());
    const qreal scale = widget->devicePixelRatioF();
    // mapToGlobal gives the centre in logical coordinates, and scaling by the widget's device
    // pixel ratio picks the matching screen pixel: at ratio 2 a centre of (100, 50) is grabbed at
    // (200, 100).
    const QImage pixel = DisplayServer::standard().grab(QRect((centre.toPointF() * scale).toPoint(), QSize(1, 1)));
    // A failed grab counts as the blue, so the check keeps waiting rather than passing; the alpha
    // bits are forced to full so the pixel can equal the opaque qRgb value.
    return pixel.isNull() ? fullScreenColour : pixel.pixel(0, 0) | 0xff000000u;
}

class CapturePanelsAboveFullScreenScreenTest : public testing::Test {
protected:
    void SetUp() override
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), TestEnvironment::x11Display());
        xterm.setProcessEnvironment(environment);
        // The sleep command keeps the terminal open for up to 60 seconds, longer than the test
        // needs; TearDown kills it.
        xterm.start(QStringLiteral("xterm"), {QStringLiteral("-fullscreen"), QStringLiteral("-bg"),
                                              QStringLiteral("#0000ff"), QStringLiteral("-fg"),
                                              QStringLiteral("#0000ff"), QStringLiteral("-e"),
                                              QStringLiteral("sleep"), QStringLiteral("60")});
        ASSERT_TRUE(xterm.waitForStarted(10000));
        // Full screen and focused: the whole screen is its colour.
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // Two pixels 5 in from opposite corners must both be blue before any panel is shown, so a
        // later blue centre means a covered panel and not a terminal still starting.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const QImage all = DisplayServer::standard().grab(screen);
                return !all.isNull() && all.pixel(5, 5) == fullScreenColour &&
                       all.pixel(all.width() - 5, all.height() - 5) == fullScreenColour;
            },
            10000))
            << "xterm did not cover the screen";
    }
    void TearDown() override
    {
        xterm.kill();
        xterm.waitForFinished(5000);
    }

    QProcess xterm;
};

TEST_F(CapturePanelsAboveFullScreenScreenTest, PickerBadgeAndNoticesShowOverIt)
{
    // Each entry shows one panel, returns its window for the check and then takes it down before
    // the next.
    const struct {
        const char* name;
        std::function<QWidget*()> show;
        std::function<void()> dismiss;
    } panels[] = {
        {"mode picker",
         [] {
             ModePickerPanel::shared().show(false);
             return ModePickerPanel::shared().panel();
         },
         [] { ModePickerPanel::shared().dismiss(); }},
        {"countdown badge",
         [] {
             CountdownOverlay::shared().start(3, [] {});
             return CountdownOverlay::shared().panel();
         },
         [] { CountdownOverlay::shared().cancel(); }},
        {"clipboard notice",
         [] {
             ClipboardCopyHUDController::shared().show(QStringLiteral("Copied to clipboard"));
             return ClipboardCopyHUDController::shared().panel();
         },
         [] {}},
        {"preview thumbnail",
         [] {
             // A white image makes the thumbnail's centre distinct from the blue.
             QImage image(400, 300, QImage::Format_RGB32);
             image.fill(Qt::white);
             CapturePreviewController::shared().show(image, QUrl());
             return CapturePreviewController::shared().panel();
         },
         [] { CapturePreviewController::shared().dismiss(); }},
    };
    for (const auto& entry : panels) {
        SCOPED_TRACE(entry.name);
        QWidget* panel = entry.show();
        ASSERT_TRUE(panel);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
        // Any colour but the blue at the panel's centre within 3 seconds counts as shown above the
        // terminal.
        EXPECT_TRUE(QTest::qWaitFor([&] { return shownAt(panel) != fullScreenColour; }, 3000))
            << "the full-screen window covers it";
        entry.dismiss();
    }
}

} // namespace
