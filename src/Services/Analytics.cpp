#include "Services/Analytics.h"

#include "Services/AnalyticsClient.h"
#include "Utilities/LaunchMode.h"
#include "Utilities/PlatformInfo.h"
#include "Utilities/UserDefaults.h"
#include "VeldaneAccount/AnalyticsEmitThrottle.h"
#include "VeldaneAccount/VeldaneInstallMetrics.h"

#include <QMutex>

namespace {

const QString kPrefix = QStringLiteral("quillshot_");

QMutex g_clientLock;

std::shared_ptr<AnalyticsClient>& clientSlot()
{
    static std::shared_ptr<AnalyticsClient> client = std::make_shared<NullAnalyticsClient>();
    return client;
}

std::shared_ptr<AnalyticsClient> currentClient()
{
    QMutexLocker locker(&g_clientLock);
    return clientSlot();
}

std::shared_ptr<AnalyticsEmitThrottle>& throttleSlot()
{
    static std::shared_ptr<AnalyticsEmitThrottle> throttle =
        std::make_shared<AnalyticsEmitThrottle>(AnalyticsEmitThrottleOptions::production());
    return throttle;
}

std::shared_ptr<AnalyticsEmitThrottle> currentThrottle()
{
    QMutexLocker locker(&g_clientLock);
    return throttleSlot();
}

bool isOptedOut()
{
    return UserDefaults::standard().boolValue(QStringLiteral("analyticsOptOut")).value_or(false);
}

// One prefix is removed and none is added again, so a doubled prefix goes out once.
QString sentName(const QString& name)
{
    const QString bare = name.startsWith(kPrefix) ? name.mid(kPrefix.size()) : name;
    return bare.startsWith(kPrefix) ? bare : kPrefix + bare;
}

} // namespace

void Analytics::setup() {}

void Analytics::track(const QString& name, const QVariantMap& properties)
{
    if (LaunchMode::processIsRecordingSelfTest() || isOptedOut()) {
        return;
    }
    // The throttle sees the caller's spelling, so the prefixed and the bare name are two keys.
    if (!currentThrottle()->allowEmit(name, properties)) {
        return;
    }
    currentClient()->capture(sentName(name), properties);
}

void Analytics::identify(const QString& accountID)
{
    const QString distinctId = accountID.trimmed().toLower();
    if (distinctId.isEmpty() || LaunchMode::processIsRecordingSelfTest() || isOptedOut()) {
        return;
    }
    currentClient()->identify(distinctId);
}

void Analytics::reset()
{
    currentClient()->reset();
}

void Analytics::emitAppFirstOpenedIfNeeded()
{
    const QString flag = QStringLiteral("quillshot.analytics.appFirstOpened");
    VeldaneInstallMetrics metrics(QStringLiteral("quillshot"));
    if (UserDefaults::standard().boolValue(flag).value_or(false)) {
        metrics.markFirstOpenFired();
        return;
    }
    if (metrics.shouldFireFirstOpen() && metrics.markFirstOpenFired()) {
        UserDefaults::standard().setValue(flag, true);
        track(QStringLiteral("app_first_opened"),
              {{QStringLiteral("platform"), PlatformInfo::platformName()},
               {QStringLiteral("install_channel"), installChannel()}});
    }
}

QString Analytics::installChannel()
{
    return QStringLiteral("direct");
}

std::shared_ptr<AnalyticsClient> Analytics::setClient(std::shared_ptr<AnalyticsClient> client)
{
    QMutexLocker locker(&g_clientLock);
    std::swap(clientSlot(), client);
    return client;
}

std::shared_ptr<AnalyticsEmitThrottle>
Analytics::setEmitThrottle(std::shared_ptr<AnalyticsEmitThrottle> throttle)
{
    QMutexLocker locker(&g_clientLock);
    std::swap(throttleSlot(), throttle);
    return throttle;
}
