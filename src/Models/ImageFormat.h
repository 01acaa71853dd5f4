#pragma once

#include <QSize>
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

// The most pixels an image in the format can have on either side. JPEG keeps its sides in 16 bits
// and its encoder stops short of that, at 65,500; PNG holds anything an image here can be.
int maximumSide(ImageFormat format);
bool formatCanHold(ImageFormat format, QSize size);
// The format an image of that size is saved in when `chosen` was asked for: the chosen one where
// it holds the image, PNG otherwise, so that a capture is never lost to its format.
ImageFormat formatHolding(ImageFormat chosen, QSize size);
// What a save notice says when the image went to PNG in place of the chosen format, in one
// sentence; none when the chosen format holds it.
std::optional<QString> formatSubstitutionNote(ImageFormat chosen, QSize size);
