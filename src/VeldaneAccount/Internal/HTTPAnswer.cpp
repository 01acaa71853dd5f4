/*
 * Looks up headers by a linear scan in received order, so the first match wins, and widens values
 * to text as Latin-1.
 */
#include "VeldaneAccount/Internal/HTTPAnswer.h"

std::optional<QByteArray> HTTPAnswer::header(QByteArrayView name) const {
    for (const auto& [key, value] : headers) {
        if (name.compare(key, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<QString> HTTPAnswer::headerText(QByteArrayView name) const {
    const auto value = header(name);
    return value ? std::optional(QString::fromLatin1(*value)) : std::nullopt;
}
