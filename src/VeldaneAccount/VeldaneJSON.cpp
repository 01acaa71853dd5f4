/*
 * Implements the account library's JSON reading and writing over Qt's JSON classes. parse and
 * write move whole documents between bytes and an object or array value. The key readers first
 * settle presence and null through requiredValue or optionalValue, then convert with private
 * helpers that throw typed errors naming the key. Dates go through DateFormats, which accepts text
 * with or without fractional seconds.
 */
#include "VeldaneAccount/VeldaneJSON.h"

#include "VeldaneAccount/Internal/DateFormats.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace VeldaneJSON {

// The what() text is built once here: "expires: Expected a string but found a number instead." for
// a keyed error, or the bare description when the key is empty.
Error::Error(Kind kind, QString key, QString description)
    : m_kind(kind)
    , m_key(std::move(key))
    , m_description(std::move(description))
    , m_what((m_key.isEmpty() ? m_description : m_key + QStringLiteral(": ") + m_description).toStdString()) {
}

namespace {

// Names a JSON type for mismatch messages; Undefined, the value Qt gives for something absent,
// reads as "nothing".
QString typeName(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a Boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("nothing");
}

Error mismatch(const QString& key, const QString& expected, const QJsonValue& found) {
    return Error(Error::Kind::typeMismatch, key,
                 QStringLiteral("Expected %1 but found %2 instead.").arg(expected, typeName(found)));
}

} // namespace

QJsonValue parse(const QByteArray& bytes) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Both a parse error and a null document are rejected, so any bytes Qt does not turn into a
    // document throw dataCorrupted with an empty key.
    if (error.error != QJsonParseError::NoError || document.isNull()) {
        throw Error(Error::Kind::dataCorrupted, QString(),
                    QStringLiteral("The given data was not valid JSON."));
    }
    // The top value comes back as an object or array value, the two forms a QJsonDocument holds.
    return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
}

QByteArray write(const QJsonValue& value) {
    if (value.isObject()) {
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    }
    if (value.isArray()) {
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    }
    // Scalars and null cannot stand as a document here, so they are refused rather than written.
    throw Error(Error::Kind::invalidValue, QString(), QStringLiteral("Only objects and arrays are written."));
}

QJsonObject object(const QJsonValue& value, const QString& key) {
    if (!value.isObject()) {
        throw mismatch(key, QStringLiteral("an object"), value);
    }
    return value.toObject();
}

QJsonValue requiredValue(const QJsonObject& object, const QString& key) {
    const auto it = object.constFind(key);
    // A missing key and an explicit null are told apart, as keyNotFound and valueNotFound, and
    // both errors name the key.
    if (it == object.constEnd()) {
        throw Error(Error::Kind::keyNotFound, key,
                    QStringLiteral("No value associated with key \"%1\".").arg(key));
    }
    if (it->isNull()) {
        throw Error(Error::Kind::valueNotFound, key,
                    QStringLiteral("Expected a value but found null instead."));
    }
    return *it;
}

std::optional<QJsonValue> optionalValue(const QJsonObject& object, const QString& key) {
    const auto it = object.constFind(key);
    // Missing and null both read as absent, but the optional readers still throw on a present
    // value of the wrong type when they convert it.
    if (it == object.constEnd() || it->isNull()) {
        return std::nullopt;
    }
    return *it;
}

namespace {

QString toString(const QJsonValue& value, const QString& key) {
    if (!value.isString()) {
        throw mismatch(key, QStringLiteral("a string"), value);
    }
    return value.toString();
}

bool toBool(const QJsonValue& value, const QString& key) {
    if (!value.isBool()) {
        throw mismatch(key, QStringLiteral("a Boolean"), value);
    }
    return value.toBool();
}

// For example, 42 passes. For 42.5, toInteger gives 0 and 0 != 42.5, so it throws dataCorrupted;
// 1e20 also gives 0 and fails. A true 0 passes because 0.0 == 0.
qint64 toInteger(const QJsonValue& value, const QString& key) {
    if (!value.isDouble()) {
        throw mismatch(key, QStringLiteral("a number"), value);
    }
    const double number = value.toDouble();
    const qint64 integer = value.toInteger(0);
    // toInteger gives 0 for numbers with a fraction or out of range; tell those from a real 0.
    if (std::isnan(number) || static_cast<double>(integer) != number) {
        throw Error(Error::Kind::dataCorrupted, key,
                    QStringLiteral("Parsed JSON number <%1> does not fit in a whole number.").arg(number));
    }
    return integer;
}

} // namespace

QString requiredString(const QJsonObject& object, const QString& key) {
    return toString(requiredValue(object, key), key);
}

std::optional<QString> optionalString(const QJsonObject& object, const QString& key) {
    const auto value = optionalValue(object, key);
    return value ? std::optional(toString(*value, key)) : std::nullopt;
}

bool requiredBool(const QJsonObject& object, const QString& key) {
    return toBool(requiredValue(object, key), key);
}

std::optional<bool> optionalBool(const QJsonObject& object, const QString& key) {
    const auto value = optionalValue(object, key);
    return value ? std::optional(toBool(*value, key)) : std::nullopt;
}

std::optional<qint64> optionalInteger(const QJsonObject& object, const QString& key) {
    const auto value = optionalValue(object, key);
    return value ? std::optional(toInteger(*value, key)) : std::nullopt;
}

QDateTime requiredDate(const QJsonObject& object, const QString& key) {
    return decodeDate(requiredValue(object, key), key);
}

std::optional<QDateTime> optionalDate(const QJsonObject& object, const QString& key) {
    const auto value = optionalValue(object, key);
    return value ? std::optional(decodeDate(*value, key)) : std::nullopt;
}

QDateTime decodeDate(const QJsonValue& value, const QString& key) {
    const QString text = toString(value, key);
    // Fractional seconds are tried first and whole seconds second, and the first success wins;
    // text matching neither throws dataCorrupted with the text in the message.
    if (auto time = DateFormats::parseInternetDateTime(text, DateFormats::Fraction::required)) {
        return *time;
    }
    if (auto time = DateFormats::parseInternetDateTime(text, DateFormats::Fraction::forbidden)) {
        return *time;
    }
    throw Error(Error::Kind::dataCorrupted, key, QStringLiteral("Bad ISO 8601 date: ") + text);
}

QJsonValue encodeDate(const QDateTime& time) {
    // An invalid QDateTime, such as a default-constructed one, is refused instead of being written
    // as text.
    if (!time.isValid()) {
        throw Error(Error::Kind::invalidValue, QString(), QStringLiteral("An invalid point in time."));
    }
    return DateFormats::formatInternetDateTime(time);
}

} // namespace VeldaneJSON
