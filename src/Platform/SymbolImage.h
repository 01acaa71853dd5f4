#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// Small one-colour symbols by their freedesktop icon names ("network-offline-symbolic"): the
// desktop theme's icon when it has one, else the drawing bundled with the app, so a bare X
// session shows the same symbols. Symbols are masks: whatever their own colours, they are drawn
// in the colour asked for, as the surrounding text is.
namespace SymbolImage {
// A size by size symbol (logical pixels) in the colour, for a screen of that pixel ratio; a null
// pixmap when neither the theme nor the app has the name.
QPixmap pixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio = 1.0);
// The app's own drawing of the name, ignoring the theme; null when there is none. The editor's
// symbols have no freedesktop names and are always drawn this way.
QPixmap bundledPixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio = 1.0);
// Whether the app has its own drawing of the name.
bool isBundled(const QString& name);
// The app's own drawing in the colour when enabled and dimmed when disabled, at 1x and 2x.
QIcon bundledIcon(const QString& name, const QColor& color, int size = 16);
} // namespace SymbolImage
