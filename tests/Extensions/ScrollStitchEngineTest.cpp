#include "Extensions/ScrollStitchEngine.h"
#include "Extensions/ScrollStitchBuilder.h"
#include "support/CountedFrames.h"
#include "support/SparseLines.h"

#include <QPainter>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace {

using Engine = ScrollStitchEngine;
using Advance = Engine::Advance;

constexpr int kWidth = 200;

// A tall page of distinctive content. Like lines of text, features span several rows (blocks
// of 12), so a position a few rows off still matches better than an unrelated one; blocks of 8
// columns stay distinct after the squeeze to 64 columns.
QImage page(int height, quint32 seed = 7)
{
    QImage image(kWidth, height, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int top = 0; top < height; top += 12) {
        for (int x = 0; x < kWidth; x += 8) {
            const int grey = static_cast<int>(random.bounded(256));
            for (int y = top; y < std::min(height, top + 12); ++y) {
                std::fill_n(reinterpret_cast<QRgb*>(image.scanLine(y)) + x, std::min(8, kWidth - x),
                            qRgb(grey, grey, grey));
            }
        }
    }
    return image;
}

// What a viewport of `height` rows shows of `content` scrolled to `offset`, with optional fixed
// header and footer drawn over it.
QImage frame(const QImage& content, int offset, int height, int header = 0, int footer = 0)
{
    QImage out = content.copy(0, offset, kWidth, height);
    QPainter painter(&out);
    if (header > 0) {
        painter.fillRect(0, 0, kWidth, header, QColor(30, 80, 160));
    }
    if (footer > 0) {
        painter.fillRect(0, height - footer, kWidth, footer, QColor(200, 200, 40));
    }
    return out;
}

Engine::GrayPlane plane(const QImage& image)
{
    auto result = Engine::grayPlane(image, Engine::targetColumns);
    EXPECT_TRUE(result.has_value());
    return result.value_or(Engine::GrayPlane{});
}

Advance measure(const QImage& a, const QImage& b)
{
    return Engine::measureAdvance(plane(a), plane(b), Engine::templateRows, Engine::minAdvancePx,
                                  Engine::maxMatchDiff, Engine::stillTieMargin);
}

TEST(ScrollStitchEngineTest, GrayPlaneKeepsEveryRowAndSqueezesColumns)
{
    const auto gray = plane(page(300));
    EXPECT_EQ(gray.width, 64);
    EXPECT_EQ(gray.height, 300);
    EXPECT_EQ(gray.rows.size(), 64 * 300);
    const auto narrow = plane(page(10).copy(0, 0, 20, 10));
    EXPECT_EQ(narrow.width, 20);
    EXPECT_FALSE(Engine::grayPlane(QImage(), 64).has_value());
}

struct AdvanceCase {
    const char* label;
    int scrolled;
    Advance expected;
};

class MeasureAdvanceTest : public testing::TestWithParam<AdvanceCase> {};

TEST_P(MeasureAdvanceTest, FindsHowFarContentMovedUp)
{
    const QImage content = page(1000);
    EXPECT_EQ(measure(frame(content, 100, 300), frame(content, 100 + GetParam().scrolled, 300)),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, MeasureAdvanceTest,
                         testing::Values(AdvanceCase{"Identical", 0, Advance::still()},
                                         AdvanceCase{"Moved120", 120, Advance::moved(120)},
                                         AdvanceCase{"Moved9", 9, Advance::moved(9)},
                                         AdvanceCase{"Moved8IsStill", 8, Advance::still()},
                                         AdvanceCase{"Moved3IsStill", 3, Advance::still()},
                                         AdvanceCase{"Moved236", 236, Advance::moved(236)},
                                         AdvanceCase{"ScrolledDownIsUnmatched", -50, Advance::unmatched()}),
                         [](const auto& p) { return std::string(p.param.label); });

TEST(ScrollStitchEngineTest, MovementPastTheSearchRangeIsNotFoundAtItsTruePlace)
{
    const QImage content = page(1000);
    EXPECT_NE(measure(frame(content, 100, 300), frame(content, 337, 300)), Advance::moved(237));
}

// Every residue of the true offset against the four-row coarse step must be found exactly.
TEST(ScrollStitchEngineTest, RefinementFindsTheExactRowForEveryCoarseResidue)
{
    const QImage content = page(1000);
    for (int scrolled = 100; scrolled < 108; ++scrolled) {
        EXPECT_EQ(measure(frame(content, 0, 300), frame(content, scrolled, 300)), Advance::moved(scrolled))
            << "scrolled " << scrolled;
    }
}

TEST(ScrollStitchEngineTest, DifferentSizesAreUnmatched)
{
    const QImage content = page(600);
    EXPECT_EQ(measure(frame(content, 0, 300), frame(content, 0, 299)), Advance::unmatched());
}

TEST(ScrollStitchEngineTest, StaticBands)
{
    const QImage content = page(1000);
    const auto a = plane(frame(content, 0, 300, 30, 0));
    const auto b = plane(frame(content, 100, 300, 30, 0));
    EXPECT_EQ(Engine::staticBands(a, b, Engine::rowDiffThreshold), std::make_pair(30, 0));
    EXPECT_EQ(Engine::staticBands(a, a, Engine::rowDiffThreshold), std::make_pair(100, 100));
    const auto tiny = plane(page(2));
    EXPECT_EQ(Engine::staticBands(tiny, tiny, Engine::rowDiffThreshold), std::make_pair(0, 0));
}

TEST(ScrollStitchEngineTest, MeasurementLooksPastHeaderAndFooter)
{
    const QImage content = page(1000);
    EXPECT_EQ(measure(frame(content, 0, 300, 40, 20), frame(content, 90, 300, 40, 20)), Advance::moved(90));
}

TEST(ScrollStitchEngineTest, RepeatingStripesAreStillNotAPeriodsMove)
{
    // Five dark rows, five light rows: shifts by a multiple of ten match perfectly.
    QImage stripes(kWidth, 300, QImage::Format_RGB32);
    for (int y = 0; y < 300; ++y) {
        const QRgb colour = (y / 5) % 2 ? qRgb(20, 20, 20) : qRgb(230, 230, 230);
        std::fill_n(reinterpret_cast<QRgb*>(stripes.scanLine(y)), kWidth, colour);
    }
    EXPECT_EQ(measure(stripes, stripes), Advance::still());
}

TEST(ScrollStitchEngineTest, TinyFramesUseWholeFrameWithSmallTemplate)
{
    const QImage content = page(100);
    // Seven rows: bands are ignored and the template has at most four rows; any movement of
    // such a frame is within the still margin.
    EXPECT_EQ(measure(frame(content, 0, 7), frame(content, 0, 7)), Advance::still());
}

TEST(ScrollStitchEngineTest, StitchRebuildsThePageWithHeaderAndFooterOnce)
{
    const QImage content = page(1200);
    const int header = 30;
    const int footer = 20;
    QList<QImage> frames;
    for (int offset : {0, 120, 240, 400, 520}) {
        frames.append(frame(content, offset, 300, header, footer));
    }
    const auto result = Engine::stitch(frames, header, footer, Engine::templateRows, Engine::maxMatchDiff);

    EXPECT_EQ(result.stitchedPairs, 4);
    EXPECT_EQ(result.forcedSeams, 0);
    EXPECT_EQ(result.skippedFrames, 0);
    EXPECT_EQ(result.image.width(), kWidth);
    EXPECT_EQ(result.image.height(), header + footer + 250 + 520);
    // The body rows are the page's rows [header, 520 + 300 - footer) in order.
    const QImage expectedBody = content.copy(0, header, kWidth, 520 + 300 - footer - header);
    const QImage body =
        result.image.copy(0, header, kWidth, expectedBody.height()).convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(body == expectedBody);
    EXPECT_EQ(result.image.pixel(5, 5), qRgb(30, 80, 160));
    EXPECT_EQ(result.image.pixel(5, result.image.height() - 5), qRgb(200, 200, 40));
}

TEST(ScrollStitchEngineTest, OneFrameIsReturnedAsItIsAndNoFramesFail)
{
    const QImage only = page(50);
    const auto result = Engine::stitch({only}, 0, 0, 64, 0.05f);
    EXPECT_TRUE(result.image == only);
    EXPECT_EQ(result.stitchedPairs + result.skippedFrames + result.forcedSeams, 0);
    try {
        Engine::stitch({}, 0, 0, 64, 0.05f);
        FAIL() << "an empty list must fail";
    } catch (const Engine::StitchError& error) {
        EXPECT_EQ(error.description(), QStringLiteral("Failed to stitch scroll capture frames."));
    }
}

TEST(ScrollStitchEngineTest, BandsAreLimitedToAThirdAndNotNegative)
{
    const QImage content = page(1000);
    const QList<QImage> frames = {frame(content, 0, 300), frame(content, 100, 300)};
    const auto capped = Engine::stitch(frames, 500, -4, 64, 0.05f);
    // Top band 100 (a third), bottom 0, body 200; the second frame adds its new 100 rows.
    EXPECT_EQ(capped.image.height(), 100 + 200 + 100);
}

TEST(ScrollStitchEngineTest, OddSizedFrameIsSkippedAndTheNextMatchesTheOneBefore)
{
    const QImage content = page(1000);
    const QList<QImage> frames = {frame(content, 0, 300), page(10), frame(content, 150, 300)};
    const auto result = Engine::stitch(frames, 0, 0, 64, 0.05f);
    EXPECT_EQ(result.skippedFrames, 1);
    EXPECT_EQ(result.stitchedPairs, 1);
    EXPECT_EQ(result.image.height(), 450);
}

struct ForcedCase {
    const char* label;
    std::optional<QList<std::optional<int>>> advances;
    std::optional<int> nominal;
    int expectedAddedRows;
};

class ForcedSeamTest : public testing::TestWithParam<ForcedCase> {};

// Frames 0–4 move by 100, 120, 140, 160; frame 5 is unrelated content that cannot match.
TEST_P(ForcedSeamTest, TakesTheAdvanceFromTheFirstSourceThatHasOne)
{
    const QImage content = page(1400);
    QList<QImage> frames;
    for (int offset : {0, 100, 220, 360, 520}) {
        frames.append(frame(content, offset, 300));
    }
    frames.append(page(300, 99));
    const auto result = Engine::stitch(frames, 0, 0, 64, 0.05f, GetParam().nominal, GetParam().advances);
    EXPECT_EQ(result.forcedSeams, 1);
    EXPECT_EQ(result.image.height(), 300 + 520 + GetParam().expectedAddedRows);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ForcedSeamTest,
    testing::Values(
        ForcedCase{"LowerMedianOfMeasured", std::nullopt, 180, 120},
        ForcedCase{"RecordedAdvanceWins", QList<std::optional<int>>{{}, {}, {}, {}, 77}, 180, 77},
        ForcedCase{"EmptyRecordFallsBack", QList<std::optional<int>>{{}, {}, {}, {}, std::nullopt}, 180, 120},
        ForcedCase{"ZeroBecomesOne", QList<std::optional<int>>{{}, {}, {}, {}, 0}, std::nullopt, 1},
        ForcedCase{"LargerThanBodyIsBody", QList<std::optional<int>>{{}, {}, {}, {}, 999}, std::nullopt,
                   300}),
    [](const auto& p) { return std::string(p.param.label); });

TEST(ScrollStitchEngineTest, ForcedSeamWithoutMeasurementsUsesNominalThenBody)
{
    const QList<QImage> frames = {page(300, 1), page(300, 2)};
    EXPECT_EQ(Engine::stitch(frames, 0, 0, 64, 0.05f, 180).image.height(), 480);
    EXPECT_EQ(Engine::stitch(frames, 0, 0, 64, 0.05f).image.height(), 600);
}

// Exact joins. Text repeats row shapes, so only a whole overlap that is identical pixel for
// pixel counts; several identical overlaps (repeating content) are told apart by the movement
// the caller expected.
Engine::HashedFrame hashed(const QImage& image)
{
    return Engine::hashedFrame(image);
}

// Paper with a dark bar every `period` rows and, when distinct is set, one mark at row 150 of the
// content that no other row repeats.
QImage ruled(int height, int period, bool distinct)
{
    QImage image(kWidth, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < height; ++y) {
        if (y % period < 4) {
            std::fill_n(reinterpret_cast<QRgb*>(image.scanLine(y)) + 20, 150, qRgb(30, 30, 30));
        }
    }
    if (distinct) {
        std::fill_n(reinterpret_cast<QRgb*>(image.scanLine(150)) + 180, 10, qRgb(200, 0, 0));
    }
    return image;
}

// The last-digit column of a terminal counting lines (seq -w 1 5000): lines of 15 rows whose
// one digit goes 1, 2, … 9, 0 and round again, so the column repeats every 150 rows.
QImage lastDigitColumn(int lines)
{
    constexpr int width = 12;
    constexpr int line = 15;
    QImage image(width, lines * line, QImage::Format_RGB32);
    image.fill(Qt::black);
    for (int index = 0; index < lines; ++index) {
        const int digit = (index + 1) % 10;
        // A glyph of its own for each digit: a bar as wide as the digit, a dot where it is odd.
        for (int y = index * line + 3; y < index * line + 12; ++y) {
            std::fill_n(reinterpret_cast<QRgb*>(image.scanLine(y)) + 1, digit + 1, qRgb(220, 220, 220));
        }
        if (digit % 2 == 1) {
            image.setPixel(width - 1, index * line + 7, qRgb(220, 220, 220));
        }
    }
    return image;
}

// A gradient that runs from dark to light over 64 rows, again and again.
QImage repeatingGradient(int height)
{
    QImage image(kWidth, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        const int grey = (y % 64) * 4;
        std::fill_n(reinterpret_cast<QRgb*>(image.scanLine(y)), kWidth, qRgb(grey, grey / 2, 255 - grey));
    }
    return image;
}

struct JoinCase {
    const char* label;
    std::function<QPair<QImage, QImage>()> frames;
    int minOverlap;
    std::optional<int> expected;
    Engine::Join join;
};

class VerifiedJoinTest : public testing::TestWithParam<JoinCase> {};

TEST_P(VerifiedJoinTest, JoinsOnlyWhereTheWholeOverlapIsIdentical)
{
    const auto [earlier, later] = GetParam().frames();
    EXPECT_EQ(Engine::verifiedJoin(hashed(earlier), hashed(later), 0, 0, GetParam().minOverlap,
                                   GetParam().expected),
              GetParam().join);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VerifiedJoinTest,
    testing::Values(
        JoinCase{"Identical", [] { return qMakePair(frame(page(600), 0, 300), frame(page(600), 0, 300)); },
                 40, std::nullopt, Engine::Join::still()},
        JoinCase{"Moved137", [] { return qMakePair(frame(page(600), 0, 300), frame(page(600), 137, 300)); },
                 40, std::nullopt, Engine::Join::joined(137)},
        JoinCase{"MovedOneRow", [] { return qMakePair(frame(page(600), 0, 300), frame(page(600), 1, 300)); },
                 40, std::nullopt, Engine::Join::joined(1)},
        // A step past the overlap: the later frame shares no rows with the earlier one.
        JoinCase{"NoOverlap", [] { return qMakePair(frame(page(900), 0, 300), frame(page(900), 320, 300)); },
                 40, std::nullopt, Engine::Join::none()},
        // Less overlap than asked for is no join, even where it is identical.
        JoinCase{"OverlapBelowMinimum",
                 [] { return qMakePair(frame(page(900), 0, 300), frame(page(900), 280, 300)); }, 40,
                 std::nullopt, Engine::Join::none()},
        // The user scrolled back up: the content moved down.
        JoinCase{"ScrolledBackUp",
                 [] { return qMakePair(frame(page(900), 200, 300), frame(page(900), 120, 300)); }, 40,
                 std::nullopt, Engine::Join::none()},
        // The program was still repainting from the top: the overlap is not drawn yet. (A frame
        // whose new rows are not drawn yet joins; waiting for the frame to settle catches that.)
        JoinCase{"StillRepainting",
                 [] {
                     QImage later = frame(page(900), 100, 300);
                     QPainter(&later).fillRect(0, 0, kWidth, 100, Qt::white);
                     return qMakePair(frame(page(900), 0, 300), later);
                 },
                 40, std::nullopt, Engine::Join::none()},
        // One pixel off in the overlap, which the grey planes would never see.
        JoinCase{"OnePixelDiffers",
                 [] {
                     QImage later = frame(page(900), 100, 300);
                     later.setPixel(133, 20, later.pixel(133, 20) ^ 0x000101);
                     return qMakePair(frame(page(900), 0, 300), later);
                 },
                 40, std::nullopt, Engine::Join::none()},
        // Evenly ruled paper with one mark inside the overlap: only the true movement fits (with
        // less overlap, movements that leave the mark out would fit too).
        JoinCase{"PeriodicWithAMark",
                 [] {
                     return qMakePair(ruled(900, 20, true).copy(0, 0, kWidth, 300),
                                      ruled(900, 20, true).copy(0, 60, kWidth, 300));
                 },
                 100, std::nullopt, Engine::Join::joined(60)},
        // Without a mark every multiple of the period fits: the expected movement decides...
        JoinCase{"PeriodicTakesTheExpected",
                 [] {
                     return qMakePair(ruled(900, 20, false).copy(0, 0, kWidth, 300),
                                      ruled(900, 20, false).copy(0, 50, kWidth, 300));
                 },
                 40, 48, Engine::Join::joined(50)},
        // ...and without an expectation, or with one that fits none of them, nothing is joined.
        JoinCase{"PeriodicWithoutExpectation",
                 [] {
                     return qMakePair(ruled(900, 20, false).copy(0, 0, kWidth, 300),
                                      ruled(900, 20, false).copy(0, 50, kWidth, 300));
                 },
                 40, std::nullopt, Engine::Join::ambiguous()},
        JoinCase{"PeriodicExpectationBetweenTwo",
                 [] {
                     return qMakePair(ruled(900, 20, false).copy(0, 0, kWidth, 300),
                                      ruled(900, 20, false).copy(0, 50, kWidth, 300));
                 },
                 40, 60, Engine::Join::ambiguous()},
        // Repeating content fits at several places: that is ambiguity, not content that fits nowhere.
        // The first click of a run has no expectation yet.
        JoinCase{"LastDigitColumnMovedFiveLines",
                 [] {
                     const QImage column = lastDigitColumn(200);
                     return qMakePair(column.copy(0, 0, 12, 600), column.copy(0, 75, 12, 600));
                 },
                 40, std::nullopt, Engine::Join::ambiguous()},
        JoinCase{"RepeatingGradient",
                 [] {
                     const QImage gradient = repeatingGradient(900);
                     return qMakePair(gradient.copy(0, 0, kWidth, 300), gradient.copy(0, 50, kWidth, 300));
                 },
                 40, std::nullopt, Engine::Join::ambiguous()}),
    [](const auto& p) { return std::string(p.param.label); });

TEST(ScrollStitchEngineTest, VerifiedJoinLeavesTheBandsOut)
{
    // A header whose clock changed and a footer: both outside the compared rows.
    QImage earlier = frame(page(900), 0, 300, 30, 20);
    QImage later = frame(page(900), 90, 300, 30, 20);
    QPainter(&later).fillRect(150, 5, 20, 10, Qt::red);
    EXPECT_EQ(Engine::verifiedJoin(hashed(earlier), hashed(later), 30, 20, 40), Engine::Join::joined(90));
    EXPECT_EQ(Engine::verifiedJoin(hashed(earlier), hashed(later), 0, 20, 40), Engine::Join::none());
}

TEST(ScrollStitchEngineTest, LinePitchIsTheDistanceBetweenLines)
{
    EXPECT_EQ(Engine::linePitch(hashed(ruled(300, 17, false)), 0, 0), 17);
    QImage blank(kWidth, 300, QImage::Format_RGB32);
    blank.fill(Qt::white);
    EXPECT_EQ(Engine::linePitch(hashed(blank), 0, 0), 0);
}

// The advances the capture verified are where the stitch joins, even on content whose grey
// planes match better elsewhere.
TEST(ScrollStitchEngineTest, StitchJoinsAtVerifiedAdvances)
{
    const QImage content = ruled(900, 20, false);
    QList<QImage> frames;
    for (int offset : {0, 60, 140, 220}) {
        frames.append(content.copy(0, offset, kWidth, 300));
    }
    const auto result =
        Engine::stitch(frames, 0, 0, 64, 0.05f, std::nullopt, QList<std::optional<int>>{60, 80, 80});
    EXPECT_EQ(result.stitchedPairs, 3);
    EXPECT_EQ(result.forcedSeams, 0);
    EXPECT_EQ(result.image.convertToFormat(QImage::Format_RGB32), content.copy(0, 0, kWidth, 520));
}

// A scrollbar at the right edge of what the content scrolled to: its thumb moves down as the
// content moves up.
QImage withScrollbar(const QImage& view, int offset, int contentHeight)
{
    QImage out = view.copy();
    QPainter painter(&out);
    painter.fillRect(kWidth - 14, 0, 14, out.height(), QColor(220, 220, 220));
    const int thumb = out.height() * out.height() / contentHeight;
    painter.fillRect(kWidth - 12, offset * out.height() / contentHeight, 10, thumb, QColor(90, 90, 90));
    return out;
}

TEST(ScrollStitchEngineTest, AScrollbarInTheSelectionMayDifferButNothingElse)
{
    const QImage content = page(900);
    const QImage earlier = withScrollbar(frame(content, 0, 300), 0, 900);
    const QImage later = withScrollbar(frame(content, 110, 300), 110, 900);
    EXPECT_EQ(Engine::verifiedJoin(hashed(earlier), hashed(later), 0, 0, 40), Engine::Join::joined(110));

    QImage touched = later;
    touched.setPixel(100, 50, qRgb(1, 2, 3));
    EXPECT_EQ(Engine::verifiedJoin(hashed(earlier), hashed(touched), 0, 0, 40), Engine::Join::none());

    const auto result =
        Engine::stitch({earlier, later}, 0, 0, 64, 0.05f, std::nullopt, QList<std::optional<int>>{110});
    EXPECT_EQ(result.stitchedPairs, 1);
    EXPECT_EQ(result.image.height(), 410);
    EXPECT_EQ(result.image.convertToFormat(QImage::Format_RGB32).copy(0, 0, kWidth - 14, 410),
              content.copy(0, 0, kWidth - 14, 410));
}

// The sparse lines of `seq` output.
constexpr int kPitch = SparseLines::pitch;

QImage sparseLines(int lines)
{
    return SparseLines::page(kWidth, lines);
}

struct BandCase {
    const char* label;
    std::function<QPair<QImage, QImage>()> frames;
    int advance;
    // The narrowed bands lie within [min, max] rows at either end.
    std::pair<int, int> minimum;
    std::pair<int, int> maximum;
};

class UnscrolledBandsTest : public testing::TestWithParam<BandCase> {};

// The bands the grey rows suggest, narrowed by what the join shows to have scrolled.
TEST_P(UnscrolledBandsTest, KeepOnlyRowsThatDidNotScroll)
{
    const auto [earlier, later] = GetParam().frames();
    const auto suggested = Engine::staticBands(plane(earlier), plane(later), Engine::rowDiffThreshold);
    const auto [top, bottom] =
        Engine::unscrolledBands(hashed(earlier), hashed(later), suggested, GetParam().advance);
    EXPECT_GE(top, GetParam().minimum.first);
    EXPECT_LE(top, GetParam().maximum.first);
    EXPECT_GE(bottom, GetParam().minimum.second);
    EXPECT_LE(bottom, GetParam().maximum.second);
    // Narrowed or not, the frames still join there.
    EXPECT_EQ(Engine::verifiedJoin(hashed(earlier), hashed(later), top, bottom, 40, GetParam().advance),
              Engine::Join::joined(GetParam().advance));
}

INSTANTIATE_TEST_SUITE_P(Table, UnscrolledBandsTest,
                         testing::Values(
                             // The grey rows take the sparse lines for a third of fixed rows at either end;
                             // no line of text may stay in a band.
                             BandCase{"SparseText",
                                      [] {
                                          const QImage content = sparseLines(60);
                                          return qMakePair(content.copy(0, 0, kWidth, 300),
                                                           content.copy(0, 3 * kPitch, kWidth, 300));
                                      },
                                      3 * kPitch,
                                      {0, 0},
                                      {kPitch - 1, kPitch - 1}},
                             BandCase{"FixedHeaderAndFooter",
                                      [] {
                                          return qMakePair(frame(page(900), 0, 300, 30, 20),
                                                           frame(page(900), 90, 300, 30, 20));
                                      },
                                      90,
                                      {30, 20},
                                      {30, 20}},
                             // A header whose last rows are plain paper like the page below it: the band
                             // never cuts into the header.
                             BandCase{"HeaderEndingInPaper",
                                      [] {
                                          const QImage content = sparseLines(60);
                                          QImage earlier = content.copy(0, 0, kWidth, 300);
                                          QImage later = content.copy(0, 3 * kPitch, kWidth, 300);
                                          for (QImage* view : {&earlier, &later}) {
                                              QPainter painter(view);
                                              painter.fillRect(0, 0, kWidth, 36, Qt::white);
                                              painter.fillRect(0, 0, kWidth, 30, QColor(30, 80, 160));
                                          }
                                          return qMakePair(earlier, later);
                                      },
                                      3 * kPitch,
                                      {30, 0},
                                      {36 + kPitch, kPitch - 1}},
                             // A scrollbar's thumb moves at the right edge: the rest of each row decides.
                             BandCase{"SparseTextBesideAScrollbar",
                                      [] {
                                          const QImage content = sparseLines(60);
                                          return qMakePair(
                                              withScrollbar(content.copy(0, 0, kWidth, 300), 0, 1020),
                                              withScrollbar(content.copy(0, 3 * kPitch, kWidth, 300),
                                                            3 * kPitch, 1020));
                                      },
                                      3 * kPitch,
                                      {0, 0},
                                      {kPitch - 1, kPitch - 1}}),
                         [](const auto& p) { return std::string(p.param.label); });

TEST(ScrollStitchEngineTest, SparseTextLooksLikeFixedBandsOnTheGreyRows)
{
    // What the narrowing is for: the grey rows alone see a third at either end as fixed.
    const QImage content = sparseLines(60);
    const auto bands =
        Engine::staticBands(plane(content.copy(0, 0, kWidth, 300)),
                            plane(content.copy(0, 3 * kPitch, kWidth, 300)), Engine::rowDiffThreshold);
    EXPECT_EQ(bands, std::make_pair(100, 100));
}

// The stitch may hold what the next join needs, not the frames before.
TEST(ScrollStitchBuilderTest, HoldsOnlyTheLastJoinedFrameAndGivesAnOpaqueImage)
{
    const QImage content = page(3000);
    QList<std::optional<int>> advances;
    std::optional<ScrollStitchBuilder> builder;
    builder.emplace(CountedFrames::counted(content.copy(0, 0, kWidth, 300)), 0, 0, 64, 0.05f);
    EXPECT_EQ(CountedFrames::live().load(), 1);
    for (int offset = 130; offset + 300 <= 3000; offset += 130) {
        // Every other frame comes with its recorded advance; the rest are matched on grey planes.
        const bool recorded = (offset / 130) % 2 == 0;
        builder->add(CountedFrames::counted(content.copy(0, offset, kWidth, 300)),
                     recorded ? std::optional<int>(130) : std::nullopt);
        EXPECT_EQ(CountedFrames::live().load(), 1) << "after the frame at " << offset;
    }
    EXPECT_EQ(builder->frameCount(), 21);
    const auto result = builder->finish();
    builder.reset();
    EXPECT_EQ(CountedFrames::live().load(), 0);
    EXPECT_EQ(result.stitchedPairs, 20);
    // Opaque frames give an opaque image: saving it needs no converted copy.
    EXPECT_EQ(result.image.format(), QImage::Format_RGB32);
    EXPECT_EQ(result.image, content.copy(0, 0, kWidth, 20 * 130 + 300));
}

// An image that can't grow for a frame ends the joining there, not the capture: what was joined,
// with the last joined frame's bottom band, is the image, as if the frames after it never came.
TEST(ScrollStitchBuilderTest, GrowthThatFailsKeepsWhatWasJoined)
{
    const QImage content = page(3000);
    const auto frameAt = [&](int offset) { return frame(content, offset, 300, 24, 24); };
    constexpr int kStep = 130;
    const struct {
        const char* label;
        std::size_t limitBytes;
    } cases[] = {{"after a few frames", 1000 * kWidth * 4},
                 {"at the second frame", 400 * kWidth * 4},
                 {"at the first frame", 100 * kWidth * 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScrollStitchBuilder builder(frameAt(0), 24, 24, 64, 0.05f);
        int asked = 0;
        builder.setGrow([&](void* block, std::size_t bytes) -> void* {
            ++asked;
            return bytes > c.limitBytes ? nullptr : std::realloc(block, bytes);
        });
        int frames = 1;
        for (int offset = kStep; offset + 300 <= 3000; offset += kStep, ++frames) {
            builder.add(frameAt(offset),
                        (offset / kStep) % 2 == 0 ? std::optional<int>(kStep) : std::nullopt);
        }
        EXPECT_TRUE(builder.outOfRoom());
        const int askedWhenFull = asked;
        const auto result = builder.finish();
        const int joined = result.stitchedPairs + 1;
        ASSERT_LT(joined, frames);
        EXPECT_EQ(asked, askedWhenFull) << "nothing after the failure asked for more room";

        // The same frames up to the last one joined, with room to spare.
        ScrollStitchBuilder whole(frameAt(0), 24, 24, 64, 0.05f);
        for (int i = 1; i < joined; ++i) {
            whole.add(frameAt(i * kStep), (i % 2 == 0) ? std::optional<int>(kStep) : std::nullopt);
        }
        const auto expected = whole.finish();
        EXPECT_EQ(result.image.height(), expected.image.height());
        EXPECT_TRUE(result.image == expected.image) << "the image is the frames joined, whole";
    }
}

} // namespace
