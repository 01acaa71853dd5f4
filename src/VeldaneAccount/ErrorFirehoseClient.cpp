#include "VeldaneAccount/ErrorFirehoseClient.h"

ErrorFirehoseClient& ErrorFirehoseClient::shared()
{
    static ErrorFirehoseClient* instance = new ErrorFirehoseClient;
    return *instance;
}

void ErrorFirehoseClient::configure(const Configuration& configuration)
{
    QMutexLocker locker(&m_lock);
    const Configuration previous = m_configuration;
    m_configuration = configuration;
    if (!configuration.platform) {
        m_configuration.platform = previous.platform;
    }
    if (!configuration.osVersion) {
        m_configuration.osVersion = previous.osVersion;
    }
}

void ErrorFirehoseClient::start()
{
    QMutexLocker locker(&m_lock);
    m_started = true;
}

void ErrorFirehoseClient::observeFromFacade(VeldaneLogLevel, const QString&, const QMap<QString, QString>&,
                                            const std::optional<QString>&)
{
}

ErrorFirehoseClient::Configuration ErrorFirehoseClient::configuration() const
{
    QMutexLocker locker(&m_lock);
    return m_configuration;
}

bool ErrorFirehoseClient::isStarted() const
{
    QMutexLocker locker(&m_lock);
    return m_started;
}
