// The fake identity service must catch a faulty proof, or the client's DPoP tests prove nothing.
#include "fixtures/FakeIdentityService.h"

#include "Platform/MemorySecretStore.h"
#include "VeldaneAccount/DPoPSigner.h"

#include <QJsonDocument>

#include <httplib.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Requests are sent with httplib rather than the client code, so the fake's own checks are tested
// on their own.
class FakeIdentityServiceTest : public testing::Test {
protected:
    // Sends a POST with the given token and proof; the status the fake answered.
    int post(const QString& path, const std::optional<QString>& vas, const std::optional<QString>& proof,
             const QByteArray& body = "{\"app_slug\":\"quillshot\"}")
    {
        // Connects over loopback to the port the fake listens on.
        httplib::Client client("127.0.0.1", service.baseUrl().port());
        httplib::Headers headers;
        // An absent token or proof leaves its header out entirely rather than sending it empty.
        if (vas) {
            headers.emplace("Authorization", "Bearer " + vas->toStdString());
        }
        if (proof) {
            headers.emplace("DPoP", proof->toStdString());
        }
        const auto result = client.Post(path.toStdString(), headers, body.toStdString(), "application/json");
        // Returns -1 when no HTTP response arrives.
        return result ? result->status : -1;
    }

    // Signs the fake's full URL for the path with the given method, binding the proof to the token
    // when one is given.
    QString proof(const QString& path, const QString& method, const std::optional<QString>& token) const
    {
        return signer.generateProof(service.url(path), method, token);
    }

    // Problems the fake found in the DPoP proof of the most recent recorded request.
    QStringList problemsOfLast() const { return service.requests().last().dpop.problems; }

    FakeIdentityService service;
    MemorySecretStore secrets;
    // Declared after secrets, so the store it points to is built first.
    DPoPSigner signer{&secrets};
};

} // namespace

TEST_F(FakeIdentityServiceTest, AcceptsAGoodProofAndRecordsItsKey)
{
    const auto session = service.addSession();
    const QString path = QStringLiteral("/api/app-data-token");
    EXPECT_EQ(post(path, session.vas, proof(path, "POST", session.vas)), 200);
    const auto request = service.requests().last();
    EXPECT_TRUE(request.dpop.present);
    EXPECT_TRUE(request.dpop.valid) << request.dpop.problems.join(',').toStdString();
    // The recorded key thumbprint must equal the signer's, showing the fake read the key from the
    // proof.
    EXPECT_EQ(request.dpop.jkt, signer.jktThumbprint());
}

// Each faulty proof must be refused with 401, and the fault must appear by name in the recorded
// problems.
TEST_F(FakeIdentityServiceTest, NamesEachFaultOfAProof)
{
    const auto session = service.addSession();
    const QString path = QStringLiteral("/api/app-data-token");

    struct Case {
        const char* fault;
        QString proof;
    };
    QString tampered = proof(path, "POST", session.vas);
    // Swaps a character five places from the end between 'A' and 'B'. The proof always changes,
    // and the change falls in the signature segment.
    tampered[tampered.size() - 5] = tampered.at(tampered.size() - 5) == QLatin1Char('A') ? 'B' : 'A';
    const std::vector<Case> cases{
        {"htm", proof(path, "GET", session.vas)},
        {"htu", proof(QStringLiteral("/api/other"), "POST", session.vas)},
        {"ath", proof(path, "POST", QStringLiteral("vas_someone_else"))},
        {"ath", proof(path, "POST", std::nullopt)},
        {"signature", tampered},
        {"format", QStringLiteral("not-a-jws")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        EXPECT_EQ(post(path, session.vas, c.proof), 401);
        EXPECT_TRUE(problemsOfLast().contains(QString::fromLatin1(c.fault)))
            << problemsOfLast().join(',').toStdString();
    }

    // Reusing a proof that was accepted once must be refused with only "jti" named.
    const QString once = proof(path, "POST", session.vas);
    EXPECT_EQ(post(path, session.vas, once), 200);
    EXPECT_EQ(post(path, session.vas, once), 401);
    EXPECT_EQ(problemsOfLast(), QStringList{"jti"});
}

TEST_F(FakeIdentityServiceTest, AProofIsRequiredOnlyWhenAsked)
{
    const auto session = service.addSession();
    const QString path = QStringLiteral("/api/app-data-token");
    // Without the requirement, a request carrying a token but no proof is accepted.
    EXPECT_EQ(post(path, session.vas, std::nullopt), 200);
    service.setRequireDPoP(true);
    EXPECT_EQ(post(path, session.vas, std::nullopt), 401);
    // A correct proof does not rescue a token the fake has never issued.
    EXPECT_EQ(post(path, QStringLiteral("vas_unknown"), proof(path, "POST", QStringLiteral("vas_unknown"))),
              401);
}

TEST_F(FakeIdentityServiceTest, ScriptedAnswersComeBeforeTheContract)
{
    const QString path = QStringLiteral("/api/app-sessions/exchange");
    // A queued answer is served once, before the fixed answer. The fixed answer then repeats until
    // it is cleared.
    service.enqueue(path, FakeIdentityService::Answer::json(500, {{"error", "first"}}));
    service.setAnswer(path, FakeIdentityService::Answer::text(503, "down"));
    EXPECT_EQ(post(path, std::nullopt, std::nullopt), 500);
    EXPECT_EQ(post(path, std::nullopt, std::nullopt), 503);
    EXPECT_EQ(post(path, std::nullopt, std::nullopt), 503);
    service.clearAnswers();
    // With scripts cleared, the contract answers, and it needs a code in the body.
    EXPECT_EQ(post(path, std::nullopt, std::nullopt, R"({"app_slug":"quillshot","code":"c"})"), 200);
    // Scripted answers are counted too, so all four calls appear.
    EXPECT_EQ(service.requestCount(path), 4);
}

TEST_F(FakeIdentityServiceTest, ARotatedRefreshTokenIsRefused)
{
    const auto session = service.addSession();
    const QString path = QStringLiteral("/api/app-sessions/refresh");
    const QByteArray body =
        QJsonDocument(QJsonObject{{"app_slug", "quillshot"}, {"refresh_token", session.refreshToken}})
            .toJson(QJsonDocument::Compact);
    // Refresh tokens are single use: the second use fails with 400, and the session's token stops
    // being live.
    EXPECT_EQ(post(path, std::nullopt, std::nullopt, body), 200);
    EXPECT_EQ(post(path, std::nullopt, std::nullopt, body), 400);
    EXPECT_FALSE(service.isLive(session.vas));
}

TEST_F(FakeIdentityServiceTest, ServesOpenIdDiscovery)
{
    httplib::Client client("127.0.0.1", service.baseUrl().port());
    const auto result = client.Get("/.well-known/openid-configuration");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    const QJsonObject document = QJsonDocument::fromJson(QByteArray::fromStdString(result->body)).object();
    // The issuer must equal the base URL exactly, and the authorization endpoint must sit under
    // it.
    EXPECT_EQ(document.value("issuer").toString(), service.baseUrl().toString());
    EXPECT_TRUE(document.value("authorization_endpoint").toString().startsWith(service.baseUrl().toString()));
}

TEST_F(FakeIdentityServiceTest, StopsPromptlyWhileAnAnswerIsHeld)
{
    auto held = std::make_unique<FakeIdentityService>();
    // The answer is held for 30 seconds, far longer than the 5-second limit checked below.
    held->enqueue("/slow", FakeIdentityService::Answer::text(200, "late").withDelay(30s));
    std::thread caller([port = held->baseUrl().port()] {
        httplib::Client client("127.0.0.1", port);
        client.Post("/slow", "", "text/plain");
    });
    // Waits until the fake has recorded the request, so the answer is actually being held when the
    // fake is destroyed.
    while (held->requestCount("/slow") == 0) {
        std::this_thread::sleep_for(1ms);
    }
    const auto started = std::chrono::steady_clock::now();
    held.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // Joined after the timing check, so a caller still waiting on the held answer cannot hide a
    // slow shutdown.
    caller.join();
}
