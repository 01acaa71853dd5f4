#include "Services/MarkupService.h"

#include "Platform/DurableFile.h"
#include "Platform/UserFileMode.h"
#include "Services/AnnotationPainter.h"
#include "Services/FileError.h"
#include "Services/FileService.h"
#include "Utilities/RectGeometry.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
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

// A dangling symbolic link is a taken name too: writing there would follow it elsewhere.
bool nameTaken(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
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

QString annotatedName(const NameParts& parts, const QString& extension, int number) {
    const QString suffix =
        number == 1 ? QStringLiteral("-annotated") : QStringLiteral("-annotated-%1").arg(number);
    return parts.folder + QLatin1Char('/') + parts.base + suffix + QLatin1Char('.') + extension;
}

} // namespace

QImage MarkupService::flatten(const QImage& baseImage, const QList<Annotation>& annotations) {
    if (baseImage.isNull()) {
        return {};
    }
    const int width = baseImage.width();
    const int height = baseImage.height();

    QImage base = makeBitmap(width, height);
    if (base.isNull()) {
        return {};
    }
    QImage layer = makeBitmap(width, height);
    if (layer.isNull()) {
        return {};
    }

    {
        // Annotations go on their own transparent layer first, so an eraser clears earlier strokes
        // and never the pixels of the image.
        QPainter painter(&layer);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        for (const Annotation& annotation : annotations) {
            AnnotationPainter::draw(painter, annotation, baseImage, kBlurBlock);
        }
    }

    QPainter painter(&base);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // Source rectangles in pixels: a 2x capture must not be drawn at half its size.
    painter.drawImage(pixelRect(base), baseImage, pixelRect(baseImage));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(pixelRect(base), layer, pixelRect(layer));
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
    for (int number = 1;; ++number) {
        const QString candidate = annotatedName(parts, extension, number);
        if (!nameTaken(candidate)) {
            return candidate;
        }
    }
}

QByteArray MarkupService::encode(const QImage& image, ImageFormat format, double jpegQuality) {
    if (image.isNull()) {
        throw FileError(FileError::Code::writeFailed);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format == ImageFormat::jpeg ? "jpeg" : "png");
    if (format == ImageFormat::jpeg) {
        writer.setQuality(writerQuality(jpegQuality));
    }
    if (!writer.write(image)) {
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

QString MarkupService::saveAnnotatedCopy(const QImage& image, const QString& sourcePath,
                                         ImageFormat fallbackFormat, double jpegQuality) {
    const NameParts parts = nameParts(sourcePath);
    QString extension = parts.extension.isEmpty() ? fileExtension(fallbackFormat) : parts.extension;
    if (!formatCanHold(formatForPath(annotatedName(parts, extension, 1)), image.size())) {
        extension = fileExtension(ImageFormat::png);
    }
    const QString firstChoice = annotatedName(parts, extension, 1);
    const QByteArray bytes = encode(image, formatForPath(firstChoice), jpegQuality);
    makeFolderFor(firstChoice);

    QFile file;
    writeTemporaryBeside(firstChoice, bytes, file);
    for (int number = 1;; ++number) {
        const QString candidate = annotatedName(parts, extension, number);
        if (nameTaken(candidate)) {
            continue;
        }
        // The rename refuses to replace: a file that appeared under this name since the check
        // above is left alone and the next number is tried.
        switch (DurableFile::renameWithoutReplacing(file.fileName(), candidate)) {
        case DurableFile::Rename::done:
            DurableFile::syncFolderInBackground(parts.folder);
            return candidate;
        case DurableFile::Rename::nameTaken:
            break;
        case DurableFile::Rename::failed:
            file.remove();
            throw FileError(FileError::Code::writeFailed);
        }
    }
}
