#pragma once

#include "Services/AnalyticsConfiguration.h"

#include <QMap>
#include <QString>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class AnalyticsClient;
class AnalyticsEmitThrottle;
class QNetworkAccessManager;
class VeldaneAccountDataStorage;

// The one entry point for usage events. Events go out as "quillshot_" plus their snake_case
// name, with the account properties ("app_slug", "platform", "version", "install_id" and, when
// a session is stored, "veldane_account_id") merged under the caller's own. Nothing is sent
// without a project key, during the recording self test, when the user opted out, or when the
// emit throttle holds the event back. The funnel events are also posted, one request each, to
// the identity service's "api/app-events".
//
// Every call returns at once and never fails; the gates are decided on the caller's thread.
// What an event needs from the stores (the install id, the stored session) is read on one
// background thread that hands the events to the client in the order they were tracked; the
// mirror requests start on the main thread's network manager.
class Analytics {
public:
    // Main thread. Sets the client up with the standard configuration. The network manager (of
    // the main thread) carries the mirror requests and the client's uploads; without one the
    // facade makes its own.
    static void setup(QNetworkAccessManager* network = nullptr);
    static void track(const QString& name, const QVariantMap& properties = {});
    // Ties later events to the account: the identifier is trimmed and lower-cased; an empty one,
    // an opted-out user and the recording self test identify nobody. A non-empty anonymous id
    // first links the two with an "$identify" event.
    static void identify(const QString& accountID, const QString& anonymousID = {});
    // Forgets the account: later events belong to a new anonymous user. Not held back by the
    // opt-out or the self test.
    static void reset();
    // Main thread. Stores the choice; opting out resets the client, opting in sets it up again.
    static void setOptedOut(bool optedOut);
    // Main thread; the marker is read and written on a worker thread.
    static QCoro::Task<> emitAppFirstOpenedIfNeeded();
    // Main thread, as the process quits: what is still on its way goes out, and the client makes
    // its last delivery; returns within about `wait`.
    static void flushAtQuit(std::chrono::milliseconds wait = std::chrono::seconds(2));

    // The properties merged into every event. Reads the install id and the stored session, which
    // may wait on the keyring: not for the main thread.
    static QVariantMap accountProperties();
    // Whether the user switched analytics off (the stored "analyticsOptOut").
    static bool isOptedOut();
    // The distribution channel reported with "install_channel".
    static QString installChannel();
    // The events mirrored to the identity service, by their names without the prefix.
    static bool isNativeFunnelEvent(const QString& bareName);

    // Waits until the events tracked so far have reached the client (and their mirror requests
    // are on their way to the main thread); false when `wait` ran out first.
    static bool waitForDelivery(std::chrono::milliseconds wait);

    // Seams for tests and tools; each returns what it replaced.
    // The client events are handed to; none means the HTTP client, made at set-up.
    static std::shared_ptr<AnalyticsClient> setClient(std::shared_ptr<AnalyticsClient> client);
    // Sees every call as it enters the facade, before any gate: tracked events under the name
    // they would be sent with and with the caller's properties only, identities as given, resets.
    static std::shared_ptr<AnalyticsClient> setInputObserver(std::shared_ptr<AnalyticsClient> observer);
    static std::shared_ptr<AnalyticsEmitThrottle>
    setEmitThrottle(std::shared_ptr<AnalyticsEmitThrottle> throttle);
    // The configuration set-up uses (AnalyticsConfiguration::standard() until replaced).
    static AnalyticsConfiguration setConfiguration(const AnalyticsConfiguration& configuration);
    // The store of the install id and the first-open marker (the account library's store of
    // "quillshot" until replaced). A new store is seeded again on its first read.
    static std::shared_ptr<VeldaneAccountDataStorage>
    setInstallMetricsStorage(std::shared_ptr<VeldaneAccountDataStorage> storage);

private:
    using HeaderMap = QMap<QString, QString>;

    static void deliver(const std::shared_ptr<AnalyticsClient>& client, const QString& sentName,
                        const QString& bareName, const QVariantMap& properties);
    static QVariantMap accountProperties(const HeaderMap& storedHeaders);
    static std::optional<QString> storedVeldaneAccountID(const HeaderMap& storedHeaders);
    static void mirrorNativeFunnelEvent(const QString& bareName, QVariantMap properties,
                                        const HeaderMap& storedHeaders);
    static QString libInstallID();
    static void setUpClient();
};
