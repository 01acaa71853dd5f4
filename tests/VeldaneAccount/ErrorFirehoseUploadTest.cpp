// The sending side of the error-report client against the fake identity service: outcomes by
// status, retries with their delays and ids, the size limit, the daily token, the wire format and
// consent checked again when a batch is taken. Sleeps are collapsed (the clock still moves by
// them) and the jitter comes from a seeded generator.
#include "VeldaneAccount/ErrorFirehoseClient.h"
#include "VeldaneAccount/ErrorTelemetryConsent.h"
#include "fixtures/FakeIdentityService.h"
#include "support/ErrorReportWorld.h"
#include "support/TestDefaults.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using FakeAnswer = FakeIdentityService::Answer;
using namespace std::chrono_literals;

// The path the client posts batches to. It is also the key for counting and reading the fake
// service's request log.
const QString kEvents = QStringLiteral("/api/error-events");
// A distinctive install id, so that TearDown can search every request for it. It may leave only
// inside the hashed daily token.
const QString kInstallId = QStringLiteral("5f0c7a2e-1b3d-4c5e-8f90-a1b2c3d4e5f6");

// The anchored pattern rejects uppercase, braces or extra text. Batch and event ids must be bare
// lowercase UUIDs.
bool isLowercaseUuid(const QString& text)
{
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return uuid.match(text).hasMatch();
}

// Collects the client_event_id of each event in order, so that two attempts can be compared. An
// event without one contributes an empty string.
QStringList eventIds(const QJsonObject& body)
{
    QStringList ids;
    for (const QJsonValue& event : body.value(QStringLiteral("events")).toArray()) {
        ids.append(event.toObject().value(QStringLiteral("client_event_id")).toString());
    }
    return ids;
}

// Rebuilds the daily token for kInstallId without the client's code: id, date and salt joined with
// '|', hashed, and cut to 16 hex characters.
QString independentToken(const QDate& date)
{
    const QString text = kInstallId + QLatin1Char('|') + date.toString(QStringLiteral("yyyy-MM-dd")) +
                         QLatin1Char('|') + QLatin1String(ErrorFirehoseClient::dailyTokenSalt);
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

// The client is declared last, so it is destroyed first, before the world, the network manager and
// the fake service it uses.
class ErrorFirehoseUploadTest : public testing::Test {
protected:
    // The cookie jar of the shared network manager holds a session cookie for the service's base
    // URL. TearDown checks that no request carries it.
    void SetUp() override
    {
        // A signed-in app has cookies for the identity service; error reports never carry them.
        network.cookieJar()->setCookiesFromUrl({QNetworkCookie("session", "cookie-secret")},
                                               service.baseUrl());
        configure(QStringLiteral("quillshot"), QStringLiteral("1.4.0"));
    }

    // Checks every logged request, not only those to kEvents, for credentials and for the raw
    // install id in the body or any header.
    void TearDown() override
    {
        // Every request of every test: anonymous.
        for (const auto& request : service.requests()) {
            EXPECT_FALSE(request.header("Authorization")) << request.path.toStdString();
            EXPECT_FALSE(request.header("Cookie")) << request.path.toStdString();
            EXPECT_FALSE(request.body.contains(kInstallId.toUtf8()));
            for (const auto& [name, value] : request.headers) {
                EXPECT_FALSE(value.contains(kInstallId.toUtf8())) << name.constData();
            }
        }
    }

    void configure(const QString& slug, const QString& version)
    {
        client->configure({.appSlug = slug,
                           .platform = QStringLiteral("linux"),
                           .appVersion = version,
                           .osVersion = QStringLiteral("6.1.0"),
                           .installID = kInstallId,
                           .identityURL = service.baseUrl(),
                           .network = &network});
    }

    // One batch per message, in order: each observation after the first rolls the window, and the
    // flush tick that follows queues the last one.
    void queueBatches(const QStringList& messages)
    {
        observeInWindows(messages);
        // flushNow both queues the last buffered message and starts a sending task; the tests that
        // follow only wait for requests.
        client->flushNow();
    }

    // The same without the tick: the last message stays in the buffer and nothing starts sending.
    void observeInWindows(const QStringList& messages)
    {
        for (const QString& message : messages) {
            client->observe(QStringLiteral("warn"), QStringLiteral("diagnostics"), message);
            // 61 s exceeds the 60 s window, so the next observation rolls the current buffer into
            // its own batch.
            world.now = world.now.addSecs(61);
        }
    }

    // Turns the event loop until the service has logged count posts. It returns false on timeout,
    // so an ASSERT stops the test instead of reading a short log.
    bool waitForRequests(int count, int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return service.requestCount(kEvents) >= count; }, timeoutMs);
    }

    // Lets a sending task that should send nothing have its chance.
    void settle() { QTest::qWait(300); }

    ScopedMemoryDefaults defaults;
    FakeIdentityService service;
    QNetworkAccessManager network;
    ErrorReportWorld world;
    std::shared_ptr<ErrorFirehoseClient> client = world.makeClient();
};

// sendPendingBatches with nothing queued must make no request, even after the event loop has had
// its chance.
TEST_F(ErrorFirehoseUploadTest, AnEmptyQueueSendsNothing)
{
    client->sendPendingBatches();
    settle();
    EXPECT_EQ(service.requestCount(kEvents), 0);
}

// The second batch follows the accepted first with no retry sleep in between. Each batch has its
// own batch_id.
TEST_F(ErrorFirehoseUploadTest, AnAcceptedBatchIsFollowedByTheNextAtOnce)
{
    queueBatches({QStringLiteral("first failure"), QStringLiteral("second failure")});
    ASSERT_TRUE(waitForRequests(2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->pendingBatches().isEmpty(); }, 2000));
    EXPECT_TRUE(world.retrySleeps().isEmpty());

    const auto requests = service.requests(kEvents);
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].method, QStringLiteral("POST"));
    EXPECT_EQ(requests[0].header("Content-Type"), QByteArray("application/json"));

    const QJsonObject body = requests[0].json();
    EXPECT_EQ(body.value(QStringLiteral("schema_version")), QJsonValue(1));
    EXPECT_TRUE(isLowercaseUuid(body.value(QStringLiteral("batch_id")).toString()));
    EXPECT_EQ(body.value(QStringLiteral("daily_token")).toString(), independentToken(world.now.date()));
    EXPECT_EQ(body.value(QStringLiteral("app_slug")), QJsonValue(QStringLiteral("quillshot")));
    EXPECT_EQ(body.value(QStringLiteral("platform")), QJsonValue(QStringLiteral("linux")));
    EXPECT_EQ(body.value(QStringLiteral("app_version")), QJsonValue(QStringLiteral("1.4.0")));
    EXPECT_EQ(body.value(QStringLiteral("os_version")), QJsonValue(QStringLiteral("6.1.0")));
    const QJsonArray events = body.value(QStringLiteral("events")).toArray();
    ASSERT_EQ(events.size(), 1);
    const QJsonObject event = events.first().toObject();
    // Absent optional members are left out, never null; the others are always there.
    const QStringList keys = event.keys();
    // No spec id, type, frames, breadcrumbs or uptime were given. Exactly the ten members that are
    // always present are expected.
    EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()),
              (QSet<QString>{QStringLiteral("client_event_id"), QStringLiteral("severity"),
                             QStringLiteral("category"), QStringLiteral("fingerprint"),
                             QStringLiteral("message_template"), QStringLiteral("count"),
                             QStringLiteral("first_seen"), QStringLiteral("last_seen"),
                             QStringLiteral("signed_in"), QStringLiteral("online")}));
    EXPECT_TRUE(isLowercaseUuid(event.value(QStringLiteral("client_event_id")).toString()));
    EXPECT_EQ(event.value(QStringLiteral("severity")), QJsonValue(QStringLiteral("warn")));
    EXPECT_EQ(event.value(QStringLiteral("message_template")), QJsonValue(QStringLiteral("first failure")));
    EXPECT_EQ(event.value(QStringLiteral("count")), QJsonValue(1));
    EXPECT_EQ(event.value(QStringLiteral("first_seen")),
              QJsonValue(QStringLiteral("2026-03-01T12:00:00.000Z")));
    // updateContext was never called, so the defaults here are signed out and online.
    EXPECT_EQ(event.value(QStringLiteral("signed_in")), QJsonValue(false));
    EXPECT_EQ(event.value(QStringLiteral("online")), QJsonValue(true));
    EXPECT_EQ(requests[1]
                  .json()
                  .value(QStringLiteral("events"))
                  .toArray()
                  .first()
                  .toObject()
                  .value(QStringLiteral("message_template")),
              QJsonValue(QStringLiteral("second failure")));
    EXPECT_NE(requests[0].json().value(QStringLiteral("batch_id")),
              requests[1].json().value(QStringLiteral("batch_id")));
}

// Every optional member is filled. typeName gives the bare "runtime_error" for std::runtime_error,
// and 95 s of uptime is sent as 90.
TEST_F(ErrorFirehoseUploadTest, EveryOptionalMemberGoesOutWhenPresent)
{
    const std::runtime_error error("x");
    client->updateContext(true, false, 95);
    client->observe(QStringLiteral("error"), QStringLiteral("capture"), QStringLiteral("Save"), &error,
                    QStringLiteral("spec-1"), QStringList{QStringLiteral("A.b()")},
                    QList<BreadcrumbEntry>{{QStringLiteral("t"), QStringLiteral("info"), QStringLiteral("ui"),
                                            QStringLiteral("clicked")}});
    client->flushNow();
    ASSERT_TRUE(waitForRequests(1));
    const QJsonObject event =
        service.errorEventBodies().first().value(QStringLiteral("events")).toArray().first().toObject();
    EXPECT_EQ(event.value(QStringLiteral("spec_id")), QJsonValue(QStringLiteral("spec-1")));
    EXPECT_EQ(event.value(QStringLiteral("exception_type")), QJsonValue(QStringLiteral("runtime_error")));
    EXPECT_EQ(event.value(QStringLiteral("top_frames")), QJsonValue(QJsonArray{QStringLiteral("A.b()")}));
    // Only the digest's length is checked; its value is the one computeFrameDigest produces for
    // the single frame.
    EXPECT_EQ(event.value(QStringLiteral("frame_digest")).toString().size(), 12);
    EXPECT_EQ(event.value(QStringLiteral("breadcrumbs")),
              QJsonValue(QJsonArray{QJsonObject{{QStringLiteral("ts"), QStringLiteral("t")},
                                                {QStringLiteral("level"), QStringLiteral("info")},
                                                {QStringLiteral("category"), QStringLiteral("ui")},
                                                {QStringLiteral("msg"), QStringLiteral("clicked")}}}));
    EXPECT_EQ(event.value(QStringLiteral("session_uptime_seconds")), QJsonValue(90));
    EXPECT_EQ(event.value(QStringLiteral("signed_in")), QJsonValue(true));
    EXPECT_EQ(event.value(QStringLiteral("online")), QJsonValue(false));
}

// 413 and 400 each drop the batch at once, with no sleep, and the next batch is sent. status % 7
// picks the letter: 413 gives 'a' and 400 gives 'b', so each round's messages differ from the
// other's.
TEST_F(ErrorFirehoseUploadTest, RefusedBatchesAreDroppedAndTheNextIsSent)
{
    for (const int status : {413, 400}) {
        SCOPED_TRACE(status);
        service.clearLog();
        // enqueue answers only the first request; the accepted batch after it gets the service's
        // default answer.
        service.enqueue(kEvents, FakeAnswer::json(status, {}));
        queueBatches({QStringLiteral("refused %1 batch").arg(QChar(u'a' + status % 7)),
                      QStringLiteral("accepted %1 batch").arg(QChar(u'a' + status % 7))});
        ASSERT_TRUE(waitForRequests(2));
        ASSERT_TRUE(QTest::qWaitFor([&] { return client->pendingBatches().isEmpty(); }, 2000));
        settle();
        EXPECT_EQ(service.requestCount(kEvents), 2);
        EXPECT_TRUE(world.retrySleeps().isEmpty());
    }
}

// A 201 or 204 is not taken as acceptance: the batch is sent again with the same batch and event
// ids after one sleep of 30 s plus jitter within 10 s. 201 % 7 gives 'f' and 204 % 7 gives 'b'.
TEST_F(ErrorFirehoseUploadTest, OtherSuccessStatusesAreRetriedWithTheSameIds)
{
    for (const int status : {201, 204}) {
        SCOPED_TRACE(status);
        service.clearLog();
        // The recorded sleeps are cleared between statuses, so each round must show exactly one.
        world.sleeps.clear();
        service.enqueue(kEvents, FakeAnswer::text(status, status == 204 ? QByteArray() : QByteArray("{}")));
        queueBatches({QStringLiteral("retried after %1").arg(QChar(u'a' + status % 7))});
        ASSERT_TRUE(waitForRequests(2));
        const auto bodies = service.errorEventBodies();
        EXPECT_EQ(bodies[0].value(QStringLiteral("batch_id")), bodies[1].value(QStringLiteral("batch_id")));
        EXPECT_EQ(eventIds(bodies[0]), eventIds(bodies[1]));
        ASSERT_EQ(world.retrySleeps().size(), 1);
        EXPECT_GE(world.retrySleeps().first(), 20s);
        EXPECT_LE(world.retrySleeps().first(), 40s);
    }
}

// With a lasting 503, a batch gets four attempts and three sleeps, all under the same ids. It then
// goes back to the head of the queue, and the batch behind it is not tried in that round.
TEST_F(ErrorFirehoseUploadTest, AnUnavailableServiceGetsFourAttemptsThenTheBatchWaitsAtTheHead)
{
    service.setAnswer(kEvents, FakeAnswer::json(503, {}));
    queueBatches({QStringLiteral("first of two"), QStringLiteral("second of two")});
    ASSERT_TRUE(waitForRequests(4, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->pendingBatches().size() == 2; }, 5000));
    settle();

    const auto bodies = service.errorEventBodies();
    ASSERT_EQ(bodies.size(), 4);
    for (const QJsonObject& body : bodies) {
        EXPECT_EQ(body.value(QStringLiteral("batch_id")), bodies[0].value(QStringLiteral("batch_id")));
        EXPECT_EQ(eventIds(body), eventIds(bodies[0]));
    }
    // 30, 60 and 120 s, each moved by the jitter the seeded generator gave.
    std::mt19937 replay(ErrorReportWorld::seed);
    const auto delays = world.retrySleeps();
    ASSERT_EQ(delays.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const double expected =
            ErrorFirehoseClient::backoffSeconds.at(i) + ErrorReportWorld::uniform(replay, -10, 10);
        EXPECT_EQ(delays[i].count(), std::llround(expected * 1000)) << i;
        EXPECT_NEAR(delays[i].count() / 1000.0, ErrorFirehoseClient::backoffSeconds.at(i), 10.0) << i;
    }
    EXPECT_EQ(client->pendingBatches().first().first().messageTemplate, QStringLiteral("first of two"));

    // The next tick sends it first, under new ids.
    service.clearAnswers();
    service.clearLog();
    client->flushNow();
    ASSERT_TRUE(waitForRequests(2));
    const auto again = service.errorEventBodies();
    // A new round gives the head batch fresh batch and event ids; only retries within one round
    // keep them.
    EXPECT_NE(again[0].value(QStringLiteral("batch_id")), bodies[0].value(QStringLiteral("batch_id")));
    EXPECT_NE(eventIds(again[0]), eventIds(bodies[0]));
    EXPECT_EQ(again[0]
                  .value(QStringLiteral("events"))
                  .toArray()
                  .first()
                  .toObject()
                  .value(QStringLiteral("message_template")),
              QJsonValue(QStringLiteral("first of two")));
}

// Pointing at a URL where the fake service does not answer, through a manager without its cookies,
// makes a transport failure. That failure is retried like a 503: three sleeps, then the batch
// returns to the queue.
TEST_F(ErrorFirehoseUploadTest, AServiceThatCannotBeReachedIsRetriedLikeAFailingOne)
{
    QNetworkAccessManager elsewhere;
    client->configure({.appSlug = QStringLiteral("quillshot"),
                       .platform = QStringLiteral("linux"),
                       .appVersion = QStringLiteral("1.4.0"),
                       .osVersion = QStringLiteral("6.1.0"),
                       .installID = kInstallId,
                       .identityURL = QUrl(QStringLiteral("http://127.0.0.1:9/")),
                       .network = &elsewhere});
    queueBatches({QStringLiteral("nobody listens")});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return world.retrySleeps().size() == 3 && client->pendingBatches().size() == 1; }, 10000));
}

// The first send measures the body with a 1000-character crumb. fitting adds the gap to
// maxBatchBytes. Each 'x' is one byte in UTF-8 and needs no JSON escape, so a crumb of that length
// makes the body exactly the limit.
TEST_F(ErrorFirehoseUploadTest, ABodyOfExactlyTheLimitIsSentAndOneByteMoreIsNot)
{
    // One entry whose breadcrumb carries the bulk; ids, dates and the token have fixed lengths, so
    // the body grows byte for byte with it.
    const auto sendWithCrumb = [&](qsizetype length) {
        client->observe(QStringLiteral("warn"), QStringLiteral("diagnostics"), QStringLiteral("large batch"),
                        nullptr, std::nullopt, std::nullopt,
                        QList<BreadcrumbEntry>{{QStringLiteral("t"), QStringLiteral("info"),
                                                QStringLiteral("c"), QString(length, QLatin1Char('x'))}});
        client->flushNow();
    };
    sendWithCrumb(1000);
    ASSERT_TRUE(waitForRequests(1));
    const qsizetype fitting =
        1000 + ErrorFirehoseClient::maxBatchBytes - service.requests(kEvents).first().body.size();

    // The observation is the same each time, but each flushNow empties the buffer, so every send
    // carries a new single entry.
    sendWithCrumb(fitting);
    ASSERT_TRUE(waitForRequests(2));
    EXPECT_EQ(service.requests(kEvents).last().body.size(), 262144);

    // One byte over the limit: the batch is dropped before any request is made, with no sleep and
    // no splitting.
    sendWithCrumb(fitting + 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->pendingBatches().isEmpty(); }, 2000));
    settle();
    // Dropped whole: not sent, not split, not kept.
    EXPECT_EQ(service.requestCount(kEvents), 2);
    EXPECT_TRUE(client->pendingBatches().isEmpty());
    EXPECT_TRUE(world.retrySleeps().isEmpty());
}

// Two batches are sent 60 s before UTC midnight. A third is refused once at 20 s before midnight,
// and its retry sleep of at least 20 s moves the clock past midnight. The retry still carries the
// token of its first attempt.
TEST_F(ErrorFirehoseUploadTest, TheDailyTokenChangesAtUtcMidnightAndRetriesKeepTheirs)
{
    world.now = QDateTime(QDate(2026, 3, 1), QTime(23, 59, 0), QTimeZone::utc());
    client->observe(QStringLiteral("warn"), QStringLiteral("diagnostics"), QStringLiteral("before midnight"));
    client->flushNow();
    ASSERT_TRUE(waitForRequests(1));
    client->observe(QStringLiteral("warn"), QStringLiteral("diagnostics"), QStringLiteral("same day again"));
    client->flushNow();
    ASSERT_TRUE(waitForRequests(2));

    // Refused at 23:59:40, retried some 30 s later: past midnight, with the token it started with.
    world.now = QDateTime(QDate(2026, 3, 1), QTime(23, 59, 40), QTimeZone::utc());
    service.enqueue(kEvents, FakeAnswer::json(503, {}));
    client->observe(QStringLiteral("warn"), QStringLiteral("diagnostics"), QStringLiteral("across midnight"));
    client->flushNow();
    ASSERT_TRUE(waitForRequests(4));
    // This holds because the smallest retry sleep, 30 s minus 10 s of jitter, adds exactly 20 s to
    // 20 s before midnight.
    ASSERT_GE(world.now, QDateTime(QDate(2026, 3, 2), QTime(0, 0), QTimeZone::utc()));

    client->observe(QStringLiteral("warn"), QStringLiteral("diagnostics"), QStringLiteral("after midnight"));
    client->flushNow();
    ASSERT_TRUE(waitForRequests(5));

    const auto bodies = service.errorEventBodies();
    const auto token = [&](int i) { return bodies[i].value(QStringLiteral("daily_token")).toString(); };
    const QString firstDay = independentToken(QDate(2026, 3, 1));
    const QString nextDay = independentToken(QDate(2026, 3, 2));
    EXPECT_NE(firstDay, nextDay);
    EXPECT_EQ(token(0), firstDay);
    EXPECT_EQ(token(1), firstDay);
    EXPECT_EQ(token(2), firstDay);
    EXPECT_EQ(token(3), firstDay);
    // A batch started after midnight gets the new day's token, and the client's own token has
    // moved on too.
    EXPECT_EQ(token(4), nextDay);
    EXPECT_EQ(client->dailyToken(), nextDay);
}

// The batch header is built from the configuration at send time, while the fingerprint was fixed
// when the entry was observed.
TEST_F(ErrorFirehoseUploadTest, AConfigureBeforeSendingChangesTheBatchButNotTheFingerprints)
{
    client->observe(QStringLiteral("warn"), QStringLiteral("diagnostics"), QStringLiteral("seen before"));
    const QString fingerprint = client->bufferedEntries().first().fingerprint;
    configure(QStringLiteral("renamed"), QStringLiteral("9.9.9"));
    client->flushNow();
    ASSERT_TRUE(waitForRequests(1));
    const QJsonObject body = service.errorEventBodies().first();
    EXPECT_EQ(body.value(QStringLiteral("app_slug")), QJsonValue(QStringLiteral("renamed")));
    EXPECT_EQ(body.value(QStringLiteral("app_version")), QJsonValue(QStringLiteral("9.9.9")));
    EXPECT_EQ(body.value(QStringLiteral("events"))
                  .toArray()
                  .first()
                  .toObject()
                  .value(QStringLiteral("fingerprint")),
              QJsonValue(fingerprint));
}

// The first answer is held for 400 ms, so the second sendPendingBatches call runs while the first
// task waits. The two tasks must take different queued batches. sendPendingBatches does not flush
// the buffer, so the third message stays there.
TEST_F(ErrorFirehoseUploadTest, SeveralSendingTasksTakeDifferentBatches)
{
    service.enqueue(kEvents, FakeAnswer::json(202, {}).withDelay(400ms));
    client->observe(QStringLiteral("warn"), QStringLiteral("diagnostics"), QStringLiteral("one batch"));
    world.now = world.now.addSecs(61);
    client->observe(QStringLiteral("warn"), QStringLiteral("diagnostics"), QStringLiteral("another batch"));
    world.now = world.now.addSecs(61);
    client->observe(QStringLiteral("warn"), QStringLiteral("diagnostics"), QStringLiteral("a third batch"));
    client->sendPendingBatches();
    client->sendPendingBatches();
    ASSERT_TRUE(waitForRequests(2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->pendingBatches().isEmpty(); }, 5000));
    settle();
    const auto bodies = service.errorEventBodies();
    ASSERT_EQ(bodies.size(), 2);
    EXPECT_NE(bodies[0].value(QStringLiteral("events")), bodies[1].value(QStringLiteral("events")));
    // The third is still in the buffer, for the next tick.
    EXPECT_EQ(client->bufferedEntries().size(), 1);
}

TEST_F(ErrorFirehoseUploadTest, ConsentWithdrawnAfterQueueingSendsNothing)
{
    const struct {
        const char* name;
        // The withdraw step writes to the store of the case's own ScopedMemoryDefaults.
        std::function<void(MemorySettingsStore&)> withdraw;
    } cases[] = {
        {"the user turned reports off",
         [](MemorySettingsStore&) { ErrorTelemetryConsent::setEnabled(false); }},
        {"the probe found the EU",
         [](MemorySettingsStore& store) {
             store.setValue(ErrorTelemetryConsent::Keys::resolvedIsEU(), true);
         }},
    };
    // Each case makes a new ScopedMemoryDefaults, so one case's withdrawal is done on a store of
    // its own.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ScopedMemoryDefaults fresh;
        // Two messages give one queued batch, from the roll, and one buffered entry; both must go
        // when consent is gone.
        observeInWindows({QStringLiteral("queued while allowed"), QStringLiteral("buffered while allowed")});
        ASSERT_EQ(client->pendingBatches().size(), 1);
        ASSERT_EQ(client->bufferedEntries().size(), 1);
        testCase.withdraw(fresh.store());
        // Consent is checked again when a batch is taken. Both the queue and the buffer are
        // emptied without a request.
        client->sendPendingBatches();
        settle();
        EXPECT_EQ(service.requestCount(kEvents), 0);
        EXPECT_TRUE(client->pendingBatches().isEmpty());
        EXPECT_TRUE(client->bufferedEntries().isEmpty());
    }
}

// The retry-sleep hook turns consent off during the first wait. The retry is not sent, and both
// the refused batch and the one behind it are dropped.
TEST_F(ErrorFirehoseUploadTest, ConsentWithdrawnDuringARetryWaitStopsTheRetry)
{
    service.enqueue(kEvents, FakeAnswer::json(503, {}));
    world.onRetrySleep = [] { ErrorTelemetryConsent::setEnabled(false); };
    queueBatches({QStringLiteral("refused once"), QStringLiteral("waiting behind it")});
    ASSERT_TRUE(waitForRequests(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->pendingBatches().isEmpty(); }, 2000));
    settle();
    EXPECT_EQ(service.requestCount(kEvents), 1);
    EXPECT_EQ(world.retrySleeps().size(), 1);
}

// A second start does not add a loop: exactly one flush sleep is held.
TEST_F(ErrorFirehoseUploadTest, TheFlushLoopSendsEveryMinute)
{
    client->start();
    client->start();
    EXPECT_TRUE(client->isStarted());
    ASSERT_EQ(world.heldFlushSleeps(), 1);

    client->observe(QStringLiteral("error"), QStringLiteral("diagnostics"),
                    QStringLiteral("caught by the loop"));
    // While the flush sleep is held, nothing is sent, even with the event loop turning.
    settle();
    EXPECT_EQ(service.requestCount(kEvents), 0);

    // Releasing the held sleep lets the loop flush once; it then holds a new sleep.
    world.releaseFlushSleeps();
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_TRUE(client->bufferedEntries().isEmpty());
    // And it sleeps again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return world.heldFlushSleeps() == 1; }, 2000));
}

} // namespace
