#pragma once

#include <QString>

#include <array>
#include <optional>

// Stroke widths offered by the palette, in image pixels.
enum class LineThickness { thin, medium, thick };

inline constexpr std::array<LineThickness, 3> allLineThicknesses = {
    LineThickness::thin, LineThickness::medium, LineThickness::thick};

double rawValue(LineThickness thickness);
// Only exactly 2, 4 or 8 name a thickness.
std::optional<LineThickness> lineThicknessFromRawValue(double raw);
QString displayName(LineThickness thickness);
