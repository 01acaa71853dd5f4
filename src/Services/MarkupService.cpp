#include "Services/MarkupService.h"

#include "Platform/DurableFile.h"
#include "Platform/PngEncoder.h"
#include "Platform/UserFileMode.h"
#include "Services/AnnotationPainter.h"
#include "Services/FileError.h"
#include "Services/FileService.h"
#include "Utilities/RectGeometry.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Exported pixelation blocks are about this many pixels on a side.
constexpr double kBlurBlock = 12;

QImage makeBitmap(int width, int height) {
    if (width <= 0 || height <= 0) {
        return {};
    }
    QImage bitmap(width, height, QImage::Format_ARGB32_Premultiplied);
    if (!bitmap.isNull()) {
        bitmap.fill(Qt::transparent);
    }
    return bitmap;
}

QRectF pixelRect(const QImage& image) {
    return QRectF(0, 0, image.width(), image.height());
}

// The lossy quality runs from 0 to 1 like the setting; the writer wants 0 to 100.
int writerQuality(double jpegQuality) {
    if (!std::isfinite(jpegQuality)) {
        return 90;
    }
    return static_cast<int>(std::lround(std::clamp(jpegQuality, 0.0, 1.0) * 100));
}

void makeFolderFor(const QString& path) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!UserFileMode::makeFolders(folder)) {
        throw FileError(FileError::Code::couldNotCreateDestination, folder, QString());
    }
}

// The file a path names: a symbolic link is written through, as editors do, so a linked picture
// changes rather than the link turning into a file of its own.
QString followLinks(const QString& path) {
    QFileInfo info(path);
    for (int depth = 0; depth < 40 && info.isSymLink(); ++depth) {
        info.setFile(info.symLinkTarget());
    }
    return info.isSymLink() ? path : info.filePath();
}

// Writes the bytes to a new hidden file beside finalPath (a name start-up's clean-up knows) and
// flushes them to the disk; the file is closed and ready to be renamed.
void writeTemporaryBeside(const QString& finalPath, const QByteArray& bytes, QFile& file) {
    // The errors name the folder and the system's reason: the user has to fix the folder.
    const QString folder = QFileInfo(finalPath).absolutePath();
    if (!DurableFile::openTemporaryBeside(finalPath, file)) {
        throw FileError(FileError::Code::couldNotCreateDestination, folder, file.errorString());
    }
    if (file.write(bytes) != bytes.size() || !DurableFile::syncAndClose(file)) {
        const QString reason = file.error() == QFileDevice::NoError ? QString() : file.errorString();
        file.close();
        file.remove();
        throw FileError(FileError::Code::writeFailed, folder, reason);
    }
}

struct NameParts {
    QString folder;
    QString base;
    QString extension;
};

// The extension is what follows the last dot of the file name; a leading dot (a hidden file) and
// a trailing dot give no extension.
NameParts nameParts(const QString& sourcePath) {
    const QFileInfo info(sourcePath);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    NameParts parts{info.absolutePath(), name, QString()};
    if (dot > 0 && dot < name.size() - 1) {
        parts.base = name.left(dot);
        parts.extension = name.mid(dot + 1);
    } else if (dot > 0) {
        parts.base = name.left(dot);
    }
    return parts;
}

} // namespace

QImage MarkupService::flatten(const QImage& baseImage, const QList<Annotation>& annotations) {
    if (baseImage.isNull()) {
        return {};
    }
    // The image's pixels as they are, whatever its device pixel ratio: annotations are in pixels.
    QImage base = baseImage.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (base.isNull()) {
        return {};
    }
    base.setDevicePixelRatio(1);

    // Annotations go on their own transparent layer first, so an eraser clears earlier strokes and
    // never the pixels of the image. The layer covers only what they can reach: over the whole of a
    // tall page it was seconds of filling and blending, most of a quit on a busy machine.
    QRect reach;
    for (const Annotation& annotation : annotations) {
        // Arrowheads and round caps reach past the outline the select tool uses, and so does a
        // text's ink: accents stacked on a letter can reach far above and below its lines.
        const double margin = std::max(4 * annotation.lineWidth, 48.0);
        QRectF painted = annotation.boundingRect().adjusted(-margin, -margin, margin, margin);
        if (const auto* text = std::get_if<Annotation::Text>(&annotation.kind)) {
            painted |= AnnotationPainter::textPaintBounds(*text);
        }
        reach |= painted.toAlignedRect();
    }
    reach &= base.rect();
    if (reach.isEmpty()) {
        return base;
    }
    QImage layer = makeBitmap(reach.width(), reach.height());
    if (layer.isNull()) {
        return {};
    }
    {
        QPainter painter(&layer);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        painter.translate(-reach.topLeft());
        for (const Annotation& annotation : annotations) {
            AnnotationPainter::draw(painter, annotation, baseImage, kBlurBlock);
        }
    }
    QPainter painter(&base);
    painter.drawImage(reach.topLeft(), layer);
    painter.end();
    return base;
}

QImage MarkupService::crop(const QImage& baseImage, const QRectF& rect) {
    if (baseImage.isNull()) {
        return {};
    }
    const QRectF wanted = RectGeometry::intersection(RectGeometry::integral(rect), pixelRect(baseImage));
    if (wanted.width() <= 0 || wanted.height() <= 0) {
        return {};
    }
    return baseImage.copy(wanted.toRect());
}

QPixmap MarkupService::pixmap(const QImage& image) {
    QPixmap result = QPixmap::fromImage(image);
    result.setDevicePixelRatio(1);
    return result;
}

ImageFormat MarkupService::formatForPath(const QString& path) {
    const QString extension = nameParts(path).extension.toLower();
    return extension == QLatin1String("jpeg") || extension == QLatin1String("jpg") ? ImageFormat::jpeg
                                                                                   : ImageFormat::png;
}

QString MarkupService::annotatedCopyPath(const QString& sourcePath, ImageFormat fallbackFormat) {
    const NameParts parts = nameParts(sourcePath);
    const QString extension = parts.extension.isEmpty() ? fileExtension(fallbackFormat) : parts.extension;
    return ImageFileName(parts.base + QStringLiteral("-annotated"), extension, ImageFileName::Numbering::hyphenated)
        .firstFreeIn(parts.folder);
}

QByteArray MarkupService::encode(const QImage& image, ImageFormat format, double jpegQuality) {
    if (image.isNull()) {
        throw FileError(FileError::Code::writeFailed);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const std::unique_ptr<PngEncoder> pngEncoder = PngEncoder::createDefault();
    if (!FileService::encode(*pngEncoder, image, format, writerQuality(jpegQuality) / 100.0, buffer)) {
        throw FileError(FileError::Code::writeFailed);
    }
    return bytes;
}

QString MarkupService::pathHolding(const QString& path, QSize size) {
    const ImageFormat chosen = formatForPath(path);
    const ImageFormat format = formatHolding(chosen, size);
    if (format == chosen) {
        return path;
    }
    const QFileInfo info(path);
    return FileService::nextFreePath(info.path(), info.completeBaseName(), fileExtension(format));
}

QString MarkupService::save(const QImage& image, const QString& path, ImageFormat format,
                            double jpegQuality) {
    write(encode(image, format, jpegQuality), path);
    return path;
}

void MarkupService::write(const QByteArray& bytes, const QString& path) {
    const QString target = followLinks(path);
    makeFolderFor(target);
    if (QFileInfo(target).isDir()) {
        throw FileError(FileError::Code::couldNotCreateDestination);
    }
    QFile file;
    writeTemporaryBeside(target, bytes, file);
    if (DurableFile::renameReplacing(file.fileName(), target)) {
        file.remove();
        throw FileError(FileError::Code::writeFailed);
    }
}

ImageFileName MarkupService::annotatedCopyName(const QString& sourcePath, ImageFormat fallbackFormat,
                                               QSize size) {
    const NameParts parts = nameParts(sourcePath);
    QString extension = parts.extension.isEmpty() ? fileExtension(fallbackFormat) : parts.extension;
    if (!formatCanHold(formatForPath(QStringLiteral("copy.") + extension), size)) {
        extension = fileExtension(ImageFormat::png);
    }
    return ImageFileName(parts.base + QStringLiteral("-annotated"), extension,
                         ImageFileName::Numbering::hyphenated);
}

QString MarkupService::saveAnnotatedCopy(const QImage& image, const QString& sourcePath,
                                         ImageFormat fallbackFormat, double jpegQuality) {
    const ImageFileName name = annotatedCopyName(sourcePath, fallbackFormat, image.size());
    const QString folder = nameParts(sourcePath).folder;
    const QString firstChoice = name.pathIn(folder, 1);
    const QByteArray bytes = encode(image, formatForPath(firstChoice), jpegQuality);
    makeFolderFor(firstChoice);

    QFile file;
    writeTemporaryBeside(firstChoice, bytes, file);
    // A file that appeared under a name since it was found free is left alone: the next is tried.
    QString why;
    const QString path = name.claim(file.fileName(), folder, &why);
    if (path.isEmpty()) {
        file.remove();
        throw FileError(FileError::Code::writeFailed, folder, why);
    }
    DurableFile::syncFolderInBackground(folder);
    return path;
}
