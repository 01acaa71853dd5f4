// What the diagnostic log hands to the error-report client never carries a secret or a personal
// detail to the identity service: each line of the corpus goes through DiagnosticLog::warn, the
// client's intake and its upload, and the bodies the fake service received are searched for it.
#include "Platform/RecordingSystemLog.h"
#include "Services/DiagnosticLog.h"
#include "VeldaneAccount/ErrorFirehoseClient.h"
#include "fixtures/FakeIdentityService.h"
#include "support/ErrorReportWorld.h"
#include "support/TestDefaults.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

struct CorpusLine {
    const char* name;
    QString line;
    // Pieces of the line that must reach no body.
    QStringList secrets;
};

const QString kJwt =
    QStringLiteral("eyJhbGciOiJFUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiJ2YV8xMjMiLCJlbWFpbCI6ImFAYi5jb20ifQ."
                   "MEUCIQDx5d3Yk9Fq2wLr7pZt");
const QString kProof =
    QStringLiteral("eyJ0eXAiOiJkcG9wK2p3dCIsImFsZyI6IkVTMjU2In0.eyJodG0iOiJQT1NUIiwiaHR1IjoiaHR0cHM6Ly9p"
                   "ZC5leGFtcGxlIn0.c2lnbmF0dXJlLWJ5dGVzLW9mLWEtcHJvb2Y");

QStringList jwtParts(const QString& token)
{
    return token.split(QLatin1Char('.'));
}

const QList<CorpusLine>& corpus()
{
    static const QList<CorpusLine> lines{
        {"session token",
         QStringLiteral("[Account] stored session vas_9f8e7d6c5b4a39281706f5e4d3c2b1a0 for later"),
         {QStringLiteral("9f8e7d6c5b4a39281706f5e4d3c2b1a0")}},
        {"refresh token",
         QStringLiteral("[Account] rotated to rt_Zx81PqLmN0vB7tY4cW2sK9jH3gF6dS after refresh"),
         {QStringLiteral("Zx81PqLmN0vB7tY4cW2sK9jH3gF6dS")}},
        {"JWT", QStringLiteral("[Auth] id token ") + kJwt + QStringLiteral(" accepted"), jwtParts(kJwt)},
        {"DPoP proof", QStringLiteral("[Auth] sent DPoP proof ") + kProof, jwtParts(kProof)},
        {"bearer header",
         QStringLiteral("[Auth] request header Authorization: Bearer s3cr3tT0k rejected"),
         {QStringLiteral("s3cr3tT0k")}},
        {"client secret",
         QStringLiteral("[Auth] token body grant_type=refresh_token&client_secret=hunter2secret&x=1"),
         {QStringLiteral("hunter2secret")}},
        {"password in a URL",
         QStringLiteral("[Sync] fetch https://alice:pa55w0rd@cloud.example.com/library failed"),
         {QStringLiteral("pa55w0rd")}},
        {"e-mail",
         QStringLiteral("[Account] signed in as alice.smith@example.org today"),
         {QStringLiteral("alice.smith"), QStringLiteral("example.org")}},
        {"home path",
         QStringLiteral("[FileService] cannot write /home/alice/Pictures/Quillshot/Screenshot.png now"),
         {QStringLiteral("/home/alice"), QStringLiteral("Screenshot.png")}},
        {"IPv6 address",
         QStringLiteral("[Network] connect to 2001:db8:85a3::8a2e:370:7334 port 443 refused"),
         {QStringLiteral("2001:db8:85a3"), QStringLiteral("8a2e:370:7334")}},
    };
    return lines;
}

TEST(DiagnosticLogErrorReportTest, NoCorpusSecretReachesAnErrorEventBody)
{
    ScopedMemoryDefaults defaults;
    FakeIdentityService service;
    QNetworkAccessManager network;
    ErrorReportWorld world;
    const auto client = world.makeClient();
    client->configure({.appSlug = QStringLiteral("quillshot"),
                       .platform = QStringLiteral("linux"),
                       .appVersion = QStringLiteral("1.4.0"),
                       .osVersion = QStringLiteral("6.1.0"),
                       .installID = QStringLiteral("install-1"),
                       .identityURL = service.baseUrl(),
                       .network = &network});

    DiagnosticLog& log = DiagnosticLog::shared();
    QTemporaryDir folder;
    const QString previousDirectory = log.setLogDirectory(folder.path());
    auto previousSystemLog = log.setSystemLog(std::make_unique<RecordingSystemLog>());
    auto previousSink = log.setErrorReportSink([client](VeldaneLogLevel level, const QString& event,
                                                        const QMap<QString, QString>& fields,
                                                        const std::optional<QString>& specId) {
        client->observeFromFacade(level, event, fields, specId);
    });

    for (const CorpusLine& entry : corpus()) {
        DiagnosticLog::warn(entry.line);
    }
    // The log records on the main thread's next turn.
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->bufferedEntries().size() == corpus().size(); }, 5000));
    client->flushNow();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return service.requestCount(QStringLiteral("/api/error-events")) == 1; }, 10000));

    log.setLogDirectory(previousDirectory);
    log.setSystemLog(std::move(previousSystemLog));
    log.setErrorReportSink(std::move(previousSink));

    const QString body =
        QString::fromUtf8(service.requests(QStringLiteral("/api/error-events")).first().body);
    for (const CorpusLine& entry : corpus()) {
        for (const QString& secret : entry.secrets) {
            EXPECT_FALSE(body.contains(secret, Qt::CaseInsensitive))
                << entry.name << ": " << secret.toStdString();
        }
    }
    // Every line still made an event, categorised as the log's.
    EXPECT_EQ(service.errorEventBodies().first().value(QStringLiteral("events")).toArray().size(),
              corpus().size());
    EXPECT_TRUE(body.contains(QStringLiteral("\"category\":\"diagnostics\"")));
}

} // namespace
