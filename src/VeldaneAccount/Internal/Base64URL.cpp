/*
 * Converts between bytes and base64url text using Qt's base64 codec: encoding uses the URL
 * alphabet without padding, and decoding first maps the URL alphabet back to the standard one.
 */
#include "VeldaneAccount/Internal/Base64URL.h"

QString Base64URL::encode(const QByteArray& bytes) {
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QByteArray> Base64URL::decode(const QString& text) {
    QString standard = text;
    standard.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    // Restores the padding the standard decoder expects: a 22-character text gains two '=' to
    // reach 24.
    while (standard.size() % 4 != 0) {
        standard.append(QLatin1Char('='));
    }
    // Non-Latin-1 characters become '?' here and are then refused like any other stranger.
    auto result = QByteArray::fromBase64Encoding(
        standard.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok) {
        return std::nullopt;
    }
    return std::move(result.decoded);
}
