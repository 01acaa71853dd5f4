#include "Views/AlertTitleWidth.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

#include <algorithm>
#include <cmath>

namespace {

// Title bars use a bold face, often larger than the application's text.
constexpr double kTitleFontScale = 1.25;
// The window manager's icon, buttons and padding beside the title.
constexpr int kTitleBarChrome = 200;
constexpr int kMinimumWidth = 360;

} // namespace

int AlertTitleWidth::widthFor(const QString& title)
{
    QFont font = QApplication::font();
    font.setBold(true);
    const QFontMetrics metrics(font);
    const int text = int(std::ceil(metrics.horizontalAdvance(title) * kTitleFontScale));
    return std::max(kMinimumWidth, text + kTitleBarChrome);
}

void AlertTitleWidth::fit(QMessageBox& alert)
{
    // QMessageBox sizes itself from its labels on showing and ignores a minimum width; a spacer
    // across its grid is the width it keeps.
    auto* grid = qobject_cast<QGridLayout*>(alert.layout());
    if (!grid) {
        return;
    }
    grid->addItem(new QSpacerItem(widthFor(alert.windowTitle()), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
}
