#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <optional>

// One answer of the identity service, whether it came over the network or was made up by the
// request throttle: the deprecation check and the status map read both the same way.
struct HTTPAnswer {
    int status = 0;
    QUrl url;
    QString httpVersion = QStringLiteral("HTTP/1.1");
    // In the order received; names keep their spelling, lookups ignore case.
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The first header of that name, compared without regard to case.
    std::optional<QByteArray> header(QByteArrayView name) const;
    // The same as text (HTTP header values are Latin-1).
    std::optional<QString> headerText(QByteArrayView name) const;
};
