// The facade from the call of Analytics::track to what the client is handed and what the
// identity service receives: names, merged properties, gates, identities, the funnel mirror
// signed in and out, the install-id seed and the first open. Each test has its own user
// defaults, secret store, install store, throttle clock and identity service.
#include "Services/Analytics.h"
#include "Platform/MemorySecretStore.h"
#include "Services/DeviceService.h"
#include "Services/RecordingAnalyticsClient.h"
#include "VeldaneAccount/AnalyticsEmitThrottle.h"
#include "VeldaneAccount/KeychainStorage.h"
#include "VeldaneAccount/StoredSession.h"
#include "VeldaneAccount/VeldaneInstallMetrics.h"
#include "fixtures/FakeIdentityService.h"
#include "support/TaskWait.h"
#include "support/TestDefaults.h"

#include <QJsonArray>
#include <QTest>
#include <QUuid>
#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace std::chrono_literals;

// The lower-case account id. The identify test expects an upper-case id with spaces to come out as
// exactly this.
const QString kAccountID = QStringLiteral("va_0f8c2d3e-aaaa-4bbb-8ccc-000000000001");
// The access token signIn stores. Signed-in mirror requests must carry it as the bearer. A session
// whose token has another form names no account (see the last account-properties test).
const QString kToken = QStringLiteral("vas_mirror_token");
const QString kAppEvents = QStringLiteral("/api/app-events");

class AnalyticsTest : public testing::Test {
protected:
    // Each setter returns the value it replaced, and that value is kept so TearDown can put it
    // back. QUILLSHOT_IDENTITY_URL points the funnel mirror at this fixture's fake identity
    // service.
    void SetUp() override
    {
        auto store = std::make_unique<MemorySecretStore>();
        secrets = store.get();
        m_previousSecrets = SecretStore::setStandard(std::move(store));
        DeviceService::resetMemoryForTesting();
        m_previousStorage = Analytics::setInstallMetricsStorage(std::make_shared<KeychainStorage>(kSlug));
        m_previousClient = Analytics::setClient(client);
        m_previousThrottle = Analytics::setEmitThrottle(freshThrottle());
        m_previousConfiguration = Analytics::setConfiguration(configuration);
        qputenv("QUILLSHOT_IDENTITY_URL", identity.baseUrl().toEncoded());
    }

    void TearDown() override
    {
        // Pending deliveries are drained first, so no queued work reaches the fake service or
        // recording client after they are swapped out. Everything else is then restored in the
        // reverse order of SetUp.
        Analytics::waitForDelivery(5s);
        qputenv("QUILLSHOT_IDENTITY_URL", "http://127.0.0.1:9/");
        Analytics::setConfiguration(m_previousConfiguration);
        Analytics::setEmitThrottle(m_previousThrottle);
        Analytics::setClient(m_previousClient);
        Analytics::setInstallMetricsStorage(m_previousStorage);
        SecretStore::setStandard(std::move(m_previousSecrets));
        DeviceService::resetMemoryForTesting();
    }

    // Uses production throttle options but reads the time from `now`, which no test advances, so
    // repeats within one test all fall at the same instant. A fresh throttle forgets every event
    // seen before.
    std::shared_ptr<AnalyticsEmitThrottle> freshThrottle()
    {
        return std::make_shared<AnalyticsEmitThrottle>(AnalyticsEmitThrottleOptions::production(),
                                                       [this] { return now; });
    }

    // Writes a session that expires a day from now, holding kToken and kAccountID, under the
    // session key. accountProperties and the mirror's headers read the signed-in account from
    // there.
    static void signIn()
    {
        KeychainStorage(kSlug).setJSON(
            StoredSession(kToken, QStringLiteral("rt_1"), QDateTime::currentDateTimeUtc().addDays(1),
                          VeldaneAccount(VeldaneAccountID(kAccountID), QStringLiteral("ada@example.com")),
                          kSlug, QDateTime::currentDateTimeUtc()),
            KeychainStorage::Keys::session());
    }

    // What the client was handed, once the events tracked so far have been delivered.
    QList<RecordingAnalyticsClient::Event> delivered() const
    {
        EXPECT_TRUE(Analytics::waitForDelivery(5s));
        return client->events();
    }

    // The mirror bodies the identity service has received once `count` of them are there (or
    // after a while, for a count that never comes).
    QList<FakeIdentityService::Request> mirrored(qsizetype count) const
    {
        // With a count of 0 the wait is met at once, so this cannot show that nothing was posted;
        // mirroredBefore is for that.
        EXPECT_TRUE(Analytics::waitForDelivery(5s));
        EXPECT_TRUE(QTest::qWaitFor([&] { return identity.requestCount(kAppEvents) >= count; }, 5000));
        return identity.requests(kAppEvents);
    }

    // Tracks a funnel event after the ones under test and waits for its mirror: whatever the
    // earlier ones asked for has been posted by then (requests may overtake one another on the
    // way, so the earlier ones get a moment more).
    QList<FakeIdentityService::Request> mirroredBefore(const QString& sentinel)
    {
        // A fresh mark per call tells this call's sentinel request apart from any other request,
        // even one with the same event name.
        const QString mark = QUuid::createUuid().toString();
        const auto isSentinel = [&](const FakeIdentityService::Request& request) {
            return request.json()
                       .value(QStringLiteral("properties"))
                       .toObject()
                       .value(QStringLiteral("step")) == mark;
        };
        // The sentinel must be a funnel name so that it is mirrored at all.
        Analytics::track(sentinel, {{QStringLiteral("step"), mark}});
        EXPECT_TRUE(Analytics::waitForDelivery(5s));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const auto requests = identity.requests(kAppEvents);
                return std::any_of(requests.begin(), requests.end(), isSentinel);
            },
            5000));
        // Requests may arrive out of order, so earlier ones get 100 ms more after the sentinel is
        // seen.
        QTest::qWait(100);
        auto requests = identity.requests(kAppEvents);
        // The sentinel is dropped, so callers see only the requests under test.
        requests.removeIf(isSentinel);
        return requests;
    }

    // Reads the install id straight from the keychain and returns an empty string when none is
    // stored.
    static QString installIdStored()
    {
        const auto bytes = KeychainStorage(kSlug).getData(VeldaneInstallMetrics::Keys::installID());
        return bytes ? QString::fromUtf8(*bytes) : QString();
    }

    static inline const QString kSlug = QStringLiteral("quillshot");

    ScopedMemoryDefaults defaults;
    MemorySecretStore* secrets = nullptr;
    FakeIdentityService identity;
    // A fixed instant (1,700,000,000,000 ms since the epoch) that the throttle sees as the time of
    // every event.
    QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000LL, Qt::UTC);
    std::shared_ptr<RecordingAnalyticsClient> client = std::make_shared<RecordingAnalyticsClient>();
    // A non-empty project key, so the gates are open. The setup test checks that this key and host
    // reach the client unchanged.
    AnalyticsConfiguration configuration{.projectKey = QStringLiteral("phc_test"),
                                         .host = QUrl(QStringLiteral("http://127.0.0.1:9/"))};

private:
    std::unique_ptr<SecretStore> m_previousSecrets;
    std::shared_ptr<VeldaneAccountDataStorage> m_previousStorage;
    std::shared_ptr<AnalyticsClient> m_previousClient;
    std::shared_ptr<AnalyticsEmitThrottle> m_previousThrottle;
    AnalyticsConfiguration m_previousConfiguration;
};

// The sent name has exactly one "quillshot_" prefix, and the bare name is mirrored only if it is a
// funnel name. Trace of the doubled case: one prefix is stripped, which leaves
// "quillshot_sync_enabled". That name is sent as it stands, and as a bare name it is not a funnel
// name, so nothing is mirrored.
TEST_F(AnalyticsTest, NamesGoOutWithOnePrefixAndFunnelEventsAreMirroredBare)
{
    const struct {
        const char* tracked;
        const char* sent;
        const char* mirrored;
    } cases[] = {
        {"screenshot_captured", "quillshot_screenshot_captured", nullptr},
        {"app_relaunched", "quillshot_app_relaunched", "app_relaunched"},
        {"quillshot_auth_started", "quillshot_auth_started", "auth_started"},
        // One prefix comes off and none goes back on; the bare name then is no funnel name.
        {"quillshot_quillshot_sync_enabled", "quillshot_sync_enabled", nullptr},
        {"settings_viewed", "quillshot_settings_viewed", "settings_viewed"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.tracked);
        // Fresh throttle, client and request log per case, so one case's event is neither
        // throttled by nor counted with another's. "sync_disabled" is a funnel name that no case
        // tracks.
        Analytics::setEmitThrottle(freshThrottle());
        client = std::make_shared<RecordingAnalyticsClient>();
        Analytics::setClient(client);
        identity.clearLog();

        Analytics::track(QString::fromLatin1(entry.tracked));
        const auto events = delivered();
        ASSERT_EQ(events.size(), 1);
        EXPECT_EQ(events.first().name, QString::fromLatin1(entry.sent));
        QStringList mirroredNames;
        for (const auto& request : mirroredBefore(QStringLiteral("sync_disabled"))) {
            mirroredNames.append(request.json().value(QStringLiteral("event")).toString());
        }
        EXPECT_EQ(mirroredNames,
                  entry.mirrored ? QStringList{QString::fromLatin1(entry.mirrored)} : QStringList{});
    }
}

// The throttle keys on the name as the caller spelled it. The two "app_relaunched" calls collapse
// to one, and "quillshot_app_relaunched" is a separate key. So two events are captured, both with
// the same sent name, and both are mirrored.
TEST_F(AnalyticsTest, ThrottleSeesTheCallersSpellingAndHoldsBackCaptureAndMirror)
{
    Analytics::track(QStringLiteral("app_relaunched"));
    Analytics::track(QStringLiteral("app_relaunched"));
    Analytics::track(QStringLiteral("quillshot_app_relaunched"));

    QStringList names;
    for (const auto& event : delivered()) {
        names.append(event.name);
    }
    EXPECT_EQ(names, (QStringList{QStringLiteral("quillshot_app_relaunched"),
                                  QStringLiteral("quillshot_app_relaunched")}));
    EXPECT_EQ(mirroredBefore(QStringLiteral("sync_disabled")).size(), 2);
}

// The caller's "platform" of "mac" overrides the account's "platform" in the captured properties.
// In the mirror body the top-level platform stays "linux" and only the nested properties carry
// "mac".
TEST_F(AnalyticsTest, AccountPropertiesAreMergedUnderTheCallersOwn)
{
    signIn();
    Analytics::track(QStringLiteral("auth_started"),
                     {{QStringLiteral("platform"), QStringLiteral("mac")},
                      {QStringLiteral("provider_hint"), QStringLiteral("apple")}});

    const auto events = delivered();
    ASSERT_EQ(events.size(), 1);
    const QVariantMap& properties = events.first().properties;
    EXPECT_EQ(properties.value(QStringLiteral("platform")), QStringLiteral("mac"));
    EXPECT_EQ(properties.value(QStringLiteral("provider_hint")), QStringLiteral("apple"));
    EXPECT_EQ(properties.value(QStringLiteral("app_slug")), QStringLiteral("quillshot"));
    EXPECT_EQ(properties.value(QStringLiteral("version")), QStringLiteral(QUILLSHOT_TEST_APP_VERSION));
    EXPECT_EQ(properties.value(QStringLiteral("install_id")), installIdStored());
    EXPECT_EQ(properties.value(QStringLiteral("veldane_account_id")), kAccountID);

    const auto requests = mirrored(1);
    ASSERT_EQ(requests.size(), 1);
    const QJsonObject body = requests.first().json();
    EXPECT_EQ(body.value(QStringLiteral("platform")).toString(), QStringLiteral("linux"));
    EXPECT_EQ(
        body.value(QStringLiteral("properties")).toObject().value(QStringLiteral("platform")).toString(),
        QStringLiteral("mac"));
}

// Runs signed out first and then signed in, since signIn cannot be undone within the loop. The
// throttle is renewed because the same event is tracked twice.
TEST_F(AnalyticsTest, MirrorBodyAndHeadersSignedInAndOut)
{
    for (const bool signedIn : {false, true}) {
        SCOPED_TRACE(signedIn ? "signed in" : "signed out");
        identity.clearLog();
        Analytics::setEmitThrottle(freshThrottle());
        if (signedIn) {
            signIn();
        }
        Analytics::track(QStringLiteral("onboarding_completed"),
                         {{QStringLiteral("step"), QStringLiteral("demo")},
                          {QStringLiteral("count"), 3},
                          {QStringLiteral("ratio"), 0.5},
                          {QStringLiteral("skipped"), false}});
        const auto requests = mirrored(1);
        ASSERT_EQ(requests.size(), 1);
        const FakeIdentityService::Request& request = requests.first();
        EXPECT_EQ(request.method, QStringLiteral("POST"));
        EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));

        // distinct_id is the account id when signed in and the device id otherwise. The properties
        // gain veldane_account_id only when signed in.
        const QString deviceID = DeviceService::currentDeviceID();
        QJsonObject properties{{QStringLiteral("app_slug"), QStringLiteral("quillshot")},
                               {QStringLiteral("platform"), QStringLiteral("linux")},
                               {QStringLiteral("version"), QStringLiteral(QUILLSHOT_TEST_APP_VERSION)},
                               {QStringLiteral("install_id"), installIdStored()},
                               {QStringLiteral("step"), QStringLiteral("demo")},
                               {QStringLiteral("count"), 3},
                               {QStringLiteral("ratio"), 0.5},
                               {QStringLiteral("skipped"), false}};
        if (signedIn) {
            properties.insert(QStringLiteral("veldane_account_id"), kAccountID);
        }
        const QJsonObject expected{
            {QStringLiteral("app_slug"), QStringLiteral("quillshot")},
            {QStringLiteral("platform"), QStringLiteral("linux")},
            {QStringLiteral("event"), QStringLiteral("onboarding_completed")},
            {QStringLiteral("distinct_id"), signedIn ? kAccountID : deviceID},
            {QStringLiteral("install_id"), installIdStored()},
            {QStringLiteral("app_version"), QStringLiteral(QUILLSHOT_TEST_APP_VERSION)},
            {QStringLiteral("install_channel"), QStringLiteral("direct")},
            {QStringLiteral("properties"), properties}};
        EXPECT_EQ(request.json(), expected);

        // The account and app headers go with the bearer token, and all of them are left out when
        // signed out.
        if (signedIn) {
            EXPECT_EQ(request.bearer(), kToken);
            EXPECT_EQ(request.header("X-Veldane-Account-Id"), kAccountID.toUtf8());
            EXPECT_EQ(request.header("X-Veldane-App"), QByteArray("quillshot"));
            EXPECT_EQ(request.header("X-Veldane-Platform"), QByteArray("linux"));
        } else {
            for (const char* name :
                 {"Authorization", "X-Veldane-Account-Id", "X-Veldane-App", "X-Veldane-Platform"}) {
                EXPECT_FALSE(request.header(name).has_value()) << name;
            }
        }
    }
}

// "app_relaunched_x" shows that a funnel name must match exactly, not by prefix. The order in
// which mirror requests arrive is not fixed, so both lists are sorted before comparing.
TEST_F(AnalyticsTest, EveryFunnelEventIsMirroredAndNoOtherEvent)
{
    const QStringList funnel{
        QStringLiteral("app_relaunched"),       QStringLiteral("app_first_opened"),
        QStringLiteral("app_updated"),          QStringLiteral("onboarding_started"),
        QStringLiteral("onboarding_completed"), QStringLiteral("login_screen_shown"),
        QStringLiteral("auth_started"),         QStringLiteral("auth_completed"),
        QStringLiteral("auth_failed"),          QStringLiteral("sign_in_completed"),
        QStringLiteral("settings_viewed"),      QStringLiteral("sync_enabled"),
        QStringLiteral("sync_disabled"),
    };
    const QStringList others{QStringLiteral("screenshot_captured"), QStringLiteral("markup_editor_opened"),
                             QStringLiteral("permission_granted"), QStringLiteral("app_relaunched_x")};
    for (const QString& name : others + funnel) {
        Analytics::track(name);
    }
    QStringList names;
    for (const auto& request : mirrored(funnel.size())) {
        names.append(request.json().value(QStringLiteral("event")).toString());
    }
    names.sort();
    QStringList expected = funnel;
    expected.sort();
    EXPECT_EQ(names, expected);
}

// NaN and a QDateTime have no JSON form. The client still receives both events, but neither one is
// mirrored.
TEST_F(AnalyticsTest, PropertiesThatJsonCannotCarryAreCapturedButNotMirrored)
{
    Analytics::track(QStringLiteral("auth_failed"),
                     {{QStringLiteral("error"), std::numeric_limits<double>::quiet_NaN()}});
    Analytics::track(QStringLiteral("auth_started"),
                     {{QStringLiteral("at"), QDateTime::currentDateTimeUtc()}});

    EXPECT_EQ(delivered().size(), 2);
    EXPECT_TRUE(mirroredBefore(QStringLiteral("sync_enabled")).isEmpty());
}

// Opting out lets only reset through to the client, and an empty project key stops even that. For
// zero events, mirrored(0) returns at once, so the request log is all it checks.
TEST_F(AnalyticsTest, GatesStopEverythingButReset)
{
    const struct {
        const char* name;
        bool hasKey;
        bool optedOut;
        int setups;
        int identities;
        int events;
        int resets;
    } cases[] = {
        {"open", true, false, 1, 1, 1, 1},
        {"opted out: reset only", true, true, 0, 0, 0, 1},
        {"no project key: nothing at all", false, false, 0, 0, 0, 0},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        client = std::make_shared<RecordingAnalyticsClient>();
        Analytics::setClient(client);
        Analytics::setEmitThrottle(freshThrottle());
        identity.clearLog();
        AnalyticsConfiguration settings = configuration;
        if (!entry.hasKey) {
            settings.projectKey.clear();
        }
        Analytics::setConfiguration(settings);
        // The opt-out switch is the "analyticsOptOut" user default, and it is rewritten for every
        // case.
        defaults.store().setValue(QStringLiteral("analyticsOptOut"), entry.optedOut);

        Analytics::setup();
        Analytics::track(QStringLiteral("app_relaunched"));
        Analytics::identify(kAccountID);
        Analytics::reset();

        EXPECT_EQ(delivered().size(), entry.events);
        EXPECT_EQ(client->setups().size(), entry.setups);
        EXPECT_EQ(client->identities().size(), entry.identities);
        EXPECT_EQ(client->resets(), entry.resets);
        EXPECT_EQ(mirrored(entry.events).size(), entry.events);
    }
}

// The fixture's configuration does not set lifecycle capture, yet setup hands the client a copy
// with it turned on.
TEST_F(AnalyticsTest, SetUpTurnsOnTheClientsLifecycleCapture)
{
    Analytics::setup();
    ASSERT_EQ(client->setups().size(), 1);
    const AnalyticsConfiguration& used = client->setups().first();
    EXPECT_EQ(used.projectKey, QStringLiteral("phc_test"));
    EXPECT_EQ(used.host, configuration.host);
    EXPECT_TRUE(used.captureApplicationLifecycleEvents);
}

// Opting out stores the flag and resets the client without setting it up. Opting back in stores
// false and sets the client up again, so events are delivered once more.
TEST_F(AnalyticsTest, OptingOutStoresTheFlagAndResetsOptingInSetsUpAgain)
{
    Analytics::setOptedOut(true);
    EXPECT_EQ(defaults.store().boolValue(QStringLiteral("analyticsOptOut")), true);
    Analytics::track(QStringLiteral("screenshot_captured"));
    EXPECT_TRUE(delivered().isEmpty());
    EXPECT_EQ(client->resets(), 1);
    EXPECT_TRUE(client->setups().isEmpty());

    Analytics::setOptedOut(false);
    EXPECT_EQ(defaults.store().boolValue(QStringLiteral("analyticsOptOut")), false);
    ASSERT_EQ(client->setups().size(), 1);
    EXPECT_TRUE(client->setups().first().captureApplicationLifecycleEvents);
    Analytics::track(QStringLiteral("screenshot_captured"));
    EXPECT_EQ(delivered().size(), 1);

    // Without a key the switch is only remembered.
    Analytics::setConfiguration({});
    Analytics::setOptedOut(true);
    Analytics::setOptedOut(false);
    // With the key cleared, both switches only update the stored flag, so the reset and setup
    // counts keep their earlier values of 1.
    EXPECT_TRUE(Analytics::waitForDelivery(5s));
    EXPECT_EQ(client->resets(), 1);
    EXPECT_EQ(client->setups().size(), 1);
    EXPECT_EQ(defaults.store().boolValue(QStringLiteral("analyticsOptOut")), false);
}

// The id is trimmed and lower-cased, and an id that is blank after trimming is dropped entirely.
// The anonymous id is trimmed too. When it is non-empty, identify also captures a "$identify"
// event that links it to the new distinct_id; when it is blank, no such event is sent.
TEST_F(AnalyticsTest, IdentifyTrimsLowerCasesAndLinksAnAnonymousId)
{
    const struct {
        const char* name;
        QString id;
        QString anonymous;
        QStringList identities;
        QList<QVariantMap> identifyEvents;
    } cases[] = {
        {"spaces, newline and capitals",
         QStringLiteral("  VA_0F8C2D3E-AAAA-4BBB-8CCC-000000000001\n"),
         {},
         {kAccountID},
         {}},
        {"empty after trimming", QStringLiteral(" \t\n"), QStringLiteral("anon-1"), {}, {}},
        {"with an anonymous id",
         QStringLiteral("VA_X"),
         QStringLiteral(" anon-1\n"),
         {QStringLiteral("va_x")},
         {{{QStringLiteral("$anon_distinct_id"), QStringLiteral("anon-1")},
           {QStringLiteral("distinct_id"), QStringLiteral("va_x")}}}},
        {"with a blank anonymous id",
         QStringLiteral("va_y"),
         QStringLiteral("  "),
         {QStringLiteral("va_y")},
         {}},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // A fresh recording client per case, so the identities and events checked below are this
        // case's alone.
        client = std::make_shared<RecordingAnalyticsClient>();
        Analytics::setClient(client);
        Analytics::identify(entry.id, entry.anonymous);
        QList<QVariantMap> identifyEvents;
        for (const auto& event : delivered()) {
            EXPECT_EQ(event.name, QStringLiteral("$identify"));
            identifyEvents.append(event.properties);
        }
        EXPECT_EQ(identifyEvents, entry.identifyEvents);
        EXPECT_EQ(client->identities(), entry.identities);
    }
}

// With no install id stored, the device id is written as the install id; an install id already
// stored is kept.
TEST_F(AnalyticsTest, InstallIdSeedTakesTheDeviceIdOnlyWhenNoneIsStored)
{
    for (const bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "an install id exists" : "no install id yet");
        // A new secret store, device memory and install storage for each case, so the first case
        // really starts with nothing stored.
        SecretStore::setStandard(std::make_unique<MemorySecretStore>());
        DeviceService::resetMemoryForTesting();
        Analytics::setInstallMetricsStorage(std::make_shared<KeychainStorage>(kSlug));
        if (stored) {
            KeychainStorage(kSlug).setData("existing-install-id", VeldaneInstallMetrics::Keys::installID());
        }
        const QString expected =
            stored ? QStringLiteral("existing-install-id") : DeviceService::currentDeviceID();

        EXPECT_EQ(Analytics::accountProperties().value(QStringLiteral("install_id")), expected);
        EXPECT_EQ(installIdStored(), expected);
        // Read again for every event, from the store.
        KeychainStorage(kSlug).setData("changed", VeldaneInstallMetrics::Keys::installID());
        EXPECT_EQ(Analytics::accountProperties().value(QStringLiteral("install_id")),
                  QStringLiteral("changed"));
    }
}

// Signed out, only these four keys are present; QVariantMap keeps its keys sorted, so the list is
// in alphabetical order.
TEST_F(AnalyticsTest, AccountPropertiesCarryTheStoredAccountOnlyWhenSignedIn)
{
    EXPECT_EQ(Analytics::accountProperties().keys(),
              (QStringList{QStringLiteral("app_slug"), QStringLiteral("install_id"),
                           QStringLiteral("platform"), QStringLiteral("version")}));
    signIn();
    EXPECT_EQ(Analytics::accountProperties().value(QStringLiteral("veldane_account_id")), kAccountID);
    // A session of another token form authorizes nothing, and names no account either.
    KeychainStorage(kSlug).setJSON(
        StoredSession(QStringLiteral("other_token"), QStringLiteral("rt_1"),
                      QDateTime::currentDateTimeUtc().addDays(1),
                      VeldaneAccount(VeldaneAccountID(kAccountID), QStringLiteral("ada@example.com")), kSlug,
                      QDateTime::currentDateTimeUtc()),
        KeychainStorage::Keys::session());
    EXPECT_FALSE(Analytics::accountProperties().contains(QStringLiteral("veldane_account_id")));
}

// The first-open event goes out at most once per install, tracked by a user-defaults flag and a
// keychain marker. An old flag without a marker sends nothing but writes the marker. A marker
// without the flag sends nothing and leaves the flag unset. When the marker cannot be written,
// nothing is sent and nothing is recorded.
TEST_F(AnalyticsTest, FirstOpenIsSentOncePerInstall)
{
    const QString flag = QStringLiteral("quillshot.analytics.appFirstOpened");
    const struct {
        const char* name;
        bool flagSet;
        bool markerStored;
        bool writesFail;
        bool sent;
        bool flagAfter;
        bool markerAfter;
    } cases[] = {
        {"a new install", false, false, false, true, true, true},
        {"an older install that sent it: the marker catches up", true, false, false, false, true, true},
        {"installed again: the marker stayed", false, true, false, false, false, true},
        {"the marker cannot be written: tried again next start", false, false, true, false, false, false},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        auto store = std::make_unique<MemorySecretStore>();
        MemorySecretStore* fresh = store.get();
        SecretStore::setStandard(std::move(store));
        Analytics::setInstallMetricsStorage(std::make_shared<KeychainStorage>(kSlug));
        client = std::make_shared<RecordingAnalyticsClient>();
        Analytics::setClient(client);
        Analytics::setEmitThrottle(freshThrottle());
        defaults.store().remove(flag);
        if (entry.flagSet) {
            defaults.store().setValue(flag, true);
        }
        if (entry.markerStored) {
            KeychainStorage(kSlug).setData("1", VeldaneInstallMetrics::Keys::firstOpenFired());
        }
        // failWrites makes every write to this secret store fail, including the write of the
        // first-open marker.
        fresh->failWrites = entry.writesFail;

        // Called twice, so the once-only rule is checked within a single run as well as across
        // installs.
        TaskWait::run(Analytics::emitAppFirstOpenedIfNeeded());
        TaskWait::run(Analytics::emitAppFirstOpenedIfNeeded());

        const auto events = delivered();
        ASSERT_EQ(events.size(), entry.sent ? 1 : 0);
        if (entry.sent) {
            EXPECT_EQ(events.first().name, QStringLiteral("quillshot_app_first_opened"));
            EXPECT_EQ(events.first().properties.value(QStringLiteral("platform")), QStringLiteral("linux"));
            EXPECT_EQ(events.first().properties.value(QStringLiteral("install_channel")),
                      QStringLiteral("direct"));
        }
        EXPECT_EQ(defaults.store().boolValue(flag).value_or(false), entry.flagAfter);
        fresh->failWrites = false;
        EXPECT_EQ(KeychainStorage(kSlug).getData(VeldaneInstallMetrics::Keys::firstOpenFired()).has_value(),
                  entry.markerAfter);
    }
}

// The observer gets each call as it comes in, before the throttle and the opt-out gate. It sees
// both repeated events, the name already carrying its prefix, only the caller's properties, and
// the untrimmed id. Because the user is opted out, the client itself receives nothing.
TEST_F(AnalyticsTest, InputObserverSeesEveryCallBeforeAnyGate)
{
    auto observer = std::make_shared<RecordingAnalyticsClient>();
    const auto previous = Analytics::setInputObserver(observer);
    defaults.store().setValue(QStringLiteral("analyticsOptOut"), true);

    Analytics::track(QStringLiteral("settings_viewed"), {{QStringLiteral("tab"), QStringLiteral("general")}});
    Analytics::track(QStringLiteral("settings_viewed"), {{QStringLiteral("tab"), QStringLiteral("general")}});
    Analytics::identify(QStringLiteral(" VA_Z "));
    Analytics::reset();
    // The previous observer is restored before checking, so nothing recorded later reaches this
    // one.
    Analytics::setInputObserver(previous);

    EXPECT_EQ(observer->eventNames(), QStringList(2, QStringLiteral("quillshot_settings_viewed")));
    EXPECT_EQ(observer->events().first().properties,
              (QVariantMap{{QStringLiteral("tab"), QStringLiteral("general")}}));
    EXPECT_EQ(observer->identities(), QStringList{QStringLiteral(" VA_Z ")});
    EXPECT_EQ(observer->resets(), 1);
    EXPECT_TRUE(delivered().isEmpty());
}

} // namespace
