#pragma once

#include <QUrl>

#include <QCoro/QCoroTask>

class QNetworkAccessManager;

// Asks the identity service which region this user is in and remembers the answer.
class GeoProbeClient {
public:
    // True when the region was learnt; false on any failure. Never throws.
    static QCoro::Task<bool> probe(QNetworkAccessManager* network, QUrl identityBaseURL);
};
