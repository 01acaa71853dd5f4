#include "Services/MarkupService.h"

#include "Services/FileError.h"
#include "Utilities/RectGeometry.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QTemporaryFile>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

// Pixelation blocks are about this many pixels on a side.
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

QByteArray encode(const QImage& image, ImageFormat format, double jpegQuality) {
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

void makeFolderFor(const QString& path) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        throw FileError(FileError::Code::couldNotCreateDestination);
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

double luminance(const QColor& color) {
    const QColor rgb = color.toRgb();
    return 0.299 * rgb.redF() + 0.587 * rgb.greenF() + 0.114 * rgb.blueF();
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
            painter.save();
            draw(painter, annotation, baseImage);
            painter.restore();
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

void MarkupService::draw(QPainter& painter, const Annotation& annotation, const QImage& baseImage) {
    QPen pen(annotation.color, annotation.lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);

    std::visit(
        Overloaded{
            [&](const Annotation::Arrow& a) { drawArrow(painter, a.from, a.to, annotation.lineWidth); },
            [&](const Annotation::Rectangle& r) { painter.drawRect(r.rect); },
            [&](const Annotation::Ellipse& e) { painter.drawEllipse(e.rect); },
            [&](const Annotation::Text& t) {
                drawText(painter, t, annotation.color, annotation.bubbleColor, annotation.bubbleOpacity);
            },
            [&](const Annotation::Pen& p) { painter.strokePath(path(p.points), pen); },
            [&](const Annotation::Highlighter& h) {
                // One stroke at reduced opacity, so crossings of the same stroke don't darken.
                painter.setOpacity(0.35);
                pen.setWidthF(annotation.lineWidth * 4);
                painter.strokePath(path(h.points), pen);
            },
            [&](const Annotation::Eraser& e) {
                painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
                QPen eraser(QColor(0, 0, 0), annotation.lineWidth * 3, Qt::SolidLine, Qt::RoundCap,
                            Qt::RoundJoin);
                painter.strokePath(path(e.points), eraser);
                painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            },
            [&](const Annotation::Blur& b) { drawBlur(painter, b.rect, baseImage); },
        },
        annotation.kind);
}

void MarkupService::drawArrow(QPainter& painter, const QPointF& from, const QPointF& to, double lineWidth) {
    const double theta = std::atan2(to.y() - from.y(), to.x() - from.x());
    const double length = std::hypot(to.x() - from.x(), to.y() - from.y());
    const double head = std::max(2.6 * lineWidth, 16.0);
    const QPointF direction(std::cos(theta), std::sin(theta));

    // The shaft stops inside the head so its round cap doesn't poke out of the tip.
    const QPointF shaftEnd = to - direction * std::min(length, 0.85 * head);
    painter.drawLine(QLineF(from, shaftEnd));

    constexpr double spread = std::numbers::pi / 7;
    QPainterPath tip;
    tip.moveTo(to);
    tip.lineTo(to - head * QPointF(std::cos(theta - spread), std::sin(theta - spread)));
    tip.lineTo(to - head * QPointF(std::cos(theta + spread), std::sin(theta + spread)));
    tip.closeSubpath();
    tip.setFillRule(Qt::WindingFill);
    painter.fillPath(tip, painter.pen().color());
}

void MarkupService::drawText(QPainter& painter, const Annotation::Text& text, const QColor& color,
                             const std::optional<QColor>& bubbleColor,
                             const std::optional<double>& bubbleOpacity) {
    const QSizeF size = Annotation::textSize(text.content, text.fontSize);

    // Dark text sits on a light bubble and light text on a dark one, so it reads on any image.
    const bool dark = luminance(color) < 0.45;
    const QColor automaticColor = dark ? QColor(255, 255, 255) : QColor(0, 0, 0);
    const double automaticOpacity = dark ? 0.82 : 0.46;

    QColor fill = bubbleColor.value_or(automaticColor);
    const double opacity = bubbleOpacity.value_or(automaticOpacity);
    if (opacity > 0.001) {
        fill.setAlphaF(static_cast<float>(std::min(opacity, 1.0)));
        QPainterPath bubble;
        bubble.addRoundedRect(
            QRectF(text.origin.x() - 8, text.origin.y() - 4, size.width() + 16, size.height() + 8), 4, 4);
        bubble.setFillRule(Qt::WindingFill);
        painter.fillPath(bubble, fill);
    }

    painter.setFont(Annotation::textFont(text.fontSize));
    painter.setPen(color);
    painter.drawText(QRectF(text.origin, size), Annotation::textFlags | Qt::TextDontClip, text.content);
}

QPainterPath MarkupService::path(const QList<QPointF>& points) {
    QPainterPath result;
    if (points.isEmpty()) {
        return result;
    }
    result.moveTo(points.first());
    for (qsizetype i = 1; i < points.size(); ++i) {
        result.lineTo(points[i]);
    }
    return result;
}

void MarkupService::drawBlur(QPainter& painter, const QRectF& rect, const QImage& baseImage) {
    const QRectF source = RectGeometry::integral(rect);
    if (source.width() <= 0 || source.height() <= 0) {
        return;
    }
    const QImage region = crop(baseImage, source);
    if (region.isNull()) {
        return;
    }
    const int columns = std::max(1, static_cast<int>(rect.width() / kBlurBlock));
    const int rows = std::max(1, static_cast<int>(rect.height() / kBlurBlock));

    QImage small = makeBitmap(columns, rows);
    if (small.isNull()) {
        return;
    }
    {
        QPainter reducer(&small);
        reducer.setRenderHint(QPainter::SmoothPixmapTransform, false);
        reducer.drawImage(pixelRect(small), region, pixelRect(region));
    }

    // Enlarged without smoothing, each pixel of the small image becomes one hard-edged block.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(RectGeometry::standardized(rect), small, pixelRect(small));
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

QString MarkupService::save(const QImage& image, const QString& path, ImageFormat format,
                            double jpegQuality) {
    const QByteArray bytes = encode(image, format, jpegQuality);
    makeFolderFor(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw FileError(FileError::Code::couldNotCreateDestination);
    }
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        throw FileError(FileError::Code::writeFailed);
    }
    return path;
}

QString MarkupService::saveAnnotatedCopy(const QImage& image, const QString& sourcePath,
                                         ImageFormat fallbackFormat, double jpegQuality) {
    const NameParts parts = nameParts(sourcePath);
    const QString extension = parts.extension.isEmpty() ? fileExtension(fallbackFormat) : parts.extension;
    const QString firstChoice = annotatedName(parts, extension, 1);
    const QByteArray bytes = encode(image, formatForPath(firstChoice), jpegQuality);
    makeFolderFor(firstChoice);

    for (int number = 1;; ++number) {
        const QString candidate = annotatedName(parts, extension, number);
        if (nameTaken(candidate)) {
            continue;
        }
        QTemporaryFile temporary(parts.folder + QStringLiteral("/.") + QFileInfo(candidate).fileName() +
                                 QStringLiteral(".XXXXXX"));
        if (!temporary.open()) {
            throw FileError(FileError::Code::couldNotCreateDestination);
        }
        if (temporary.write(bytes) != bytes.size() || !temporary.flush()) {
            throw FileError(FileError::Code::writeFailed);
        }
        // Temporary files start owner-only; a saved picture is readable like any other document.
        temporary.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                                 QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        // The rename refuses to replace: a file that appeared under this name since the check
        // above is left alone and the next number is tried.
        if (temporary.rename(candidate)) {
            temporary.setAutoRemove(false);
            return candidate;
        }
        if (!nameTaken(candidate)) {
            throw FileError(FileError::Code::writeFailed);
        }
    }
}
