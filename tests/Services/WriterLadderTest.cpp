/*
 * Checks the encoder fallback ladder, five rungs in a fixed order from hardware H.264 + AAC in
 * .mp4 down to ProRes + LPCM in .mov, and a ladder object that moves down one rung on each failure
 * it is told of. A set-up failure, given as no time, moves down until the last rung. A failure
 * after frames moves down only when it came under five seconds in; anything later, including NaN
 * and infinities, gives up and keeps the rung.
 */
#include "Services/WriterLadder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Rung = WriterLadder::Rung;
using Decision = WriterLadder::Decision;

TEST(WriterLadderTest, RungPropertiesTable) {
    struct Row {
        Rung rung;
        bool software;
        WriterLadder::FileType fileType;
        const char* container;
        const char* audio;
        const char* video;
        const char* label;
    };
    const Row rows[] = {
        {Rung::hardwareH264AACMP4, false, WriterLadder::FileType::mpeg4, "mp4", "aac", "h264",
         "hardware H.264 + AAC in .mp4"},
        {Rung::softwareH264AACMP4, true, WriterLadder::FileType::mpeg4, "mp4", "aac", "h264",
         "software H.264 + AAC in .mp4"},
        {Rung::softwareH264LPCMMOV, true, WriterLadder::FileType::quickTimeMovie, "mov", "lpcm", "h264",
         "software H.264 + LPCM in .mov"},
        {Rung::hevcAACMOV, false, WriterLadder::FileType::quickTimeMovie, "mov", "aac", "hevc",
         "HEVC + AAC in .mov"},
        {Rung::proResLPCMMOV, false, WriterLadder::FileType::quickTimeMovie, "mov", "lpcm", "prores422proxy",
         "ProRes 422 Proxy + LPCM in .mov"},
    };
    // Row i must be raw value i, and each rung's next is the rung at raw + 1; for the last rung,
    // raw 5 has no rung, so its next is none.
    for (int raw = 0; raw < 5; ++raw) {
        const Row& row = rows[raw];
        EXPECT_EQ(WriterLadder::rungFromRaw(raw), row.rung);
        EXPECT_EQ(WriterLadder::raw(row.rung), raw);
        EXPECT_EQ(WriterLadder::usesSoftwareEncoder(row.rung), row.software) << raw;
        EXPECT_EQ(WriterLadder::fileType(row.rung), row.fileType) << raw;
        EXPECT_EQ(WriterLadder::container(row.rung), QLatin1String(row.container)) << raw;
        EXPECT_EQ(WriterLadder::audioCodec(row.rung), QLatin1String(row.audio)) << raw;
        EXPECT_EQ(WriterLadder::analyticsValue(WriterLadder::videoCodec(row.rung)), QLatin1String(row.video))
            << raw;
        EXPECT_EQ(WriterLadder::humanLabel(row.rung), QLatin1String(row.label)) << raw;
        EXPECT_EQ(WriterLadder::next(row.rung), WriterLadder::rungFromRaw(raw + 1)) << raw;
    }
    EXPECT_EQ(WriterLadder::rungFromRaw(-1), std::nullopt);
    EXPECT_EQ(WriterLadder::rungFromRaw(5), std::nullopt);
}

TEST(WriterLadderTest, SetUpFailuresWalkDownEveryRungThenGiveUp) {
    WriterLadder ladder(5);
    EXPECT_EQ(ladder.rung(), Rung::hardwareH264AACMP4);
    EXPECT_EQ(ladder.decide(std::nullopt), Decision::advanceTo(Rung::softwareH264AACMP4));
    EXPECT_EQ(ladder.decide(std::nullopt), Decision::advanceTo(Rung::softwareH264LPCMMOV));
    EXPECT_EQ(ladder.decide(std::nullopt), Decision::advanceTo(Rung::hevcAACMOV));
    EXPECT_EQ(ladder.decide(std::nullopt), Decision::advanceTo(Rung::proResLPCMMOV));
    // Past the last rung the ladder gives up but stays on ProRes, the rung it last tried.
    EXPECT_EQ(ladder.decide(std::nullopt), Decision::giveUp());
    EXPECT_EQ(ladder.rung(), Rung::proResLPCMMOV);
}

TEST(WriterLadderTest, FrameFailuresAdvanceOnlyInsideTheEarlyWindow) {
    const double inf = std::numeric_limits<double>::infinity();
    // The window ends just before 5 seconds: 4.99 advances, 5.0 does not, and a time that is no
    // finite number is never early.
    const std::vector<std::pair<double, bool>> cases = {
        {0.0, true},           {4.99, true}, {5.0, false},  {12.0, false},
        {std::nan(""), false}, {inf, false}, {-inf, false},
    };
    for (const auto& [seconds, advances] : cases) {
        WriterLadder ladder(5);
        const Decision decision = ladder.decide(seconds);
        EXPECT_EQ(decision, advances ? Decision::advanceTo(Rung::softwareH264AACMP4) : Decision::giveUp())
            << seconds;
        EXPECT_EQ(ladder.rung(), advances ? Rung::softwareH264AACMP4 : Rung::hardwareH264AACMP4) << seconds;
    }
}

TEST(WriterLadderTest, EachRungGetsItsOwnWindowAndTheLastAlwaysGivesUp) {
    WriterLadder ladder(5);
    // Four failures at 4 seconds add up to 16 yet each one advances, so each rung's time counts on
    // its own; on the last rung even 0.1 gives up.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ladder.decide(4.0).kind, Decision::Kind::advance);
    }
    EXPECT_EQ(ladder.decide(0.1), Decision::giveUp());
}

} // namespace
