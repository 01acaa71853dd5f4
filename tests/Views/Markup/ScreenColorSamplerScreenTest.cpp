// The screen eyedropper on the test display, used with xdotool: a click picks the pixel under the
// pointer from the still; Escape picks nothing and leaves nothing open.
#include "Views/Markup/ScreenColorSampler.h"

#include <QProcess>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

void xdotool(const QStringList& arguments)
{
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0)
        << arguments.join(' ').toStdString();
}

TEST(ScreenColorSamplerScreenTest, AClickPicksThePixelAndEscapePicksNothing)
{
    ASSERT_TRUE(ScreenColorSampler::isAvailable());
    // Two colours side by side, so the pixel under the pointer is the one that counts.
    QWidget window;
    window.setWindowTitle(QStringLiteral("sampler target"));
    window.setStyleSheet(QStringLiteral("background: rgb(12, 200, 99);"));
    window.setAutoFillBackground(true);
    window.setGeometry(300, 300, 200, 120);
    QWidget right(&window);
    right.setStyleSheet(QStringLiteral("background: rgb(240, 30, 170);"));
    right.setAutoFillBackground(true);
    right.setGeometry(100, 0, 100, 120);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(300);

    std::optional<QColor> picked;
    ScreenColorSampler::sample([&](const QColor& color) { picked = color; });
    ASSERT_FALSE(ScreenColorSampler::overlays().isEmpty());
    QTest::qWait(300);
    const QPoint target = window.mapToGlobal(QPoint(150, 60));
    xdotool({QStringLiteral("mousemove"), QString::number(target.x()), QString::number(target.y()),
             QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return picked.has_value(); }, 3000)) << "the click picked nothing";
    EXPECT_EQ(picked->rgb(), qRgb(240, 30, 170));
    EXPECT_TRUE(QTest::qWaitFor([] { return ScreenColorSampler::overlays().isEmpty(); }, 2000));

    picked.reset();
    ScreenColorSampler::sample([&](const QColor& color) { picked = color; });
    QTest::qWait(300);
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    EXPECT_TRUE(QTest::qWaitFor([] { return ScreenColorSampler::overlays().isEmpty(); }, 3000))
        << "Escape left the eyedropper open";
    EXPECT_FALSE(picked.has_value());
}

} // namespace
