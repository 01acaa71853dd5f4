#pragma once

#include "Models/Annotation.h"
#include "Models/ImageFormat.h"
#include "Services/ImageFileName.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QRectF>
#include <QString>

// The editor's export renderer and image writer: burns annotations into a copy of the working
// image at its full pixel size, cuts rectangles out of images and writes PNG or JPEG files. It
// draws each annotation as the on-screen canvas does (AnnotationPainter); everything that leaves
// the editor comes from here.
// Stateless; called on the main thread.
class MarkupService final {
public:
    MarkupService() = delete;

    // The base image with every annotation drawn on top, in list order, at the base image's pixel
    // size (its device pixel ratio plays no part: annotations are in pixels). A null image when
    // the base is null or no bitmap can be made.
    static QImage flatten(const QImage& baseImage, const QList<Annotation>& annotations);

    // The image as PNG or JPEG bytes, PNG from the app's own encoder, which uses every core. Throws
    // FileError::writeFailed when it cannot be encoded.
    static QByteArray encode(const QImage& image, ImageFormat format, double jpegQuality);

    // Writes the image to path and returns path. Missing folders are created. The bytes go to a
    // hidden temporary file in the same folder, reach the disk, and only then replace the target
    // (a symbolic link is written through), so a failed write or a power loss leaves an existing
    // file as it was. Throws FileError: couldNotCreateDestination when the folder or the file
    // cannot be created, writeFailed when encoding or writing fails.
    static QString save(const QImage& image, const QString& path, ImageFormat format, double jpegQuality);
    // The same for bytes already encoded.
    static void write(const QByteArray& bytes, const QString& path);

    // The part of the image inside rect rounded outward to whole pixels and kept within the image,
    // in pixels with the origin at the top left. A null image when nothing of it lies in the image.
    static QImage crop(const QImage& baseImage, const QRectF& rect);

    // The image for views and sharing, one logical pixel per image pixel.
    static QPixmap pixmap(const QImage& image);

    // The encoding a chosen file name asks for: JPEG for a "jpg" or "jpeg" extension in any case,
    // PNG for anything else.
    static ImageFormat formatForPath(const QString& path);
    // Where an image of that size goes when the user chose path: path itself when its format holds
    // the image, else the first free PNG name beside it with the same base ("long.jpeg" becomes
    // "long.png", or "long (2).png" when that is taken; nothing is replaced that was not chosen).
    static QString pathHolding(const QString& path, QSize size);

    // Where an annotated copy of sourcePath goes: beside it, named base + "-annotated." + ext, or
    // base + "-annotated-N." + ext with N = 2, 3, … when taken. ext is the source's own extension,
    // or fallbackFormat's when it has none.
    static QString annotatedCopyPath(const QString& sourcePath, ImageFormat fallbackFormat);

    // How an annotated copy of sourcePath is named wherever it goes: base + "-annotated." + ext,
    // numbered "-annotated-N" when taken; ext is the source's own extension, or fallbackFormat's when
    // it has none, or "png" when that encoding can't hold an image of the size.
    static ImageFileName annotatedCopyName(const QString& sourcePath, ImageFormat fallbackFormat, QSize size);

    // Writes an annotated copy beside sourcePath under the first free name (see annotatedCopyPath)
    // in the encoding its extension asks for (PNG, with a ".png" name, where that encoding can't
    // hold the image), and returns the path written. Never replaces a file:
    // a name taken while writing moves on to the next number. Throws as save() does.
    static QString saveAnnotatedCopy(const QImage& image, const QString& sourcePath,
                                     ImageFormat fallbackFormat, double jpegQuality);
};
