/*
 * Encodes an image as PNG into the given device through QImageWriter.
 */
#include "Platform/QtPngEncoder.h"

#include <QImage>
#include <QImageWriter>

bool QtPngEncoder::write(const QImage& image, QIODevice& device)
{
    QImageWriter writer(&device, "png");
    return writer.write(image);
}
