/*
 * Checks file-size text in decimal units: never below KB, zero or less shown as 0 KB, whole KB,
 * one decimal in MB, two in GB, trailing zeros dropped, and nothing above GB.
 */
#include "Utilities/ByteCountText.h"

#include <gtest/gtest.h>

namespace {

TEST(ByteCountTextTest, DecimalUnitsFromKilobytesToGigabytes)
{
    const struct {
        qint64 bytes;
        const char* text;
    } cases[] = {
        {0, "0 KB"},
        {-1, "0 KB"},
        {1, "1 KB"},
        {999, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},
        {812'000, "812 KB"},
        {999'499, "999 KB"},
        // Rounding to a thousand of one unit is one of the next.
        {999'500, "1 MB"},
        {1'000'000, "1 MB"},
        {4'200'000, "4.2 MB"},
        {4'249'999, "4.2 MB"},
        {12'000'000, "12 MB"},
        {999'949'999, "999.9 MB"},
        {999'960'000, "1 GB"},
        {1'250'000'000, "1.25 GB"},
        {1'200'000'000, "1.2 GB"},
        {5'000'000'000'000, "5000 GB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ByteCountText::file(c.bytes), QLatin1String(c.text)) << c.bytes;
    }
}

} // namespace
