#pragma once

#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>

class QNetworkAccessManager;

// Asks the identity service once per launch whether this device is in the EU and keeps the
// answer in the user defaults, where the error-report consent reads it.
class GeoProbeClient {
public:
    GeoProbeClient() = delete;

    static QString userDefaultsKey() { return QStringLiteral("veldane.error_telemetry_eu_region"); }

    // GET "api/geo" below the base address. The answer when the body holds a Boolean "eu",
    // whatever the status; false on any failure, which leaves the remembered answer as it was.
    // Never throws.
    static QCoro::Task<bool> probe(QNetworkAccessManager* network, QUrl identityBaseURL);

    // The remembered answer; none until a probe has succeeded.
    static std::optional<bool> cachedIsEU();
    static std::optional<bool> resolvedIsEU() { return cachedIsEU(); }
};
