// Time to save a full-screen screenshot (encode + write, as FileService::save does it) at 1080p
// and 4K, as PNG and JPEG, with the file sizes, beside Qt's own PNG writer (zlib level 6) as the
// reference for size and speed. The CPU column is the whole process's CPU time: the encoder's
// work across all its threads.
#include "Models/AppSettings.h"
#include "Platform/DeflatePngEncoder.h"
#include "Platform/FakeSoundPlayer.h"
#include "Platform/MemorySettingsStore.h"
#include "Platform/QtPngEncoder.h"
#include "Services/FileService.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>

namespace {

// Fills the area with rows of words drawn by a generator seeded with seed, so the same seed gives
// the same text on every run; rows step down by the font's pixel size plus 6 until within 4 px of
// the area's bottom.
void drawTextLines(QPainter& painter, const QRect& area, const QColor& colour, int seed)
{
    static const char* words[] = {"capture", "window",     "selection", "Quillshot",  "settings", "the",
                                  "of",      "screenshot", "folder",    "save",       "import",   "return",
                                  "const",   "void",       "export",    "2025-03-07", "PNG",      "update",
                                  "library", "and",        "sync"};
    QRandomGenerator random{quint32(seed)};
    painter.setPen(colour);
    int y = area.top() + 16;
    while (y < area.bottom() - 4) {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(11 + int(random.bounded(4))); // 11–14 px
        painter.setFont(font);
        QString line;
        // bounded(12) yields 0 to 11, so a line has 4 to 15 words.
        const int count = 4 + int(random.bounded(12));
        for (int i = 0; i < count; ++i) {
            line += QString::fromLatin1(words[random.bounded(int(std::size(words)))]) + QLatin1Char(' ');
        }
        // The left indent varies from 10 to 39 px, so the rows do not all start in one column.
        painter.drawText(area.left() + 10 + int(random.bounded(30)), y, line);
        y += font.pixelSize() + 6;
    }
}

void drawWindow(QPainter& painter, const QRect& frame, bool dark, int seed)
{
    // adjusted(4, 6, 4, 6) moves the rectangle 4 px right and 6 px down at the same size, so the
    // translucent shadow peeks out past the window's lower right.
    painter.fillRect(frame.adjusted(4, 6, 4, 6), QColor(0, 0, 0, 40)); // shadow
    QLinearGradient title(frame.topLeft(), frame.topLeft() + QPoint(0, 28));
    title.setColorAt(0, dark ? QColor(58, 58, 62) : QColor(236, 236, 238));
    title.setColorAt(1, dark ? QColor(44, 44, 48) : QColor(218, 218, 222));
    painter.fillRect(QRect(frame.topLeft(), QSize(frame.width(), 28)), title);
    const QColor buttons[] = {QColor(255, 95, 87), QColor(254, 188, 46), QColor(40, 200, 64)};
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 3; ++i) {
        painter.setBrush(buttons[i]);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPoint(frame.left() + 16 + i * 20, frame.top() + 14), 6, 6);
    }
    // The body is the frame minus the 28 px title bar filled above.
    const QRect body(frame.left(), frame.top() + 28, frame.width(), frame.height() - 28);
    painter.fillRect(body, dark ? QColor(30, 30, 30) : QColor(252, 252, 252));
    // A quarter of the body, capped at 220 px: a 1100 px wide window at 1080p gives 275, so 220.
    const QRect sidebar(body.left(), body.top(), std::min(220, body.width() / 4), body.height());
    painter.fillRect(sidebar, dark ? QColor(38, 38, 40) : QColor(240, 240, 243));
    painter.setPen(dark ? QColor(70, 70, 70) : QColor(210, 210, 210));
    painter.drawLine(sidebar.topRight(), sidebar.bottomRight());
    drawTextLines(painter, sidebar, dark ? QColor(200, 200, 200) : QColor(60, 60, 60), seed);
    // The main text starts right of the sidebar, and seed + 1 gives it other lines than the
    // sidebar's.
    drawTextLines(painter, body.adjusted(sidebar.width(), 0, 0, 0), dark ? QColor(220, 220, 210) : Qt::black,
                  seed + 1);
}

// Paints a gradient with a sun, then adds per-pixel noise so the area carries fine detail like a
// camera photo.
void drawPhoto(QImage& image, const QRect& area)
{
    QPainter painter(&image);
    QLinearGradient sky(area.topLeft(), area.bottomLeft());
    sky.setColorAt(0, QColor(80, 140, 210));
    sky.setColorAt(0.6, QColor(200, 180, 150));
    sky.setColorAt(1, QColor(60, 90, 40));
    painter.fillRect(area, sky);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(240, 220, 120));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(area.center() - QPoint(area.width() / 4, area.height() / 4), area.width() / 10,
                        area.width() / 10);
    // The painter is ended before the pixels are written directly through scanLine below.
    painter.end();
    // Sensor grain.
    QRandomGenerator random(42);
    // QRect's bottom() and right() are inclusive, hence <= in both loops.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = area.left(); x <= area.right(); ++x) {
            // bounded(25) - 12 gives an offset of -12 to +12, added to all three channels and
            // clamped to 0–255; seed 42 makes the grain the same each time.
            const int n = int(random.bounded(25)) - 12;
            const QRgb p = row[x];
            row[x] = qRgb(std::clamp(qRed(p) + n, 0, 255), std::clamp(qGreen(p) + n, 0, 255),
                          std::clamp(qBlue(p) + n, 0, 255));
        }
    }
}

// Builds the synthetic desktop for a height once and returns a reference into the cache; std::map
// keeps that element in place as later heights are added, so earlier references stay valid.
const QImage& desktop(int height)
{
    static std::map<int, QImage> cache;
    auto found = cache.find(height);
    if (found != cache.end()) {
        return found->second;
    }
    // A 16:9 width: 1080 gives 1920, 2160 gives 3840.
    const int width = height * 16 / 9;
    QImage image(width, height, QImage::Format_RGB32);
    {
        QPainter painter(&image);
        QLinearGradient wallpaper(0, 0, width, height);
        wallpaper.setColorAt(0, QColor(34, 60, 110));
        wallpaper.setColorAt(1, QColor(120, 60, 110));
        painter.fillRect(image.rect(), wallpaper);
        painter.fillRect(QRect(0, 0, width, 26), QColor(245, 245, 245)); // top panel
        drawTextLines(painter, QRect(0, 0, width, 26), Qt::black, 1);
        // Layout is designed for 1080 and scaled by s: at 2160, s = 2 and the first window becomes
        // 120, 140, 2200x1400.
        const double s = height / 1080.0;
        drawWindow(painter, QRect(int(60 * s), int(70 * s), int(1100 * s), int(700 * s)), false, 10);
        drawWindow(painter, QRect(int(900 * s), int(300 * s), int(900 * s), int(680 * s)), true, 20);
        drawWindow(painter, QRect(int(200 * s), int(560 * s), int(760 * s), int(480 * s)), false, 30);
    }
    const double s = height / 1080.0;
    drawPhoto(image, QRect(int(1000 * s), int(360 * s), int(560 * s), int(380 * s)));
    return cache.emplace(height, image).first->second;
}

// Size of the Qt writer's PNG for this height, encoded into memory on first use and cached, as the
// denominator of the size ratios.
qint64 qtDefaultPngSize(int height)
{
    static std::map<int, qint64> sizes;
    if (!sizes.count(height)) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QtPngEncoder().write(desktop(height), buffer);
        sizes[height] = buffer.size();
    }
    return sizes[height];
}

// One save through the file service into a temporary folder; the file is removed afterwards so
// every save writes the same name.
void saveLoop(benchmark::State& state, std::unique_ptr<PngEncoder> encoder, ImageFormat format)
{
    // The height, 1080 or 2160, from configure's arguments.
    const int height = int(state.range(0));
    const QImage& image = desktop(height);
    QTemporaryDir folder;
    MemorySettingsStore store;
    AppSettings settings(&store);
    settings.setSavePath(folder.path());
    settings.setImageFormat(format);
    FileService service(std::move(encoder), std::make_unique<FakeSoundPlayer>());
    qint64 size = 0;
    // Only the save is timed; reading the size and removing the file run with the timer paused.
    for (auto _ : state) {
        const QString path = service.save(image, settings).toLocalFile();
        state.PauseTiming();
        // Every iteration saves the same image, so the last file's size stands for all.
        size = QFileInfo(path).size();
        QFile::remove(path);
        state.ResumeTiming();
    }
    state.counters["file_bytes"] = double(size);
    if (format == ImageFormat::png) {
        // Below 1 means the file is smaller than the Qt writer's.
        state.counters["size_vs_qt_level6"] = double(size) / double(qtDefaultPngSize(height));
    }
}

void BM_SavePng(benchmark::State& state)
{
    saveLoop(state, std::make_unique<DeflatePngEncoder>(), ImageFormat::png);
}

void BM_SavePngQtWriter(benchmark::State& state)
{
    saveLoop(state, std::make_unique<QtPngEncoder>(), ImageFormat::png);
}

void BM_SaveJpeg(benchmark::State& state)
{
    // Same encoder as BM_SavePng; only the format setting differs.
    saveLoop(state, std::make_unique<DeflatePngEncoder>(), ImageFormat::jpeg);
}

// The encoder's whole work on one thread, by libdeflate level: what the threads share.
void BM_PngLevelsOneThread(benchmark::State& state)
{
    DeflatePngEncoder::Options options;
    // range(1) is the level, one of 1, 3, 4, 5, 6 or 7 from ArgsProduct.
    options.level = int(state.range(1));
    // One thread, so the time is the encoder's total work rather than its spread across cores.
    options.maxThreads = 1;
    const QImage& image = desktop(int(state.range(0)));
    DeflatePngEncoder encoder(options);
    qint64 size = 0;
    for (auto _ : state) {
        // A fresh buffer each iteration, so size is that of one encode, not a growing total.
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        encoder.write(image, buffer);
        size = buffer.size();
    }
    state.counters["file_bytes"] = double(size);
    state.counters["size_vs_qt_level6"] = double(size) / double(qtDefaultPngSize(int(state.range(0))));
}

void configure(benchmark::internal::Benchmark* b)
{
    // Both heights; wall-clock time because the encoder may run on several threads, with the whole
    // process's CPU time beside it; 9 repetitions reported as mean, median and spread only.
    b->Arg(1080)
        ->Arg(2160)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MeasureProcessCPUTime()
        ->Repetitions(9)
        ->ReportAggregatesOnly(true);
}

} // namespace

BENCHMARK(BM_SavePng)->Apply(configure);
BENCHMARK(BM_SavePngQtWriter)->Apply(configure);
BENCHMARK(BM_SaveJpeg)->Apply(configure);
// 2 heights times 6 levels gives 12 runs.
BENCHMARK(BM_PngLevelsOneThread)
    ->ArgsProduct({{1080, 2160}, {1, 3, 4, 5, 6, 7}})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

int main(int argc, char** argv)
{
    // Defaults to the offscreen platform so no display is needed, keeping any platform already
    // set.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    // Removes the benchmark flags from argc and argv before the runs are chosen and started.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
