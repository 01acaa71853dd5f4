/*
 * Checks that every capture mode turns into its raw string and back unchanged, and that near
 * spellings are refused instead of matched loosely.
 */
#include "Models/CaptureMode.h"

#include <gtest/gtest.h>

namespace {

TEST(CaptureModeTest, RawValuesRoundTripAndNothingElseIsAMode) {
    for (CaptureMode mode : allCaptureModes) {
        EXPECT_EQ(captureModeFromRawValue(rawValue(mode)), mode) << rawValue(mode).toStdString();
    }
    EXPECT_EQ(captureModeFromRawValue(QStringLiteral("videoRegion")), CaptureMode::videoRegion);
    // Wrong letter case, empty text, inner spaces and a trailing space must each give no mode.
    for (const char* raw : {"Region", "", "full screen", "region "}) {
        EXPECT_EQ(captureModeFromRawValue(QString::fromLatin1(raw)), std::nullopt) << raw;
    }
}

} // namespace
