#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// The points in time the account library reads and writes. Reading is strict: exactly the
// forms named here, nothing guessed; every result is in UTC. Bodies and the keychain carry
// internet date-times (RFC 3339), always written with three fractional digits and "Z", read with
// or without fractional seconds.
namespace DateFormats {

enum class Fraction { required, forbidden };

// "2026-03-01T12:00:00.250Z", "2026-03-01T13:00:00+01:00": full date, "T", time to the second,
// fractional seconds as asked, then "Z" or a "+hh:mm"/"-hh:mm" offset.
std::optional<QDateTime> parseInternetDateTime(const QString& text, Fraction fraction);
// The form above with three fractional digits, in UTC with "Z".
QString formatInternetDateTime(const QDateTime& time);
// "2026-03-01" at 00:00 UTC.
std::optional<QDateTime> parsePlainDate(const QString& text);
// "Sun, 01 Mar 2026 12:00:00 GMT" (English names, as HTTP writes them).
std::optional<QDateTime> parseHTTPDate(const QString& text);

} // namespace DateFormats
