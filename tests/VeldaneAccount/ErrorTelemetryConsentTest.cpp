// The error-report consent and the region probe: every answer comes from the user defaults as
// they are at that moment, and the probe stores what the identity service says about the region.
#include "VeldaneAccount/ErrorTelemetryConsent.h"
#include "VeldaneAccount/GeoProbeClient.h"
#include "fixtures/FakeIdentityService.h"
#include "support/TaskWait.h"
#include "support/TestDefaults.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <gtest/gtest.h>

namespace {

using Keys = ErrorTelemetryConsent::Keys;
using FakeAnswer = FakeIdentityService::Answer;

// Absent, or the value stored under the key.
using Stored = std::optional<QVariant>;

// An absent value removes the key instead of storing an invalid QVariant, so a row can leave the
// key unset. This matters in GeoProbeTest, where one store carries over from row to row.
void store(MemorySettingsStore& defaults, const QString& key, const Stored& value)
{
    if (value) {
        defaults.setValue(key, *value);
    } else {
        defaults.remove(key);
    }
}

// With no stored choice, reports are on unless the stored region flag is true, and only that case
// asks for the EU opt-in. For example, with choice absent and EU true, the row expects disabled
// with the prompt shown. Any stored choice overrides the region and never shows the prompt.
TEST(ErrorTelemetryConsentTest, AStoredChoiceWinsAndOtherwiseTheRegionDecides)
{
    const struct {
        Stored choice;
        Stored isEU;
        bool enabled;
        bool showEUOptIn;
    } rows[] = {
        {{}, {}, true, false},
        {{}, false, true, false},
        {{}, true, false, true},
        {true, {}, true, false},
        {true, false, true, false},
        {true, true, true, false},
        {false, {}, false, false},
        {false, false, false, false},
        {false, true, false, false},
        // A value of another type is read by the loose rules of a flag.
        {QStringLiteral("yes"), true, true, false},
        {0, {}, false, false},
    };
    for (const auto& row : rows) {
        // Absent values print as "-" so a failure names the exact row.
        SCOPED_TRACE(testing::Message()
                     << "choice " << (row.choice ? row.choice->toString().toStdString() : "-") << ", EU "
                     << (row.isEU ? row.isEU->toString().toStdString() : "-"));
        // A fresh store for each row keeps one row's keys from leaking into the next.
        ScopedMemoryDefaults defaults;
        store(defaults.store(), Keys::enabled(), row.choice);
        store(defaults.store(), Keys::resolvedIsEU(), row.isEU);
        EXPECT_EQ(ErrorTelemetryConsent::isEnabled(), row.enabled);
        EXPECT_EQ(ErrorTelemetryConsent::shouldShowEUOptIn(), row.showEUOptIn);
        // The cached region is the stored flag read as a bool, or nullopt when the key is absent.
        // The resolved value is expected to match it in every row.
        EXPECT_EQ(GeoProbeClient::cachedIsEU(), row.isEU ? std::optional(row.isEU->toBool()) : std::nullopt);
        EXPECT_EQ(GeoProbeClient::resolvedIsEU(), GeoProbeClient::cachedIsEU());
    }
}

TEST(ErrorTelemetryConsentTest, ChoicesAndNotesAreStoredUnderTheirKeys)
{
    ScopedMemoryDefaults defaults;
    // Consent and probe must share one key, or a probe result would never reach the consent
    // decision.
    EXPECT_EQ(Keys::resolvedIsEU(), GeoProbeClient::userDefaultsKey());
    EXPECT_EQ(Keys::resolvedIsEU(), QStringLiteral("veldane.error_telemetry_eu_region"));

    // The opt-out note stays pending after the user switches reports off. Only marking it shown
    // clears it.
    EXPECT_TRUE(ErrorTelemetryConsent::shouldShowOptOutNote());
    ErrorTelemetryConsent::setEnabled(false);
    EXPECT_TRUE(ErrorTelemetryConsent::shouldShowOptOutNote());
    ErrorTelemetryConsent::markOptOutNoteShown();
    EXPECT_FALSE(ErrorTelemetryConsent::shouldShowOptOutNote());
    EXPECT_EQ(defaults.store().value(QStringLiteral("veldane.error_telemetry_enabled")), QVariant(false));
    EXPECT_EQ(defaults.store().value(QStringLiteral("veldane.error_telemetry_opt_out_shown")),
              QVariant(true));

    // Dropping the stored choice lets the EU flag decide again.
    defaults.store().remove(Keys::enabled());
    defaults.store().setValue(Keys::resolvedIsEU(), true);
    EXPECT_TRUE(ErrorTelemetryConsent::shouldShowEUOptIn());
    ErrorTelemetryConsent::markEUOptInShown();
    EXPECT_FALSE(ErrorTelemetryConsent::shouldShowEUOptIn());
    EXPECT_EQ(defaults.store().value(QStringLiteral("veldane.error_telemetry_eu_optin_shown")),
              QVariant(true));
    // The prompt having been shown is no choice: reports stay off in the EU.
    EXPECT_FALSE(ErrorTelemetryConsent::isEnabled());
}

// Each test gets its own defaults, fake service and network manager. Members are destroyed in
// reverse order, so the manager goes before the service.
class GeoProbeTest : public testing::Test {
protected:
    // Blocks until the probe task finishes and returns its Boolean result.
    bool probe(const QUrl& base) { return TaskWait::run(GeoProbeClient::probe(&network, base)); }
    bool probe() { return probe(service.baseUrl()); }

    ScopedMemoryDefaults defaults;
    FakeIdentityService service;
    QNetworkAccessManager network;
};

// A Boolean "eu" in a JSON object is stored whatever the HTTP status, so a 500 that says EU stores
// true. Any other body leaves the previous value as it was. The result is true only when the
// answer says the region is EU.
TEST_F(GeoProbeTest, TheAnswerIsStoredWhateverTheStatus)
{
    const struct {
        const char* name;
        FakeAnswer answer;
        Stored before;
        bool result;
        Stored after;
    } rows[] = {
        {"the contract's answer", FakeAnswer::json(200, {{QStringLiteral("eu"), false}}), {}, false, false},
        {"in the EU",
         FakeAnswer::json(200,
                          {{QStringLiteral("eu"), true}, {QStringLiteral("country"), QStringLiteral("FR")}}),
         {},
         true,
         true},
        {"an error page that says EU", FakeAnswer::json(500, {{QStringLiteral("eu"), true}}), {}, true, true},
        {"false replaces true", FakeAnswer::json(200, {{QStringLiteral("eu"), false}}), true, false, false},
        {"an empty body", FakeAnswer::text(200, {}), true, false, true},
        {"no \"eu\"", FakeAnswer::json(200, {{QStringLiteral("region"), QStringLiteral("EU")}}), false, false,
         false},
        {"\"eu\" not a Boolean",
         FakeAnswer::json(200, {{QStringLiteral("eu"), QStringLiteral("true")}}),
         {},
         false,
         {}},
        {"\"eu\" as a number", FakeAnswer::json(200, {{QStringLiteral("eu"), 1}}), {}, false, {}},
        {"a list", FakeAnswer::text(200, "[true]", "application/json"), {}, false, {}},
        {"not JSON", FakeAnswer::text(502, "<html>bad gateway</html>", "text/html"), true, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The store outlives each row, so each row sets its starting state explicitly.
        store(defaults.store(), Keys::resolvedIsEU(), row.before);
        // Nothing is queued for this row, so the fake answers by its contract, which the row
        // expects to say the region is not EU.
        if (QByteArray(row.name) != "the contract's answer") {
            service.enqueue(QStringLiteral("/api/geo"), row.answer);
        }
        EXPECT_EQ(probe(), row.result);
        // A missing key is compared as an invalid QVariant.
        EXPECT_EQ(defaults.store().value(Keys::resolvedIsEU()), row.after.value_or(QVariant()));
    }
}

// The second probe has nothing queued and gets the contract's non-EU answer. That stores false, so
// reports count as on again.
TEST_F(GeoProbeTest, AStoredEURegionTurnsTheDefaultOffAndALaterAnswerTurnsItBackOn)
{
    EXPECT_TRUE(ErrorTelemetryConsent::isEnabled());
    service.enqueue(QStringLiteral("/api/geo"), FakeAnswer::json(200, {{QStringLiteral("eu"), true}}));
    EXPECT_TRUE(probe());
    EXPECT_FALSE(ErrorTelemetryConsent::isEnabled());
    EXPECT_FALSE(probe());
    EXPECT_TRUE(ErrorTelemetryConsent::isEnabled());
}

// A failed connection and a null network manager both return false without touching the stored
// flag.
TEST_F(GeoProbeTest, AnUnreachableServiceLeavesTheRememberedAnswer)
{
    defaults.store().setValue(Keys::resolvedIsEU(), true);
    EXPECT_FALSE(probe(QUrl(QStringLiteral("http://127.0.0.1:9/"))));
    EXPECT_EQ(GeoProbeClient::cachedIsEU(), true);
    EXPECT_FALSE(TaskWait::run(GeoProbeClient::probe(nullptr, service.baseUrl())));
    EXPECT_EQ(GeoProbeClient::cachedIsEU(), true);
}

TEST_F(GeoProbeTest, TheRequestIsAPlainGetBelowTheBaseAddress)
{
    // The session cookie is set for the base URL, yet the request below must carry no Cookie
    // header.
    network.cookieJar()->setCookiesFromUrl({QNetworkCookie("session", "cookie-secret")}, service.baseUrl());
    // Both probes return false. The geo path is appended under the base path, and the base's
    // trailing slash and query are dropped.
    EXPECT_FALSE(probe(service.url(QStringLiteral("/identity"))));
    EXPECT_FALSE(probe(service.url(QStringLiteral("/identity/?from=app"))));
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2);
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, QStringLiteral("GET"));
        EXPECT_EQ(request.path, QStringLiteral("/identity/api/geo"));
        EXPECT_TRUE(request.query.isEmpty());
        EXPECT_TRUE(request.body.isEmpty());
        EXPECT_FALSE(request.header("Authorization"));
        EXPECT_FALSE(request.header("Cookie"));
    }
}

} // namespace
