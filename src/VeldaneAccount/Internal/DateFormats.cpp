/*
 * Parses the library's three date forms with anchored regular expressions and formats the internet
 * form. Every parse ends in one shared builder that checks the calendar fields and shifts the
 * result to UTC. Out-of-range values such as month 13 or hour 25 therefore give absent rather than
 * a rolled-over time.
 */
#include "VeldaneAccount/Internal/DateFormats.h"

#include <QRegularExpression>

namespace {

// Absent when the fields form no real date or time, e.g. 2026-02-30 or second 60, since QDate and
// QTime refuse them.
std::optional<QDateTime> build(int year, int month, int day, int hour, int minute, int second,
                               int millisecond, int offsetSeconds) {
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, millisecond);
    if (!date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    // The offset is applied here and then removed by toUTC: 13:00 at +01:00 becomes 12:00 UTC.
    const QDateTime local(date, time, Qt::OffsetFromUTC, offsetSeconds);
    if (!local.isValid()) {
        return std::nullopt;
    }
    return local.toUTC();
}

} // namespace

std::optional<QDateTime> DateFormats::parseInternetDateTime(const QString& text, Fraction fraction) {
    // Compiled once and shared: QRegularExpression matching is safe from several threads. "\z",
    // not "$": "$" would also match before a final line break and let one through.
    static const QRegularExpression withFraction(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.(\d+)(Z|([+-])(\d{2}):(\d{2}))\z)"));
    static const QRegularExpression withoutFraction(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})()(Z|([+-])(\d{2}):(\d{2}))\z)"));
    // The two patterns differ only in group 7; the empty "()" in the pattern without a fraction
    // keeps the zone groups at numbers 8 to 11 in both, so the code below reads either match the
    // same way.
    const auto match = (fraction == Fraction::required ? withFraction : withoutFraction).match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    auto number = [&](int index) { return match.captured(index).toInt(); };
    // Finer than milliseconds is cut off: QDateTime keeps milliseconds.
    const QString digits = (match.captured(7) + QStringLiteral("00")).left(3);
    int offset = 0;
    if (match.captured(8) != QLatin1String("Z")) {
        const int hours = number(10);
        const int minutes = number(11);
        // The two-digit groups admit up to 99, so the offset range is checked here; "+24:00" is
        // refused.
        if (hours > 23 || minutes > 59) {
            return std::nullopt;
        }
        // Group 9 holds the sign: "-05:30" gives -19800 seconds.
        offset = (hours * 3600 + minutes * 60) * (match.captured(9) == QLatin1String("-") ? -1 : 1);
    }
    return build(number(1), number(2), number(3), number(4), number(5), number(6), digits.toInt(), offset);
}

QString DateFormats::formatInternetDateTime(const QDateTime& time) {
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

std::optional<QDateTime> DateFormats::parsePlainDate(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})\z)"));
    const auto match = pattern.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return build(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt(), 0, 0, 0, 0,
                 0);
}

std::optional<QDateTime> DateFormats::parseHTTPDate(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), (\d{2}) ([A-Z][a-z]{2}) (\d{4}) (\d{2}):(\d{2}):(\d{2}) GMT\z)"));
    static const QStringList months = {QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"),
                                       QStringLiteral("Apr"), QStringLiteral("May"), QStringLiteral("Jun"),
                                       QStringLiteral("Jul"), QStringLiteral("Aug"), QStringLiteral("Sep"),
                                       QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};
    const auto match = pattern.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    // indexOf gives -1 for a name such as "Xyz" that fits the pattern but is no month, and -1 + 1
    // = 0 marks it.
    const int month = static_cast<int>(months.indexOf(match.captured(3))) + 1;
    if (month == 0) {
        return std::nullopt;
    }
    return build(match.captured(4).toInt(), month, match.captured(2).toInt(), match.captured(5).toInt(),
                 match.captured(6).toInt(), match.captured(7).toInt(), 0, 0);
}
