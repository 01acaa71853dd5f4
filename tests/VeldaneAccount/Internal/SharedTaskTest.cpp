#include "VeldaneAccount/Internal/SharedTask.h"

#include "support/TaskWait.h"

#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// A value after the event loop has run once more, or an error then.
QCoro::Task<int> later(int* starts, int value, bool fail)
{
    ++*starts;
    QTimer timer;
    timer.start(10);
    co_await timer;
    if (fail) {
        throw std::runtime_error("failed");
    }
    co_return value;
}

QCoro::Task<QList<int>> collect(const SharedTask<int>& shared, int count)
{
    std::vector<QCoro::Task<int>> waits;
    for (int i = 0; i < count; ++i) {
        waits.push_back(shared.result());
    }
    QList<int> values;
    for (auto& wait : waits) {
        values.append(co_await std::move(wait));
    }
    co_return values;
}

QCoro::Task<int> countFailures(const SharedTask<int>& shared, int count)
{
    std::vector<QCoro::Task<int>> waits;
    for (int i = 0; i < count; ++i) {
        waits.push_back(shared.result());
    }
    int failures = 0;
    for (auto& wait : waits) {
        try {
            co_await std::move(wait);
        } catch (const std::runtime_error&) {
            ++failures;
        }
    }
    co_return failures;
}

// A value the test can watch: it lives as long as something holds the outcome.
QCoro::Task<std::shared_ptr<int>> heldLater(std::weak_ptr<int>* watch)
{
    auto value = std::make_shared<int>(7);
    *watch = value;
    QTimer timer;
    timer.start(10);
    co_await timer;
    co_return value;
}

} // namespace

TEST(SharedTaskTest, EveryWaiterGetsTheOneRunsValue)
{
    int starts = 0;
    const SharedTask<int> shared(later(&starts, 42, false));
    EXPECT_FALSE(shared.isFinished());
    EXPECT_EQ(TaskWait::run(collect(shared, 3)), (QList<int>{42, 42, 42}));
    EXPECT_EQ(starts, 1);
    // Waiting after the end answers at once with the same value.
    EXPECT_TRUE(shared.isFinished());
    EXPECT_EQ(TaskWait::run(shared.result()), 42);
}

TEST(SharedTaskTest, EveryWaiterGetsTheOneRunsError)
{
    int starts = 0;
    const SharedTask<int> shared(later(&starts, 0, true));
    EXPECT_EQ(TaskWait::run(countFailures(shared, 3)), 3);
    EXPECT_THROW(TaskWait::run(shared.result()), std::runtime_error);
    EXPECT_EQ(starts, 1);
}

TEST(SharedTaskTest, WaitersDoNotReleaseTheOutcomeTheSharedTaskStillHolds)
{
    std::weak_ptr<int> outcome;
    {
        const SharedTask<std::shared_ptr<int>> shared(heldLater(&outcome));
        // One waiter while it runs, then several after it ended.
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(*TaskWait::run(shared.result()), 7);
            EXPECT_FALSE(outcome.expired());
        }
    }
    EXPECT_TRUE(outcome.expired());
}
