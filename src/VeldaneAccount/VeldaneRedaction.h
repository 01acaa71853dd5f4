#pragma once

#include <QMap>
#include <QNetworkReply>
#include <QString>
#include <QUrl>

#include <optional>

// Builders of the field maps of the library's events. They keep query strings, fragments,
// tokens, bodies and e-mail addresses out: an endpoint is only ever logged as its path.
namespace VeldaneRedaction {

enum class Classification {
    transport,
    server,
    auth,
    decode,
    cancelled,
    timeout,
    clientKilled,
    requiresUpgrade
};
QString rawValue(Classification classification);

using Fields = QMap<QString, QString>;

// The text up to its first "?" or "#".
QString endpoint(const QString& text);
// The address's path; for an address without a path, its text cut at the first "?" or "#".
QString endpoint(const QUrl& url);

Fields decodeFailure(const QString& endpoint, const std::optional<QString>& field = std::nullopt);
Fields serverFailure(const QString& endpoint, int status, const std::optional<QString>& code,
                     Classification classification);
// A failure of the network layer: the domain is "QNetworkReply", the code and "url_error" are
// the reply's error code.
Fields transportFailure(const QString& endpoint, QNetworkReply::NetworkError error);
// Any other failure on the way: its domain and code as the raising layer names them.
Fields transportFailure(const QString& endpoint, const QString& errorDomain, qint64 errorCode);

} // namespace VeldaneRedaction
