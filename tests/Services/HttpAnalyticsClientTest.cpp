// The HTTP analytics client against a fake collector on 127.0.0.1: batches and their wire format,
// the flush at quit, a collector that fails or stalls, the opt-out and an empty key.
#include "Services/HttpAnalyticsClient.h"
#include "Services/Analytics.h"
#include "VeldaneAccount/AnalyticsEmitThrottle.h"
#include "fixtures/FakeAnalyticsCollector.h"
#include "support/TestDefaults.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QSet>
#include <QTest>
#include <QUuid>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Project key used by every configuration in this file; the wire-format test expects it back
// unchanged as `api_key` in the request body.
const QString kKey = QStringLiteral("phc_client_test");

class HttpAnalyticsClientTest : public testing::Test {
protected:
    // Points the client at this fixture's fake collector; `lifecycle` decides whether set-up and
    // close add the `$app_opened` and `$app_closed` events that several tests count on.
    AnalyticsConfiguration configuration(bool lifecycle = false) const
    {
        return {
            .projectKey = kKey, .host = collector.baseUrl(), .captureApplicationLifecycleEvents = lifecycle};
    }

    // A client that only sends when told to, or when `flushAt` events wait.
    static HttpAnalyticsClient::Options quiet(qsizetype flushAt = 1000)
    {
        HttpAnalyticsClient::Options options;
        // An hour-long interval keeps the timer from firing during any test, so only `flushAt` or
        // an explicit flush or close sends anything.
        options.flushInterval = 1h;
        options.flushAt = flushAt;
        // Bounds each request, so a stalled collector cannot hold a test longer than this.
        options.requestTimeout = 2s;
        return options;
    }

    // Event names in order, for comparing a batch with an expected list.
    static QStringList names(const QList<QJsonObject>& events)
    {
        QStringList found;
        for (const QJsonObject& event : events) {
            found.append(event.value(QStringLiteral("event")).toString());
        }
        return found;
    }

    // Waits until the client has no request on the network.
    static bool settle(const HttpAnalyticsClient& client)
    {
        // Gives up after 10 seconds. Tests check `queuedCount` only after this returns, because
        // the reply to a batch decides what stays queued.
        return QTest::qWaitFor([&] { return !client.isSending(); }, 10000);
    }

    // Settings store for this test; the opt-out tests switch `analyticsOptOut` in it while a
    // client is running.
    ScopedMemoryDefaults defaults;
    // Records every request and decides each answer, either queued one at a time with `enqueue` or
    // fixed with `setAnswer` until that is cleared with `std::nullopt`.
    FakeAnalyticsCollector collector;
};

TEST_F(HttpAnalyticsClientTest, TwentyWaitingEventsGoOutAsOneBatchInTheWireFormat)
{
    // With `flushAt` at 20, the first 19 captures must stay queued and the 20th must start one
    // request carrying all of them.
    HttpAnalyticsClient client(nullptr, quiet(20));
    client.setup(configuration());
    for (int i = 0; i < 19; ++i) {
        client.capture(QStringLiteral("e%1").arg(i), {{QStringLiteral("index"), i}});
    }
    // Gives a premature send 200 ms to reach the collector, so the zero count below means
    // something.
    QTest::qWait(200);
    EXPECT_EQ(collector.requestCount(), 0) << "sent before 20 events waited";

    client.capture(QStringLiteral("e19"), {{QStringLiteral("flag"), true}, {QStringLiteral("ratio"), 0.25}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return collector.requestCount() == 1; }, 5000));
    ASSERT_TRUE(settle(client));
    EXPECT_EQ(client.queuedCount(), 0);

    const FakeAnalyticsCollector::Request request = collector.requests().first();
    EXPECT_EQ(request.method, QStringLiteral("POST"));
    EXPECT_EQ(request.path, QStringLiteral("/events"));
    EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
    EXPECT_FALSE(request.header("Cookie").has_value());
    const QJsonObject body = request.json();
    EXPECT_EQ(body.value(QStringLiteral("api_key")).toString(), kKey);
    EXPECT_TRUE(
        QDateTime::fromString(body.value(QStringLiteral("sent_at")).toString(), Qt::ISODateWithMs).isValid());
    const QJsonArray batch = body.value(QStringLiteral("batch")).toArray();
    ASSERT_EQ(batch.size(), 20);

    QSet<QString> uuids;
    for (qsizetype i = 0; i < batch.size(); ++i) {
        const QJsonObject event = batch[i].toObject();
        // `QJsonObject::keys()` comes back sorted, so this checks that each event has exactly
        // these five keys and no others.
        EXPECT_EQ(event.keys(), (QStringList{QStringLiteral("distinct_id"), QStringLiteral("event"),
                                             QStringLiteral("properties"), QStringLiteral("timestamp"),
                                             QStringLiteral("uuid")}));
        EXPECT_EQ(event.value(QStringLiteral("event")).toString(), QStringLiteral("e%1").arg(i));
        EXPECT_EQ(event.value(QStringLiteral("distinct_id")).toString(), client.distinctId());
        const QDateTime time =
            QDateTime::fromString(event.value(QStringLiteral("timestamp")).toString(), Qt::ISODateWithMs);
        EXPECT_TRUE(time.isValid());
        // Timestamps are written in UTC, not local time.
        EXPECT_EQ(time.timeSpec(), Qt::UTC);
        EXPECT_FALSE(QUuid::fromString(event.value(QStringLiteral("uuid")).toString()).isNull());
        uuids.insert(event.value(QStringLiteral("uuid")).toString());
    }
    // Twenty distinct ids show that each event gets its own uuid.
    EXPECT_EQ(uuids.size(), 20);
    EXPECT_EQ(batch[3].toObject().value(QStringLiteral("properties")).toObject(),
              (QJsonObject{{QStringLiteral("index"), 3}}));
    EXPECT_EQ(batch[19].toObject().value(QStringLiteral("properties")).toObject(),
              (QJsonObject{{QStringLiteral("flag"), true}, {QStringLiteral("ratio"), 0.25}}));
}

TEST_F(HttpAnalyticsClientTest, TheTimerSendsWhatWaits)
{
    HttpAnalyticsClient::Options options = quiet();
    // A short interval with a high `flushAt` leaves the timer as the only thing that can send the
    // single event.
    options.flushInterval = 100ms;
    HttpAnalyticsClient client(nullptr, options);
    client.setup(configuration());
    client.capture(QStringLiteral("lonely"), {});
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return collector.acceptedEventNames() == QStringList{"lonely"}; }, 5000));
}

TEST_F(HttpAnalyticsClientTest, CloseSendsEverythingWithTheLifecycleEventsAroundIt)
{
    HttpAnalyticsClient client(nullptr, quiet());
    client.setup(configuration(true));
    client.setup(configuration(true)); // set up again, as opting in does: no second "$app_opened"
    client.capture(QStringLiteral("quillshot_screenshot_captured"), {});

    QElapsedTimer timer;
    timer.start();
    // Close must send the queue plus `$app_closed` and return once the reply arrives, well before
    // the 5 s limit; the 4 s bound catches a close that waits out its whole allowance.
    client.close(5s);
    EXPECT_LT(timer.elapsed(), 4000);
    EXPECT_EQ(collector.acceptedEventNames(),
              (QStringList{QStringLiteral("$app_opened"), QStringLiteral("quillshot_screenshot_captured"),
                           QStringLiteral("$app_closed")}));
    const QJsonObject opened =
        collector.acceptedEvents().first().value(QStringLiteral("properties")).toObject();
    EXPECT_EQ(opened.value(QStringLiteral("version")).toString(), QStringLiteral(QUILLSHOT_TEST_APP_VERSION));
    EXPECT_EQ(opened.value(QStringLiteral("platform")).toString(), QStringLiteral("linux"));
    EXPECT_TRUE(opened.contains(QStringLiteral("build")));

    // Closed is closed: later events stay in the process.
    client.capture(QStringLiteral("late"), {});
    client.flush();
    QTest::qWait(100);
    // One request in total: everything went out as one batch at close, and nothing captured after
    // close is sent, even on an explicit flush.
    EXPECT_EQ(collector.requestCount(), 1);
}

TEST_F(HttpAnalyticsClientTest, FailedBatchesWaitForTheNextTryInOrderAndRefusedOnesAreDropped)
{
    HttpAnalyticsClient client(nullptr, quiet());
    client.setup(configuration());
    // Only the next request gets 503; the retry below gets the collector's normal answer.
    collector.enqueue({.status = 503});
    for (const char* name : {"a", "b", "c"}) {
        client.capture(QString::fromLatin1(name), {});
    }
    client.flush();
    ASSERT_TRUE(QTest::qWaitFor([&] { return collector.requestCount() == 1; }, 5000));
    ASSERT_TRUE(settle(client));
    // A 503 keeps all three events queued for the next try.
    EXPECT_EQ(client.queuedCount(), 3);
    client.capture(QStringLiteral("d"), {});

    client.flush();
    ASSERT_TRUE(QTest::qWaitFor([&] { return collector.requestCount() == 2; }, 5000));
    ASSERT_TRUE(settle(client));
    // The retried events stay in front of the one captured after the failure.
    EXPECT_EQ(collector.acceptedEventNames(), (QStringList{"a", "b", "c", "d"}));
    // The same events, not copies: their ids came along.
    const QList<FakeAnalyticsCollector::Request> requests = collector.requests();
    const auto firstId = [](const FakeAnalyticsCollector::Request& request) {
        return request.json()
            .value(QStringLiteral("batch"))
            .toArray()[0]
            .toObject()
            .value(QStringLiteral("uuid"));
    };
    // Equal uuids for the first event of both requests show the retry resent the original events
    // rather than fresh copies.
    EXPECT_EQ(firstId(requests[0]), firstId(requests[1]));

    const struct {
        int status;
        qsizetype keptAfter;
    } answers[] = {{500, 1}, {429, 1}, {408, 1}, {400, 0}, {401, 0}, {404, 0}};
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.status);
        // A new client for each answer starts with exactly one queued event, so `keptAfter` is 1
        // or 0.
        HttpAnalyticsClient fresh(nullptr, quiet());
        fresh.setup(configuration());
        collector.enqueue({.status = answer.status});
        fresh.capture(QStringLiteral("x"), {});
        const int before = collector.requestCount();
        fresh.flush();
        ASSERT_TRUE(QTest::qWaitFor([&] { return collector.requestCount() == before + 1; }, 5000));
        ASSERT_TRUE(settle(fresh));
        EXPECT_EQ(fresh.queuedCount(), answer.keptAfter);
    }
}

TEST_F(HttpAnalyticsClientTest, AQueueThatCannotBeSentStaysBoundedKeepingTheNewest)
{
    // `flushAt` 4 starts one request as soon as four events wait, and `maxQueued` 5 caps the queue
    // while every answer is 503.
    HttpAnalyticsClient::Options options = quiet(4);
    options.maxQueued = 5;
    HttpAnalyticsClient client(nullptr, options);
    client.setup(configuration());
    collector.setAnswer(FakeAnalyticsCollector::Answer{.status = 503});
    for (int i = 0; i < 12; ++i) {
        client.capture(QStringLiteral("e%1").arg(i), {});
        QCoreApplication::processEvents();
        // The cap must hold after each capture, not only at the end.
        EXPECT_LE(client.queuedCount(), 5);
    }
    ASSERT_TRUE(settle(client));
    // One try at four waiting events; after it failed, the rest waits for the next tick.
    EXPECT_EQ(collector.requestCount(), 1);
    EXPECT_EQ(client.queuedCount(), 5);

    // Clearing the fixed answer lets the collector accept again.
    collector.setAnswer(std::nullopt);
    client.flush();
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.queuedCount() == 0 && !client.isSending(); }, 5000));
    // The oldest events were dropped, so of e0 to e11 only the newest five, e7 to e11, remain.
    EXPECT_EQ(collector.acceptedEventNames(), (QStringList{"e7", "e8", "e9", "e10", "e11"}));
}

TEST_F(HttpAnalyticsClientTest, QuitEndsWithinItsWaitWhenTheCollectorStallsOrIsGone)
{
    {
        SCOPED_TRACE("stalling collector");
        // The collector holds every answer for 30 s, far past both the request timeout and the
        // close wait.
        collector.setAnswer(FakeAnalyticsCollector::Answer{.delay = 30s});
        HttpAnalyticsClient client(nullptr, quiet());
        client.setup(configuration(true));
        client.capture(QStringLiteral("x"), {});
        QElapsedTimer timer;
        timer.start();
        client.close(500ms);
        EXPECT_LT(timer.elapsed(), 1500);
        // Close waits for about its full 500 ms before giving up, no less and not much more.
        EXPECT_GE(timer.elapsed(), 400);
        EXPECT_EQ(collector.requestCount(), 1);
        // The request arrived but nothing counts as accepted, because its answer never came back.
        EXPECT_TRUE(collector.acceptedEvents().isEmpty());
    }
    {
        SCOPED_TRACE("nobody listening");
        HttpAnalyticsClient client(nullptr, quiet());
        // A loopback port where no collector listens, so the connection fails at once and close
        // must still return within its wait.
        client.setup({.projectKey = kKey, .host = QUrl(QStringLiteral("http://127.0.0.1:9/"))});
        client.capture(QStringLiteral("x"), {});
        QElapsedTimer timer;
        timer.start();
        client.close(2s);
        EXPECT_LT(timer.elapsed(), 2500);
    }
}

TEST_F(HttpAnalyticsClientTest, OptedOutNothingLeavesLifecycleEventsIncluded)
{
    {
        SCOPED_TRACE("opted out before the start");
        // Set before the client exists; with `flushAt` 1 and a 50 ms timer, an opted-in client
        // would have sent at once.
        defaults.store().setValue(QStringLiteral("analyticsOptOut"), true);
        HttpAnalyticsClient::Options options = quiet(1);
        options.flushInterval = 50ms;
        HttpAnalyticsClient client(nullptr, options);
        client.setup(configuration(true));
        client.capture(QStringLiteral("x"), {});
        QTest::qWait(200);
        client.flush();
        client.close(1s);
        EXPECT_EQ(collector.requestCount(), 0);
    }
    {
        SCOPED_TRACE("opted out while events waited");
        defaults.store().setValue(QStringLiteral("analyticsOptOut"), false);
        HttpAnalyticsClient client(nullptr, quiet());
        client.setup(configuration(true));
        client.capture(QStringLiteral("before"), {});
        // Two queued: `$app_opened` from set-up plus the one capture.
        EXPECT_EQ(client.queuedCount(), 2);
        defaults.store().setValue(QStringLiteral("analyticsOptOut"), true);
        // After an opt-out, a flush empties the queue without sending.
        client.flush();
        EXPECT_EQ(client.queuedCount(), 0);
        // Opting in again does not bring them back.
        defaults.store().setValue(QStringLiteral("analyticsOptOut"), false);
        client.flush();
        QTest::qWait(200);
        // Opted out again before close, so `$app_closed` is not sent either.
        defaults.store().setValue(QStringLiteral("analyticsOptOut"), true);
        client.close(1s);
        EXPECT_EQ(collector.requestCount(), 0);
    }
}

TEST_F(HttpAnalyticsClientTest, AnEmptyKeySendsNothing)
{
    HttpAnalyticsClient::Options options = quiet(1);
    options.flushInterval = 50ms;
    HttpAnalyticsClient client(nullptr, options);
    // No `projectKey` is given, so the key is empty; with lifecycle events on, nothing may reach
    // the collector.
    client.setup({.host = collector.baseUrl(), .captureApplicationLifecycleEvents = true});
    client.capture(QStringLiteral("x"), {});
    client.flush();
    QTest::qWait(200);
    client.close(1s);
    EXPECT_EQ(collector.requestCount(), 0);
}

TEST_F(HttpAnalyticsClientTest, DistinctIdIsTheAccountAfterIdentifyAndANewAnonymousIdAfterReset)
{
    HttpAnalyticsClient client(nullptr, quiet());
    client.setup(configuration());
    client.capture(QStringLiteral("anonymous"), {});
    // Before `identify`, the distinct id must parse as a uuid.
    const QString anonymous = client.distinctId();
    EXPECT_FALSE(QUuid::fromString(anonymous).isNull());
    client.identify(QStringLiteral("va_account"));
    client.capture(QStringLiteral("identified"), {});
    client.reset();
    client.capture(QStringLiteral("after reset"), {});
    const QString renewed = client.distinctId();
    client.close(5s);

    QStringList ids;
    for (const QJsonObject& event : collector.acceptedEvents()) {
        ids.append(event.value(QStringLiteral("distinct_id")).toString());
    }
    // Each event keeps the id that was current when it was captured: anonymous, then the account,
    // then the id made by reset.
    EXPECT_EQ(ids, (QStringList{anonymous, QStringLiteral("va_account"), renewed}));
    EXPECT_NE(renewed, anonymous);
    EXPECT_FALSE(QUuid::fromString(renewed).isNull());

    // A restart keeps the id.
    HttpAnalyticsClient next(nullptr, quiet());
    next.setup(configuration());
    next.capture(QStringLiteral("next run"), {});
    EXPECT_EQ(next.distinctId(), renewed);
}

// The facade and the real client together: set-up makes the HTTP client only with a key.
TEST_F(HttpAnalyticsClientTest, FacadeSendsThroughTheHttpClientOnlyWithAKey)
{
    // `setClient` and `setEmitThrottle` return what they replaced, which is put back after the
    // loop so other tests see the same facade.
    const auto previousClient = Analytics::setClient(nullptr);
    const auto previousThrottle = Analytics::setEmitThrottle(
        std::make_shared<AnalyticsEmitThrottle>(AnalyticsEmitThrottleOptions::production()));
    for (const bool withKey : {false, true}) {
        SCOPED_TRACE(withKey ? "with a key" : "without a key");
        // Each round sets its own configuration and restores the previous one after `flushAtQuit`.
        const auto previous = Analytics::setConfiguration(
            {.projectKey = withKey ? kKey : QString(), .host = collector.baseUrl()});
        Analytics::setup();
        Analytics::track(QStringLiteral("screenshot_captured"),
                         {{QStringLiteral("mode"), QStringLiteral("region")}});
        Analytics::flushAtQuit(5s);
        Analytics::setConfiguration(previous);
    }
    Analytics::setClient(previousClient);
    Analytics::setEmitThrottle(previousThrottle);

    // One request only: the round without a key sent nothing.
    EXPECT_EQ(collector.requestCount(), 1);
    EXPECT_EQ(collector.acceptedEventNames(),
              (QStringList{QStringLiteral("$app_opened"), QStringLiteral("quillshot_screenshot_captured"),
                           QStringLiteral("$app_closed")}));
    // The facade renames the tracked event, adds `app_slug` and `install_id`, and keeps the
    // caller's `mode` property.
    const QJsonObject captured = collector.acceptedEvents(QStringLiteral("quillshot_screenshot_captured"))
                                     .first()
                                     .value(QStringLiteral("properties"))
                                     .toObject();
    EXPECT_EQ(captured.value(QStringLiteral("mode")).toString(), QStringLiteral("region"));
    EXPECT_EQ(captured.value(QStringLiteral("app_slug")).toString(), QStringLiteral("quillshot"));
    EXPECT_FALSE(captured.value(QStringLiteral("install_id")).toString().isEmpty());
}

} // namespace
