// Full-screen grab into a QImage and the way from showOverlays() to a visible overlay, on private
// Xvfb screens of 1920x1080 and 3840x2160.
//
// Without --screen=WxH the bench runs itself once per screen size; each run starts its own Xvfb
// (no window manager: the overlays bypass it anyway) and stops it at the end.
#include "Platform/X11DisplayServer.h"
#include "Services/OverlayService.h"
#include "Views/OverlayPanel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QWindow>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

namespace {

void fullScreenGrab(benchmark::State& state, bool sharedMemory) {
    X11DisplayServer display;
    display.setSharedMemoryEnabled(sharedMemory);
    const QRect screen = display.monitors().value(0).pixelGeometry;
    for (auto _ : state) {
        QImage image = display.grab(screen);
        benchmark::DoNotOptimize(image.constBits());
        if (image.isNull()) {
            state.SkipWithError("grab failed");
            break;
        }
    }
    state.SetLabel(QStringLiteral("%1x%2 %3")
                       .arg(screen.width())
                       .arg(screen.height())
                       .arg(display.usesSharedMemory() ? "MIT-SHM" : "GetImage")
                       .toStdString());
}

void BM_FullScreenGrabSharedMemory(benchmark::State& state) {
    fullScreenGrab(state, true);
}

void BM_FullScreenGrabGetImage(benchmark::State& state) {
    fullScreenGrab(state, false);
}

// From the call to the moment the X server has drawn the overlay: stills taken, panel mapped,
// first frame painted and processed by the server. One presentation per repetition, so the
// median is that of single presentations; the process's first one (a new window, a new backing
// store, cold memory) is the slowest.
void BM_OverlayVisible(benchmark::State& state) {
    // Like the app's, the service lives across presentations (each repetition calls this anew).
    static X11DisplayServer display;
    static OverlayService service(display);
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        service.showOverlays();
        while (service.panels().isEmpty() || !service.panels().first()->windowHandle() ||
               !service.panels().first()->windowHandle()->isExposed()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        QCoreApplication::processEvents();
        // A round trip: every request before it, the overlay's pixels included, is done.
        display.grab(QRect(0, 0, 1, 1));
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);

        service.dismissOverlays();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

BENCHMARK(BM_FullScreenGrabSharedMemory)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_FullScreenGrabGetImage)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_OverlayVisible)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

int runOnOwnScreen(const QByteArray& size, int argc, char** argv) {
    QProcess xvfb;
    xvfb.start(QStringLiteral("Xvfb"),
               {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                QStringLiteral("0"), QString::fromLatin1(size + "x24"), QStringLiteral("-nolisten"),
                QStringLiteral("tcp")});
    if (!xvfb.waitForStarted(5000) || !xvfb.waitForReadyRead(10000)) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    const QByteArray display = ":" + xvfb.readAllStandardOutput().trimmed();
    qputenv("DISPLAY", display);
    qputenv("QT_QPA_PLATFORM", "xcb");
    int status = 0;
    {
        QApplication app(argc, argv);
        std::printf("screen %s on %s\n", size.constData(), display.constData());
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    xvfb.terminate();
    xvfb.waitForFinished(5000);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--screen=", 9) == 0) {
            const QByteArray size(argv[i] + 9);
            // Hide our own flag from the benchmark library.
            for (int j = i; j < argc - 1; ++j) {
                argv[j] = argv[j + 1];
            }
            --argc;
            return runOnOwnScreen(size, argc, argv);
        }
    }
    int status = 0;
    for (const char* size : {"1920x1080", "3840x2160"}) {
        QStringList arguments{QStringLiteral("--screen=%1").arg(QLatin1String(size))};
        for (int i = 1; i < argc; ++i) {
            arguments.append(QString::fromLocal8Bit(argv[i]));
        }
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QString::fromLocal8Bit(argv[0]), arguments);
        child.waitForFinished(-1);
        status |= child.exitCode();
    }
    return status;
}
