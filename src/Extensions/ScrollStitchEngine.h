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
    // Throws StitchError.
    static StitchResult stitch(const QList<QImage>& frames, int topBand, int bottomBand, int templateHeight,
                               float acceptanceLimit, std::optional<int> nominalAdvance = std::nullopt,
                               const std::optional<QList<std::optional<int>>>& advances = std::nullopt);

private:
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
};
