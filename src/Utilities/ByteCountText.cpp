/*
 * Formats a byte count in decimal KB, MB or GB. It picks the unit by size, moves up a unit when
 * rounding reaches a thousand, and trims trailing zeros after the decimal point.
 */
#include "Utilities/ByteCountText.h"

#include <algorithm>
#include <array>
#include <cmath>

QString ByteCountText::file(qint64 bytes)
{
    struct Unit {
        const char* name;
        double size;
        int decimals;
    };
    // Each unit's decimals set both the rounding precision and the most digits shown after the
    // point.
    static constexpr std::array<Unit, 3> units{{{"KB", 1e3, 0}, {"MB", 1e6, 1}, {"GB", 1e9, 2}}};
    if (bytes <= 0) {
        return QStringLiteral("0 KB");
    }
    // The largest unit the count reaches, one up when rounding makes it a thousand: 999,600 bytes
    // are "1 MB", not "1000 KB".
    std::size_t chosen = 0;
    while (chosen + 1 < units.size() && double(bytes) >= units[chosen + 1].size) {
        ++chosen;
    }
    auto rounded = [bytes](const Unit& unit) {
        const double scale = std::pow(10.0, unit.decimals);
        return std::round(double(bytes) / unit.size * scale) / scale;
    };
    double shown = rounded(units[chosen]);
    // 999,960,000 bytes is below 1e9, so it starts in MB. It rounds to 1000.0 MB, moves to GB and
    // shows "1 GB".
    if (shown >= 1000.0 && chosen + 1 < units.size()) {
        ++chosen;
        shown = rounded(units[chosen]);
    }
    // 300 bytes rounds to 0 KB, and this lifts it to "1 KB".
    shown = std::max(shown, 1.0);
    QString number = QString::number(shown, 'f', units[chosen].decimals);
    // Only a decimal part is trimmed, so "120 KB" keeps its zero, while "4.20" becomes "4.2" and
    // "2.00" becomes "2".
    if (number.contains(QLatin1Char('.'))) {
        while (number.endsWith(QLatin1Char('0'))) {
            number.chop(1);
        }
        if (number.endsWith(QLatin1Char('.'))) {
            number.chop(1);
        }
    }
    return number + QLatin1Char(' ') + QLatin1String(units[chosen].name);
}
