/*
 * Tests TokenRefresher, which merges refresh calls so that only one rotation is ever in flight.
 * While a rotation runs, every refresh call waits on that rotation's outcome, whichever token it
 * carries. A successful rotation marks the token it sent as consumed, and later calls on any
 * consumed token are answered from memory with the latest rotation's response. A failed rotation
 * is shared by its waiters but neither remembered nor consuming. Rotations stands in for the
 * service and the hook, and concurrently overlaps several calls.
 */
#include "VeldaneAccount/Internal/TokenRefresher.h"

#include "VeldaneAccount/VeldaneError.h"
#include "support/TaskWait.h"

#include <QJsonObject>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Builds a successful answer in which only the VAS varies, so a test can tell from vas() whose
// request produced it.
VasResponse response(const QString& vas)
{
    return VasResponse::fromJSON(
        QJsonObject{{QStringLiteral("ok"), true},
                    {QStringLiteral("vas"), vas},
                    {QStringLiteral("expires_at"), QStringLiteral("2030-01-01T00:00:00Z")},
                    {QStringLiteral("veldane_account_id"), QStringLiteral("va_1")},
                    {QStringLiteral("email"), QStringLiteral("a@example.com")},
                    {QStringLiteral("app_slug"), QStringLiteral("quillshot")}});
}

// A refresh service in miniature: counts requests, answers after a short wait.
struct Rotations {
    // Counts how many Perform callables actually ran, that is, how many rotations reached the
    // service.
    int requests = 0;
    // Tokens handed to the OnRotated hook, one per successful rotation.
    QStringList rotated;
    // Requests still to fail, from the first.
    int failuresLeft = 0;
    // What the hook saw of the finished waiters when it ran.
    QList<int> finishedWhenRotated;
    // How many of concurrently's waiters have resumed so far; compared with finishedWhenRotated to
    // pin the hook's timing.
    int finished = 0;

    // The request is counted before the wait, so a failing request still counts. The 20 ms timer
    // keeps it pending long enough for other callers to join.
    static QCoro::Task<VasResponse> answer(Rotations* self, QString vas)
    {
        ++self->requests;
        QTimer timer;
        timer.start(20);
        co_await timer;
        // Only the first failuresLeft requests fail. With failuresLeft = 1, the first fails and
        // every later one succeeds.
        if (self->failuresLeft > 0) {
            --self->failuresLeft;
            throw VeldaneError::networkUnavailable();
        }
        co_return response(vas);
    }

    // Each caller supplies its own callable. Its vas only shows up in a result if that caller's
    // callable is the one that runs.
    TokenRefresher::Perform perform(const QString& vas)
    {
        return [this, vas] { return answer(this, vas); };
    }
    TokenRefresher::OnRotated onRotated()
    {
        // Runs to its end at the call: nothing in it waits.
        return [this](const QString& token, const VasResponse&) -> QCoro::Task<> {
            rotated.append(token);
            finishedWhenRotated.append(finished);
            co_return;
        };
    }
};

// Starts every refresh before awaiting any, so all of them are in flight together. It then awaits
// them in order, recording vas() or the error text, and bumps finished after each.
QCoro::Task<QStringList> concurrently(TokenRefresher& refresher, Rotations& rotations,
                                      QList<QPair<QString, QString>> calls)
{
    std::vector<QCoro::Task<VasResponse>> running;
    for (const auto& [token, vas] : calls) {
        running.push_back(refresher.refresh(token, rotations.perform(vas), rotations.onRotated()));
    }
    QStringList results;
    for (auto& task : running) {
        try {
            results.append((co_await std::move(task)).vas());
        } catch (const VeldaneError& error) {
            results.append(error.description());
        }
        ++rotations.finished;
    }
    co_return results;
}

} // namespace

// Three callers on rt_a send one request, and all of them get the first caller's vas_1. The hook
// runs once, before any waiter resumes, and nothing is rotating afterwards.
TEST(TokenRefresherTest, ConcurrentCallersShareOneRotation)
{
    TokenRefresher refresher;
    Rotations rotations;
    const QStringList results = TaskWait::run(
        concurrently(refresher, rotations, {{"rt_a", "vas_1"}, {"rt_a", "vas_2"}, {"rt_a", "vas_3"}}));
    EXPECT_EQ(results, (QStringList{"vas_1", "vas_1", "vas_1"}));
    EXPECT_EQ(rotations.requests, 1);
    EXPECT_EQ(rotations.rotated, QStringList{"rt_a"});
    // The hook ran before any waiter resumed.
    EXPECT_EQ(rotations.finishedWhenRotated, QList<int>{0});
    EXPECT_FALSE(refresher.isRotating());
}

// The rt_b caller joins rt_a's running rotation instead of starting its own, so it gets
// vas_from_a.
TEST(TokenRefresherTest, ACallerForAnotherTokenGetsTheRunningRotationsOutcome)
{
    TokenRefresher refresher;
    Rotations rotations;
    const QStringList results =
        TaskWait::run(concurrently(refresher, rotations, {{"rt_a", "vas_from_a"}, {"rt_b", "vas_from_b"}}));
    EXPECT_EQ(results, (QStringList{"vas_from_a", "vas_from_a"}));
    EXPECT_EQ(rotations.requests, 1);
    // Only the token actually sent is consumed; B may still be rotated later.
    EXPECT_EQ(refresher.consumedTokens(), QSet<QString>{"rt_a"});
}

// Trace: rt_a rotates to vas_1, then rt_a again gets vas_1 from memory (vas_x never sent). rt_b
// rotates to vas_2. After that, both rt_a and rt_b get vas_2 from memory.
TEST(TokenRefresherTest, RotatedTokensAreAnsweredFromMemoryWithTheLatestRotation)
{
    TokenRefresher refresher;
    Rotations rotations;
    EXPECT_EQ(
        TaskWait::run(refresher.refresh("rt_a", rotations.perform("vas_1"), rotations.onRotated())).vas(),
        "vas_1");
    EXPECT_EQ(
        TaskWait::run(refresher.refresh("rt_a", rotations.perform("vas_x"), rotations.onRotated())).vas(),
        "vas_1");
    EXPECT_EQ(rotations.requests, 1);

    EXPECT_EQ(
        TaskWait::run(refresher.refresh("rt_b", rotations.perform("vas_2"), rotations.onRotated())).vas(),
        "vas_2");
    // rt_a now answers with vas_2 from the latest rotation, not with vas_1 from the rotation that
    // consumed it.
    EXPECT_EQ(
        TaskWait::run(refresher.refresh("rt_a", rotations.perform("vas_x"), rotations.onRotated())).vas(),
        "vas_2");
    EXPECT_EQ(
        TaskWait::run(refresher.refresh("rt_b", rotations.perform("vas_x"), rotations.onRotated())).vas(),
        "vas_2");
    EXPECT_EQ(rotations.requests, 2);
    // Answers from memory do not call the hook.
    EXPECT_EQ(rotations.rotated, (QStringList{"rt_a", "rt_b"}));
}

// The single failed request reaches both waiters and leaves no consumed token and no rotation
// running, so the next call sends a fresh request.
TEST(TokenRefresherTest, AFailedRotationIsSharedAndNotRemembered)
{
    TokenRefresher refresher;
    Rotations rotations;
    rotations.failuresLeft = 1;
    const QString offline = VeldaneError::networkUnavailable().description();
    EXPECT_EQ(TaskWait::run(concurrently(refresher, rotations, {{"rt_a", "vas_1"}, {"rt_a", "vas_1"}})),
              (QStringList{offline, offline}));
    EXPECT_EQ(rotations.requests, 1);
    EXPECT_TRUE(rotations.rotated.isEmpty());
    EXPECT_TRUE(refresher.consumedTokens().isEmpty());
    EXPECT_FALSE(refresher.isRotating());

    EXPECT_EQ(
        TaskWait::run(refresher.refresh("rt_a", rotations.perform("vas_1"), rotations.onRotated())).vas(),
        "vas_1");
    EXPECT_EQ(rotations.requests, 2);
}
