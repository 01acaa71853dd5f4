// Median time of one advance measurement between two 2560x1440 frames, and of stitching 30
// frames of 1920x1080 cut from one tall page; and a scrolling capture of 10 screens of xterm
// text through the real loop on the X display in DISPLAY (with a window manager, e.g. started by
// tests/harness/x11-start): seconds per screen, and the main thread's longest stall while it
// captures and stitches (and, apart, while it saves the result; the save runs on the main thread
// by design).
#include "Extensions/ScrollStitchEngine.h"
#include "Models/AppSettings.h"
#include "Platform/DisplayServer.h"
#include "Services/CaptureService.h"
#include "Services/FileService.h"
#include "Services/ScrollCaptureService.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <memory>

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

QRect xdotoolGeometry(const QString& name)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"),
                  {QStringLiteral("search"), QStringLiteral("--name"), name,
                   QStringLiteral("getwindowgeometry"), QStringLiteral("--shell")});
    process.waitForFinished(5000);
    QRect rect;
    for (const QString& line : QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const int value = line.section(QLatin1Char('='), 1).toInt();
        if (line.startsWith(QLatin1String("X="))) {
            rect.moveLeft(value);
        } else if (line.startsWith(QLatin1String("Y="))) {
            rect.moveTop(value);
        } else if (line.startsWith(QLatin1String("WIDTH="))) {
            rect.setWidth(value);
        } else if (line.startsWith(QLatin1String("HEIGHT="))) {
            rect.setHeight(value);
        }
    }
    return rect;
}

void BM_ScrollCaptureXtermTenScreens(benchmark::State& state)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("needs an X display with a window manager in DISPLAY");
        return;
    }
    static QTemporaryDir home;
    for (const char* variable :
         {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
        qputenv(variable, home.path().toLocal8Bit());
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    static int argc = 1;
    static char name[] = "StitchBench";
    static char* argv[] = {name, nullptr};
    static auto* app = new QApplication(argc, argv);
    Q_UNUSED(app);

    // 24 rows a screen: ten screens and a little more, numbered and coloured.
    QString text;
    for (int line = 0; line < 250; ++line) {
        text += QStringLiteral("\x1b[%1mline %2 alpha beta gamma delta epsilon zeta eta theta\x1b[0m\n")
                    .arg(31 + line % 6)
                    .arg(line, 4, 10, QLatin1Char('0'));
    }
    QTemporaryDir scratch;
    QFile file(scratch.filePath(QStringLiteral("lines.txt")));
    file.open(QIODevice::WriteOnly);
    file.write(text.toUtf8());
    file.close();
    QProcess xterm;
    xterm.start(QStringLiteral("xterm"),
                {QStringLiteral("-T"), QStringLiteral("bench xterm"), QStringLiteral("-geometry"),
                 QStringLiteral("80x24+40+80"), QStringLiteral("-fa"), QStringLiteral("DejaVu Sans Mono"),
                 QStringLiteral("-fs"), QStringLiteral("11"), QStringLiteral("-xrm"),
                 QStringLiteral("XTerm*VT100.translations: #override Shift<Key>Home: scroll-to(begin)"),
                 QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                 QStringLiteral("cat \"$0\"; exec sleep 600"), file.fileName()});
    QRect client;
    waitFor(
        [&] {
            client = xdotoolGeometry(QStringLiteral("^bench xterm$"));
            return client.isValid();
        },
        10000);
    if (!client.isValid()) {
        state.SkipWithError("xterm did not start");
        return;
    }
    pause(500);
    QProcess::execute(QStringLiteral("xdotool"),
                      {QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^bench xterm$"),
                       QStringLiteral("windowactivate"), QStringLiteral("--sync"), QStringLiteral("key"),
                       QStringLiteral("shift+Home")});
    pause(300);

    AppSettings settings;
    settings.setOpenEditorAfterCapture(false);
    settings.setShowPreviewThumbnail(false);
    settings.setCopyToClipboard(false);
    settings.setPromptForFileName(false);
    CaptureService captureService(settings);
    FileService fileService;
    const QRect area = client.adjusted(2, 2, -2, -2);
    const quint32 displayID = DisplayServer::standard().monitors().value(0).id;

    double totalScreens = 0;
    double totalSeconds = 0;
    qint64 worstStall = 0;
    qint64 worstSaveStall = 0;
    qint64 worstBusy = 0;
    for (auto _ : state) {
        ScrollCaptureService service(captureService, fileService, settings);
        service.setAlertHandler([](const QString&, const QString&) {});
        // A 1 ms timer on the main thread: the longest gap between its ticks is the longest stall.
        QElapsedTimer clock;
        clock.start();
        qint64 lastTick = 0;
        qint64 longestStall = 0;
        qint64 saveStall = 0;
        qint64 longestBusy = 0;
        bool saving = false;
        qint64 stitched = 0;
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
        QObject::connect(&service, &ScrollCaptureService::runEnded, &loop, &QEventLoop::quit);
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        int height = 0;
        // The save runs on the main thread right after the stitch and ends in this signal: the
        // gap since the last tick is the save's.
        QObject::connect(&service, &ScrollCaptureService::captureSaved, [&](const QUrl& url) {
            const qint64 now = clock.elapsed();
            saveStall = now - lastTick;
            stitched = lastTick;
            saving = true;
            height = QImage(url.toLocalFile()).height();
        });
        service.beginCapture(area, displayID);
        ticker.start();
        lastTick = clock.elapsed();
        lastCpu = threadCpuMicroseconds();
        const qint64 started = clock.elapsed();
        service.startRecording();
        loop.exec();
        ticker.stop();
        const double screens = static_cast<double>(height) / area.height();
        state.SetIterationTime(static_cast<double>(stitched - started) / 1000.0);
        totalScreens += screens;
        totalSeconds += (stitched - started) / 1000.0;
        worstStall = std::max(worstStall, longestStall);
        worstBusy = std::max(worstBusy, longestBusy);
        worstSaveStall = std::max(worstSaveStall, saveStall);
        // Back to the top for the next pass.
        QProcess::execute(QStringLiteral("xdotool"),
                          {QStringLiteral("search"), QStringLiteral("--name"),
                           QStringLiteral("^bench xterm$"), QStringLiteral("windowactivate"),
                           QStringLiteral("--sync"), QStringLiteral("key"), QStringLiteral("shift+Home")});
        pause(300);
    }
    state.counters["screens"] = totalScreens / static_cast<double>(state.iterations());
    state.counters["s_per_screen"] = totalScreens > 0 ? totalSeconds / totalScreens : 0;
    state.counters["longest_stall_ms"] = static_cast<double>(worstStall);
    state.counters["longest_busy_ms"] = static_cast<double>(worstBusy) / 1000.0;
    state.counters["save_stall_ms"] = static_cast<double>(worstSaveStall);
    xterm.kill();
    xterm.waitForFinished(5000);
}

} // namespace

BENCHMARK(BM_ScrollCaptureXtermTenScreens)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_MeasureAdvance2560x1440)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Stitch30Frames1920x1080)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
