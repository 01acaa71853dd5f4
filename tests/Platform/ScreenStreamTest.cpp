#include "Platform/ScreenStream.h"

#include <gtest/gtest.h>

namespace {

TEST(ScreenStreamTest, GeometryIsEvenAndNeverReachesPastTheMonitor)
{
    const QRect monitor(1920, 0, 1280, 1024);
    const struct {
        std::optional<QRect> source;
        QRect grab;
        QSize output;
    } cases[] = {
        // The whole monitor.
        {std::nullopt, QRect(1920, 0, 1280, 1024), QSize(1280, 1024)},
        // Odd sizes inside the monitor take one more column and row of it.
        {QRect(10, 20, 101, 51), QRect(1930, 20, 102, 52), QSize(102, 52)},
        // At the right and bottom edges they are padded instead.
        {QRect(1179, 973, 101, 51), QRect(3099, 973, 101, 51), QSize(102, 52)},
        // Overhanging parts are cut to the monitor first.
        {QRect(-50, -50, 151, 101), QRect(1920, 0, 102, 52), QSize(102, 52)},
        {QRect(1200, 1000, 500, 500), QRect(3120, 1000, 80, 24), QSize(80, 24)},
        // A one-pixel area at the corner is still two by two.
        {QRect(1279, 1023, 1, 1), QRect(3199, 1023, 1, 1), QSize(2, 2)},
    };
    for (const auto& c : cases) {
        const auto geometry = ScreenStream::geometry(monitor, c.source);
        ASSERT_TRUE(geometry);
        EXPECT_EQ(geometry->grab, c.grab) << c.source.value_or(QRect()).x();
        EXPECT_EQ(geometry->output, c.output) << c.source.value_or(QRect()).x();
        EXPECT_TRUE(monitor.contains(geometry->grab));
    }
    EXPECT_FALSE(ScreenStream::geometry(monitor, QRect(1280, 0, 10, 10)));
    EXPECT_FALSE(ScreenStream::geometry(monitor, QRect(5, 5, 0, 10)));
}

} // namespace
