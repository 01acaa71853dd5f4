#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// The editor's symbols, bundled as SVG drawings in the current colour and drawn here in the
// colour a control needs. Main thread only.
class SymbolImage {
public:
    // Whether a symbol of that name is bundled.
    static bool exists(const QString& name);
    // The symbol filling a square of the given side in points, at the screen's pixel ratio; a
    // transparent square for an unknown name.
    static QPixmap pixmap(const QString& name, qreal side, const QColor& color, qreal devicePixelRatio);
    // The symbol in one colour enabled and a dimmed one disabled.
    static QIcon icon(const QString& name, const QColor& color, qreal side = 16);
};
