#pragma once

#include "VeldaneAccount/VeldaneLogLevel.h"

#include <QMap>
#include <QMutex>
#include <QString>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;

// The process-wide error-report client: collects warnings and errors and sends them in batches
// to the identity service.
class ErrorFirehoseClient {
public:
    static ErrorFirehoseClient& shared();

    struct Configuration {
        QString appSlug;
        std::optional<QString> platform;
        QString appVersion;
        std::optional<QString> osVersion;
        QString installID;
        QUrl identityURL;
        QNetworkAccessManager* network = nullptr;
    };

    // Stores the configuration (an absent optional keeps the earlier value); sends nothing.
    void configure(const Configuration& configuration);
    // Starts the periodic flush once per process; later calls do nothing.
    void start();
    // Files one observation for warnings and errors; other levels are ignored. Never throws.
    void observeFromFacade(VeldaneLogLevel level, const QString& event, const QMap<QString, QString>& fields,
                           const std::optional<QString>& specId = std::nullopt);

    Configuration configuration() const;
    bool isStarted() const;

private:
    ErrorFirehoseClient() = default;

    mutable QMutex m_lock;
    Configuration m_configuration;
    bool m_started = false;
};
