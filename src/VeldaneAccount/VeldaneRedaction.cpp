/*
 * Builds the flat text field maps attached to library events. Each builder puts in an "endpoint"
 * cut by endpoint() and a "class", then adds only the details its kind of failure has: a field
 * name for decode, a status and optional code for server, and an error domain and code for
 * transport.
 */
#include "VeldaneAccount/VeldaneRedaction.h"

namespace VeldaneRedaction {

// The result becomes the "class" field. clientKilled and requiresUpgrade keep their camel-case
// spelling.
QString rawValue(Classification classification) {
    switch (classification) {
    case Classification::transport:
        return QStringLiteral("transport");
    case Classification::server:
        return QStringLiteral("server");
    case Classification::auth:
        return QStringLiteral("auth");
    case Classification::decode:
        return QStringLiteral("decode");
    case Classification::cancelled:
        return QStringLiteral("cancelled");
    case Classification::timeout:
        return QStringLiteral("timeout");
    case Classification::clientKilled:
        return QStringLiteral("clientKilled");
    case Classification::requiresUpgrade:
        return QStringLiteral("requiresUpgrade");
    }
    return {};
}

// Cuts at the earlier of the two stops. For example, "/v1/me?t=1#x" becomes "/v1/me", and "/a#b?c"
// becomes "/a". Text with neither stop comes back whole.
QString endpoint(const QString& text) {
    qsizetype cut = text.size();
    for (const QChar stop : {QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = text.indexOf(stop);
        if (at >= 0 && at < cut) {
            cut = at;
        }
    }
    return text.left(cut);
}

QString endpoint(const QUrl& url) {
    const QString path = url.path(QUrl::FullyEncoded);
    if (!path.isEmpty()) {
        return path;
    }
    return endpoint(url.toString(QUrl::FullyEncoded));
}

Fields decodeFailure(const QString& endpointText, const std::optional<QString>& field) {
    Fields fields{{QStringLiteral("endpoint"), endpoint(endpointText)},
                  {QStringLiteral("class"), QStringLiteral("decode")}};
    // The "field" key appears only when a field name is given.
    if (field) {
        fields.insert(QStringLiteral("field"), *field);
    }
    return fields;
}

Fields serverFailure(const QString& endpointText, int status, const std::optional<QString>& code,
                     Classification classification) {
    Fields fields{{QStringLiteral("endpoint"), endpoint(endpointText)},
                  {QStringLiteral("status"), QString::number(status)},
                  {QStringLiteral("class"), rawValue(classification)}};
    // An empty code is left out just like a missing one, so "code" never appears with an empty
    // value.
    if (code && !code->isEmpty()) {
        fields.insert(QStringLiteral("code"), *code);
    }
    return fields;
}

// Delegates to the general builder with the domain "QNetworkReply", then repeats the same numeric
// error as "url_error".
Fields transportFailure(const QString& endpointText, QNetworkReply::NetworkError error) {
    Fields fields =
        transportFailure(endpointText, QStringLiteral("QNetworkReply"), static_cast<qint64>(error));
    fields.insert(QStringLiteral("url_error"), QString::number(static_cast<int>(error)));
    return fields;
}

Fields transportFailure(const QString& endpointText, const QString& errorDomain, qint64 errorCode) {
    return {{QStringLiteral("endpoint"), endpoint(endpointText)},
            {QStringLiteral("class"), QStringLiteral("transport")},
            {QStringLiteral("error_domain"), errorDomain},
            {QStringLiteral("error_code"), QString::number(errorCode)}};
}

} // namespace VeldaneRedaction
