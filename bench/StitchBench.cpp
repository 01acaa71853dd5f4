// Median time of one advance measurement between two 2560x1440 frames, and of stitching 30
// frames of 1920x1080 cut from one tall page; and scrolling captures of xterm text through the
// real loop, stitch and save, on the X display in DISPLAY (with a window manager, e.g. started by
// tests/harness/x11-start):
// - ten screens: seconds per screen, and the main thread's longest stall while it captures and
//   stitches (and, apart, while it saves the result; the save runs on the main thread by design);
// - more than the cap of 100 screens, of wide text and of seq output: the peak resident memory
//   against the raw size of the image, and the resident memory while the cap's alert is up.
// A case that cannot measure says why, and the run exits with status 1.
#include "Extensions/ScrollStitchEngine.h"
#include "Models/AppSettings.h"
#include "Platform/DisplayServer.h"
#include "Services/CaptureService.h"
#include "Services/FileService.h"
#include "Services/ScrollCaptureService.h"

#include "support/PeakMemory.h"
#include "support/ProcessStatus.h"
#include "support/SavingCaptureServices.h"
#include "support/ScrollingXterm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// Turns the event loop until ready() holds or the time is up.
bool waitFor(const std::function<bool()>& ready, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!ready()) {
        if (timer.elapsed() > milliseconds) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

void pause(int milliseconds)
{
    waitFor([] { return false; }, milliseconds);
}

qint64 threadCpuMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<qint64>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

double mebibytes(qint64 bytes)
{
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// The application the real capture loop needs: an X connection on DISPLAY and a private home
// for the saved images. Null, with the reason, when there is no display.
QApplication* xApplication(QString* problem)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        *problem = QStringLiteral("needs an X display with a window manager in DISPLAY "
                                  "(e.g. started by tests/harness/x11-start)");
        return nullptr;
    }
    static QTemporaryDir home;
    static QApplication* app = [] {
        for (const char* variable :
             {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
            qputenv(variable, home.path().toLocal8Bit());
        }
        qputenv("QT_QPA_PLATFORM", "xcb");
        static int argc = 1;
        static char name[] = "StitchBench";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return app;
}

QString writeLines(QTemporaryDir& scratch, int lines, int columns)
{
    const QStringList words =
        QStringLiteral("alpha beta gamma delta epsilon zeta eta theta iota kappa").split(QLatin1Char(' '));
    QString text;
    for (int line = 0; line < lines; ++line) {
        QString body = QStringLiteral("line %1").arg(line, 5, 10, QLatin1Char('0'));
        for (int k = 0; body.size() + 1 + words[(line + k) % words.size()].size() < columns; ++k) {
            body += QLatin1Char(' ') + words[(line + k) % words.size()];
        }
        text += QStringLiteral("\x1b[%1m%2\x1b[0m\n").arg(31 + line % 6).arg(body);
    }
    QFile file(scratch.filePath(QStringLiteral("lines.txt")));
    file.open(QIODevice::WriteOnly);
    file.write(text.toUtf8());
    return file.fileName();
}

// A scrolling capture through the real service, from Start to the end of its finish.
struct CaptureRun {
    bool ended = false;
    QUrl saved;
    QSize imageSize;
    int frames = 0;
    QStringList alerts;
    // Resident memory while the last alert was up, and once the run was over.
    qint64 residentAtAlert = -1;
    qint64 residentAfter = -1;
};

QString runProblem(const CaptureRun& run)
{
    if (!run.ended) {
        return QStringLiteral("the capture did not end within its time");
    }
    if (run.saved.isEmpty() || !run.imageSize.isValid()) {
        return QStringLiteral("the capture saved nothing") +
               (run.alerts.isEmpty()
                    ? QString()
                    : QStringLiteral(" (") + run.alerts.join(QStringLiteral("; ")) + QStringLiteral(")"));
    }
    return {};
}

void BM_ScrollCaptureXtermTenScreens(benchmark::State& state)
{
    QString problem;
    if (!xApplication(&problem)) {
        state.SkipWithError(qPrintable(problem));
        return;
    }
    // 24 rows a screen: ten screens and a little more, numbered and coloured.
    QTemporaryDir scratch;
    const QString file = writeLines(scratch, 250, 60);
    ScrollingXterm xterm;
    const QRect area =
        xterm.start(QStringLiteral("80x24+40+80"), QStringLiteral("cat \"%1\"").arg(file), 1000);
    if (!area.isValid()) {
        state.SkipWithError(qPrintable(xterm.problem()));
        return;
    }

    SavingCaptureServices services;

    double totalScreens = 0;
    double totalSeconds = 0;
    qint64 worstStall = 0;
    qint64 worstSaveStall = 0;
    qint64 worstBusy = 0;
    for (auto _ : state) {
        ScrollCaptureService service(services.capture, services.files, services.settings);
        QStringList alerts;
        service.setAlertHandler(
            [&](const QString& title, const QString& text) { alerts << title + ": " + text; });
        // A 1 ms timer on the main thread: the longest gap between its ticks is the longest stall.
        QElapsedTimer clock;
        clock.start();
        qint64 lastTick = 0;
        qint64 longestStall = 0;
        qint64 saveStall = 0;
        qint64 longestBusy = 0;
        bool saving = false;
        qint64 stitched = -1;
        QTimer ticker;
        ticker.setInterval(1);
        // On a busy machine a gap also holds time the thread waited for a processor; the
        // thread's own processor time between two ticks is what our code kept it busy.
        qint64 lastCpu = threadCpuMicroseconds();
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            const qint64 cpu = threadCpuMicroseconds();
            if (!saving) {
                longestStall = std::max(longestStall, now - lastTick);
                longestBusy = std::max(longestBusy, cpu - lastCpu);
            }
            lastTick = now;
            lastCpu = cpu;
        });
        QEventLoop loop;
        bool ended = false;
        QObject::connect(&service, &ScrollCaptureService::runEnded, &loop, [&] {
            ended = true;
            loop.quit();
        });
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        int height = 0;
        // The save runs on the main thread right after the stitch and ends in this signal: the
        // gap since the last tick is the save's.
        QObject::connect(&service, &ScrollCaptureService::captureSaved, [&](const QUrl& url) {
            const qint64 now = clock.elapsed();
            saveStall = now - lastTick;
            stitched = lastTick;
            saving = true;
            height = QImageReader(url.toLocalFile()).size().height();
        });
        service.beginCapture(area, services.displayID);
        ticker.start();
        lastTick = clock.elapsed();
        lastCpu = threadCpuMicroseconds();
        const qint64 started = clock.elapsed();
        service.startRecording();
        loop.exec();
        ticker.stop();
        if (!ended || stitched < 0 || height <= 0) {
            CaptureRun run;
            run.ended = ended;
            run.alerts = alerts;
            state.SkipWithError(qPrintable(runProblem(run)));
            return;
        }
        const double screens = static_cast<double>(height) / area.height();
        state.SetIterationTime(static_cast<double>(stitched - started) / 1000.0);
        totalScreens += screens;
        totalSeconds += (stitched - started) / 1000.0;
        worstStall = std::max(worstStall, longestStall);
        worstBusy = std::max(worstBusy, longestBusy);
        worstSaveStall = std::max(worstSaveStall, saveStall);
        // Back to the top for the next pass.
        if (!xterm.toTop()) {
            state.SkipWithError(qPrintable(xterm.problem()));
            return;
        }
    }
    state.counters["screens"] = totalScreens / static_cast<double>(state.iterations());
    state.counters["s_per_screen"] = totalSeconds / totalScreens;
    state.counters["longest_stall_ms"] = static_cast<double>(worstStall);
    state.counters["longest_busy_ms"] = static_cast<double>(worstBusy) / 1000.0;
    state.counters["save_stall_ms"] = static_cast<double>(worstSaveStall);
}

// A scrolling capture of an xterm longer than the cap of 100 screens, through the real loop,
// stitch and save: the process's peak resident memory from Start to the end of the finish,
// against the raw size of the saved image (width x height x 4 bytes); and the resident memory
// while the cap's alert is up (the alert waits for the user) and once the run is over.
void scrollCaptureMemory(benchmark::State& state, const char* label, const QString& geometry,
                         const QString& command)
{
    QString problem;
    if (!xApplication(&problem)) {
        state.SkipWithError(qPrintable(problem));
        return;
    }
    ScrollingXterm xterm;
    const QRect area = xterm.start(geometry, command, 12000);
    if (!area.isValid()) {
        state.SkipWithError(qPrintable(xterm.problem()));
        return;
    }
    SavingCaptureServices services;

    for (auto _ : state) {
        CaptureRun run;
        qint64 before = 0;
        qint64 peak = -1;
        bool peakFromStart = false;
        double seconds = 0;
        {
            ScrollCaptureService service(services.capture, services.files, services.settings);
            service.setAlertHandler([&](const QString& title, const QString& text) {
                run.alerts << title + QStringLiteral(": ") + text;
                run.residentAtAlert = ProcessStatus::bytes("VmRSS");
            });
            QEventLoop loop;
            QObject::connect(&service, &ScrollCaptureService::runEnded, &loop, [&] {
                run.ended = true;
                run.frames = service.frameCount();
                loop.quit();
            });
            QObject::connect(&service, &ScrollCaptureService::captureSaved,
                             [&](const QUrl& url) { run.saved = url; });
            QTimer::singleShot(600000, &loop, &QEventLoop::quit);
            service.beginCapture(area, services.displayID);
            pause(300);
            before = ProcessStatus::bytes("VmRSS");
            peakFromStart = !PeakMemory::reset();
            QElapsedTimer clock;
            clock.start();
            service.startRecording();
            loop.exec();
            peak = PeakMemory::bytes();
            seconds = static_cast<double>(clock.elapsed()) / 1000.0;
        }
        pause(500);
        run.residentAfter = ProcessStatus::bytes("VmRSS");
        // Read from the file's header: decoding it would cost the memory measured here.
        if (!run.saved.isEmpty()) {
            run.imageSize = QImageReader(run.saved.toLocalFile()).size();
        }
        if (const QString failure = runProblem(run); !failure.isEmpty()) {
            state.SkipWithError(qPrintable(failure));
            return;
        }
        if (peak < 0 || before < 0) {
            state.SkipWithError("the resident memory cannot be read from /proc/self/status");
            return;
        }
        const qint64 raw = qint64(run.imageSize.width()) * run.imageSize.height() * 4;
        state.SetIterationTime(seconds);
        state.counters["frames"] = run.frames;
        state.counters["screens"] = double(run.imageSize.height()) / area.height();
        state.counters["image_raw_MiB"] = mebibytes(raw);
        state.counters["peak_rss_MiB"] = mebibytes(peak);
        state.counters["peak_per_image"] = double(peak) / double(raw);
        state.counters["rss_before_MiB"] = mebibytes(before);
        state.counters["rss_at_alert_MiB"] = run.residentAtAlert < 0 ? -1 : mebibytes(run.residentAtAlert);
        state.counters["rss_after_MiB"] = mebibytes(run.residentAfter);
        std::printf("%s: %d frames, image %dx%d = %.1f MiB raw; peak RSS %.1f MiB%s = %.2fx the image "
                    "(target <= 2x: %s); RSS before Start %.1f MiB, while the alert is up %.1f MiB, "
                    "after the run %.1f MiB\n",
                    label, run.frames, run.imageSize.width(), run.imageSize.height(), mebibytes(raw),
                    mebibytes(peak), peakFromStart ? " (since the process started)" : "",
                    double(peak) / double(raw), double(peak) <= 2.0 * double(raw) ? "met" : "NOT met",
                    mebibytes(before), mebibytes(run.residentAtAlert), mebibytes(run.residentAfter));
        for (const QString& alert : std::as_const(run.alerts)) {
            std::printf("  alert: %s\n", qPrintable(alert));
        }
        std::fflush(stdout);
        // Back to the first line for another pass.
        if (!xterm.toTop()) {
            state.SkipWithError(qPrintable(xterm.problem()));
            return;
        }
    }
}

// Full-width coloured lines, 1872 pixels wide, as in a wide terminal.
void BM_ScrollCaptureMemoryWideText(benchmark::State& state)
{
    QTemporaryDir scratch;
    const QString file = writeLines(scratch, 8000, 206);
    scrollCaptureMemory(state, "wide text", QStringLiteral("208x54+8+30"),
                        QStringLiteral("cat \"%1\"").arg(file));
}

// Output of seq: short lines on plain paper, 990 pixels wide.
void BM_ScrollCaptureMemorySeq(benchmark::State& state)
{
    scrollCaptureMemory(state, "seq output", QStringLiteral("110x54+8+30"), QStringLiteral("seq 1 5000"));
}

// Tells whether any benchmark could not measure, besides printing as usual.
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred) {
                failures.push_back(run.benchmark_name() + ": " + run.error_message);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::vector<std::string> failures;
};

} // namespace

// The memory figures first: the process's peak must not hold what earlier cases left behind.
BENCHMARK(BM_ScrollCaptureMemoryWideText)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_ScrollCaptureMemorySeq)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_ScrollCaptureXtermTenScreens)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_MeasureAdvance2560x1440)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Stitch30Frames1920x1080)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// A case that could not measure (no display, no window manager, a capture that saved nothing)
// says so and makes the run fail: a figure from it would be no figure.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (!reporter.failures.empty()) {
        std::fprintf(stderr, "StitchBench could not measure:\n");
        for (const std::string& failure : reporter.failures) {
            std::fprintf(stderr, "  %s\n", failure.c_str());
        }
        return 1;
    }
    return 0;
}
