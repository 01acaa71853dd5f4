#pragma once

#include <array>
#include <optional>

// Text sizes offered by the palette, in image pixels.
enum class TextFontSize { xs, s, m, l, xl };

inline constexpr std::array<TextFontSize, 5> allTextFontSizes = {
    TextFontSize::xs, TextFontSize::s, TextFontSize::m, TextFontSize::l, TextFontSize::xl};

double rawValue(TextFontSize size);
// Only exactly 16, 24, 32, 48 or 72 name a size.
std::optional<TextFontSize> textFontSizeFromRawValue(double raw);
