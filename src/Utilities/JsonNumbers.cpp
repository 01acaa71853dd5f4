#include "Utilities/JsonNumbers.h"

#include <cmath>

std::optional<qint64> JsonNumbers::integer(const QJsonValue& value)
{
    if (!value.isDouble()) {
        return std::nullopt;
    }
    const double number = value.toDouble();
    const qint64 whole = value.toInteger(0);
    // toInteger gives 0 for a fraction or a number out of range; tell those from a real 0.
    if (std::isnan(number) || static_cast<double>(whole) != number) {
        return std::nullopt;
    }
    return whole;
}
