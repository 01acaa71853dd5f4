#include "VeldaneAccount/GeoProbeClient.h"

#include "Platform/SettingsStore.h"
#include "VeldaneAccount/Internal/AnonymousRequest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopedPointer>

#include <QCoro/QCoroNetworkReply>

namespace {

constexpr int kProbeTimeoutMs = 60000;

std::optional<bool> decodeRegion(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonValue eu = document.object().value(QStringLiteral("eu"));
    if (!document.isObject() || !eu.isBool()) {
        return std::nullopt;
    }
    return eu.toBool();
}

} // namespace

QCoro::Task<bool> GeoProbeClient::probe(QNetworkAccessManager* network, QUrl identityBaseURL)
{
    if (!network) {
        co_return false;
    }
    const QNetworkRequest request =
        AnonymousRequest::make(identityBaseURL, QStringLiteral("api/geo"), kProbeTimeoutMs);
    const QScopedPointer<QNetworkReply, QScopedPointerDeleteLater> reply(network->get(request));
    if (!reply->isFinished()) {
        // Named, not temporaries inside the co_await: GCC 12 can destroy those too early.
        auto awaitable = qCoro(reply.get());
        auto finished = awaitable.waitForFinished();
        co_await finished;
    }
    // The status is not looked at: an error page that still says where the device is counts.
    // Without a status there was no answer at all.
    if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        co_return false;
    }
    const std::optional<bool> isEU = decodeRegion(reply->readAll());
    if (!isEU) {
        co_return false;
    }
    SettingsStore::standard().setValue(userDefaultsKey(), *isEU);
    co_return *isEU;
}

std::optional<bool> GeoProbeClient::cachedIsEU()
{
    const SettingsStore& defaults = SettingsStore::standard();
    if (!defaults.contains(userDefaultsKey())) {
        return std::nullopt;
    }
    return defaults.coercedBool(userDefaultsKey());
}
