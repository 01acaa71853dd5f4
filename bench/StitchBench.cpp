// Median time of one advance measurement between two 2560x1440 frames, and of stitching 30
// frames of 1920x1080 cut from one tall page.
#include "Extensions/ScrollStitchEngine.h"

#include <QImage>
#include <QRandomGenerator>
#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

// Blocks of text-like detail: distinct after the squeeze to 64 columns.
QImage page(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(11);
    for (int top = 0; top < height; top += 12) {
        for (int x = 0; x < width; x += 40) {
            const int grey = static_cast<int>(random.bounded(256));
            for (int y = top; y < std::min(height, top + 12); ++y) {
                std::fill_n(reinterpret_cast<QRgb*>(image.scanLine(y)) + x, std::min(40, width - x),
                            qRgb(grey, grey, grey));
            }
        }
    }
    return image;
}

void BM_MeasureAdvance2560x1440(benchmark::State& state)
{
    const QImage content = page(2560, 1440 + 900);
    const auto earlier = ScrollStitchEngine::grayPlane(content.copy(0, 0, 2560, 1440), 64);
    const auto later = ScrollStitchEngine::grayPlane(content.copy(0, 864, 2560, 1440), 64);
    for (auto _ : state) {
        auto advance = ScrollStitchEngine::measureAdvance(*earlier, *later, 64, 8, 0.05f, 0.01f);
        benchmark::DoNotOptimize(advance);
    }
}

void BM_Stitch30Frames1920x1080(benchmark::State& state)
{
    const int advance = 648;
    const QImage content = page(1920, 1080 + 29 * advance);
    QList<QImage> frames;
    for (int i = 0; i < 30; ++i) {
        frames.append(content.copy(0, i * advance, 1920, 1080));
    }
    for (auto _ : state) {
        auto result = ScrollStitchEngine::stitch(frames, 0, 0, 64, 0.05f);
        benchmark::DoNotOptimize(result.image.constBits());
    }
}

} // namespace

BENCHMARK(BM_MeasureAdvance2560x1440)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Stitch30Frames1920x1080)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
