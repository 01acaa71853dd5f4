#include "Utilities/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

TEST(SerialQueueTest, RunsTasksOneAtATimeInOrderAndDrainsWhenDestroyed)
{
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    {
        SerialQueue queue(QStringLiteral("quillshot.test.queue"));
        for (int i = 0; i < 200; ++i) {
            queue.dispatch([&, i] {
                overlapped = overlapped || running.fetch_add(1) != 0;
                EXPECT_TRUE(queue.isCurrent());
                order.push_back(i);
                running.fetch_sub(1);
            });
        }
        queue.sync();
        EXPECT_EQ(order.size(), 200u);
        EXPECT_FALSE(queue.isCurrent());
        queue.dispatch([&] { order.push_back(200); });
    }
    ASSERT_EQ(order.size(), 201u);
    for (int i = 0; i <= 200; ++i) {
        EXPECT_EQ(order[size_t(i)], i);
    }
    EXPECT_FALSE(overlapped);
}

} // namespace
