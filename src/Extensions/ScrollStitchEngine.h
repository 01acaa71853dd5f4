#pragma once

#include "Utilities/AppError.h"

#include <QImage>
#include <QList>
#include <QVector>

#include <optional>
#include <utility>

// The image arithmetic behind scrolling capture: grey planes of frames, the static bands at the
// top and bottom (headers, toolbars, footers), how far content moved between two frames, and
// the join of a list of frames into one tall image. Stateless; safe on any thread.
class ScrollStitchEngine {
public:
    // One frame squeezed to at most a few dozen columns while every pixel row stays, so vertical
    // measurements stay exact to the row. Values are grey levels 0–255.
    struct GrayPlane {
        int width = 0;
        int height = 0;
        QVector<float> rows;

        const float* row(int index) const { return rows.constData() + static_cast<qsizetype>(index) * width; }
    };

    // The outcome of one measurement.
    struct Advance {
        enum class Kind { moved, still, unmatched };
        Kind kind = Kind::unmatched;
        // Rows the content moved upward; only for moved.
        int rows = 0;

        static Advance moved(int by) { return {Kind::moved, by}; }
        static Advance still() { return {Kind::still, 0}; }
        static Advance unmatched() { return {Kind::unmatched, 0}; }
        bool operator==(const Advance&) const = default;
    };

    // A frame with a fingerprint of each of its pixel rows, for exact comparisons of whole rows.
    struct HashedFrame {
        // Format_RGB32.
        QImage image;
        QVector<quint64> rows;
    };

    // How a later frame continues an earlier one, judged on every pixel between the static bands.
    struct Join {
        enum class Kind {
            // The rows between the bands are identical: nothing moved.
            still,
            // Exactly one movement upward (or the one the caller expected, among several) makes
            // the whole overlap pixel-identical.
            joined,
            // Several movements make the overlap identical (repeating content) and none of them is
            // the expected one.
            ambiguous,
            // No movement leaves an identical overlap of the required height.
            none,
        };
        Kind kind = Kind::none;
        // Rows the content moved up; only for joined.
        int advance = 0;

        static Join still() { return {Kind::still, 0}; }
        static Join joined(int by) { return {Kind::joined, by}; }
        static Join ambiguous() { return {Kind::ambiguous, 0}; }
        static Join none() { return {Kind::none, 0}; }
        bool operator==(const Join&) const = default;
    };

    struct StitchResult {
        QImage image;
        int stitchedPairs = 0;
        int skippedFrames = 0;
        int forcedSeams = 0;
    };

    class StitchError final : public AppError {
    public:
        enum class Code { stitchingFailed };
        explicit StitchError(Code code = Code::stitchingFailed)
            : m_code(code)
        {
        }
        Code code() const { return m_code; }
        QString description() const override;

    private:
        Code m_code;
    };

    // The tuning the scrolling capture uses.
    static constexpr int targetColumns = 64;
    static constexpr float rowDiffThreshold = 3.0f;
    static constexpr int templateRows = 64;
    static constexpr int minAdvancePx = 8;
    static constexpr float maxMatchDiff = 0.05f;
    static constexpr float stillTieMargin = 0.01f;

    static std::optional<GrayPlane> grayPlane(const QImage& image, int maxColumns);
    // (top, bottom) row counts that do not change between the two planes, each at most a third.
    static std::pair<int, int> staticBands(const GrayPlane& a, const GrayPlane& b, float threshold);
    static Advance measureAdvance(const GrayPlane& earlier, const GrayPlane& later, int templateHeight,
                                  int minAdvance, float acceptanceLimit, float tieMargin);
    static HashedFrame hashedFrame(const QImage& image);
    // The movement at which the later frame's body continues the earlier one's, with at least
    // minOverlap rows of overlap. Where several movements fit exactly, the one within a tenth of
    // expectedAdvance (and nearest to it) is taken; without one the join is ambiguous. Where the
    // whole width fits nowhere, a band of edgeColumns at either side may differ (a scrollbar).
    static Join verifiedJoin(const HashedFrame& earlier, const HashedFrame& later, int topBand,
                             int bottomBand, int minOverlap,
                             std::optional<int> expectedAdvance = std::nullopt);
    // Whether rows [first, end) of two frames of one size are pixel-identical.
    static bool sameRows(const HashedFrame& a, const HashedFrame& b, int first, int end);
    // The usual distance between the starts of successive lines of text between the bands (rows
    // of one colour separate lines), or 0 when the frame does not show lines.
    static int linePitch(const HashedFrame& frame, int topBand, int bottomBand);

    // The bands narrowed to the rows that did not scroll, for two frames that join at advance:
    // a row can barely change on the grey plane and still be content that moved (a short line on
    // plain paper averages to almost nothing over the width). Rows next to the body that continue
    // the join, pixel for pixel, join the body; rows that are identical in place stay in the band.
    static std::pair<int, int> unscrolledBands(const HashedFrame& earlier, const HashedFrame& later,
                                               std::pair<int, int> bands, int advance);

    // Throws StitchError. An entry of advances that verifies exactly joins its frame there;
    // other frames are matched on their grey planes. ScrollStitchBuilder does the work.
    static StitchResult stitch(const QList<QImage>& frames, int topBand, int bottomBand, int templateHeight,
                               float acceptanceLimit, std::optional<int> nominalAdvance = std::nullopt,
                               const std::optional<QList<std::optional<int>>>& advances = std::nullopt);

private:
    friend class ScrollStitchBuilder;

    struct Match {
        int offset = 0;
        float quality = 0;
    };

    static float rowDiff(const GrayPlane& a, const GrayPlane& b, int row);
    static std::optional<Match> matchTemplate(const GrayPlane& templatePlane, int templateStart, int rows,
                                              const GrayPlane& other, int searchStart,
                                              int searchEndExclusive);
    static float sad(const GrayPlane& templatePlane, int templateStart, int rows, const GrayPlane& other,
                     int offset);
    static int median(QList<int> values);
    // Columns at a side of a frame that a join may leave out: a scrollbar, at up to twice the
    // usual scale.
    static int edgeColumns(int width);
    static HashedFrame columns(const HashedFrame& frame, int left, int right);
    static Join joinWithin(const HashedFrame& earlier, const HashedFrame& later, int topBand, int bottomBand,
                           int minOverlap, std::optional<int> expectedAdvance);
    // The later frame's body continues the earlier one's at this movement, by the rule of verifiedJoin.
    static bool overlapIdentical(const HashedFrame& earlier, const HashedFrame& later, int top, int bodyEnd,
                                 int advance);
    // Rows [first, end) of a are rows [first + shift, end + shift) of b, pixel for pixel.
    static bool shiftedRowsEqual(const HashedFrame& a, int first, int end, const HashedFrame& b, int shift);
};
