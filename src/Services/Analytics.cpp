/*
 * Collects app analytics and sends it out. track() removes a doubled name prefix, shows the event
 * to an optional observer, then drops it when there is no project key, the process is a recording
 * self-test, the user opted out or the throttle refuses it. Otherwise the event goes to a
 * single-thread queue, where the stored session headers are read, account properties are merged
 * in, and the event is captured by the client. Funnel events are also posted as JSON to the
 * identity service on the main thread. The client, observer, throttle, configuration, install
 * store and network live in one locked singleton that tests can swap. flushAtQuit() drains the
 * queue before closing the client.
 */
#include "Services/Analytics.h"

#include "Services/AccountSessionService.h"
#include "Services/AnalyticsClient.h"
#include "Services/DeviceService.h"
#include "Services/HttpAnalyticsClient.h"
#include "Utilities/Constants.h"
#include "Utilities/LaunchMode.h"
#include "Utilities/PlatformInfo.h"
#include "Utilities/ServiceEndpoints.h"
#include "Utilities/UserDefaults.h"
#include "VeldaneAccount/AnalyticsEmitThrottle.h"
#include "VeldaneAccount/KeychainStorage.h"
#include "VeldaneAccount/VeldaneInstallMetrics.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Every event leaves with this prefix: "auth_started" is sent as "quillshot_auth_started", while
// the bare name is what the mirror and the funnel set use.
const QString kPrefix = QStringLiteral("quillshot_");
const QString kAppSlug = QStringLiteral("quillshot");
const QString kOptOutKey = QStringLiteral("analyticsOptOut");
// Transfer timeout of a mirror post, in milliseconds, so a stalled identity service cannot leave
// requests open indefinitely.
constexpr int kMirrorTimeoutMs = 5000;

// What tests and tools may swap, behind one lock that no call holds while it works.
struct FacadeState {
    QMutex lock;
    // Stays null until setUpClient() or setClient(); currentClient() hands out a shared do-nothing
    // client in its place, so events tracked earlier are dropped.
    std::shared_ptr<AnalyticsClient> client;
    // Sees every tracked event before any gate, including opt-out and the throttle, so tests can
    // inspect input without a key.
    std::shared_ptr<AnalyticsClient> observer;
    std::shared_ptr<AnalyticsEmitThrottle> throttle =
        std::make_shared<AnalyticsEmitThrottle>(AnalyticsEmitThrottleOptions::production());
    // Empty until configuration() resolves the standard one or setConfiguration() replaces it.
    std::optional<AnalyticsConfiguration> configuration;
    std::shared_ptr<VeldaneAccountDataStorage> installStorage = std::make_shared<KeychainStorage>(kAppSlug);
    // A QPointer, so a destroyed manager reads as null and mirrorNetwork() falls back to its own.
    QPointer<QNetworkAccessManager> network;

    // Held through the install-id seed, so no read of the id overtakes it.
    QMutex seedLock;
    // Set by the first libInstallID() call and reset by setInstallMetricsStorage(), so each store
    // is seeded at most once per swap.
    bool installIDSeeded = false;
};

FacadeState& state()
{
    // A function-local static, built on first use with thread-safe initialisation, so no call sees
    // a half-built facade.
    static FacadeState facade;
    return facade;
}

std::shared_ptr<AnalyticsClient> currentClient()
{
    static const auto none = std::make_shared<NullAnalyticsClient>();
    QMutexLocker locker(&state().lock);
    // Returns a shared copy, so a later setClient() or flushAtQuit() cannot free a client that a
    // queued delivery still uses.
    return state().client ? state().client : none;
}

std::shared_ptr<AnalyticsClient> currentObserver()
{
    QMutexLocker locker(&state().lock);
    return state().observer;
}

std::shared_ptr<AnalyticsEmitThrottle> currentThrottle()
{
    QMutexLocker locker(&state().lock);
    return state().throttle;
}

std::shared_ptr<VeldaneAccountDataStorage> installStorage()
{
    QMutexLocker locker(&state().lock);
    return state().installStorage;
}

AnalyticsConfiguration configuration()
{
    {
        QMutexLocker locker(&state().lock);
        if (state().configuration) {
            return *state().configuration;
        }
    }
    // Resolved outside the lock: it may log. Two first calls agree, as the environment does.
    const AnalyticsConfiguration resolved = AnalyticsConfiguration::standard();
    QMutexLocker locker(&state().lock);
    // Another thread may have stored a configuration between the two locks; the first one stored
    // wins, and both were resolved from the same environment.
    if (!state().configuration) {
        state().configuration = resolved;
    }
    return *state().configuration;
}

bool hasProjectKey()
{
    return !configuration().projectKey.isEmpty();
}

bool isSelfTest()
{
    return LaunchMode::processIsRecordingSelfTest();
}

// Reading the stored session can wait on the keyring, so events are completed off the caller's
// thread; one thread keeps them in the order they were tracked.
QThreadPool& deliveryQueue()
{
    static QThreadPool* const queue = [] {
        static QThreadPool pool;
        // With one thread, queued deliveries run one at a time in the order start() was called;
        // waitForDelivery() and flushAtQuit() drain this same pool.
        pool.setMaxThreadCount(1);
        return &pool;
    }();
    return *queue;
}

void enqueue(std::function<void()> work)
{
    // Any exception is swallowed inside the task, so the single pool thread goes on with the next
    // event.
    deliveryQueue().start([work = std::move(work)] {
        // Telemetry never takes the process down.
        try {
            work();
        } catch (...) {
        }
    });
}

// One prefix is removed and none is added again, so a doubled prefix goes out once.
QString canonicalEventName(const QString& name)
{
    // "quillshot_quillshot_x" becomes "quillshot_x", which normalizeEventName() then leaves alone,
    // so the event goes out as "quillshot_x".
    return name.startsWith(kPrefix) ? name.mid(kPrefix.size()) : name;
}

QString normalizeEventName(const QString& bareName)
{
    return bareName.startsWith(kPrefix) ? bareName : kPrefix + bareName;
}

// JSON has no place for NaN, infinities, dates or other objects: such a body is not sent.
bool isJsonEncodable(const QVariant& value)
{
    // A null QVariant, a date or any custom type reaches the default case and makes the whole body
    // unsendable.
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::QStringList:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    case QMetaType::Double:
    case QMetaType::Float:
        return std::isfinite(value.toDouble());
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        return std::all_of(list.begin(), list.end(), isJsonEncodable);
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        // Iterating a QVariantMap yields its values, so only values are checked; keys are strings
        // already.
        return std::all_of(map.begin(), map.end(), isJsonEncodable);
    }
    default:
        return false;
    }
}

// Main thread.
QNetworkAccessManager* mirrorNetwork()
{
    {
        QMutexLocker locker(&state().lock);
        if (state().network) {
            return state().network;
        }
    }
    // Parented to the application, so it is deleted with it; the QPointer then reads null and the
    // next call makes a new one.
    static QPointer<QNetworkAccessManager> own;
    if (!own) {
        own = new QNetworkAccessManager(QCoreApplication::instance());
    }
    return own;
}

} // namespace

void Analytics::setup(QNetworkAccessManager* network)
{
    {
        QMutexLocker locker(&state().lock);
        // Stored even when the client is not set up, because mirror posts and
        // HttpAnalyticsClient::create use it.
        state().network = network;
    }
    // No client is created without a project key, in a self-test or while opted out; track()
    // applies the same three gates.
    if (!hasProjectKey() || isSelfTest() || isOptedOut()) {
        return;
    }
    setUpClient();
}

void Analytics::setUpClient()
{
    AnalyticsConfiguration settings = configuration();
    // A copy, so the stored configuration is left unchanged while the client always gets lifecycle
    // events.
    settings.captureApplicationLifecycleEvents = true;
    std::shared_ptr<AnalyticsClient> client;
    {
        QMutexLocker locker(&state().lock);
        // An existing client is reused, so opting back in calls setup() again on the same client
        // rather than making a second one.
        if (!state().client) {
            state().client = HttpAnalyticsClient::create(state().network);
        }
        client = state().client;
    }
    // Called outside the lock, so the client's setup cannot deadlock against a concurrent track().
    client->setup(settings);
}

void Analytics::track(const QString& name, const QVariantMap& properties)
{
    const QString bare = canonicalEventName(name);
    const QString sent = normalizeEventName(bare);
    // The observer gets the prefixed name and only the caller's properties, without the account
    // fields added at delivery.
    if (const auto observer = currentObserver()) {
        observer->capture(sent, properties);
    }
    if (!hasProjectKey() || isSelfTest() || isOptedOut()) {
        return;
    }
    // The throttle sees the caller's spelling, so the prefixed and the bare name are two keys.
    if (!currentThrottle()->allowEmit(name, properties)) {
        return;
    }
    // The client is captured now, so a setClient() after this call does not redirect the queued
    // event.
    enqueue([client = currentClient(), sent, bare, properties] { deliver(client, sent, bare, properties); });
}

void Analytics::deliver(const std::shared_ptr<AnalyticsClient>& client, const QString& sentName,
                        const QString& bareName, const QVariantMap& properties)
{
    // Runs on the delivery thread, so the keyring read never blocks the caller.
    const HeaderMap headers = AccountSessionService::storedAuthorizationHeaders();
    QVariantMap merged = accountProperties(headers);
    // Caller properties replace account properties with the same key: a caller's "platform" wins
    // over PlatformInfo's.
    for (auto it = properties.constBegin(); it != properties.constEnd(); ++it) {
        merged.insert(it.key(), it.value());
    }
    client->capture(sentName, merged);
    // The mirror gets the bare name and the merged properties, account fields included.
    mirrorNativeFunnelEvent(bareName, std::move(merged), headers);
}

void Analytics::identify(const QString& accountID, const QString& anonymousID)
{
    if (const auto observer = currentObserver()) {
        observer->identify(accountID);
    }
    if (!hasProjectKey()) {
        return;
    }
    // " ABC " becomes "abc"; an id that is empty after trimming identifies nobody.
    const QString distinctId = accountID.trimmed().toLower();
    if (isSelfTest() || isOptedOut() || distinctId.isEmpty()) {
        return;
    }
    enqueue([client = currentClient(), distinctId, anonymous = anonymousID.trimmed()] {
        // Links the earlier anonymous id to the account before identify(); skipped when no
        // anonymous id was given.
        if (!anonymous.isEmpty()) {
            client->capture(QStringLiteral("$identify"), {{QStringLiteral("$anon_distinct_id"), anonymous},
                                                          {QStringLiteral("distinct_id"), distinctId}});
        }
        client->identify(distinctId);
    });
}

void Analytics::reset()
{
    if (const auto observer = currentObserver()) {
        observer->reset();
    }
    if (!hasProjectKey()) {
        return;
    }
    // Unlike track(), a reset is queued even while opted out or in a self-test, so held state is
    // still cleared.
    enqueue([client = currentClient()] { client->reset(); });
}

void Analytics::setOptedOut(bool optedOut)
{
    // Saved before the key check, so isOptedOut() reflects the choice even in builds without a
    // key.
    UserDefaults::standard().setValue(kOptOutKey, optedOut);
    if (!hasProjectKey()) {
        return;
    }
    if (optedOut) {
        // The client also reads the flag itself: what it still holds never leaves.
        enqueue([client = currentClient()] { client->reset(); });
    } else {
        setUpClient();
    }
}

QCoro::Task<> Analytics::emitAppFirstOpenedIfNeeded()
{
    const QString flag = QStringLiteral("quillshot.analytics.appFirstOpened");
    const bool flagged = UserDefaults::standard().boolValue(flag).value_or(false);
    // The marker lives in the account library's store, which start-up never waits on.
    auto marking = QtConcurrent::run([storage = installStorage(), flagged] {
        VeldaneInstallMetrics metrics(storage);
        if (flagged) {
            metrics.markFirstOpenFired();
            return false;
        }
        // Fires only when the store says so and the marking succeeds, so a failed write does not
        // report a first open.
        return metrics.shouldFireFirstOpen() && metrics.markFirstOpenFired();
    });
    const bool firstOpening = co_await std::move(marking);
    if (firstOpening) {
        // The flag is written before tracking, so a later launch skips the event even if this
        // delivery fails.
        UserDefaults::standard().setValue(flag, true);
        track(QStringLiteral("app_first_opened"), {{QStringLiteral("platform"), PlatformInfo::platformName()},
                                                   {QStringLiteral("install_channel"), installChannel()}});
    }
}

void Analytics::flushAtQuit(std::chrono::milliseconds wait)
{
    // The deadline is fixed before draining, so close() only gets what is left: with 2000 ms, a
    // 1500 ms drain leaves 500 ms, and an overrun leaves 0.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    waitForDelivery(wait);
    std::shared_ptr<AnalyticsClient> client;
    {
        QMutexLocker locker(&state().lock);
        // Taken out of the shared state, so events tracked afterwards go to the do-nothing client.
        client = std::exchange(state().client, nullptr);
    }
    if (client) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        client->close(std::max(left, std::chrono::milliseconds(0)));
    }
}

bool Analytics::waitForDelivery(std::chrono::milliseconds wait)
{
    // False when the queue is still busy after the wait.
    return deliveryQueue().waitForDone(static_cast<int>(wait.count()));
}

QVariantMap Analytics::accountProperties()
{
    return accountProperties(AccountSessionService::storedAuthorizationHeaders());
}

QVariantMap Analytics::accountProperties(const HeaderMap& storedHeaders)
{
    // install_id reads the install store and may seed it on first use.
    QVariantMap properties{
        {QStringLiteral("app_slug"), kAppSlug},
        {QStringLiteral("platform"), PlatformInfo::platformName()},
        {QStringLiteral("version"), Constants::version()},
        {QStringLiteral("install_id"), libInstallID()},
    };
    if (const auto accountID = storedVeldaneAccountID(storedHeaders)) {
        properties.insert(QStringLiteral("veldane_account_id"), *accountID);
    }
    return properties;
}

std::optional<QString> Analytics::storedVeldaneAccountID(const HeaderMap& storedHeaders)
{
    // A missing header or one that is only whitespace means no account.
    const QString id = storedHeaders.value(QStringLiteral("X-Veldane-Account-Id")).trimmed();
    if (id.isEmpty()) {
        return std::nullopt;
    }
    return id;
}

void Analytics::mirrorNativeFunnelEvent(const QString& bareName, QVariantMap properties,
                                        const HeaderMap& storedHeaders)
{
    if (!isNativeFunnelEvent(bareName)) {
        return;
    }
    const QUrl base = ServiceEndpoints::identityService();
    if (!base.isValid() || base.host().isEmpty()) {
        return;
    }
    const QUrl address = ServiceEndpoints::appendingPath(base, QStringLiteral("api/app-events"));

    const std::optional<QString> accountID = storedVeldaneAccountID(storedHeaders);
    // Without a signed-in account, the device id stands in as the distinct id.
    const QString distinctID = accountID ? *accountID : DeviceService::currentDeviceID();
    if (accountID) {
        properties.insert(QStringLiteral("veldane_account_id"), *accountID);
    }
    // If any value cannot be JSON-encoded, the whole mirror post is dropped; the client has
    // already captured the event.
    if (!std::all_of(properties.constBegin(), properties.constEnd(), isJsonEncodable)) {
        return;
    }
    const QJsonObject body{
        {QStringLiteral("app_slug"), kAppSlug},
        {QStringLiteral("platform"), PlatformInfo::platformName()},
        {QStringLiteral("event"), bareName},
        {QStringLiteral("distinct_id"), distinctID},
        {QStringLiteral("install_id"), libInstallID()},
        {QStringLiteral("app_version"), Constants::version()},
        {QStringLiteral("install_channel"), installChannel()},
        {QStringLiteral("properties"), QJsonObject::fromVariantMap(properties)},
    };

    QNetworkRequest request(address);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Every stored authorization header is copied, with keys as Latin-1 and values as UTF-8.
    for (auto it = storedHeaders.constBegin(); it != storedHeaders.constEnd(); ++it) {
        request.setRawHeader(it.key().toLatin1(), it.value().toUtf8());
    }
    request.setTransferTimeout(kMirrorTimeoutMs);

    QCoreApplication* application = QCoreApplication::instance();
    if (!application) {
        return;
    }
    // Fire and forget: the answer, success or failure, is never looked at.
    QMetaObject::invokeMethod(
        application,
        [request, payload = QJsonDocument(body).toJson(QJsonDocument::Compact)] {
            if (QNetworkAccessManager* network = mirrorNetwork()) {
                QNetworkReply* reply = network->post(request, payload);
                QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
            }
        },
        Qt::QueuedConnection);
}

QString Analytics::libInstallID()
{
    const auto storage = installStorage();
    {
        // An install from before the install id existed takes the device id as its install id.
        QMutexLocker seedLocker(&state().seedLock);
        if (!state().installIDSeeded) {
            // Set before the write, so a failed write is not tried again on later calls.
            state().installIDSeeded = true;
            // Seeds only when the store has no install id yet; an existing id is never
            // overwritten.
            if (!storage->getData(VeldaneInstallMetrics::Keys::installID())) {
                try {
                    storage->setData(DeviceService::currentDeviceID().toUtf8(),
                                     VeldaneInstallMetrics::Keys::installID());
                } catch (...) {
                    // The metrics make an id of their own.
                }
            }
        }
    }
    return VeldaneInstallMetrics(storage).installID();
}

bool Analytics::isOptedOut()
{
    return UserDefaults::standard().boolValue(kOptOutKey).value_or(false);
}

QString Analytics::installChannel()
{
    // Always "direct"; used by first-open events and mirror bodies.
    return QStringLiteral("direct");
}

bool Analytics::isNativeFunnelEvent(const QString& bareName)
{
    static const QSet<QString> names{
        QStringLiteral("app_relaunched"),       QStringLiteral("app_first_opened"),
        QStringLiteral("app_updated"),          QStringLiteral("onboarding_started"),
        QStringLiteral("onboarding_completed"), QStringLiteral("login_screen_shown"),
        QStringLiteral("auth_started"),         QStringLiteral("auth_completed"),
        QStringLiteral("auth_failed"),          QStringLiteral("sign_in_completed"),
        QStringLiteral("settings_viewed"),      QStringLiteral("sync_enabled"),
        QStringLiteral("sync_disabled"),
    };
    // Exact, case-sensitive match on the unprefixed name.
    return names.contains(bareName);
}

std::shared_ptr<AnalyticsClient> Analytics::setClient(std::shared_ptr<AnalyticsClient> client)
{
    QMutexLocker locker(&state().lock);
    // Returns the previous client; passing null removes it, and events then go to the do-nothing
    // client.
    std::swap(state().client, client);
    return client;
}

std::shared_ptr<AnalyticsClient> Analytics::setInputObserver(std::shared_ptr<AnalyticsClient> observer)
{
    QMutexLocker locker(&state().lock);
    std::swap(state().observer, observer);
    return observer;
}

std::shared_ptr<AnalyticsEmitThrottle>
Analytics::setEmitThrottle(std::shared_ptr<AnalyticsEmitThrottle> throttle)
{
    QMutexLocker locker(&state().lock);
    std::swap(state().throttle, throttle);
    return throttle;
}

AnalyticsConfiguration Analytics::setConfiguration(const AnalyticsConfiguration& replacement)
{
    // Resolved first, so the caller gets back the standard configuration when none had been set.
    const AnalyticsConfiguration previous = configuration();
    QMutexLocker locker(&state().lock);
    state().configuration = replacement;
    return previous;
}

std::shared_ptr<VeldaneAccountDataStorage>
Analytics::setInstallMetricsStorage(std::shared_ptr<VeldaneAccountDataStorage> storage)
{
    QMutexLocker seedLocker(&state().seedLock);
    QMutexLocker locker(&state().lock);
    std::swap(state().installStorage, storage);
    // Reset, so the next libInstallID() seeds the new store from the device id if it has no
    // install id.
    state().installIDSeeded = false;
    return storage;
}
