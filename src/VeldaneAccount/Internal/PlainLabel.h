#pragma once

#include <QColor>
#include <QFont>

class QLabel;
class QWidget;

// Labels of the sign-in and onboarding screens. Their text is shown as given, never read as
// markup: some of it (error messages, e-mail addresses) comes from a server.
namespace PlainLabel {
// A label in the system font at the pixel size and weight, in the colour.
QLabel* make(const QString& text, int pixelSize, QFont::Weight weight, const QColor& color,
             QWidget* parent = nullptr);
void setColor(QLabel* label, const QColor& color);
} // namespace PlainLabel
