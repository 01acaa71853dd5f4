/*
 * PrintTo overloads that GoogleTest uses for Qt values: strings are quoted, lists come out as
 * {"a", "b"}, and URLs as their text.
 */
#pragma once

// Lets GoogleTest print Qt values in failure messages; force-included into every test file.
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <ostream>

inline void PrintTo(const QString& value, std::ostream* out) {
    *out << '"' << value.toStdString() << '"';
}

inline void PrintTo(const QStringList& value, std::ostream* out) {
    *out << '{';
    for (qsizetype i = 0; i < value.size(); ++i) {
        *out << (i ? ", \"" : "\"") << value[i].toStdString() << '"';
    }
    *out << '}';
}

inline void PrintTo(const QUrl& value, std::ostream* out) {
    *out << value.toString().toStdString();
}

// The type name, then the value's string form, so an int 5 prints as int(5).
inline void PrintTo(const QVariant& value, std::ostream* out) {
    *out << value.typeName() << '(' << value.toString().toStdString() << ')';
}
