#pragma once

#include "Models/AnnotationStore.h"
#include "Views/Markup/CanvasView.h"

#include <QImage>
#include <QList>
#include <QPainter>

#include <optional>

// What a canvas told its host through its callbacks.
struct CanvasCallbacks {
    int added = 0;
    QList<QRectF> crops;
    QList<MarkupTool> tools;
    QList<std::optional<QUuid>> selections;

    void attach(CanvasView& canvas)
    {
        canvas.onAnnotationAdded = [this] { ++added; };
        canvas.onCropRequested = [this](const QRectF& rect) { crops.append(rect); };
        canvas.onToolSelected = [this](MarkupTool tool) { tools.append(tool); };
        canvas.onSelectionChanged = [this](const std::optional<QUuid>& id) { selections.append(id); };
    }
};

// The number of steps undo can take back, leaving the store as it was.
inline int undoDepth(AnnotationStore& store)
{
    int depth = 0;
    while (store.canUndo()) {
        store.undo();
        ++depth;
    }
    for (int i = 0; i < depth; ++i) {
        store.redo();
    }
    return depth;
}

// An opaque image of one colour, mid grey unless told.
inline QImage solidImage(int width, int height, QColor colour = QColor(128, 128, 128))
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Squares of cell pixels alternating between two colours.
inline QImage checkerboard(int width, int height, int cell, QColor first, QColor second)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    for (int y = 0; y < height; y += cell) {
        for (int x = 0; x < width; x += cell) {
            painter.fillRect(x, y, cell, cell, ((x / cell + y / cell) % 2) ? second : first);
        }
    }
    return image;
}

// What the canvas paints, at its widget size.
inline QImage renderCanvas(CanvasView& canvas)
{
    QImage out(canvas.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    canvas.render(&out);
    return out;
}
