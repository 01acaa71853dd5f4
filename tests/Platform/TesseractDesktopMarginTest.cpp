#include "Platform/TesseractDesktopMargin.h"

#include <QFont>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

// A window, light or dark, with a line of text, its border one pixel wide.
QImage window(bool dark)
{
    QImage grey(320, 120, QImage::Format_Grayscale8);
    grey.fill(dark ? 30 : 250);
    QPainter painter(&grey);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(15);
    painter.setFont(font);
    painter.setPen(dark ? QColor(224, 224, 228) : QColor(28, 28, 30));
    painter.drawText(20, 60, QStringLiteral("Morning at the harbour"));
    painter.setPen(QColor(89, 89, 89));
    painter.drawRect(grey.rect().adjusted(0, 0, -1, -1));
    return grey;
}

// The window on the black desktop, grabbed with the given margins of it, and, when asked, with the
// border of another window along the grab's edges.
QImage grabbed(const QImage& shown, QMargins margins, bool border = false)
{
    QImage grey(shown.size().grownBy(margins), QImage::Format_Grayscale8);
    grey.fill(0);
    QPainter painter(&grey);
    painter.drawImage(margins.left(), margins.top(), shown);
    if (border) {
        painter.setPen(QColor(60, 60, 60));
        painter.drawRect(grey.rect().adjusted(0, 0, -1, -1));
    }
    return grey;
}

// The desktop around a grabbed window turns white, whatever its shape, and the window stays as it
// was but for its border, which may go with it; a dark page's own margins are no desktop, nor is the
// dark window itself.
TEST(TesseractDesktopMarginTest, OnlyTheDesktopAroundAWindowIsErased)
{
    // Another window's corner cuts into the desktop below and beside the window.
    QImage corner = grabbed(window(false), {8, 0, 8, 6});
    QPainter(&corner).fillRect(QRect(corner.width() - 40, corner.height() - 3, 40, 3), QColor(200, 200, 200));
    const struct {
        const char* name;
        QImage grey;
        // Where the window is, and the part of the image that is no desktop.
        QRect shown;
        QRect other = {};
    } cases[] = {
        {"a light window with the desktop on every side", grabbed(window(false), {6, 5, 7, 4}),
         QRect(6, 5, 320, 120)},
        {"a light window with the desktop beside it", grabbed(window(false), {0, 0, 12, 0}),
         QRect(0, 0, 320, 120)},
        {"a light window behind another window's border", grabbed(window(false), {5, 5, 5, 5}, true),
         QRect(5, 5, 320, 120)},
        {"a light window beside another window's corner", corner, QRect(8, 0, 320, 120),
         QRect(corner.width() - 40, corner.height() - 3, 40, 3)},
        {"a dark window with the desktop below it", grabbed(window(true), {0, 0, 0, 9}),
         QRect(0, 0, 320, 120)},
        {"a dark window alone", window(true), QRect(0, 0, 320, 120)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage erased = TesseractDesktopMargin::erased(c.grey);
        const QRect inside = c.shown.adjusted(1, 1, -1, -1);
        EXPECT_EQ(erased.copy(inside), c.grey.copy(inside));
        if (!c.other.isEmpty()) {
            EXPECT_EQ(erased.copy(c.other), c.grey.copy(c.other));
        }
        QImage around = erased;
        QPainter painter(&around);
        painter.fillRect(c.shown, Qt::white);
        painter.fillRect(c.other, Qt::white);
        painter.end();
        QImage white(erased.size(), QImage::Format_Grayscale8);
        white.fill(255);
        EXPECT_EQ(around, white);
    }
    // A dark page's margins above and beside its text end on the page's own shade.
    QImage page(320, 120, QImage::Format_Grayscale8);
    page.fill(30);
    QPainter painter(&page);
    painter.setPen(QColor(224, 224, 228));
    painter.drawText(40, 60, QStringLiteral("Line 0001"));
    painter.end();
    EXPECT_EQ(TesseractDesktopMargin::erased(page), page);
}

} // namespace
