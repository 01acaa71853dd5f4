/*
 * Fades floating panels by animating windowOpacity. Each animation is a child of its panel, so out
 * can find and stop a running fade, and the animation cannot outlive the panel. Every fade deletes
 * itself when stopped.
 */
#include "Views/PanelFade.h"

#include <QPropertyAnimation>
#include <QWidget>

namespace {

QPropertyAnimation* fadeTo(QWidget* panel, int durationMs, double opacity)
{
    auto* fade = new QPropertyAnimation(panel, "windowOpacity", panel);
    fade->setDuration(durationMs);
    // No start value is set, so each fade starts from the panel's current opacity.
    fade->setEndValue(opacity);
    return fade;
}

} // namespace

void PanelFade::in(QWidget* panel, int durationMs)
{
    fadeTo(panel, durationMs, 1.0)->start(QAbstractAnimation::DeleteWhenStopped);
}

QPropertyAnimation* PanelFade::out(QWidget* panel, int durationMs)
{
    // Stopping a running fade-in first keeps it from raising the opacity while the fade-out lowers
    // it.
    for (auto* running : panel->findChildren<QPropertyAnimation*>()) {
        running->stop();
    }
    QPropertyAnimation* fade = fadeTo(panel, durationMs, 0.0);
    QObject::connect(fade, &QPropertyAnimation::finished, panel, [panel] {
        panel->hide();
        panel->deleteLater();
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
    return fade;
}
