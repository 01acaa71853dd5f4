/*
 * Tests AuthClient against a FakeIdentityService on loopback: each test builds a client through
 * the fixture, runs one coroutine call to completion with TaskWait::run, then checks the requests
 * the fake recorded and the log events the config's logger captured. The fixture holds the shared
 * state: the fake service, the network manager every config points at, the in-memory secret store
 * behind the DPoP signer, the session that signIn publishes through the session provider and
 * rewrites on each rotation, and the list of consumed refresh tokens. errorOf turns a thrown
 * VeldaneError into an optional, so a failure or a success compares by value in one expectation.
 */
#include "VeldaneAccount/Internal/AuthClient.h"

#include "Platform/MemorySecretStore.h"
#include "VeldaneAccount/DPoPSigner.h"
#include "VeldaneAccount/Internal/ReplyReader.h"
#include "VeldaneAccount/VeldaneError.h"
#include "fixtures/FakeIdentityService.h"
#include "support/PeakMemory.h"
#include "support/TaskWait.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTimer>

#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;
using Answer = FakeIdentityService::Answer;

namespace {

// Endpoint paths the fake service keys its queued answers and its request log by; assertions on
// them show which address each client call posts to, whatever base path the config carries.
const QString kExchange = QStringLiteral("/api/app-sessions/exchange");
const QString kRefresh = QStringLiteral("/api/app-sessions/refresh");
const QString kRevoke = QStringLiteral("/api/sessions/revoke");
const QString kApple = QStringLiteral("/api/integrations/apple/authcode");
const QString kAppData = QStringLiteral("/api/app-data-token");

// One captured logger call, so tests can check an event's level and fields as well as its name.
struct Event {
    VeldaneLogLevel level;
    QString name;
    QMap<QString, QString> fields;
};

// Runs the task on the event loop until it finishes and returns the VeldaneError it threw, or
// nullopt when it completed; the result value is discarded. Any other exception type is not caught
// here and escapes to the test.
template <typename T> std::optional<VeldaneError> errorOf(QCoro::Task<T> task)
{
    try {
        TaskWait::run(std::move(task));
    } catch (const VeldaneError& error) {
        return error;
    }
    return std::nullopt;
}

// Task<void> has no value to discard, so it is wrapped in a coroutine that returns true and sent
// through the template, keeping a single catch path for both kinds of task.
std::optional<VeldaneError> errorOf(QCoro::Task<void> task)
{
    auto wrapped = [](QCoro::Task<void> inner) -> QCoro::Task<bool> {
        co_await std::move(inner);
        co_return true;
    };
    return errorOf(wrapped(std::move(task)));
}

// A JSON body of the form {"error": code} with the given status; the status map reads the code
// from the "error" key.
Answer answerWithError(int status, const QString& code)
{
    return Answer::json(status, {{QStringLiteral("error"), code}});
}

// Fixture shared by every test; gtest builds a fresh one per test, so the fake service, the event
// list and the stored session start empty each time.
class AuthClientTest : public testing::Test {
protected:
    // App slug "quillshot", client version 1.4.0 and library version 0.9.2 come from here; they
    // reappear in headers, bodies and the deprecation checks below.
    VeldaneConfig config(const QUrl& identityURL, std::optional<QString> installID = std::nullopt)
    {
        return VeldaneConfig(
            QUrl(QStringLiteral("https://issuer.example")), identityURL, QStringLiteral("quillshot"),
            QStringLiteral("quillshot-linux"), QStringLiteral("1.4.0"), QStringLiteral("0.9.2"),
            QUrl(QStringLiteral("quillshot://auth/callback")), AuthScheme::systemBrowser, std::nullopt, {},
            &network,
            [events = m_events](VeldaneLogLevel level, const QString& name,
                                const QMap<QString, QString>& fields) {
                // The logger captures the shared event list by value, so every client built from
                // any config of this fixture appends into the same list that eventsNamed reads.
                events->append({level, name, fields});
            },
            std::move(installID));
    }

    // Defaults: with the signer, no throttle and install id "install-1". An empty throttle pointer
    // passes through as it is; tests that want limits pass their own IdentityThrottle.
    std::shared_ptr<AuthClient> makeClient(bool withSigner = true,
                                           std::shared_ptr<IdentityThrottle> throttle = {},
                                           std::optional<QString> installID = QStringLiteral("install-1"))
    {
        auto client = AuthClient::make(config(service.baseUrl(), std::move(installID)),
                                       withSigner ? signer : nullptr, std::move(throttle));
        // Caps each request at 2 s; timeout tests lower it on their own client afterwards.
        client->setRequestTimeout(2s);
        return client;
    }

    // Makes `session` the signed-in one, as the account manager would, and keeps it current when
    // the client rotates it.
    void signIn(const std::shared_ptr<AuthClient>& client, const FakeIdentityService::Session& session,
                std::optional<QDateTime> expiresAt = std::nullopt, bool withRefreshToken = true)
    {
        // Builds the stored session from the fake's session; withRefreshToken false drops the
        // refresh token, and expiresAt replaces the fake's expiry so tests can place the session
        // near or far from its end.
        stored =
            StoredSession(session.vas, withRefreshToken ? std::optional(session.refreshToken) : std::nullopt,
                          expiresAt.value_or(session.expiresAt),
                          VeldaneAccount(VeldaneAccountID(session.accountId), session.email),
                          QStringLiteral("quillshot"), QDateTime::currentDateTimeUtc());
        // The provider reads `stored` on every call rather than a copy taken now, so a rotation
        // written by the hook below is what the client sees next.
        client->setCurrentSessionProvider([this] { return stored; });
        // Records the consumed refresh token, then replaces the stored session with the rotated
        // token, refresh token and expiry while keeping account and app slug; tests compare
        // `rotations` to prove exactly one rotation happened.
        client->setOnSessionRefreshed(
            [this](const QString& consumed, const VasResponse& response) -> QCoro::Task<> {
                rotations.append(consumed);
                stored = StoredSession(response.vas(), response.refreshToken(), response.expiresAt(),
                                       stored->account(), stored->appSlug(), QDateTime::currentDateTimeUtc());
                co_return;
            });
    }

    // Keeps the events in logging order, so `.last()` is the most recent one with that name.
    QList<Event> eventsNamed(const QString& name) const
    {
        QList<Event> matching;
        for (const Event& event : *m_events) {
            if (event.name == name) {
                matching.append(event);
            }
        }
        return matching;
    }

    // Each test talks only to this fake; its request log and queued answers are what the
    // assertions read.
    FakeIdentityService service;
    // Passed by address into every config, so it must outlive the clients; as a fixture member it
    // lives for the whole test.
    QNetworkAccessManager network;
    MemorySecretStore secrets;
    // The signer's keys live in `secrets`; its jktThumbprint is what a valid proof on the wire
    // must name.
    std::shared_ptr<const DPoPSigner> signer = std::make_shared<DPoPSigner>(&secrets);
    // Empty until signIn runs; afterwards it always holds the session the client should use next.
    std::optional<StoredSession> stored;
    // Refresh tokens passed to the rotation hook, in order.
    QStringList rotations;

    void clearEvents() { m_events->clear(); }

private:
    // Shared rather than a plain member so the logger lambdas can hold it by value.
    std::shared_ptr<QList<Event>> m_events = std::make_shared<QList<Event>>();
};

// The header fields a request carries beyond what Qt's HTTP stack adds of its own.
QStringList applicationHeaders(const FakeIdentityService::Request& request)
{
    // Compared in lower case, so a header's casing on the wire does not matter.
    static const QStringList transport{"host", "connection", "content-length", "accept-encoding",
                                       "accept-language"};
    QStringList names;
    for (const QString& name : request.headerNames()) {
        if (!transport.contains(name.toLower())) {
            names.append(name.toLower());
        }
    }
    // Sorted so a test can compare the set of names without depending on the order the client
    // wrote them.
    names.sort();
    return names;
}

} // namespace

// ---- Request building ----

TEST_F(AuthClientTest, ARequestWithoutATokenCarriesExactlyTheFiveLibraryHeaders)
{
    // An exchange carries no token, so no Authorization or DPoP header is expected, only the five
    // listed. User-Agent joins the library version and, in parentheses, the client version: 0.9.2
    // and 1.4.0 give "VeldaneAccount/0.9.2 (1.4.0)".
    const auto client = makeClient();
    TaskWait::run(client->exchangeAuthCode("code-1", QStringLiteral("verifier"), std::nullopt, std::nullopt));

    const auto requests = service.requests(kExchange);
    ASSERT_EQ(requests.size(), 1);
    const auto& request = requests.first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(applicationHeaders(request), (QStringList{"accept", "content-type", "user-agent",
                                                        "veldane-client-version", "veldane-lib-version"}));
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("User-Agent"), "VeldaneAccount/0.9.2 (1.4.0)");
    EXPECT_EQ(request.header("Veldane-Lib-Version"), "0.9.2");
    EXPECT_EQ(request.header("Veldane-Client-Version"), "1.4.0");
}

TEST_F(AuthClientTest, AnAuthenticatedRequestCarriesTheTokenAndAValidProof)
{
    // addSession makes a token the fake treats as live, so the app-data call succeeds and returns
    // a token with the "adt_" prefix.
    const auto session = service.addSession();
    const auto client = makeClient();
    EXPECT_TRUE(TaskWait::run(client->getAppDataToken(session.vas)).startsWith("adt_"));

    // The proof must validate on the fake and name the signer's key thumbprint; the body carries
    // only the app slug.
    const auto request = service.requests(kAppData).value(0);
    EXPECT_EQ(applicationHeaders(request),
              (QStringList{"accept", "authorization", "content-type", "dpop", "user-agent",
                           "veldane-client-version", "veldane-lib-version"}));
    EXPECT_EQ(request.bearer(), session.vas);
    EXPECT_TRUE(request.dpop.valid) << request.dpop.problems.join(',').toStdString();
    EXPECT_EQ(request.dpop.jkt, signer->jktThumbprint());
    EXPECT_EQ(request.json(), (QJsonObject{{"app_slug", "quillshot"}}));
}

TEST_F(AuthClientTest, WithoutASignerAnAuthenticatedRequestGoesWithoutAProof)
{
    const auto session = service.addSession();
    // makeClient(false) hands AuthClient a null signer: the bearer is still sent, but no DPoP
    // header.
    const auto client = makeClient(false);
    TaskWait::run(client->getAppDataToken(session.vas));

    const auto request = service.requests(kAppData).value(0);
    EXPECT_EQ(request.bearer(), session.vas);
    EXPECT_FALSE(request.header("DPoP").has_value());
}

TEST_F(AuthClientTest, TheBasePathIsReplacedNotExtended)
{
    const auto session = service.addSession();
    // The identity URL carries the path /some/base/, yet the revoke lands on /api/sessions/revoke
    // at the root. This client is built directly, so it has no throttle and no 2 s timeout.
    auto client = AuthClient::make(config(service.url(QStringLiteral("/some/base/"))), signer);
    TaskWait::run(client->revokeSession(session.vas));

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().path, kRevoke);
    // A revoke sends an empty body while still labelling it JSON.
    EXPECT_TRUE(requests.first().body.isEmpty());
    EXPECT_EQ(requests.first().header("Content-Type"), "application/json");
    // The proof binds the address actually used.
    EXPECT_TRUE(requests.first().dpop.valid) << requests.first().dpop.problems.join(',').toStdString();
}

TEST_F(AuthClientTest, TheSessionTokenIsNotFollowedToAnotherHost)
{
    // A second fake stands for the other host; the redirect names it through the host "localhost"
    // and its own port.
    FakeIdentityService elsewhere;
    QUrl target = elsewhere.url(kAppData);
    target.setHost(QStringLiteral("localhost"));
    // A 307 is reported as a server error rather than followed, and the other service receives
    // nothing, so the bearer and proof never leave the configured address.
    service.setAnswer(kAppData, Answer::text(307, "").withHeader("Location", target.toEncoded()));
    const auto session = service.addSession();
    const auto client = makeClient();
    EXPECT_EQ(errorOf(client->getAppDataToken(session.vas)), VeldaneError::serverError(307));
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

TEST_F(AuthClientTest, AnAddressThatCannotBeFormedSendsNothing)
{
    // An empty identity URL: both a refresh and an app-data call fail with
    // malformedResponse("url") before anything is sent, whether the call carries a token or not.
    auto client = AuthClient::make(config(QUrl()), signer);
    EXPECT_EQ(errorOf(client->refresh("rt")), VeldaneError::malformedResponse(QStringLiteral("url")));
    EXPECT_EQ(errorOf(client->getAppDataToken("vas")),
              VeldaneError::malformedResponse(QStringLiteral("url")));
    EXPECT_TRUE(service.requests().isEmpty());
}

// ---- Bodies ----

TEST_F(AuthClientTest, ExchangeBodiesLeaveOutWhatIsAbsent)
{
    // Each optional argument is left out of the body when it is nullopt; base keys are always
    // present.
    struct Case {
        std::optional<QString> verifier, redirect, givenInstall, configuredInstall;
        QJsonObject expected;
    };
    const QJsonObject base{{"app_slug", "quillshot"}, {"code", "c"}, {"client_version", "1.4.0"}};
    // Copies the base keys, then adds or overrides with the case's extra keys.
    auto with = [&](QJsonObject extra) {
        QJsonObject object = base;
        for (auto it = extra.begin(); it != extra.end(); ++it) {
            object.insert(it.key(), it.value());
        }
        return object;
    };
    // Row one: nothing given, base only. Row two: the configured install id is used when none is
    // given. Row three: a given install id wins over the configured one.
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, base},
        {"v", "quillshot://auth/callback", std::nullopt, "configured",
         with({{"code_verifier", "v"},
               {"redirect_uri", "quillshot://auth/callback"},
               {"install_id", "configured"}})},
        {std::nullopt, std::nullopt, "given", "configured", with({{"install_id", "given"}})},
    };
    for (const Case& c : cases) {
        // Clearing the log makes value(0) this case's request; a new client per case is needed
        // because the configured install id is fixed per config.
        service.clearLog();
        auto client = makeClient(true, {}, c.configuredInstall);
        TaskWait::run(client->exchangeAuthCode("c", c.verifier, c.redirect, c.givenInstall));
        EXPECT_EQ(service.requests(kExchange).value(0).json(), c.expected);
    }
}

TEST_F(AuthClientTest, RefreshAndAppleBodiesHaveTheirFixedKeys)
{
    const auto session = service.addSession();
    // Configured with "install-1" so the two bodies can differ: the refresh body has no
    // install_id, and the Apple body carries the configured one.
    const auto client = makeClient(true, {}, QStringLiteral("install-1"));
    TaskWait::run(client->refresh(session.refreshToken));
    EXPECT_EQ(service.requests(kRefresh).value(0).json(),
              (QJsonObject{{"app_slug", "quillshot"},
                           {"refresh_token", session.refreshToken},
                           {"client_version", "1.4.0"}}));
    // Refresh is authenticated by the refresh token in the body, not by a bearer header.
    EXPECT_FALSE(service.requests(kRefresh).value(0).header("Authorization").has_value());

    // With both optional arguments nullopt the Apple body has no client_version key and only the
    // three keys below.
    TaskWait::run(client->exchangeAppleAuthCode("apple-code", std::nullopt, std::nullopt));
    EXPECT_EQ(service.requests(kApple).value(0).json(), (QJsonObject{{"app_slug", "quillshot"},
                                                                     {"authorization_code", "apple-code"},
                                                                     {"install_id", "install-1"}}));
}

// ---- Answers ----

TEST_F(AuthClientTest, TheContractsAnswersDecode)
{
    // One session through its whole life on the fake: exchange, refresh, Apple sign-in and revoke,
    // each answer decoded into its type.
    const auto client = makeClient();
    const VasResponse exchanged =
        TaskWait::run(client->exchangeAuthCode("c", std::nullopt, std::nullopt, std::nullopt));
    EXPECT_TRUE(service.isLive(exchanged.vas()));
    EXPECT_TRUE(exchanged.refreshToken().has_value());

    // A refresh rotates: the new token differs and the fake no longer accepts the old one.
    const VasResponse refreshed = TaskWait::run(client->refresh(*exchanged.refreshToken()));
    EXPECT_NE(refreshed.vas(), exchanged.vas());
    EXPECT_FALSE(service.isLive(exchanged.vas()));

    const AppleAuthcodeResponse apple =
        TaskWait::run(client->exchangeAppleAuthCode("code", "id-token", std::nullopt));
    EXPECT_TRUE(apple.ok());
    EXPECT_EQ(apple.isNewUser(), false);
    EXPECT_TRUE(apple.vas().has_value() && apple.expiresAt().has_value());

    TaskWait::run(client->revokeSession(refreshed.vas()));
    EXPECT_FALSE(service.isLive(refreshed.vas()));
}

TEST_F(AuthClientTest, OptionalAndIgnoredKeys)
{
    const auto client = makeClient();
    // An Apple answer holding only "ok" still decodes; every optional field is empty and isNewUser
    // reads false.
    service.enqueue(kApple, Answer::json(200, {{"ok", true}}));
    const AppleAuthcodeResponse apple =
        TaskWait::run(client->exchangeAppleAuthCode("code", std::nullopt, std::nullopt));
    EXPECT_TRUE(apple.ok());
    EXPECT_FALSE(apple.vas() || apple.email() || apple.veldaneAccountId() || apple.refreshToken() ||
                 apple.expiresAt() || apple.isNewUser());

    // A revoke's "ok" must be a Boolean, whatever its value.
    service.enqueue(kRevoke, Answer::json(200, {{"ok", false}, {"extra", 1}}));
    // "ok": false with an extra key passes; the decoder checks the type of "ok" and ignores
    // unknown keys.
    EXPECT_EQ(errorOf(client->revokeSession("vas_x")), std::nullopt);
}

TEST_F(AuthClientTest, BodiesThatDoNotDecodeFailClearly)
{
    // Each answer has a 2xx status but a body its response type rejects: empty text, missing
    // required keys, HTML, "ok" as a string, a missing "ok", an expires_at that is no date, or the
    // app-data row. The error names the response type as its field.
    struct Case {
        QString path;
        Answer answer;
        QString field;
    };
    const std::vector<Case> cases{
        {kRefresh, Answer::text(200, ""), "VasResponse"},
        {kRefresh, Answer::json(200, {{"ok", true}, {"vas", "vas_1"}}), "VasResponse"},
        {kExchange, Answer::text(200, "<html>", "text/html"), "VasResponse"},
        {kRevoke, Answer::text(200, ""), "EmptyResponse"},
        {kRevoke, Answer::json(200, {{"ok", "yes"}}), "EmptyResponse"},
        {kApple, Answer::json(200, {{"vas", "vas_1"}}), "AppleAuthcodeResponse"},
        {kApple, Answer::json(200, {{"ok", true}, {"expires_at", "tomorrow"}}), "AppleAuthcodeResponse"},
        {kAppData, Answer::json(200, {{"ok", true}, {"app_data_token", "t"}}), "AppDataTokenResponse"},
    };
    for (const Case& c : cases) {
        // The trace names the endpoint and body, so a failing row can be told apart.
        SCOPED_TRACE(c.path.toStdString() + " " + c.answer.body.toStdString());
        const auto client = makeClient();
        service.enqueue(c.path, c.answer);
        std::optional<VeldaneError> error;
        // Picks the client call that posts to the row's endpoint.
        if (c.path == kRefresh) {
            error = errorOf(client->refresh("rt"));
        } else if (c.path == kExchange) {
            error = errorOf(client->exchangeAuthCode("c", std::nullopt, std::nullopt, std::nullopt));
        } else if (c.path == kRevoke) {
            error = errorOf(client->revokeSession("vas_1"));
        } else if (c.path == kApple) {
            error = errorOf(client->exchangeAppleAuthCode("c", std::nullopt, std::nullopt));
        } else {
            error = errorOf(client->getAppDataToken("vas_1"));
        }
        EXPECT_EQ(error, VeldaneError::malformedResponse(c.field));
        // Each decode failure is also logged at error level with the same field and the endpoint
        // path.
        const auto events = eventsNamed("request_decode_failed");
        ASSERT_FALSE(events.isEmpty());
        EXPECT_EQ(events.last().level, VeldaneLogLevel::error);
        EXPECT_EQ(events.last().fields.value("field"), c.field);
        EXPECT_EQ(events.last().fields.value("endpoint"), c.path);
    }
}

// The answer has "ok" and "vas" but is incomplete, so refreshSerialized fails on decoding.
TEST_F(AuthClientTest, AMalformedRefreshAnswerRotatesNothing)
{
    const auto session = service.addSession();
    const auto client = makeClient();
    signIn(client, session);
    const StoredSession before = *stored;
    service.enqueue(kRefresh, Answer::json(200, {{"ok", true}, {"vas", "vas_half"}}));
    EXPECT_EQ(errorOf(client->refreshSerialized(session.refreshToken)),
              VeldaneError::malformedResponse(QStringLiteral("VasResponse")));
    // Nothing rotates: the hook never ran, the stored session is unchanged and the refresher
    // remembers no consumed token, so the same refresh token stays usable.
    EXPECT_TRUE(rotations.isEmpty());
    EXPECT_EQ(stored, before);
    EXPECT_TRUE(client->tokenRefresher().consumedTokens().isEmpty());
}

// ---- Status map ----

TEST_F(AuthClientTest, StatusMap)
{
    // Every non-2xx status except 401, 304 included, becomes serverError(status, code). The code
    // is kept only when "error" is a string: text bodies, null and numbers give none. An empty
    // string is kept as an empty code in the error, yet the event then has no "code" field. 401
    // alone becomes sessionExpired.
    struct Case {
        Answer answer;
        VeldaneError expected;
        QString event;
        std::optional<QString> eventCode;
    };
    const std::vector<Case> cases{
        {answerWithError(500, "db_down"), VeldaneError::serverError(500, QStringLiteral("db_down")),
         "request_server_failed", QStringLiteral("db_down")},
        {Answer::text(500, "Internal Server Error"), VeldaneError::serverError(500), "request_server_failed",
         std::nullopt},
        {Answer::json(500, {{"error", QJsonValue::Null}}), VeldaneError::serverError(500),
         "request_server_failed", std::nullopt},
        {Answer::json(502, {{"error", 7}}), VeldaneError::serverError(502), "request_server_failed",
         std::nullopt},
        {answerWithError(500, ""), VeldaneError::serverError(500, QString()), "request_server_failed",
         std::nullopt},
        {answerWithError(404, "not_found"), VeldaneError::serverError(404, QStringLiteral("not_found")),
         "request_server_failed", QStringLiteral("not_found")},
        {Answer::text(400, ""), VeldaneError::serverError(400), "request_server_failed", std::nullopt},
        {answerWithError(403, "forbidden"), VeldaneError::serverError(403, QStringLiteral("forbidden")),
         "request_server_failed", QStringLiteral("forbidden")},
        {Answer::text(304, ""), VeldaneError::serverError(304), "request_server_failed", std::nullopt},
        {answerWithError(429, "slow_down"), VeldaneError::serverError(429, QStringLiteral("slow_down")),
         "request_server_failed", QStringLiteral("slow_down")},
        {answerWithError(503, "maintenance"), VeldaneError::serverError(503, QStringLiteral("maintenance")),
         "request_server_failed", QStringLiteral("maintenance")},
        {answerWithError(401, "invalid_grant"), VeldaneError::sessionExpired(), "request_auth_failed",
         QStringLiteral("invalid_grant")},
    };
    for (const Case& c : cases) {
        // The trace prints status and body, so a failing row can be told apart.
        SCOPED_TRACE(std::to_string(c.answer.status) + " " + c.answer.body.toStdString());
        const auto client = makeClient();
        service.enqueue(kRefresh, c.answer);
        EXPECT_EQ(errorOf(client->refresh("rt")), c.expected);
        const auto events = eventsNamed(c.event);
        ASSERT_FALSE(events.isEmpty());
        const Event& event = events.last();
        // Auth failures log at warning level with class "auth"; every other status logs at error
        // level with class "server".
        EXPECT_EQ(event.level,
                  c.event == "request_auth_failed" ? VeldaneLogLevel::warning : VeldaneLogLevel::error);
        EXPECT_EQ(event.fields.value("status"), QString::number(c.answer.status));
        EXPECT_EQ(event.fields.value("class"), c.event == "request_auth_failed" ? "auth" : "server");
        EXPECT_EQ(event.fields.value("endpoint"), kRefresh);
        // Compares presence as well as value: a row expecting no code fails if the event has a
        // "code" field at all.
        EXPECT_EQ(event.fields.contains("code") ? std::optional(event.fields.value("code")) : std::nullopt,
                  c.eventCode);
    }
}

TEST_F(AuthClientTest, ServerErrorMessagesCarryStatusAndCode)
{
    // The message joins status and code with an em dash.
    EXPECT_EQ(VeldaneError::serverError(500, QStringLiteral("db_down")).description(),
              QStringLiteral("Server error (500 \u2014 db_down)."));
    const auto client = makeClient();
    service.enqueue(kRefresh, answerWithError(500, ""));
    // An empty code still prints its separator, giving "500 — " with nothing after it.
    EXPECT_EQ(errorOf(client->refresh("rt"))->description(), QStringLiteral("Server error (500 \u2014 )."));
}

TEST_F(AuthClientTest, AnySuccessStatusPassesWhateverTheBody)
{
    const auto client = makeClient();
    // Any 2xx passes, 201 and 299 included, and an "error" key in a success body is ignored.
    service.enqueue(kRevoke, Answer::json(201, {{"ok", true}}));
    EXPECT_EQ(errorOf(client->revokeSession("vas_1")), std::nullopt);
    service.enqueue(kRevoke, Answer::json(299, {{"ok", true}, {"error", "ignored"}}));
    EXPECT_EQ(errorOf(client->revokeSession("vas_1")), std::nullopt);
}

// ---- Deprecation ----

TEST_F(AuthClientTest, DeprecationNoticesReachTheHookAndCanStopTheCall)
{
    const auto client = makeClient();
    QList<VeldaneDeprecationNotice> seen;
    // The hook receives every notice parsed from the deprecation header, whether or not the call
    // then fails.
    client->setOnDeprecationNotice([&](const QList<VeldaneDeprecationNotice>& notices) { seen += notices; });

    // A notice the client already satisfies: reported, the call succeeds.
    service.enqueue(kExchange, Answer::json(200, FakeIdentityService::vasResponse(service.addSession()))
                                   .withHeader("Veldane-Deprecation", "client; min-version=1.0"));
    // min-version 1.0 is at or below the configured client version 1.4.0, so the notice is only
    // reported.
    EXPECT_EQ(errorOf(client->exchangeAuthCode("c", std::nullopt, std::nullopt, std::nullopt)), std::nullopt);
    EXPECT_EQ(seen.size(), 1);

    // Above this version: the call fails even on a success status.
    service.enqueue(kExchange, Answer::json(200, FakeIdentityService::vasResponse(service.addSession()))
                                   .withHeader("Veldane-Deprecation", "client; min-version=2.1.0"));
    // min-version 2.1.0 is above 1.4.0, so the call fails with requiresUpgrade carrying that
    // version despite the 200 and the valid body.
    EXPECT_EQ(errorOf(client->exchangeAuthCode("c", std::nullopt, std::nullopt, std::nullopt)),
              VeldaneError::requiresUpgrade(QStringLiteral("2.1.0")));
    EXPECT_EQ(eventsNamed("requires_upgrade").size(), 1);

    // 426 stops the client before the status map sees it.
    service.enqueue(kRefresh,
                    answerWithError(426, "upgrade")
                        .withHeader("Veldane-Deprecation", "endpoint; replacement=https://id.example/v2"));
    // A 426 with an endpoint notice becomes clientKilled with the notice's replacement URL, and no
    // server-failure event is logged.
    EXPECT_EQ(errorOf(client->refresh("rt")),
              VeldaneError::clientKilled(QUrl(QStringLiteral("https://id.example/v2"))));
    EXPECT_EQ(eventsNamed("client_killed").size(), 1);
    EXPECT_TRUE(eventsNamed("request_server_failed").isEmpty());
}

TEST_F(AuthClientTest, A401WithAnUpgradeNoticeIsNotRecovered)
{
    const auto session = service.addSession();
    const auto client = makeClient();
    signIn(client, session);
    // The upgrade notice takes precedence over the 401: the error is requiresUpgrade, and no
    // refresh is tried even though a refresh token is available.
    service.enqueue(
        kAppData, answerWithError(401, "expired").withHeader("Veldane-Deprecation", "client; min-version=9"));
    EXPECT_EQ(errorOf(client->getAppDataToken(session.vas)),
              VeldaneError::requiresUpgrade(QStringLiteral("9")));
    EXPECT_EQ(service.requestCount(kRefresh), 0);
}

// ---- Throttle ----

TEST_F(AuthClientTest, TheThrottlesSyntheticAnswersArriveAsServerErrors)
{
    // A budget of one request a minute: the exchange uses it, so the refresh is refused locally as
    // 429 "client_throttled" and never reaches the service.
    IdentityThrottleOptions budget;
    budget.maxRequestsPerMinute = 1;
    const auto client = makeClient(true, std::make_shared<IdentityThrottle>(budget));
    TaskWait::run(client->exchangeAuthCode("c", std::nullopt, std::nullopt, std::nullopt));
    const auto refused = errorOf(client->refresh("rt"));
    EXPECT_EQ(refused, VeldaneError::serverError(429, QStringLiteral("client_throttled")));
    EXPECT_EQ(refused->description(), QStringLiteral("Server error (429 \u2014 client_throttled)."));
    EXPECT_EQ(service.requestCount(kRefresh), 0);

    // A breaker threshold of one: a single 500 trips it, and the next call, to another endpoint,
    // is refused as 503 "client_throttled", so the breaker covers all of this client's endpoints.
    IdentityThrottleOptions breaker;
    breaker.circuitBreakerThreshold = 1;
    const auto tripping = makeClient(true, std::make_shared<IdentityThrottle>(breaker));
    service.enqueue(kRefresh, answerWithError(500, "boom"));
    EXPECT_EQ(errorOf(tripping->refresh("rt")), VeldaneError::serverError(500, QStringLiteral("boom")));
    EXPECT_EQ(errorOf(tripping->revokeSession("vas")),
              VeldaneError::serverError(503, QStringLiteral("client_throttled")));
    EXPECT_EQ(service.requestCount(kRevoke), 0);
}

TEST_F(AuthClientTest, ACancelWhileTheThrottleWaitsIsNetworkUnavailable)
{
    // Cancelled before the call starts: the result is networkUnavailable, nothing is sent and no
    // transport failure is logged.
    const auto client = makeClient();
    CancellationToken cancel;
    cancel.cancel();
    EXPECT_EQ(errorOf(client->refresh("rt", cancel)), VeldaneError::networkUnavailable());
    EXPECT_EQ(service.requestCount(kRefresh), 0);
    EXPECT_TRUE(eventsNamed("request_transport_failed").isEmpty());
}

// ---- Transport ----

TEST_F(AuthClientTest, TransportFailuresAreNetworkUnavailable)
{
    // A port nobody listens on.
    QTcpServer closed;
    // Binding port 0 on loopback yields a free port; closing the server leaves it unused, so
    // connecting is refused.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    auto client = AuthClient::make(config(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port))), signer);
    EXPECT_EQ(errorOf(client->refresh("rt")), VeldaneError::networkUnavailable());
    const auto events = eventsNamed("request_transport_failed");
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.first().level, VeldaneLogLevel::warning);
    EXPECT_EQ(events.first().fields.value("endpoint"), kRefresh);
    // url_error holds the QNetworkReply error code as a number.
    EXPECT_EQ(events.first().fields.value("url_error"),
              QString::number(QNetworkReply::ConnectionRefusedError));
}

TEST_F(AuthClientTest, OurTimeoutIsATransportTimeoutAndACallersCancelIsNot)
{
    const auto client = makeClient();
    // 150 ms against an answer held for 3 s, so the client's own timer fires first and logs a
    // TimeoutError.
    client->setRequestTimeout(150ms);
    service.enqueue(kRefresh, answerWithError(200, "late").withDelay(3s));
    EXPECT_EQ(errorOf(client->refresh("rt")), VeldaneError::networkUnavailable());
    const auto timeouts = eventsNamed("request_transport_failed");
    ASSERT_EQ(timeouts.size(), 1);
    EXPECT_EQ(timeouts.first().fields.value("url_error"), QString::number(QNetworkReply::TimeoutError));

    // With the timeout raised to 3 s, the caller's cancel at 100 ms ends the call first.
    client->setRequestTimeout(3s);
    service.enqueue(kRefresh, answerWithError(200, "late").withDelay(3s));
    CancellationToken cancel;
    QTimer::singleShot(100ms, [cancel] { cancel.cancel(); });
    // A cancel also yields networkUnavailable, but the transport event count stays at one from the
    // earlier timeout.
    EXPECT_EQ(errorOf(client->refresh("rt", cancel)), VeldaneError::networkUnavailable());
    // A cancel is the caller's choice, not a failure of the network.
    EXPECT_EQ(eventsNamed("request_transport_failed").size(), 1);
}

TEST_F(AuthClientTest, OnlyAnAnswerThatStopsMovingTimesOut)
{
    // A real session answer, so a stream that arrives whole decodes and the call succeeds.
    const QByteArray body =
        QJsonDocument(FakeIdentityService::vasResponse(service.addSession())).toJson(QJsonDocument::Compact);
    using Stream = Answer::Stream;
    struct Case {
        const char* name;
        Stream stream;
        bool timesOut;
    };
    // The timeout is 300 ms without progress.
    const QList<Case> cases{
        // About 1.2 s in all, never 300 ms without a byte.
        {"slow but steady", Stream{0, true, 100ms, 32}, false},
        {"slow and chunked", Stream{0, false, 100ms, 32}, false},
        {"stalls after the first piece", Stream{0, true, 2s, body.size() / 2}, true},
    };
    // The 300 ms limit restarts whenever bytes arrive: a reply that trickles in for longer than
    // that in total succeeds, and only a 2 s pause after half the body times out.
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        clearEvents();
        const auto client = makeClient();
        client->setRequestTimeout(300ms);
        service.enqueue(kRefresh, Answer::text(200, body, "application/json").streamed(testCase.stream));
        const auto error = errorOf(client->refresh("rt"));
        if (!testCase.timesOut) {
            EXPECT_EQ(error, std::nullopt);
            EXPECT_TRUE(eventsNamed("request_transport_failed").isEmpty());
            continue;
        }
        EXPECT_EQ(error, VeldaneError::networkUnavailable());
        const auto timeouts = eventsNamed("request_transport_failed");
        ASSERT_EQ(timeouts.size(), 1);
        EXPECT_EQ(timeouts.first().fields.value("url_error"), QString::number(QNetworkReply::TimeoutError));
    }
}

TEST_F(AuthClientTest, AnAnswerPastTheSizeLimitIsRefusedWithoutBeingRead)
{
    using Stream = Answer::Stream;
    // The limit comes from ReplyReader; 256 MiB is far above it.
    constexpr qint64 limit = ReplyReader::maximumBodySize;
    constexpr qint64 huge = 256 * 1024 * 1024;
    struct Case {
        const char* name;
        Stream stream;
        VeldaneError expected;
    };
    // Oversize answers are refused as transport failures whether their size is declared up front
    // or only found while streaming, including one byte over the limit.
    const QList<Case> cases{
        {"256 MiB declared", Stream{huge, true}, VeldaneError::networkUnavailable()},
        {"256 MiB undeclared", Stream{huge, false}, VeldaneError::networkUnavailable()},
        {"one byte past the limit", Stream{limit + 1, false}, VeldaneError::networkUnavailable()},
        // Read whole: the filler then fails as what it is, not JSON.
        {"exactly the limit", Stream{limit, true},
         VeldaneError::malformedResponse(QStringLiteral("AppDataTokenResponse"))},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        clearEvents();
        const auto client = makeClient();
        service.enqueue(kAppData, Answer::text(200, {}, "application/json").streamed(testCase.stream));
        // Peak memory is reset per case, so each case measures only its own growth.
        PeakMemory::reset();
        const qint64 before = PeakMemory::bytes();
        EXPECT_EQ(errorOf(client->getAppDataToken("vas")), testCase.expected);
        // Reading 256 MiB whole took more than 500 MiB.
        EXPECT_LT(PeakMemory::bytes() - before, 64 * 1024 * 1024);
        // Exactly one transport event for each refused case, none for the row read whole.
        EXPECT_EQ(eventsNamed("request_transport_failed").size(),
                  testCase.expected == VeldaneError::networkUnavailable() ? 1 : 0);
    }
}

// ---- Proactive refresh ----

TEST_F(AuthClientTest, ASessionCloseToExpiryIsRefreshedFirst)
{
    // Expiry 47 hours ahead triggers a refresh before the request, while 49 hours in the next test
    // does not, so the refresh window ends between the two.
    const auto session = service.addSession();
    const auto client = makeClient();
    signIn(client, session, QDateTime::currentDateTimeUtc().addSecs(47 * 3600));
    TaskWait::run(client->getAppDataToken(session.vas));

    ASSERT_EQ(service.requestCount(kRefresh), 1);
    ASSERT_EQ(rotations, QStringList{session.refreshToken});
    const auto sent = service.requests(kAppData);
    ASSERT_EQ(sent.size(), 1);
    // The request carries the rotated token from the stored session, not the one passed to
    // getAppDataToken, and a proof that is valid for it.
    EXPECT_EQ(sent.first().bearer(), stored->vas());
    EXPECT_NE(stored->vas(), session.vas);
    EXPECT_TRUE(sent.first().dpop.valid);
}

TEST_F(AuthClientTest, ASessionFarFromExpiryIsNotRefreshed)
{
    const auto session = service.addSession();
    const auto client = makeClient();
    signIn(client, session, QDateTime::currentDateTimeUtc().addSecs(49 * 3600));
    TaskWait::run(client->getAppDataToken(session.vas));
    EXPECT_EQ(service.requestCount(kRefresh), 0);
    EXPECT_EQ(service.requests(kAppData).value(0).bearer(), session.vas);
}

TEST_F(AuthClientTest, AFailedProactiveRefreshStillSendsTheOldToken)
{
    // Each refresh fails at once and for certain: no clock decides it.
    struct Case {
        const char* name;
        Answer answer;
    };
    const QList<Case> cases{
        {"an answer that is no session", Answer::text(200, "")},
        {"a server error", answerWithError(503, "temporarily_unavailable")},
        {"a transport failure",
         Answer::text(200, {}).streamed({.size = ReplyReader::maximumBodySize + 1, .declared = false})},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        service.clearLog();
        rotations.clear();
        const auto session = service.addSession();
        const auto client = makeClient();
        // Expired a minute ago as far as the client knows; the fake still accepts the token, so
        // the request itself succeeds.
        signIn(client, session, QDateTime::currentDateTimeUtc().addSecs(-60));
        service.enqueue(kRefresh, testCase.answer);
        // The refresh is tried once, its failure is swallowed, and the old token is sent unchanged
        // with no rotation.
        EXPECT_TRUE(TaskWait::run(client->getAppDataToken(session.vas)).startsWith("adt_"));
        EXPECT_EQ(service.requestCount(kRefresh), 1);
        EXPECT_EQ(service.requests(kAppData).value(0).bearer(), session.vas);
        EXPECT_TRUE(rotations.isEmpty());
    }
}

// ---- 401 recovery ----

TEST_F(AuthClientTest, A401IsRecoveredWithOneRefreshAndOneRepeat)
{
    const auto session = service.addSession();
    const auto client = makeClient();
    signIn(client, session);
    // enqueue answers only the first app-data request with 401; the repeat gets the fake's normal
    // answer.
    service.enqueue(kAppData, answerWithError(401, "invalid_token"));

    // One refresh, then one repeat that carries the rotated token.
    EXPECT_TRUE(TaskWait::run(client->getAppDataToken(session.vas)).startsWith("adt_"));
    EXPECT_EQ(service.requestCount(kRefresh), 1);
    const auto sent = service.requests(kAppData);
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent.at(0).bearer(), session.vas);
    EXPECT_EQ(sent.at(1).bearer(), stored->vas());
    // The repeat carries a fresh proof for the new token.
    EXPECT_TRUE(sent.at(1).dpop.valid) << sent.at(1).dpop.problems.join(',').toStdString();
    // A recovered 401 logs no auth failure.
    EXPECT_TRUE(eventsNamed("request_auth_failed").isEmpty());
}

TEST_F(AuthClientTest, ASecond401EndsTheSessionWithoutAThirdRequest)
{
    const auto session = service.addSession();
    const auto client = makeClient();
    signIn(client, session);
    // setAnswer makes every app-data request answer 401, so the repeat fails too.
    service.setAnswer(kAppData, answerWithError(401, "invalid_token"));

    // Exactly two app-data requests and one refresh, then sessionExpired; one auth-failure event
    // carries the server's code.
    EXPECT_EQ(errorOf(client->getAppDataToken(session.vas)), VeldaneError::sessionExpired());
    EXPECT_EQ(service.requestCount(kAppData), 2);
    EXPECT_EQ(service.requestCount(kRefresh), 1);
    const auto events = eventsNamed("request_auth_failed");
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.first().fields.value("code"), "invalid_token");
}

TEST_F(AuthClientTest, ARecoveryAfterAProactiveRefreshIsAnsweredFromMemory)
{
    const auto session = service.addSession();
    const auto client = makeClient();
    // Expiry one hour ahead forces a proactive refresh before the first request.
    signIn(client, session, QDateTime::currentDateTimeUtc().addSecs(3600));
    // The account manager has not written the rotated session yet: the stored one still holds
    // the consumed refresh token.
    client->setOnSessionRefreshed([this](const QString& consumed, const VasResponse&) -> QCoro::Task<> {
        // This hook records the rotation but leaves `stored` holding the consumed refresh token.
        rotations.append(consumed);
        co_return;
    });
    service.enqueue(kAppData, answerWithError(401, "invalid_token"));

    // The 401 recovery would refresh with that consumed token; the refresh count staying at one
    // shows the client reused the remembered result instead of sending it again.
    EXPECT_TRUE(TaskWait::run(client->getAppDataToken(session.vas)).startsWith("adt_"));
    EXPECT_EQ(service.requestCount(kRefresh), 1);
    EXPECT_EQ(service.requestCount(kAppData), 2);
    EXPECT_EQ(rotations, QStringList{session.refreshToken});
    // Both app-data requests carry the same token.
    EXPECT_EQ(service.requests(kAppData).at(0).bearer(), service.requests(kAppData).at(1).bearer());
}

TEST_F(AuthClientTest, Unrecoverable401s)
{
    struct Case {
        const char* name;
        bool signedIn;
        bool withRefreshToken;
        bool refreshFails;
    };
    // Three ways recovery cannot start or cannot succeed: no session provider at all, a session
    // without a refresh token, and a refresh the server refuses with 400.
    const std::vector<Case> cases{
        {"no session provider", false, true, false},
        {"no refresh token", true, false, false},
        {"refresh refused", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the log keeps each case's counts to its own requests.
        service.clearLog();
        const auto session = service.addSession();
        const auto client = makeClient();
        if (c.signedIn) {
            signIn(client, session, std::nullopt, c.withRefreshToken);
        }
        if (c.refreshFails) {
            service.enqueue(kRefresh, answerWithError(400, "invalid_grant"));
        }
        service.enqueue(kAppData, answerWithError(401, "invalid_token"));
        // Each case ends in sessionExpired after a single app-data request with no repeat; only
        // the refused case reaches the refresh endpoint, once.
        EXPECT_EQ(errorOf(client->getAppDataToken(session.vas)), VeldaneError::sessionExpired());
        EXPECT_EQ(service.requestCount(kAppData), 1);
        EXPECT_EQ(service.requestCount(kRefresh), c.refreshFails ? 1 : 0);
    }
}

TEST_F(AuthClientTest, RequestsWithoutATokenAreNeverRecovered)
{
    const auto session = service.addSession();
    const auto client = makeClient();
    // A signed-in session with a refresh token is available, so the lack of recovery below comes
    // from the kind of request, not from a missing token.
    signIn(client, session);
    service.enqueue(kExchange, answerWithError(401, "bad_code"));
    service.enqueue(kApple, answerWithError(401, "bad_code"));
    service.enqueue(kRefresh, answerWithError(401, "invalid_grant"));
    service.enqueue(kRevoke, answerWithError(401, "invalid_token"));

    EXPECT_EQ(errorOf(client->exchangeAuthCode("c", std::nullopt, std::nullopt, std::nullopt)),
              VeldaneError::sessionExpired());
    EXPECT_EQ(errorOf(client->exchangeAppleAuthCode("c", std::nullopt, std::nullopt)),
              VeldaneError::sessionExpired());
    // This refresh call is the one refresh request counted below; its 401 triggers no second
    // refresh.
    EXPECT_EQ(errorOf(client->refresh("rt_other")), VeldaneError::sessionExpired());
    // The revoke carries a token, yet is never refreshed or repeated.
    EXPECT_EQ(errorOf(client->revokeSession(session.vas)), VeldaneError::sessionExpired());

    // Four requests in all, none repeated, and each 401 logs its own auth failure.
    EXPECT_EQ(service.requestCount(kRefresh), 1);
    EXPECT_EQ(service.requests().size(), 4);
    EXPECT_EQ(eventsNamed("request_auth_failed").size(), 4);
}

// ---- Single flight ----

TEST_F(AuthClientTest, ConcurrentRequestsShareOneRefresh)
{
    const auto session = service.addSession();
    const auto client = makeClient();
    // Expiry one hour ahead sends all three requests into a proactive refresh.
    signIn(client, session, QDateTime::currentDateTimeUtc().addSecs(3600));
    // Long enough for every request to ask for a refresh while the first is on the wire.
    service.enqueue(
        kRefresh, Answer::json(200, FakeIdentityService::vasResponse(service.addSession())).withDelay(200ms));

    // Creates all three tasks before awaiting any, so their refreshes overlap instead of running
    // one after another.
    auto all = [](std::shared_ptr<AuthClient> c, QString vas) -> QCoro::Task<QStringList> {
        std::vector<QCoro::Task<QString>> running;
        for (int i = 0; i < 3; ++i) {
            running.push_back(c->getAppDataToken(vas));
        }
        QStringList tokens;
        for (auto& task : running) {
            tokens.append(co_await std::move(task));
        }
        co_return tokens;
    };
    const QStringList tokens = TaskWait::run(all(client, session.vas));
    EXPECT_EQ(tokens.size(), 3);
    // One refresh and one rotation serve all three calls, and each app-data request carries the
    // rotated token with a valid proof.
    EXPECT_EQ(service.requestCount(kRefresh), 1);
    EXPECT_EQ(rotations, QStringList{session.refreshToken});
    const auto sent = service.requests(kAppData);
    ASSERT_EQ(sent.size(), 3);
    for (const auto& request : sent) {
        EXPECT_EQ(request.bearer(), stored->vas());
        EXPECT_TRUE(request.dpop.valid);
    }
}

TEST_F(AuthClientTest, ARotatedTokenIsNeverSentAgain)
{
    const auto session = service.addSession();
    const auto client = makeClient();
    // The second call with the same refresh token returns the first response from memory; the
    // service sees one refresh, so a consumed token is not sent twice.
    const VasResponse first = TaskWait::run(client->refreshSerialized(session.refreshToken));
    const VasResponse again = TaskWait::run(client->refreshSerialized(session.refreshToken));
    EXPECT_EQ(again, first);
    EXPECT_EQ(service.requestCount(kRefresh), 1);
}

TEST_F(AuthClientTest, AClientReleasedMidRequestFinishesTheRequest)
{
    auto client = makeClient();
    service.enqueue(
        kExchange,
        Answer::json(200, FakeIdentityService::vasResponse(service.addSession())).withDelay(100ms));
    auto task = client->exchangeAuthCode("c", std::nullopt, std::nullopt, std::nullopt);
    // Dropping the test's reference while the delayed exchange is in flight does not cancel it:
    // the task still completes with a session token.
    client.reset();
    EXPECT_FALSE(TaskWait::run(std::move(task)).vas().isEmpty());
}
