// Time stamps change timescale with exact 128-bit arithmetic, rounded to the nearest tick.
#include "Platform/MediaTime.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(MediaTimeTest, RescalingRoundsToTheNearestTickHalvesAwayFromZero)
{
    struct Case {
        qint64 value;
        qint32 from;
        qint32 to;
        qint64 expected;
    };
    // Each case scales value/from into ticks of `to`. For example, 1/3 s in milliseconds is 1000/3
    // = 333.33, which rounds to 333. The 100-hour case multiplies 3.6e14 by 90 000 to get 3.24e19,
    // above the 64-bit limit of about 9.22e18.
    const Case cases[] = {
        {1, 3, 1000, 333},   // 333.33
        {2, 3, 1000, 667},   // 666.67
        {1, 2, 1, 1},        // 0.5: away from zero
        {-1, 2, 1, -1},      // -0.5: away from zero
        {-2, 3, 1000, -667}, // -666.67
        {48000, 48000, 90000, 90000},
        // 100 hours of nanoseconds into a 90 kHz clock: the product does not fit 64 bits.
        {360'000'000'000'000, 1'000'000'000, 90'000, 32'400'000'000},
        {std::numeric_limits<qint64>::max() / 2, 1'000'000'000, 1'000'000'000,
         std::numeric_limits<qint64>::max() / 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ((MediaTime{c.value, c.from}.rescaled(c.to)), c.expected)
            << c.value << "/" << c.from << " in " << c.to;
    }
    // A timescale of zero makes the time invalid, and rescaling it yields 0.
    EXPECT_EQ((MediaTime{5, 0}.rescaled(1000)), 0) << "an invalid time has no value";
}

TEST(MediaTimeTest, PlusAddsTicksOfAnotherTimescale)
{
    // 1024 ticks at 48 kHz is 21 333 333.33 ns, which rounds to 21 333 333 and is added to one
    // second.
    EXPECT_EQ((MediaTime{1'000'000'000, 1'000'000'000}.plus(1024, 48000)),
              (MediaTime{1'021'333'333, 1'000'000'000}));
    EXPECT_EQ((MediaTime{10, 1000}.plus(5, 1000)), (MediaTime{15, 1000}));
}

TEST(MediaTimeTest, ComparisonIsExactAcrossTimescales)
{
    // Cross-multiplying gives 1 × 1e9 against 333 333 333 × 3 = 999 999 999, so the first time is
    // later.
    EXPECT_EQ((MediaTime{1, 3}.compare(MediaTime{333'333'333, 1'000'000'000})), 1)
        << "a third of a second is after 0.333333333 s";
    EXPECT_EQ((MediaTime{1, 2}.compare(MediaTime{500, 1000})), 0);
    EXPECT_EQ((MediaTime{-1, 2}.compare(MediaTime{0, 1000})), -1);
    // Both cross products are near 2^64, so this only comes out right with 128-bit arithmetic.
    EXPECT_EQ((MediaTime{std::numeric_limits<qint64>::max(), 1}.compare(
                  MediaTime{std::numeric_limits<qint64>::max(), 2})),
              1);
    EXPECT_EQ((MediaTime{}.compare(MediaTime{0, 1})), -1) << "an invalid time comes first";
}

} // namespace
