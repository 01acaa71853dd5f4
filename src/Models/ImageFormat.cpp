#include "Models/ImageFormat.h"

QString rawValue(ImageFormat format)
{
    return format == ImageFormat::png ? QStringLiteral("png") : QStringLiteral("jpeg");
}

std::optional<ImageFormat> imageFormatFromRawValue(const QString& raw)
{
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
