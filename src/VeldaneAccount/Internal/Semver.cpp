/*
 * Compares dot-separated versions numerically: each piece becomes a signed 64-bit integer, or 0
 * when it is not one, and the lists are compared in order with the shorter one padded by zeros.
 */
#include "VeldaneAccount/Internal/Semver.h"

#include <QList>
#include <QStringList>

namespace {

// An optional leading sign is allowed, but a lone sign or any non-digit gives 0: "+" is 0, "-7" is
// -7, "3-beta" is 0.
qint64 pieceValue(const QString& piece) {
    qsizetype digitsFrom = 0;
    if (piece.startsWith(QLatin1Char('+')) || piece.startsWith(QLatin1Char('-'))) {
        digitsFrom = 1;
    }
    if (digitsFrom == piece.size()) {
        return 0;
    }
    for (qsizetype i = digitsFrom; i < piece.size(); ++i) {
        if (piece.at(i) < QLatin1Char('0') || piece.at(i) > QLatin1Char('9')) {
            return 0;
        }
    }
    // Digits only by now: toLongLong fails only outside the 64-bit range, which counts 0.
    bool ok = false;
    const qint64 value = piece.toLongLong(&ok);
    return ok ? value : 0;
}

QList<qint64> pieces(const QString& version) {
    QList<qint64> values;
    // Empty pieces are skipped, so "1..2" reads as 1.2.
    for (const QString& piece : version.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        values.append(pieceValue(piece));
    }
    return values;
}

} // namespace

int Semver::compare(const QString& a, const QString& b) {
    const QList<qint64> left = pieces(a);
    const QList<qint64> right = pieces(b);
    // Padding with zeros makes "1.0" and "1" compare equal.
    const qsizetype count = std::max(left.size(), right.size());
    for (qsizetype i = 0; i < count; ++i) {
        const qint64 x = i < left.size() ? left.at(i) : 0;
        const qint64 y = i < right.size() ? right.at(i) : 0;
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return 0;
}
