#pragma once

class QPropertyAnimation;
class QWidget;

// The fades of the short-lived notices that float over the screen (the capture preview, the
// "copied" notice). Each fade belongs to its panel and ends with it.
namespace PanelFade {
// Fades the panel from its current opacity to fully opaque.
void in(QWidget* panel, int durationMs);
// Stops any fade under way and fades the panel out; once faded, it is hidden and deleted.
QPropertyAnimation* out(QWidget* panel, int durationMs);
} // namespace PanelFade
