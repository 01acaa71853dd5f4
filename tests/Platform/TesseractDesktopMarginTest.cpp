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

// The desktop around a grabbed window turns white, the window stays as it was; a dark page's own
// margins are no desktop, nor is the dark window itself.
TEST(TesseractDesktopMarginTest, OnlyTheDesktopAroundAWindowIsErased)
{
    const struct {
        const char* name;
        QImage shown;
        QMargins margins;
        bool border;
    } cases[] = {
        {"a light window with the desktop on every side", window(false), {6, 5, 7, 4}, false},
        {"a light window with the desktop beside it", window(false), {0, 0, 12, 0}, false},
        {"a light window behind another window's border", window(false), {5, 5, 5, 5}, true},
        {"a dark window with the desktop below it", window(true), {0, 0, 0, 9}, false},
        {"a dark window alone", window(true), {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage grey = grabbed(c.shown, c.margins, c.border);
        const QImage erased = TesseractDesktopMargin::erased(grey);
        const QRect shown = QRect(QPoint(c.margins.left(), c.margins.top()), c.shown.size());
        EXPECT_EQ(erased.copy(shown), c.shown);
        QImage white(erased.size(), QImage::Format_Grayscale8);
        white.fill(255);
        QPainter(&white).drawImage(shown.topLeft(), c.shown);
        EXPECT_EQ(erased, white);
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
