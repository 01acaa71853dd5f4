/*
 * Maps each palette text size to its pixel size and back. The reverse lookup needs an exact match,
 * so 30 finds no size.
 */
#include "Models/TextFontSize.h"

double rawValue(TextFontSize size) {
    switch (size) {
    case TextFontSize::xs:
        return 16;
    case TextFontSize::s:
        return 24;
    case TextFontSize::m:
        return 32;
    case TextFontSize::l:
        return 48;
    case TextFontSize::xl:
        return 72;
    }
    return 0;
}

std::optional<TextFontSize> textFontSizeFromRawValue(double raw) {
    for (TextFontSize size : allTextFontSizes) {
        if (raw == rawValue(size)) {
            return size;
        }
    }
    return std::nullopt;
}
