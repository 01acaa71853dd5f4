#pragma once

#include <QIcon>
#include <QRectF>

class QPainter;

// The application's icon artwork, drawn in code: the build draws the installed icon files from
// it, and the app draws it where the icon theme has no "quillshot" icon (a build tree, a bare X
// session).
namespace QuillshotLogo {
// Fills a square frame (the frame's width decides the size).
void paint(QPainter& painter, const QRectF& frame);
// The theme's "quillshot" icon, else this artwork.
QIcon icon();
} // namespace QuillshotLogo
