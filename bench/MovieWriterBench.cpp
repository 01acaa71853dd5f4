// Real-time budget of recording: colour conversion + H.264 encoding + muxing of changing,
// desktop-like frames on the software H.264 rung. Prints frames per second and the CPU seconds
// the whole process spends per second of recorded 60 fps movie.
#include "Platform/FFmpegMovieWriter.h"
#include "Services/RecordingWriterSettings.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <vector>

namespace {

// Frame rate of the recorded movie. Each frame's timestamp uses it, and so does the conversion of
// frames into recorded seconds: 600 frames at 60 make 10 s of movie.
constexpr int kFps = 60;

// CPU time of every thread in the process, so the encoder's own threads count as well as the
// caller. The result is whole seconds plus the nanoseconds as a fraction.
double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// A desktop: wallpaper, a few windows of text, one of them scrolling, one moving, and a
// blinking caret. Consecutive frames differ the way a screen does while someone works.
std::vector<QImage> desktopFrames(int width, int height, int count) {
    // The wallpaper is drawn once, and each frame starts from a copy of it, so only the windows
    // and the caret differ between frames.
    QImage wallpaper(width, height, QImage::Format_RGB32);
    {
        QPainter painter(&wallpaper);
        QLinearGradient gradient(0, 0, width, height);
        gradient.setColorAt(0, QColor(30, 60, 110));
        gradient.setColorAt(1, QColor(120, 40, 90));
        painter.fillRect(wallpaper.rect(), gradient);
    }
    // The layout is given in 1920-wide units and scaled by this factor, so a 3840x2160 desktop has
    // the same windows at twice the size.
    const double scale = width / 1920.0;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(int(14 * scale));
    std::vector<QImage> frames;
    for (int f = 0; f < count; ++f) {
        QImage frame = wallpaper.copy();
        QPainter painter(&frame);
        painter.setFont(font);
        const QRect editor(int(80 * scale), int(60 * scale), int(1000 * scale), int(800 * scale));
        painter.fillRect(editor, QColor(253, 253, 250));
        painter.setPen(QColor(30, 30, 30));
        const int lineHeight = int(18 * scale);
        for (int line = 0; line < editor.height() / lineHeight - 1; ++line) {
            const int number = line + f * 2; // scrolls two lines per frame
            painter.drawText(editor.left() + 10, editor.top() + (line + 1) * lineHeight,
                             QStringLiteral("%1  const auto value = compute(%2, \"row %3\"); // note %4")
                                 .arg(number, 4)
                                 .arg(number * 7 % 113)
                                 .arg(number)
                                 .arg(number * 31 % 997));
        }
        // In 1920 units the terminal moves 9 px right and 5 px down each frame, wrapping after 200
        // and 150. Frame 25, for example, puts it at x = 1150 + 225 % 200 = 1175.
        const QRect terminal(int((1150 + (f * 9) % 200) * scale), int((200 + (f * 5) % 150) * scale),
                             int(640 * scale), int(420 * scale));
        painter.fillRect(terminal, QColor(20, 22, 25));
        painter.setPen(QColor(120, 230, 120));
        for (int line = 0; line < 20; ++line) {
            painter.drawText(terminal.left() + 8, terminal.top() + (line + 1) * lineHeight,
                             QStringLiteral("$ build step %1 of %2 ... ok").arg(line + f).arg(300));
        }
        // The caret is drawn on even frames only, so it appears and disappears on alternate
        // frames.
        if (f % 2 == 0) {
            painter.fillRect(editor.left() + int(400 * scale), editor.top() + int(300 * scale), 2, lineHeight,
                             Qt::black);
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

void BM_RecordSoftwareH264(benchmark::State& state) {
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    const int frameCount = int(state.range(2));
    // The frames are reused in turn. Six 3840x2160 RGB32 frames hold about 199 MB, and twelve
    // 1920x1080 frames about 100 MB.
    const std::vector<QImage> frames = desktopFrames(width, height, width > 1920 ? 6 : 12);

    MovieWriterSettings settings;
    const WriterLadder::Rung rung = WriterLadder::Rung::softwareH264AACMP4;
    settings.container = WriterLadder::container(rung);
    settings.video = RecordingWriterSettings::videoSettings(
        rung, width, height, RecordingWriterSettings::bitrate(qint64(width) * height), kFps);

    QTemporaryDir dir;
    double wallTotal = 0;
    double cpuTotal = 0;
    int framesTotal = 0;
    for (auto _ : state) {
        FFmpegMovieWriter writer(dir.filePath(QStringLiteral("bench.mp4")), settings);
        if (!writer.startWriting()) {
            state.SkipWithError("writer set-up failed");
            return;
        }
        // The session starts at 100 s, and frame i is stamped start + i/60 s.
        const MediaTime start = MediaTime::fromSeconds(100);
        writer.startSession(start);
        // The clocks start after startWriting and startSession, so the writer's set-up is left
        // out. finishWriting, which drains the encoder, falls inside the timing.
        const double cpuBefore = processCpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        for (int i = 0; i < frameCount; ++i) {
            writer.appendVideo(frames[size_t(i) % frames.size()], start.plus(i, kFps));
        }
        writer.finishWriting();
        wallTotal += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        cpuTotal += processCpuSeconds() - cpuBefore;
        framesTotal += frameCount;
    }
    // Frames written per wall-clock second; keeping up with recording needs at least 60. In the
    // next line, 12 CPU seconds for 600 frames (10 s of movie) gives 1.2, more than one core's
    // worth.
    state.counters["fps"] = framesTotal / wallTotal;
    state.counters["cpu_s_per_recorded_s"] = cpuTotal / (double(framesTotal) / kFps);
    state.SetLabel(RecordingWriterSettings::realTimeX264Preset.toStdString());
}

// The 1080p run records 10 s of movie and the 4K run 4 s. Each runs once and reports wall-clock
// time.
BENCHMARK(BM_RecordSoftwareH264)
    ->Args({1920, 1080, 600})
    ->Args({3840, 2160, 240})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // The offscreen platform lets QGuiApplication, which text drawing with QPainter needs, start
    // without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
