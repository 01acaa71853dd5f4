/*
 * Maps each line thickness to its width in image pixels and to its palette label, and maps a
 * stored width back to a thickness.
 */
#include "Models/LineThickness.h"

double rawValue(LineThickness thickness) {
    switch (thickness) {
    case LineThickness::thin:
        return 2;
    case LineThickness::medium:
        return 4;
    case LineThickness::thick:
        return 8;
    }
    // Reached only for a value outside the enum. 0 matches no thickness, so such a value never
    // reads back.
    return 0;
}

std::optional<LineThickness> lineThicknessFromRawValue(double raw) {
    for (LineThickness thickness : allLineThicknesses) {
        // Compared exactly: 4.0 finds medium, and 4.5 finds nothing.
        if (raw == rawValue(thickness)) {
            return thickness;
        }
    }
    return std::nullopt;
}

QString displayName(LineThickness thickness) {
    switch (thickness) {
    case LineThickness::thin:
        return QStringLiteral("Thin");
    case LineThickness::medium:
        return QStringLiteral("Medium");
    case LineThickness::thick:
        return QStringLiteral("Thick");
    }
    return {};
}
