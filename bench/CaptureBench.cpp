// The way from a capture command to what the user waits for, on private Xvfb screens of
// 1920x1080 and 3840x2160: the frozen overlay drawn, and a full-screen capture saved as a PNG
// file; each the first after a fresh start and warm, from the command and from the key pressed in
// the mode picker ("1", "4"). Then the full-screen grab alone, the real app's launch until its
// icon is docked in a tray (trayer) with its idle memory, and its memory after ten 4K captures.
// Last, the picker's "4" to the file again with the minor page faults each capture takes, in a
// fresh process and after a 2 s recording in the same process (the app changes its allocator's
// settings for the length of a recording), in rounds that alternate between this build and the
// same build with glibc's mallopt() made a no-op (the allocator at its default thresholds), so
// both meet the same load on a shared machine.
//
// Each "first" is a new process: the bench runs itself once per sample (--child) on the same
// screen. The memory figures run the real quillshot binary, driven with its global shortcut.
//
//   CaptureBench [--samples=N] [--rounds=N]   all figures (rounds of the comparison: 8)
//   CaptureBench --picker-only [--rounds=N]   the picker comparison alone
//   CaptureBench --child=overlay|file|picker-overlay|picker-file|picker-file-after-recording
//                                             one fresh process's samples (on $DISPLAY)
#include "App/AppNotifications.h"
#include "Models/AppSettings.h"
#include "Models/GlobalShortcut.h"
#include "Models/RecordingResult.h"
#include "Platform/DisplayServer.h"
#include "Platform/FakeGlobalShortcutRegistrar.h"
#include "Platform/MemorySettingsStore.h"
#include "Services/CaptureService.h"
#include "Services/FileService.h"
#include "Services/HotkeyService.h"
#include "Services/OverlayService.h"
#include "Services/PermissionService.h"
#include "Services/RecordingError.h"
#include "Services/RecordingService.h"
#include "Services/ScrollCaptureService.h"
#include "Utilities/UserDefaults.h"
#include "Views/ModePickerPanel.h"
#include "Views/OverlayPanel.h"
#include "support/ProcessStatus.h"
#include "support/TrayWindows.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <numeric>

namespace {

constexpr int warmSamples = 5;

// Runs the event loop for the time.
void wait(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until the condition holds or the time is up.
template <typename Condition> bool waitFor(Condition condition, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

QString argumentValue(int argc, char** argv, const char* name)
{
    const QByteArray prefix = QByteArray("--") + name + "=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix.constData(), size_t(prefix.size())) == 0) {
            return QString::fromLocal8Bit(argv[i] + prefix.size());
        }
    }
    return {};
}

void report(const char* name, qint64 nanoseconds)
{
    std::printf("%s %.3f\n", name, double(nanoseconds) / 1e6);
    std::fflush(stdout);
}

void reportCount(const char* name, qint64 count)
{
    std::printf("%s %lld\n", name, static_cast<long long>(count));
    std::fflush(stdout);
}

// ---- One fresh process: the app's services, made ready as the app makes them after start-up ----

struct Services {
    AppSettings settings;
    PermissionService permissions;
    FileService files;
    CaptureService capture{settings};
    OverlayService overlays;
    ScrollCaptureService scroll{capture, files, settings};
    RecordingService recording{settings, permissions};
    // The capture shortcut is pressed by hand; the picker's keys come straight to it.
    MemorySettingsStore shortcutBindings;
    FakeGlobalShortcutRegistrar shortcuts{shortcutBindings};
    HotkeyService hotkeys{capture, overlays, scroll, files, settings, permissions, recording, shortcuts};

    explicit Services(const QString& saveFolder)
    {
        settings.setSavePath(saveFolder);
        settings.setPlaySound(false);
        settings.setShowPreviewThumbnail(false);
        settings.setOpenEditorAfterCapture(false);
        settings.setPromptForFileName(false);
        // What the app does once its tray item is up; by the time a user presses a key it is done.
        DisplayServer::standard().prepareGrabs();
    }
};

// From start() to the moment the X server has drawn the overlay: stills taken, panels mapped,
// first frame painted and processed by the server.
qint64 overlayShown(OverlayService& service, const std::function<void()>& start)
{
    QElapsedTimer timer;
    timer.start();
    start();
    // Polled: waiting for "more events" would also wait out unrelated timers.
    while (service.panels().isEmpty() || !service.panels().first()->windowHandle() ||
           !service.panels().first()->windowHandle()->isExposed()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    QCoreApplication::processEvents();
    // A round trip: every request before it, the overlay's pixels included, is done.
    DisplayServer::standard().grab(QRect(0, 0, 1, 1));
    const qint64 elapsed = timer.nsecsElapsed();
    service.dismissOverlays();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return elapsed;
}

// From start() to the capture's PNG file written (and on the clipboard).
qint64 fileWritten(const std::function<void()>& start)
{
    bool done = false;
    const auto connection =
        QObject::connect(&AppNotifications::shared(), &AppNotifications::quillshotCaptureCompleted,
                         [&done](const QImage&, const QUrl&) { done = true; });
    QElapsedTimer timer;
    timer.start();
    start();
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    const qint64 elapsed = timer.nsecsElapsed();
    QObject::disconnect(connection);
    // Let the clipboard notice and the sync hand-off settle before the next one.
    wait(300);
    return elapsed;
}

// The capture shortcut pressed and released: the picker is up and holds the keyboard.
void openPicker(Services& services)
{
    services.shortcuts.tap(GlobalShortcut::captureMain().defaultKeys);
    waitFor(
        [] {
            const QWidget* panel = ModePickerPanel::shared().panel();
            return panel && panel->windowHandle() && panel->windowHandle()->isExposed();
        },
        10000);
    // What the picker covers is gone from the screen before its key is pressed, as for a user.
    wait(300);
}

// The overlay from the command, and from the picker's "1".
qint64 overlayShown(Services& services)
{
    return overlayShown(services.overlays, [&] { services.overlays.showOverlays(); });
}
qint64 pickerToOverlay(Services& services)
{
    openPicker(services);
    return overlayShown(services.overlays, [] { ModePickerPanel::shared().handleKey(10); });
}

// The full-screen file from the command, and from the picker's "4".
qint64 fullscreenToFile(Services& services)
{
    return fileWritten([&] { services.hotkeys.startFullscreenCapture(); });
}
qint64 pickerToFile(Services& services)
{
    openPicker(services);
    return fileWritten([] { ModePickerPanel::shared().handleKey(13); });
}

// A 2 s full-screen recording through the app's recording service, without sound, its movie
// removed: what the allocator is left with after a recording is what later captures meet.
bool recordBriefly(Services& services, const QString& folder)
{
    services.settings.setRecordingSavePath(folder);
    services.settings.setRecordingSystemAudio(false);
    services.settings.setRecordingMic(false);
    bool started = false;
    bool failed = false;
    std::optional<QString> movie;
    services.recording.onCompleted = [&movie](const RecordingResult& result) {
        movie = result.fileURL.toLocalFile();
    };
    services.recording.onFailed = [&failed](const RecordingError& error) {
        std::fprintf(stderr, "the recording failed: %s\n", qPrintable(error.description()));
        failed = true;
    };
    auto begin = [&]() -> QCoro::Task<> {
        try {
            co_await services.recording.startFullscreen(DisplayServer::standard().monitors().value(0).id);
            started = true;
        } catch (const RecordingError& error) {
            std::fprintf(stderr, "the recording did not start: %s\n", qPrintable(error.description()));
            failed = true;
        }
    };
    auto starting = begin();
    waitFor([&] { return started || failed; }, 20000);
    if (started) {
        wait(2000);
        auto stopping = services.recording.stop();
        waitFor([&] { return movie.has_value() || failed; }, 60000);
    }
    services.recording.onCompleted = nullptr;
    services.recording.onFailed = nullptr;
    if (movie) {
        QFile::remove(*movie);
    }
    // The service hands memory back as the recording ends; the app is idle a while after it.
    wait(500);
    return movie.has_value();
}

int runChild(const QString& kind, int argc, char** argv)
{
    QApplication application(argc, argv);
    UserDefaults::setStandard(std::make_unique<MemorySettingsStore>());
    QTemporaryDir folder;
    Services services(folder.path());
    wait(200);
    if (kind == QLatin1String("picker-file-after-recording") && !recordBriefly(services, folder.path())) {
        return 1;
    }
    if (kind == QLatin1String("picker-overlay")) {
        report("picker_overlay_first", pickerToOverlay(services));
        for (int i = 0; i < warmSamples; ++i) {
            report("picker_overlay_warm", pickerToOverlay(services));
        }
        return 0;
    }
    if (kind.startsWith(QLatin1String("picker-file"))) {
        report("picker_file_first", pickerToFile(services));
        for (int i = 0; i < warmSamples; ++i) {
            // Counted across the picker too: it makes no large buffer, the capture does.
            const qint64 faultsBefore = ProcessStatus::minorFaults();
            report("picker_file_warm", pickerToFile(services));
            reportCount("picker_file_faults", ProcessStatus::minorFaults() - faultsBefore);
        }
        return 0;
    }
    if (kind == QLatin1String("overlay")) {
        report("overlay_first", overlayShown(services));
        for (int i = 0; i < warmSamples; ++i) {
            report("overlay_warm", overlayShown(services));
        }
        return 0;
    }
    report("file_first", fullscreenToFile(services));
    for (int i = 0; i < warmSamples; ++i) {
        report("file_warm", fullscreenToFile(services));
    }
    DisplayServer& display = DisplayServer::standard();
    const QRect screen = display.monitors().value(0).pixelGeometry;
    for (int i = 0; i < 9; ++i) {
        QElapsedTimer timer;
        timer.start();
        const QImage image = display.grab(screen);
        report("grab", timer.nsecsElapsed());
    }
    return 0;
}

// ---- The parent: screens, children, figures ----

struct Stats {
    double mean = 0;
    double median = 0;
};

Stats statsOf(QList<double> values)
{
    if (values.isEmpty()) {
        return {};
    }
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {std::accumulate(values.begin(), values.end(), 0.0) / double(n), median};
}

class Screen {
public:
    explicit Screen(const QString& size)
    {
        m_xvfb.start(QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                      QStringLiteral("0"), size + QStringLiteral("x24"), QStringLiteral("-nolisten"),
                      QStringLiteral("tcp")});
        if (m_xvfb.waitForStarted(5000) && m_xvfb.waitForReadyRead(10000)) {
            m_name = QLatin1Char(':') + QString::fromLatin1(m_xvfb.readAllStandardOutput().trimmed());
        }
    }
    ~Screen()
    {
        m_xvfb.terminate();
        m_xvfb.waitForFinished(5000);
    }
    const QString& name() const { return m_name; }

    QProcessEnvironment environment(const QString& home) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_name);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        // The real app's network requests go nowhere but this machine.
        for (const char* variable :
             {"QUILLSHOT_IDENTITY_URL", "QUILLSHOT_API_URL", "QUILLSHOT_MARKETING_URL",
              "QUILLSHOT_OIDC_ISSUER", "QUILLSHOT_UPDATE_FEED", "QUILLSHOT_ANALYTICS_HOST"}) {
            environment.insert(QLatin1String(variable), QStringLiteral("http://127.0.0.1:9"));
        }
        return environment;
    }

private:
    QProcess m_xvfb;
    QString m_name;
};

// The children of a run; with a preload, each loads that library first (LD_PRELOAD).
QMap<QString, QList<double>> runChildren(const Screen& screen, const QString& kind, int samples,
                                         const char* self, const QString& preload = {})
{
    QMap<QString, QList<double>> figures;
    for (int i = 0; i < samples; ++i) {
        QTemporaryDir home;
        QDir().mkpath(home.path() + QStringLiteral("/runtime"));
        QFile::setPermissions(home.path() + QStringLiteral("/runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcess child;
        QProcessEnvironment environment = screen.environment(home.path());
        if (!preload.isEmpty()) {
            environment.insert(QStringLiteral("LD_PRELOAD"), preload);
        }
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QString::fromLocal8Bit(self), {QStringLiteral("--child=") + kind});
        child.waitForFinished(120000);
        for (const QString& line :
             QString::fromLocal8Bit(child.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            const QStringList parts = line.split(QLatin1Char(' '));
            if (parts.size() == 2) {
                figures[parts[0]].append(parts[1].toDouble());
            }
        }
    }
    return figures;
}

// Median and range: the mean of a shared machine's samples is led by its slowest ones.
struct Spread {
    double median = 0;
    double low = 0;
    double high = 0;
};

Spread spreadOf(QList<double> values)
{
    if (values.isEmpty()) {
        return {};
    }
    std::sort(values.begin(), values.end());
    return {statsOf(values).median, values.front(), values.back()};
}

void printRow(const char* what, const QList<double>& values)
{
    const Stats stats = statsOf(values);
    std::printf("  %-26s mean %8.2f ms   median %8.2f ms   (n=%lld)\n", what, stats.mean, stats.median,
                static_cast<long long>(values.size()));
}

// A "Field:   1234 kB" figure of a /proc file of the process, in MiB; 0 when it can't be read.
double procMiB(qint64 pid, const char* file, const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/%1/").arg(pid) + QLatin1String(file));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(field.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
        }
    }
    return 0;
}

double rssMiB(qint64 pid)
{
    const qint64 bytes = ProcessStatus::bytes("VmRSS", pid);
    return bytes < 0 ? 0 : static_cast<double>(bytes) / (1024.0 * 1024.0);
}

double pssMiB(qint64 pid)
{
    return procMiB(pid, "smaps_rollup", "Pss:");
}

bool key(const Screen& screen, const QString& keys)
{
    QProcess xdotool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), screen.name());
    xdotool.setProcessEnvironment(environment);
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
    return xdotool.waitForFinished(10000) && xdotool.exitCode() == 0;
}

// A fresh home whose settings say onboarding is done, so a launch shows nothing but the tray item.
void prepareHome(const QString& home)
{
    QDir().mkpath(home + QStringLiteral("/runtime"));
    QFile::setPermissions(home + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir().mkpath(home + QStringLiteral("/.config/Quillshot"));
    QFile settings(home + QStringLiteral("/.config/Quillshot/Quillshot.json"));
    if (settings.open(QIODevice::WriteOnly)) {
        settings.write(
            R"({"hasCompletedOnboardingV3": true, "playSound": false, "showPreviewThumbnail": false,
                          "openEditorAfterCapture": false})");
        settings.close();
    }
}

// The real app started with a tray host on the screen: from the start of the process until its
// icon sits in trayer's panel (seen from outside, polled every few milliseconds), then its memory
// once idle.
void realAppLaunch(const Screen& screen, const QString& appBinary, int samples)
{
    QProcess trayer;
    QProcessEnvironment trayerEnvironment = QProcessEnvironment::systemEnvironment();
    trayerEnvironment.insert(QStringLiteral("DISPLAY"), screen.name());
    trayer.setProcessEnvironment(trayerEnvironment);
    trayer.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top")});
    if (!trayer.waitForStarted(5000) ||
        !waitFor([&] { return TrayWindows::hasPanel(screen.name()); }, 10000)) {
        std::printf("  trayer did not start\n");
        return;
    }
    QList<double> docked;
    QList<double> rss;
    QList<double> pss;
    for (int i = 0; i < samples; ++i) {
        QTemporaryDir home;
        prepareHome(home.path());
        QProcess app;
        app.setProcessEnvironment(screen.environment(home.path()));
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer timer;
        timer.start();
        app.start(appBinary, {});
        if (!waitFor([&] { return TrayWindows::appIconDocked(screen.name()); }, 20000)) {
            std::printf("  the icon did not dock\n");
            app.terminate();
            app.waitForFinished(10000);
            continue;
        }
        docked.append(double(timer.nsecsElapsed()) / 1e6);
        wait(5000);
        rss.append(rssMiB(app.processId()));
        pss.append(pssMiB(app.processId()));
        app.terminate();
        app.waitForFinished(10000);
        // The panel forgets the icon before the next start.
        waitFor([&] { return !TrayWindows::appIconDocked(screen.name()); }, 5000);
    }
    printRow("launch -> tray docked", docked);
    std::printf("  idle RSS %.1f MiB   PSS %.1f MiB   (median of %lld)\n", statsOf(rss).median,
                statsOf(pss).median, static_cast<long long>(rss.size()));
    trayer.terminate();
    trayer.waitForFinished(5000);
}

// The real app on the 4K screen: memory at launch, ten full-screen captures through its global
// shortcut and the picker's "4", and memory once it is idle again.
void realAppMemory(const Screen& screen, const QString& appBinary)
{
    QTemporaryDir home;
    const QString pictures = home.path() + QStringLiteral("/Pictures/Quillshot");
    prepareHome(home.path());
    QProcess app;
    app.setProcessEnvironment(screen.environment(home.path()));
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(appBinary, {QStringLiteral("--background")});
    if (!app.waitForStarted(10000)) {
        std::printf("  the app did not start\n");
        return;
    }
    wait(4000);
    const double launch = rssMiB(app.processId());
    const auto files = [&] {
        return QDir(pictures).entryList({QStringLiteral("*.png")}, QDir::Files).size();
    };
    QList<double> keyToFile;
    for (int i = 0; i < 10; ++i) {
        const qsizetype before = files();
        key(screen, QStringLiteral("super+shift+1"));
        wait(400);
        QElapsedTimer timer;
        timer.start();
        key(screen, QStringLiteral("4"));
        if (!waitFor([&] { return files() > before; }, 20000)) {
            std::printf("  capture %d did not save\n", i + 1);
            break;
        }
        keyToFile.append(double(timer.nsecsElapsed()) / 1e6);
        wait(1500);
    }
    wait(5000);
    const double idle = rssMiB(app.processId());
    std::printf("  real app, key \"4\" -> file  first %.1f ms, then", keyToFile.value(0));
    for (qsizetype i = 1; i < keyToFile.size(); ++i) {
        std::printf(" %.0f", keyToFile[i]);
    }
    std::printf(" ms\n  real app RSS  launch %.1f MiB   idle after %lld 4K captures %.1f MiB   ratio %.2f\n",
                launch, static_cast<long long>(keyToFile.size()), idle, launch > 0 ? idle / launch : 0.0);
    app.terminate();
    app.waitForFinished(10000);
}

// The picker's "4" to the PNG file, warm, with the minor page faults of each capture: rounds of
// fresh processes, each round one of this build and one with mallopt() a no-op, in turns which
// goes first.
void pickerComparison(const Screen& screen, const QString& kind, int rounds, const char* self)
{
    const QString shim = QStringLiteral(QUILLSHOT_DEFAULT_ALLOCATOR_SHIM);
    QMap<QString, QList<double>> build;
    QMap<QString, QList<double>> defaults;
    const auto add = [](QMap<QString, QList<double>>& into, const QMap<QString, QList<double>>& figures) {
        for (auto it = figures.begin(); it != figures.end(); ++it) {
            into[it.key()].append(it.value());
        }
    };
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool neutralised = (round + turn) % 2 == 1;
            add(neutralised ? defaults : build,
                runChildren(screen, kind, 1, self, neutralised ? shim : QString()));
        }
    }
    std::printf("  picker \"4\" -> file, warm, %s, %d alternating rounds of %d captures:\n",
                kind == QLatin1String("picker-file") ? "in a fresh process" : "after a 2 s recording", rounds,
                warmSamples);
    const auto row = [](const char* what, const QMap<QString, QList<double>>& figures) {
        const Spread time = spreadOf(figures.value(QStringLiteral("picker_file_warm")));
        const Spread faults = spreadOf(figures.value(QStringLiteral("picker_file_faults")));
        std::printf("    %-28s median %7.1f ms [%.1f-%.1f]   minor faults per capture %6.0f [%.0f-%.0f]   "
                    "(n=%lld)\n",
                    what, time.median, time.low, time.high, faults.median, faults.low, faults.high,
                    static_cast<long long>(figures.value(QStringLiteral("picker_file_warm")).size()));
        return time.median;
    };
    const double ours = row("this build", build);
    const double neutral = row("mallopt() a no-op", defaults);
    if (neutral > 0) {
        std::printf("    this build / no-op: %.2f\n", ours / neutral);
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    const QString child = argumentValue(argc, argv, "child");
    if (!child.isEmpty()) {
        return runChild(child, argc, argv);
    }
    QCoreApplication application(argc, argv);
    const int requested = argumentValue(argc, argv, "samples").toInt();
    const int samples = requested > 0 ? requested : 5;
    const int requestedRounds = argumentValue(argc, argv, "rounds").toInt();
    const int rounds = requestedRounds > 0 ? requestedRounds : 8;
    const bool pickerOnly = std::any_of(argv + 1, argv + argc, [](const char* argument) {
        return std::strcmp(argument, "--picker-only") == 0;
    });
    for (const char* size : {"1920x1080", "3840x2160"}) {
        Screen screen(QString::fromLatin1(size));
        if (screen.name().isEmpty()) {
            std::fprintf(stderr, "Xvfb did not start\n");
            return 1;
        }
        const auto comparisons = [&] {
            for (const QString& kind :
                 {QStringLiteral("picker-file"), QStringLiteral("picker-file-after-recording")}) {
                pickerComparison(screen, kind, rounds, argv[0]);
            }
        };
        if (pickerOnly) {
            std::printf("screen %s\n", size);
            comparisons();
            continue;
        }
        std::printf("screen %s (each first: %d fresh processes; warm: %d more in each)\n", size, samples,
                    warmSamples);
        const auto overlay = runChildren(screen, QStringLiteral("overlay"), samples, argv[0]);
        printRow("overlay shown, first", overlay.value(QStringLiteral("overlay_first")));
        printRow("overlay shown, warm", overlay.value(QStringLiteral("overlay_warm")));
        const auto file = runChildren(screen, QStringLiteral("file"), samples, argv[0]);
        printRow("full screen -> file, first", file.value(QStringLiteral("file_first")));
        printRow("full screen -> file, warm", file.value(QStringLiteral("file_warm")));
        printRow("full-screen grab", file.value(QStringLiteral("grab")));
        const auto pickerOverlay = runChildren(screen, QStringLiteral("picker-overlay"), samples, argv[0]);
        printRow("picker \"1\" -> overlay, first",
                 pickerOverlay.value(QStringLiteral("picker_overlay_first")));
        printRow("picker \"1\" -> overlay, warm", pickerOverlay.value(QStringLiteral("picker_overlay_warm")));
        const auto pickerFile = runChildren(screen, QStringLiteral("picker-file"), samples, argv[0]);
        printRow("picker \"4\" -> file, first", pickerFile.value(QStringLiteral("picker_file_first")));
        printRow("picker \"4\" -> file, warm", pickerFile.value(QStringLiteral("picker_file_warm")));
        const QString appBinary =
            QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() + QStringLiteral("/../src/quillshot");
        if (QByteArray(size) == "1920x1080") {
            realAppLaunch(screen, appBinary, samples);
        }
        if (QByteArray(size) == "3840x2160") {
            realAppMemory(screen, appBinary);
        }
        comparisons();
        std::fflush(stdout);
    }
    return 0;
}
