#pragma once

#include <QString>

#include <array>
#include <optional>

// The screenshot file format. The file extension is the raw value, so JPEG files end in
// ".jpeg", not ".jpg".
enum class ImageFormat { png, jpeg };

inline constexpr std::array<ImageFormat, 2> allImageFormats = {ImageFormat::png, ImageFormat::jpeg};

QString rawValue(ImageFormat format);
// Exactly "png" or "jpeg", case-sensitive; anything else is no format.
std::optional<ImageFormat> imageFormatFromRawValue(const QString& raw);
QString displayName(ImageFormat format);
QString fileExtension(ImageFormat format);
QString mimeType(ImageFormat format);
