/*
 * Maps each image format to its stored value, shown name, file extension and MIME type. It also
 * decides which format a capture of a given size is saved in. formatHolding falls back to PNG when
 * a side goes past the chosen format's limit, and formatSubstitutionNote builds the user's
 * sentence only when that fallback took place.
 */
#include "Models/ImageFormat.h"

#include <QLocale>

#include <climits>

QString rawValue(ImageFormat format)
{
    // Anything other than png reads as JPEG, which covers the enum while it has just these two
    // members.
    return format == ImageFormat::png ? QStringLiteral("png") : QStringLiteral("jpeg");
}

std::optional<ImageFormat> imageFormatFromRawValue(const QString& raw)
{
    // The comparison is case-sensitive, so "PNG" or "jpg" finds no format.
    for (ImageFormat format : allImageFormats) {
        if (raw == rawValue(format)) {
            return format;
        }
    }
    return std::nullopt;
}

QString displayName(ImageFormat format)
{
    return format == ImageFormat::png ? QStringLiteral("PNG") : QStringLiteral("JPEG");
}

QString fileExtension(ImageFormat format)
{
    return rawValue(format);
}

QString mimeType(ImageFormat format)
{
    return format == ImageFormat::png ? QStringLiteral("image/png") : QStringLiteral("image/jpeg");
}

int maximumSide(ImageFormat format)
{
    // No QSize side can exceed INT_MAX, so formatCanHold is always true for PNG and the PNG
    // fallback always holds the image.
    return format == ImageFormat::jpeg ? 65500 : INT_MAX;
}

bool formatCanHold(ImageFormat format, QSize size)
{
    const int side = maximumSide(format);
    return size.width() <= side && size.height() <= side;
}

ImageFormat formatHolding(ImageFormat chosen, QSize size)
{
    // Example: JPEG asked for at 80000 by 1000 exceeds 65500 in width, so PNG is returned.
    return formatCanHold(chosen, size) ? chosen : ImageFormat::png;
}

std::optional<QString> formatSubstitutionNote(ImageFormat chosen, QSize size)
{
    const ImageFormat saved = formatHolding(chosen, size);
    if (saved == chosen) {
        return std::nullopt;
    }
    // Height is tested first, so an image too large both ways is called tall. 70000 by 70000 reads
    // as tall, and 70000 by 100 as wide.
    const bool tall = size.height() > maximumSide(chosen);
    // English digit grouping, as the rest of the sentence is English.
    return QStringLiteral("Saved as %1, because %2 can't hold an image more than %3 pixels %4.")
        .arg(displayName(saved), displayName(chosen), QLocale(QLocale::English).toString(maximumSide(chosen)),
             tall ? QStringLiteral("tall") : QStringLiteral("wide"));
}
