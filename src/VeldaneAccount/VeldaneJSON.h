#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <exception>
#include <optional>
#include <string>

// The one JSON reader and writer of the account library: every identity-service body and every
// JSON item of the keychain store passes through here, so that points in time cross the wire
// and the keychain in one form (see Internal/DateFormats.h).
//
// Records name their own keys. A record type T offers `static T fromJSON(const QJsonValue&)`
// (throws VeldaneJSON::Error) and `QJsonValue toJSON() const`. Optional fields: a missing key
// and JSON null both read as absent; an absent field is left out when writing.
namespace VeldaneJSON {

class Error : public std::exception {
public:
    enum class Kind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted, invalidValue };

    Error(Kind kind, QString key, QString description);

    Kind kind() const { return m_kind; }
    // The key whose value failed; empty for the document itself.
    const QString& key() const { return m_key; }
    const QString& description() const { return m_description; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    Kind m_kind;
    QString m_key;
    QString m_description;
    std::string m_what;
};

// The document's top value; throws dataCorrupted when the bytes are not JSON.
QJsonValue parse(const QByteArray& bytes);
// Compact JSON of an object or array.
QByteArray write(const QJsonValue& value);

// Reading one key of an object, in the forms the records use. `required…` throws keyNotFound
// for a missing key, valueNotFound for null, typeMismatch for another JSON type.
QJsonObject object(const QJsonValue& value, const QString& key = QString());
QString requiredString(const QJsonObject& object, const QString& key);
std::optional<QString> optionalString(const QJsonObject& object, const QString& key);
bool requiredBool(const QJsonObject& object, const QString& key);
std::optional<bool> optionalBool(const QJsonObject& object, const QString& key);
std::optional<qint64> optionalInteger(const QJsonObject& object, const QString& key);
QDateTime requiredDate(const QJsonObject& object, const QString& key);
std::optional<QDateTime> optionalDate(const QJsonObject& object, const QString& key);
// The value under a required key, checked only for presence and null.
QJsonValue requiredValue(const QJsonObject& object, const QString& key);
// The value under an optional key; absent for missing and null.
std::optional<QJsonValue> optionalValue(const QJsonObject& object, const QString& key);

// A point in time from its JSON text: with fractional seconds, else without; anything else is
// dataCorrupted "Bad ISO 8601 date: <text>". A value that is not a string is typeMismatch.
QDateTime decodeDate(const QJsonValue& value, const QString& key = QString());
// The JSON text of a point in time; throws invalidValue for an invalid time.
QJsonValue encodeDate(const QDateTime& time);

template <typename T> T decode(const QByteArray& bytes) {
    return T::fromJSON(parse(bytes));
}

template <typename T> QByteArray encode(const T& value) {
    return write(value.toJSON());
}

} // namespace VeldaneJSON
