/*
 * Tests IdentityThrottle, which wraps a send step with three mechanisms: a per-minute start
 * budget, a circuit breaker over consecutive server failures, and repeats of GET requests after
 * growing or server-given waits. Refused calls get synthetic answers from
 * IdentityThrottleShortCircuit. The fixture injects a clock it owns and a wait that only advances
 * that clock and records the seconds, so backoff runs instantly and the same way each run.
 * script() and failing() stand in for the network and count sends. Tests judge the outcome by the
 * returned answers, sends, waits, logged events, consecutiveFailures and circuitOpenUntil.
 */
#include "VeldaneAccount/Internal/IdentityThrottle.h"
#include "VeldaneAccount/Internal/IdentityThrottleShortCircuit.h"
#include "VeldaneAccount/VeldaneError.h"
#include "support/TaskWait.h"

#include <QTimer>
#include <gtest/gtest.h>

namespace {

const QUrl kURL(QStringLiteral("https://id.example/api/app-sessions/refresh"));

struct Event {
    VeldaneLogLevel level;
    QString name;
    QMap<QString, QString> fields;
};

// A throttle on a fake clock whose waits only move the clock, and a scripted service.
class IdentityThrottleTest : public testing::Test {
protected:
    // Passes production options with the fixture's logger, clock and wait. The members these
    // capture (now, waits and events) are declared before throttle, so they are built before it
    // and destroyed after it.
    IdentityThrottleTest()
        : throttle(
              IdentityThrottleOptions::production(),
              [this](VeldaneLogLevel level, const QString& name, const QMap<QString, QString>& fields) {
                  events.append({level, name, fields});
              },
              [this] { return now; },
              [this](double seconds, CancellationToken cancel) -> QCoro::Task<void> {
                  waits.append(seconds);
                  // Moving now by the waited time lets the budget and breaker windows see the
                  // wait; a 1.5 s wait moves the clock 1500 ms. Cancellation is checked only after
                  // the clock has moved.
                  now = now.addMSecs(static_cast<qint64>(seconds * 1000));
                  cancel.throwIfCancelled();
                  co_return;
              }) {}

    // Answers the scripted statuses in turn (the last one repeats); a header per status may be
    // given.
    IdentityThrottle::SendStep script(QList<int> statuses,
                                      QList<QPair<QByteArray, QByteArray>> headers = {}) {
        return [this, statuses, headers]() -> QCoro::Task<HTTPAnswer> {
            // The index comes from the fixture-wide sends counter, clamped to the last status.
            // script({503, 200}) therefore answers 503 and then 200 forever, but only from its
            // first status if sends was reset to 0 beforehand.
            const int index = static_cast<int>(std::min<qsizetype>(sends, statuses.size() - 1));
            ++sends;
            HTTPAnswer answer;
            answer.status = statuses.at(index);
            answer.url = kURL;
            answer.headers = headers;
            // The marked body tells a real answer apart from the throttle's synthetic JSON ones.
            answer.body = "real";
            co_return answer;
        };
    }

    IdentityThrottle::SendStep failing() {
        return [this]() -> QCoro::Task<HTTPAnswer> {
            ++sends;
            throw VeldaneError::networkUnavailable();
            // The unreachable co_return makes the lambda a coroutine, so the exception travels
            // through the returned task rather than escaping the call that creates it.
            co_return HTTPAnswer();
        };
    }

    HTTPAnswer run(const QString& method, IdentityThrottle::SendStep send, CancellationToken cancel = {}) {
        // Tests rely on TaskWait::run returning the task's answer or rethrowing its exception, as
        // the EXPECT_THROW checks show.
        return TaskWait::run(throttle.run(kURL, method, std::move(send), cancel));
    }

    QList<QString> eventNames() const {
        QList<QString> names;
        for (const auto& event : events) {
            names.append(event.name);
        }
        return names;
    }

    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    QList<double> waits;
    QList<Event> events;
    int sends = 0;
    IdentityThrottle throttle;
};

TEST_F(IdentityThrottleTest, SyntheticAnswersByteForByte) {
    const HTTPAnswer budget =
        IdentityThrottleShortCircuit::response(kURL, 429, QStringLiteral("budget_exhausted"), 5);
    EXPECT_EQ(budget.status, 429);
    EXPECT_EQ(budget.url, kURL);
    EXPECT_EQ(budget.httpVersion, QStringLiteral("HTTP/1.1"));
    EXPECT_EQ(budget.headers, (QList<QPair<QByteArray, QByteArray>>{{"Content-Type", "application/json"},
                                                                    {"Retry-After", "5"}}));
    EXPECT_EQ(budget.body, QByteArray(R"({"error":"client_throttled","reason":"budget_exhausted"})"));

    const HTTPAnswer circuit =
        IdentityThrottleShortCircuit::response(kURL, 503, QStringLiteral("circuit_open"), 0.2);
    // Retry-After rounds up and never falls below 1: 0.2 gives 1, 299.01 gives 300, and 0 gives 1.
    // Header lookup ignores case.
    EXPECT_EQ(circuit.header("retry-after"), QByteArray("1"));
    EXPECT_EQ(circuit.body, QByteArray(R"({"error":"client_throttled","reason":"circuit_open"})"));
    EXPECT_EQ(
        IdentityThrottleShortCircuit::response(kURL, 503, QStringLiteral("x"), 299.01).header("Retry-After"),
        QByteArray("300"));
    EXPECT_EQ(IdentityThrottleShortCircuit::response(kURL, 503, QStringLiteral("x"), 0).header("Retry-After"),
              QByteArray("1"));
}

TEST_F(IdentityThrottleTest, BudgetAllowsThirtyStartsPerMinute) {
    for (int i = 0; i < 30; ++i) {
        // Thirty starts one second apart, at t = 0 through 29 s, fill the budget. The 31st, at t =
        // 30 s, is refused without a send and logged once with the limit.
        EXPECT_EQ(run(QStringLiteral("POST"), script({200})).status, 200);
        now = now.addSecs(1);
    }
    const HTTPAnswer refused = run(QStringLiteral("POST"), script({200}));
    EXPECT_EQ(sends, 30);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.header("Retry-After"), QByteArray("5"));
    EXPECT_EQ(refused.body, QByteArray(R"({"error":"client_throttled","reason":"budget_exhausted"})"));
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.first().name, QStringLiteral("identity_throttle_budget_exhausted"));
    EXPECT_EQ(events.first().fields,
              (QMap<QString, QString>{{QStringLiteral("limit_per_min"), QStringLiteral("30")}}));

    // A start counts for 60 s, the 60th included (t = 30 s now).
    now = now.addSecs(30);
    EXPECT_EQ(run(QStringLiteral("POST"), script({200})).status, 429);
    // One millisecond past t = 60 s, the start from t = 0 leaves the window and frees exactly one
    // slot. The next start passes and the one after it is refused again.
    now = now.addMSecs(1);
    EXPECT_EQ(run(QStringLiteral("POST"), script({200})).status, 200);
    EXPECT_EQ(run(QStringLiteral("POST"), script({200})).status, 429);
}

TEST_F(IdentityThrottleTest, OpenBreakerRefusesWithTheRemainder) {
    // Four 500s and one transport failure make five consecutive failures, which trips the breaker.
    // The trip is the only event logged at that point.
    for (int i = 0; i < 4; ++i) {
        run(QStringLiteral("POST"), script({500}));
    }
    EXPECT_THROW(run(QStringLiteral("POST"), failing()), VeldaneError);
    EXPECT_EQ(eventNames(), QList<QString>{QStringLiteral("identity_throttle_circuit_tripped")});
    EXPECT_EQ(events.last().fields.value(QStringLiteral("failures")), QStringLiteral("5"));
    EXPECT_EQ(sends, 5);

    // While the breaker is open, calls get a synthetic 503 without any send, and Retry-After
    // starts from the full 300 s.
    HTTPAnswer refused = run(QStringLiteral("POST"), script({200}));
    EXPECT_EQ(sends, 5);
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.header("Retry-After"), QByteArray("300"));
    EXPECT_EQ(refused.body, QByteArray(R"({"error":"client_throttled","reason":"circuit_open"})"));

    // After 100.5 s, 199.5 s remain. The header rounds this up to 200, while the logged
    // retry_after_s drops the fraction and shows 199.
    now = now.addMSecs(100500);
    refused = run(QStringLiteral("POST"), script({200}));
    EXPECT_EQ(refused.header("Retry-After"), QByteArray("200"));
    EXPECT_EQ(events.last().name, QStringLiteral("identity_throttle_circuit_open"));
    EXPECT_EQ(events.last().fields,
              (QMap<QString, QString>{{QStringLiteral("retry_after_s"), QStringLiteral("199")}}));

    // Another 199.3 s leaves 0.2 s. The header is raised to 1, the field shows 0, and even a GET
    // is refused with no repeat.
    now = now.addMSecs(199300);
    refused = run(QStringLiteral("GET"), script({200}));
    EXPECT_EQ(refused.header("Retry-After"), QByteArray("1"));
    EXPECT_EQ(events.last().fields.value(QStringLiteral("retry_after_s")), QStringLiteral("0"));
    EXPECT_EQ(sends, 5);
}

TEST_F(IdentityThrottleTest, HalfOpenFailureReopensAtOnceAndSuccessClosesForGood) {
    // Five 503s trip the breaker. Once its 300 s have passed, one call goes through; that call's
    // 500 reopens the breaker for 300 s from that moment without needing five new failures.
    for (int i = 0; i < 5; ++i) {
        run(QStringLiteral("POST"), script({503}));
    }
    ASSERT_TRUE(throttle.circuitOpenUntil().has_value());
    now = now.addSecs(300);
    EXPECT_EQ(run(QStringLiteral("POST"), script({500})).status, 500);
    EXPECT_EQ(sends, 6);
    EXPECT_EQ(throttle.circuitOpenUntil(), now.addSecs(300));
    EXPECT_EQ(run(QStringLiteral("POST"), script({200})).header("Retry-After"), QByteArray("300"));

    // A success after the next open period resets the count to zero, so four later failures stay
    // below the trip threshold and the breaker stays closed.
    now = now.addSecs(301);
    EXPECT_EQ(run(QStringLiteral("POST"), script({200})).status, 200);
    EXPECT_EQ(throttle.consecutiveFailures(), 0);
    for (int i = 0; i < 4; ++i) {
        run(QStringLiteral("POST"), script({502}));
    }
    EXPECT_FALSE(throttle.circuitOpenUntil().has_value());
    EXPECT_EQ(run(QStringLiteral("POST"), script({200})).status, 200);
}

TEST_F(IdentityThrottleTest, ClientErrorsNeitherCountNorReset) {
    for (int i = 0; i < 3; ++i) {
        run(QStringLiteral("POST"), script({500}));
    }
    // Here 404, 409, 401, 302 and 101 leave the count at 3. Below, 429 adds one and 204 resets it
    // to zero.
    for (const int status : {404, 409, 401, 302, 101}) {
        EXPECT_EQ(run(QStringLiteral("POST"), script({status})).status, status);
        EXPECT_EQ(throttle.consecutiveFailures(), 3);
    }
    run(QStringLiteral("POST"), script({429}));
    EXPECT_EQ(throttle.consecutiveFailures(), 4);
    run(QStringLiteral("POST"), script({204}));
    EXPECT_EQ(throttle.consecutiveFailures(), 0);
}

TEST_F(IdentityThrottleTest, PostIsSentOnceAndGetIsRepeatedWithGrowingWaits) {
    // A POST is never repeated: its 503 comes back as is, with no wait taken.
    EXPECT_EQ(run(QStringLiteral("POST"), script({503, 200})).status, 503);
    EXPECT_EQ(sends, 1);
    EXPECT_TRUE(waits.isEmpty());

    sends = 0;
    // The lower-case method is still repeated like a GET. The three waits fall within 1 to 1.5
    // times a base of 1, 2 and 4 s, doubling each attempt.
    const HTTPAnswer answer = run(QStringLiteral("get"), script({503, 503, 503, 200}));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, QByteArray("real"));
    EXPECT_EQ(sends, 4);
    ASSERT_EQ(waits.size(), 3);
    EXPECT_GE(waits[0], 1.0);
    EXPECT_LE(waits[0], 1.5);
    EXPECT_GE(waits[1], 2.0);
    EXPECT_LE(waits[1], 3.0);
    EXPECT_GE(waits[2], 4.0);
    EXPECT_LE(waits[2], 6.0);
    EXPECT_EQ(eventNames().count(QStringLiteral("identity_throttle_server_backoff")), 3);
    EXPECT_EQ(events.last().level, VeldaneLogLevel::info);
    EXPECT_EQ(events.last().fields,
              (QMap<QString, QString>{{QStringLiteral("status"), QStringLiteral("503")},
                                      {QStringLiteral("attempt"), QStringLiteral("2")}}));
}

TEST_F(IdentityThrottleTest, AtMostFourSendsAndTheLastFailedAnswerIsReturned) {
    // A GET that keeps getting 429 is sent four times, and the last real answer is returned rather
    // than a synthetic one. The first event logged is a warning, whereas the 503 backoff logs at
    // info.
    const HTTPAnswer answer = run(QStringLiteral("GET"), script({429}));
    EXPECT_EQ(sends, 4);
    EXPECT_EQ(answer.status, 429);
    EXPECT_EQ(answer.body, QByteArray("real"));
    EXPECT_EQ(events.first().level, VeldaneLogLevel::warning);
}

TEST_F(IdentityThrottleTest, RetryAfterIsHonouredAndClamped) {
    struct Case {
        QByteArray header;
        double low;
        double high;
    };
    // Retry-After is read as seconds with surrounding spaces and exponent form allowed, then
    // clamped to 0 through 300: "900" waits 300 and "-5" waits 0. Text that is not a number, or an
    // empty header, falls back to the ordinary first backoff of 1 to 1.5 s.
    const std::vector<Case> cases = {
        {"2", 2, 2},  {" 0.5 ", 0.5, 0.5}, {"1e1", 10, 10}, {"900", 300, 300},
        {"-5", 0, 0}, {"soon", 1, 1.5},    {"", 1, 1.5},
    };
    for (const auto& c : cases) {
        waits.clear();
        sends = 0;
        // Resetting sends makes each script open with its 503, so the one recorded wait is the one
        // taken before the 200.
        run(QStringLiteral("GET"), script({503, 200}, {{"Retry-After", c.header}}));
        ASSERT_EQ(waits.size(), 1) << c.header.constData();
        EXPECT_GE(waits[0], c.low) << c.header.constData();
        EXPECT_LE(waits[0], c.high) << c.header.constData();
    }
}

TEST_F(IdentityThrottleTest, RetryAfterAsAnHttpDate) {
    const QByteArray ahead =
        now.addSecs(10).toString(QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toLatin1();
    run(QStringLiteral("GET"), script({503, 200}, {{"Retry-After", ahead}}));
    ASSERT_EQ(waits.size(), 1);
    EXPECT_DOUBLE_EQ(waits[0], 10);

    HTTPAnswer answer;
    answer.headers = {{"retry-after", "Sun, 01 Mar 2026 11:00:00 GMT"}};
    // A date in the past gives a wait of 0. The form with a full weekday and a two-digit year is
    // not read, giving nullopt rather than 0.
    EXPECT_EQ(throttle.retryAfter(answer), 0.0);
    answer.headers = {{"retry-after", "Sunday, 01-Mar-26 13:00:00 GMT"}};
    EXPECT_EQ(throttle.retryAfter(answer), std::nullopt);
}

TEST_F(IdentityThrottleTest, RepeatsNeedABudgetSlot) {
    for (int i = 0; i < 29; ++i) {
        run(QStringLiteral("POST"), script({200}));
    }
    sends = 0;
    // With 29 starts used, the GET's first send takes the 30th slot. Its repeat after the 503
    // needs a slot of its own, so the throttle waits once and then returns the real 503 without
    // sending again or logging an exhaustion.
    const HTTPAnswer answer = run(QStringLiteral("GET"), script({503, 200}));
    EXPECT_EQ(sends, 1);
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.body, QByteArray("real"));
    EXPECT_EQ(waits.size(), 1);
    EXPECT_EQ(eventNames().count(QStringLiteral("identity_throttle_budget_exhausted")), 0);
}

TEST_F(IdentityThrottleTest, TransportFailures) {
    // A transport failure on a POST rethrows after one send and counts as one consecutive failure.
    EXPECT_THROW(run(QStringLiteral("POST"), failing()), VeldaneError);
    EXPECT_EQ(sends, 1);
    EXPECT_EQ(throttle.consecutiveFailures(), 1);

    // A GET whose first three sends fail in transport is sent a fourth time.
    sends = 0;
    const auto flaky = [this]() -> QCoro::Task<HTTPAnswer> {
        if (++sends < 4) {
            throw VeldaneError::networkUnavailable();
        }
        HTTPAnswer answer;
        answer.status = 200;
        co_return answer;
    };
    EXPECT_EQ(run(QStringLiteral("GET"), flaky).status, 200);
    EXPECT_EQ(sends, 4);
    EXPECT_EQ(waits.size(), 3);
    // The eventual 200 resets the count. Each transport failure still takes a wait but logs no
    // server_backoff event.
    EXPECT_EQ(throttle.consecutiveFailures(), 0);
    EXPECT_EQ(eventNames().count(QStringLiteral("identity_throttle_server_backoff")), 0);
    // Repeats after a transport failure take no budget slot: 2 starts so far.
    for (int i = 0; i < 28; ++i) {
        EXPECT_EQ(run(QStringLiteral("POST"), script({200})).status, 200);
    }
    EXPECT_EQ(run(QStringLiteral("POST"), script({200})).status, 429);

    // A GET failing every time throws after its fourth send.
    now = now.addSecs(120);
    sends = 0;
    EXPECT_THROW(run(QStringLiteral("GET"), failing()), VeldaneError);
    EXPECT_EQ(sends, 4);
}

TEST_F(IdentityThrottleTest, CancelledCallsThrowTaskCancelled) {
    // A token cancelled beforehand ends the call before any send.
    CancellationToken cancelled;
    cancelled.cancel();
    EXPECT_THROW(run(QStringLiteral("GET"), script({200}), cancelled), TaskCancelled);
    EXPECT_EQ(sends, 0);

    const auto cancelling = [this]() -> QCoro::Task<HTTPAnswer> {
        ++sends;
        throw TaskCancelled();
        co_return HTTPAnswer();
    };
    // A TaskCancelled thrown by the send is passed through and not counted as a failure.
    EXPECT_THROW(run(QStringLiteral("GET"), cancelling), TaskCancelled);
    EXPECT_EQ(throttle.consecutiveFailures(), 0);
}

TEST(IdentityThrottleRealWaitTest, CancellingDuringTheBackOffEndsTheCall) {
    // A default-constructed throttle waits in real time. The 300 s Retry-After would block the
    // test, but the timer cancels after 20 ms and the wait ends in TaskCancelled after a single
    // send.
    IdentityThrottle throttle;
    int sends = 0;
    const auto send = [&]() -> QCoro::Task<HTTPAnswer> {
        ++sends;
        HTTPAnswer answer;
        answer.status = 503;
        answer.headers = {{"Retry-After", "300"}};
        co_return answer;
    };
    CancellationToken cancel;
    QTimer::singleShot(20, [cancel] { cancel.cancel(); });
    EXPECT_THROW(TaskWait::run(throttle.run(kURL, QStringLiteral("GET"), send, cancel)), TaskCancelled);
    EXPECT_EQ(sends, 1);
}

} // namespace
