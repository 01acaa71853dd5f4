#include "Services/AnalyticsConfiguration.h"

#include "BuildConfig.h"
#include "Services/DiagnosticLog.h"
#include "Utilities/ServiceEndpoints.h"

AnalyticsConfiguration AnalyticsConfiguration::standard()
{
    AnalyticsConfiguration configuration{
        .projectKey = QStringLiteral(QUILLSHOT_ANALYTICS_PROJECT_KEY).trimmed(),
        .host = ServiceEndpoints::analyticsHost(),
    };
    const QString localKey = qEnvironmentVariable("QUILLSHOT_ANALYTICS_KEY").trimmed();
    if (localKey.isEmpty()) {
        return configuration;
    }
    // The host itself has passed the override rule already; an unset or refused variable leaves
    // the default host, which is not loopback.
    if (!qEnvironmentVariableIsEmpty("QUILLSHOT_ANALYTICS_HOST") &&
        ServiceEndpoints::isLoopback(configuration.host)) {
        configuration.projectKey = localKey;
    } else {
        DiagnosticLog::warn(
            QStringLiteral("[Analytics] Ignoring QUILLSHOT_ANALYTICS_KEY: it is honoured only "
                           "while QUILLSHOT_ANALYTICS_HOST points at a loopback address"));
    }
    return configuration;
}
