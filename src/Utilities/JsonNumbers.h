#pragma once

#include <QJsonValue>

#include <optional>

namespace JsonNumbers {
// A JSON number that is a whole number within 64 bits; none for anything else (a fraction, a
// string of digits, null, a missing key).
std::optional<qint64> integer(const QJsonValue& value);
} // namespace JsonNumbers
