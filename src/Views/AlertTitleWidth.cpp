#include "Views/AlertTitleWidth.h"

#include <QApplication>
#include <QEvent>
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

// The spacer that holds an alert at its title's width, told apart from the box's own spacers.
class TitleSpacer final : public QSpacerItem {
public:
    explicit TitleSpacer(int width)
        : QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed)
    {
    }
};

// Sees every widget's show on the application; fits the alerts among them.
class AlertShowWatcher final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Show reaches the filter before the box's own showEvent sizes it.
        if (event->type() == QEvent::Show) {
            if (auto* alert = qobject_cast<QMessageBox*>(watched)) {
                AlertTitleWidth::fit(*alert);
            }
        }
        return false;
    }
};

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
    // across its grid is the width it keeps. The box builds a new grid when its informative text
    // is first set, so the spacer is looked for in the grid it has now.
    auto* grid = qobject_cast<QGridLayout*>(alert.layout());
    if (!grid) {
        return;
    }
    const int width = widthFor(alert.windowTitle());
    for (int index = 0; index < grid->count(); ++index) {
        if (auto* spacer = dynamic_cast<TitleSpacer*>(grid->itemAt(index))) {
            spacer->changeSize(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
            grid->invalidate();
            return;
        }
    }
    grid->addItem(new TitleSpacer(width), grid->rowCount(), 0, 1, grid->columnCount());
}

QObject* AlertTitleWidth::fitEveryAlert(QCoreApplication& application)
{
    auto* watcher = new AlertShowWatcher(&application);
    application.installEventFilter(watcher);
    return watcher;
}
