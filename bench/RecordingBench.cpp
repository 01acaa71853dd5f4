// A real recording of a 60 fps window: 10 s of a 1920x1080 Xvfb screen through the X11 screen
// stream and the movie writer on the software H.264 rung, while another process draws its frame
// number 60 times a second. Prints the CPU the recording process spends per recorded second
// (grabs, colour conversion, encoding, muxing: the whole process), how many frames the movie got
// of those the screen stream offered, and how many of the window's frames the movie shows.
//
// Then a 30 minute pause in a 1080p60 recording of a moving scene, in simulated time (no screen
// needed): 5 s recorded, the pause, 5 s more, through the writer core and the same rung. Prints
// the resident memory before the pause, its peak during and after it, and the longest single
// step of the writer queue before the pause and from the resume on.
//
// --series: what the tray app keeps between recordings. Ten 3 s full-screen recordings of the
// moving window through the recording service, one after the other in one process, with the
// app's writer and allocator settings. Prints the idle resident memory before any recording and
// after each one, and the 10th against the 1st and against the start. --audio adds system audio
// and the microphone from the sound server at PULSE_SERVER (tests/harness/pulse-start makes one).
//
// Without arguments the bench starts its own Xvfb (no window manager) and runs itself on it; with
// --frame-window it is the drawing window. --service records through the recording service, as
// the app does, instead of the hand-wired pipeline. --keep=FILE keeps the movie there to look at.
// --pause-only runs the simulated pause alone.
#include "Models/AppSettings.h"
#include "Platform/FFmpegMovieWriter.h"
#include "Platform/FakeMovieWriter.h"
#include "Platform/MemorySettingsStore.h"
#include "Platform/MonotonicClock.h"
#include "Platform/ProcessMemory.h"
#include "Services/PermissionService.h"
#include "Services/RecordingService.h"
#include "Utilities/UserDefaults.h"
#include "support/PeakMemory.h"
#include "support/ProcessStatus.h"
#include "support/RecordingRig.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>

namespace {

constexpr int kFps = 60;
constexpr int kSeconds = 10;
// The frame number is drawn as a row of bits, one black or white block each, under the digits.
constexpr int kBits = 16;
constexpr int kBlock = 32;
const QPoint kBitsOrigin(64, 256);

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Draws its frame number 60 times a second, paced by the monotonic clock.
class FrameWindow : public QWidget {
public:
    FrameWindow()
    {
        setWindowFlags(Qt::FramelessWindowHint);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setGeometry(0, 0, 1920, 1080);
        m_start = MonotonicClock::nanoseconds();
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const int frame = int((MonotonicClock::nanoseconds() - m_start) * kFps / 1000000000);
            if (frame != m_frame) {
                m_frame = frame;
                // Only the number changes; the rest of the window stays as it is.
                repaint(QRect(0, 0, kBitsOrigin.x() + kBits * kBlock + 64, kBitsOrigin.y() + kBlock + 16));
            }
        });
        m_timer.start(2);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        painter.fillRect(event->rect(), QColor(40, 44, 52));
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(160);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(64, 200, QString::number(m_frame));
        for (int bit = 0; bit < kBits; ++bit) {
            painter.fillRect(kBitsOrigin.x() + bit * kBlock, kBitsOrigin.y(), kBlock, kBlock,
                             (m_frame >> bit) & 1 ? Qt::white : Qt::black);
        }
    }

private:
    QTimer m_timer;
    quint64 m_start = 0;
    int m_frame = -1;
};

int runFrameWindow(int argc, char** argv)
{
    QApplication app(argc, argv);
    FrameWindow window;
    window.show();
    QTimer::singleShot(500, [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    return app.exec();
}

// The window's frame numbers the movie shows, one per movie frame.
std::vector<int> frameNumbers(const QString& movie, int* movieFrames)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), movie,
                  QStringLiteral("-vf"),
                  QStringLiteral("crop=%1:%2:%3:%4")
                      .arg(kBits * kBlock)
                      .arg(kBlock)
                      .arg(kBitsOrigin.x())
                      .arg(kBitsOrigin.y()),
                  QStringLiteral("-fps_mode"), QStringLiteral("passthrough"), QStringLiteral("-f"),
                  QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("gray"),
                  QStringLiteral("-")});
    ffmpeg.waitForFinished(120000);
    const QByteArray pixels = ffmpeg.readAllStandardOutput();
    const int frameBytes = kBits * kBlock * kBlock;
    std::vector<int> numbers;
    for (qsizetype offset = 0; offset + frameBytes <= pixels.size(); offset += frameBytes) {
        int number = 0;
        const qsizetype middleRow = offset + qsizetype(kBlock / 2) * kBits * kBlock;
        for (int bit = 0; bit < kBits; ++bit) {
            if (quint8(pixels[middleRow + bit * kBlock + kBlock / 2]) > 128) {
                number |= 1 << bit;
            }
        }
        numbers.push_back(number);
    }
    *movieFrames = int(numbers.size());
    return numbers;
}

// The software H.264 rung even where a VAAPI encoder exists.
std::unique_ptr<MovieWriter> softwareWriter(const QString& path, const MovieWriterSettings& settings)
{
    if (settings.video.encoders.value(0).hardware) {
        auto declined = std::make_unique<FakeMovieWriter>(path, settings);
        declined->startError = WriterError::make(WriterError::writerDomain, -1, QStringLiteral("declined"));
        return declined;
    }
    return std::make_unique<FFmpegMovieWriter>(path, settings);
}

struct Recorded {
    QString movie;
    QString summary;
    qint64 droppedForABusyWriter = -1;
    qint64 offered = -1;
};

// The recording pipeline wired by hand, as the recording tests wire it.
std::optional<Recorded> recordWithRig(const QString& folder)
{
    // As the recording service does for the length of a recording.
    ProcessMemory::limitRetention();
    RecordingRig rig(folder);
    RecordingRig::Options options;
    options.stream = {DisplayServer::standard().monitors().value(0).id, std::nullopt, true, kFps};
    options.systemAudio = false;
    options.writerFactory = &softwareWriter;
    if (const std::optional<QString> error = rig.start(options)) {
        std::fprintf(stderr, "recording did not start: %s\n", qPrintable(*error));
        return std::nullopt;
    }
    RecordingRig::waitFor([] { return false; }, kSeconds * 1000);
    const RecordingWriterCore::FinishOutcome outcome = rig.stop();
    if (!outcome.writerCompleted || !outcome.tempURL) {
        std::fprintf(stderr, "the movie was not finished: %s\n", qPrintable(outcome.forensics));
        return std::nullopt;
    }
    return Recorded{outcome.tempURL->toLocalFile(),
                    QStringLiteral("rung %1 (%2, %3)\nforensics: %4")
                        .arg(outcome.attempt)
                        .arg(outcome.videoCodec, outcome.container, outcome.forensics),
                    rig.output().droppedScreenSamples(), rig.output().offeredScreenSamples()};
}

// Full-screen recordings through a recording service, started and stopped as the shortcut does;
// a failure is printed as it comes.
class ServiceRecordings {
public:
    explicit ServiceRecordings(RecordingService& service)
        : m_service(service)
    {
        m_service.onCompleted = [this](const RecordingResult& finished) { m_result = finished; };
        m_service.onFailed = [this](const RecordingError& error) {
            std::fprintf(stderr, "the recording failed: %s\n", qPrintable(error.description()));
            m_failed = true;
        };
    }

    // Whether the recording started within 20 s.
    bool start(quint32 display)
    {
        bool started = false;
        auto begin = [&]() -> QCoro::Task<> {
            try {
                QCoro::Task<> task = m_service.startFullscreen(display);
                co_await task;
                started = true;
            } catch (const RecordingError& error) {
                std::fprintf(stderr, "recording did not start: %s\n", qPrintable(error.description()));
                m_failed = true;
            }
        };
        auto starting = begin();
        RecordingRig::waitFor([&] { return started || m_failed; }, 20000);
        return started;
    }

    // The finished movie's path, once the stop has written it (within 60 s); none when it failed.
    // Nothing of the result is kept, its poster frame neither.
    std::optional<QString> stop()
    {
        m_result.reset();
        auto stopping = m_service.stop();
        RecordingRig::waitFor([&] { return m_result.has_value() || m_failed; }, 60000);
        const std::optional<RecordingResult> finished = std::exchange(m_result, std::nullopt);
        return finished ? std::optional<QString>(finished->fileURL.toLocalFile()) : std::nullopt;
    }

private:
    RecordingService& m_service;
    std::optional<RecordingResult> m_result;
    bool m_failed = false;
};

// The same recording through the recording service: a full-screen recording started and stopped
// as the shortcut does, at 60 fps without sound.
std::optional<Recorded> recordWithService(const QString& folder)
{
    UserDefaults::setStandard(std::make_unique<MemorySettingsStore>());
    AppSettings settings(nullptr);
    settings.setRecordingSavePath(folder);
    settings.setRecordingFrameRate(kFps);
    settings.setRecordingSystemAudio(false);
    settings.setRecordingMic(false);
    PermissionService permissions;
    RecordingService::Platform platform;
    platform.makeMovieWriter = &softwareWriter;
    RecordingService service(settings, permissions, platform);
    ServiceRecordings recordings(service);
    if (!recordings.start(DisplayServer::standard().monitors().value(0).id)) {
        return std::nullopt;
    }
    RecordingRig::waitFor([] { return false; }, kSeconds * 1000);
    const std::optional<QString> movie = recordings.stop();
    if (!movie) {
        return std::nullopt;
    }
    return Recorded{*movie, QStringLiteral("through the recording service"), -1};
}

struct Resident {
    double total = 0;
    double anonymous = 0;
    double files = 0;
    double shared = 0;
    qint64 threads = 0;
};

Resident residentNow()
{
    return {double(ProcessStatus::field("VmRSS")) / 1024.0, double(ProcessStatus::field("RssAnon")) / 1024.0,
            double(ProcessStatus::field("RssFile")) / 1024.0,
            double(ProcessStatus::field("RssShmem")) / 1024.0, ProcessStatus::field("Threads")};
}

void printResident(const char* when, const Resident& resident)
{
    std::printf("  %-26s %6.1f MiB (anonymous %5.1f, files %5.1f, shared memory %4.1f; %lld threads)\n", when,
                resident.total, resident.anonymous, resident.files, resident.shared, resident.threads);
    std::fflush(stdout);
}

// What the tray app keeps between recordings: kSeriesRecordings full-screen recordings of
// kSeriesSeconds each through the recording service and the writer the app uses, one after the
// other in one process, while the frame window moves. The idle memory is read once the service
// is idle again and the event loop has had kSettleMs to itself.
constexpr int kSeriesRecordings = 10;
constexpr int kSeriesSeconds = 3;
constexpr int kSettleMs = 2000;

int runSeries(bool withAudio)
{
    QTemporaryDir dir;
    UserDefaults::setStandard(std::make_unique<MemorySettingsStore>());
    AppSettings settings(nullptr);
    settings.setRecordingSavePath(dir.path());
    settings.setRecordingSystemAudio(withAudio);
    settings.setRecordingMic(withAudio);
    PermissionService permissions;
    RecordingService service(settings, permissions);
    ServiceRecordings recordings(service);
    const quint32 display = DisplayServer::standard().monitors().value(0).id;
    std::printf("%d recordings of %d s, 1920x1080 at %d fps, through the recording service (%s):\n",
                kSeriesRecordings, kSeriesSeconds, settings.recordingFrameRate(),
                withAudio ? "system audio and microphone" : "no sound");
    RecordingRig::waitFor([] { return false; }, kSettleMs);
    const Resident before = residentNow();
    printResident("idle before any recording", before);
    std::vector<Resident> after;
    for (int i = 1; i <= kSeriesRecordings; ++i) {
        if (!recordings.start(display)) {
            return 1;
        }
        RecordingRig::waitFor([] { return false; }, kSeriesSeconds * 1000);
        const std::optional<QString> movie = recordings.stop();
        if (!movie || service.state() != RecordingService::State::idle) {
            std::fprintf(stderr, "recording %d did not finish\n", i);
            return 1;
        }
        QFile::remove(*movie);
        RecordingRig::waitFor([] { return false; }, kSettleMs);
        after.push_back(residentNow());
        printResident(qPrintable(QStringLiteral("idle after recording %1").arg(i)), after.back());
    }
    const double first = after.front().total;
    const double last = after.back().total;
    std::printf("idle RSS: before %.1f MiB, after the 1st %.1f MiB, after the %dth %.1f MiB\n", before.total,
                first, kSeriesRecordings, last);
    std::printf("  %dth - 1st: %+.1f MiB (target at most 16); %dth - before: %+.1f MiB (target at most 40)\n",
                kSeriesRecordings, last - first, kSeriesRecordings, last - before.total);
    return 0;
}

int runRecording(int argc, char** argv)
{
    QApplication app(argc, argv);
    bool throughService = false;
    bool series = false;
    bool withAudio = false;
    for (int i = 2; i < argc; ++i) {
        throughService = throughService || std::strcmp(argv[i], "--service") == 0;
        series = series || std::strcmp(argv[i], "--series") == 0;
        withAudio = withAudio || std::strcmp(argv[i], "--audio") == 0;
    }
    QProcess window;
    window.start(QString::fromLocal8Bit(argv[0]), {QStringLiteral("--frame-window")});
    if (!window.waitForStarted(5000) || !window.waitForReadyRead(10000)) {
        std::fprintf(stderr, "the frame window did not start\n");
        return 1;
    }
    if (series) {
        const int status = runSeries(withAudio);
        window.kill();
        window.waitForFinished(5000);
        return status;
    }

    QTemporaryDir dir;
    const double cpuBefore = processCpuSeconds();
    const std::optional<Recorded> recorded =
        throughService ? recordWithService(dir.path()) : recordWithRig(dir.path());
    const double cpu = processCpuSeconds() - cpuBefore;
    window.kill();
    window.waitForFinished(5000);
    if (!recorded) {
        return 1;
    }

    int movieFrames = 0;
    const std::vector<int> numbers = frameNumbers(recorded->movie, &movieFrames);
    const std::set<int> distinct(numbers.begin(), numbers.end());
    std::printf("%s\n", qPrintable(recorded->summary));
    std::printf("cpu per recorded second: %.2f core (whole process: grabs, conversion, encoding)\n",
                cpu / kSeconds);
    if (recorded->offered > 0) {
        std::printf("frames written: %d of %lld offered by the screen stream (%.1f %%)\n", movieFrames,
                    recorded->offered, 100.0 * movieFrames / double(recorded->offered));
    }
    std::printf("distinct source frames in the movie: %zu / %d (movie frames %d", distinct.size(),
                kFps * kSeconds, movieFrames);
    if (recorded->droppedForABusyWriter >= 0) {
        std::printf(", dropped for a busy writer %lld", recorded->droppedForABusyWriter);
    }
    std::printf(")\n");
    for (int i = 2; i < argc; ++i) {
        if (std::strncmp(argv[i], "--keep=", 7) == 0) {
            QFile::copy(recorded->movie, QString::fromLocal8Bit(argv[i] + 7));
        }
    }
    return 0;
}

double megabytes(qint64 bytes)
{
    return double(bytes) / (1024.0 * 1024.0);
}

// A moving scene: text rows and a block that crosses the screen, new every frame.
QImage movingScene(qint64 frame)
{
    QImage image(1920, 1080, QImage::Format_RGB32);
    image.fill(QColor(40, 44, 52));
    QPainter painter(&image);
    painter.fillRect(80, 80, 1760, 920, QColor(250, 250, 250));
    painter.setPen(Qt::black);
    for (int row = 0; row < 30; ++row) {
        painter.drawText(100, 110 + row * 30,
                         QStringLiteral("row %1 of a document, frame %2").arg(row).arg(frame));
    }
    painter.fillRect(int((frame * 16) % 1600), 500, 240, 240, QColor(200, 40, 40));
    return image;
}

int runPause()
{
    constexpr double kRecorded = 5;
    constexpr double kPause = 30 * 60;
    constexpr int kAudioFrames = 480;
    // As the recording service does for the length of a recording.
    ProcessMemory::limitRetention();
    QTemporaryDir dir;
    SerialQueue queue(QStringLiteral("bench.recording.writer"));
    RecordingWriterCore::Config config;
    config.tempURL = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Pause.tmp.mp4")));
    config.finalURL = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Pause.mp4")));
    config.pixelWidth = 1920;
    config.pixelHeight = 1080;
    config.bitrate = RecordingWriterSettings::bitrate(1920 * 1080);
    config.fps = kFps;
    config.wantsSystemAudio = true;
    double now = 0;
    auto core =
        RecordingWriterCore::create(queue, config, &softwareWriter, [&now] { return quint64(now * 1e9); });

    // The longest block the writer queue ran, before the pause and from the resume on.
    std::atomic<qint64> longestBefore = 0;
    std::atomic<qint64> longestAfter = 0;
    auto timed = [&](bool resumed, std::function<void()> work) {
        queue.dispatch([&, resumed, work = std::move(work)] {
            const qint64 start = qint64(MonotonicClock::nanoseconds());
            work();
            const qint64 took = qint64(MonotonicClock::nanoseconds()) - start;
            std::atomic<qint64>& longest = resumed ? longestAfter : longestBefore;
            longest = std::max(longest.load(), took);
        });
    };
    const double resume = kRecorded + kPause;
    qint64 frame = 0;
    qint64 audio = 0;
    qint64 before = -1;
    qint64 peakDuring = -1;
    bool paused = false;
    std::vector<float> tone(size_t(kAudioFrames) * 2);
    while (true) {
        const double nextFrame = double(frame) / kFps;
        const double nextAudio = double(audio) / 48000.0;
        const double next = std::min(nextFrame, nextAudio);
        if (next >= resume + kRecorded) {
            break;
        }
        if (!paused && next >= kRecorded) {
            paused = true;
            timed(false, [core] { core->setPaused(true); });
            queue.sync();
            before = ProcessStatus::bytes("VmRSS");
            PeakMemory::reset();
        }
        if (paused && next >= resume) {
            queue.sync();
            peakDuring = PeakMemory::bytes();
            paused = false;
            timed(true, [core] { core->setPaused(false); });
        }
        if (next == nextFrame) {
            const MediaTime pts{qint64(std::llround(next * 1e9)) + 1000000000, 1000000000};
            timed(next >= resume, [&now, core, next, image = movingScene(frame), pts] {
                now = next;
                core->appendScreenSample({image, pts, ScreenFrameStatus::complete});
            });
            // The paused stretch delivers nothing worth simulating: the core drops it.
            frame = paused ? std::llround(resume * kFps) : frame + 1;
            queue.sync();
        } else {
            for (int i = 0; i < kAudioFrames; ++i) {
                tone[size_t(i) * 2] = tone[size_t(i) * 2 + 1] =
                    0.2f * float(std::sin(2.0 * M_PI * 440.0 * double(audio + i) / 48000.0));
            }
            const AudioSampleBuffer buffer = AudioSampleBuffer::fromInterleavedFloats(
                tone, 2, 48000, {qint64(std::llround(next * 1e9)) + 1000000000, 1000000000});
            timed(next >= resume, [&now, core, next, buffer] {
                now = next;
                core->appendSystemAudioSample(buffer);
            });
            audio = paused ? std::llround(resume * 48000) : audio + kAudioFrames;
        }
    }
    QFuture<RecordingWriterCore::FinishOutcome> finishing = core->finish();
    finishing.waitForFinished();
    const RecordingWriterCore::FinishOutcome outcome = finishing.result();
    const qint64 peakAfter = PeakMemory::bytes();
    if (!outcome.writerCompleted || !outcome.tempURL) {
        std::fprintf(stderr, "the paused movie was not finished: %s\n", qPrintable(outcome.forensics));
        return 1;
    }
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                 QStringLiteral("stream=codec_type,duration"), QStringLiteral("-of"),
                 QStringLiteral("compact"), outcome.tempURL->toLocalFile()});
    probe.waitForFinished(60000);
    std::printf(
        "30 min pause in a 1080p%d recording of a moving scene (simulated time, software H.264 + AAC):\n",
        kFps);
    std::printf("  resident before the pause %.1f MB; peak during it %.1f MB (+%.1f); peak after it, to the "
                "finished movie, %.1f MB (+%.1f)\n",
                megabytes(before), megabytes(peakDuring), megabytes(peakDuring - before),
                megabytes(peakAfter), megabytes(peakAfter - before));
    std::printf("  longest writer step: %.1f ms before the pause, %.1f ms from the resume on\n",
                double(longestBefore.load()) / 1e6, double(longestAfter.load()) / 1e6);
    std::printf("  movie streams: %s\n",
                qPrintable(QString::fromUtf8(probe.readAllStandardOutput()).simplified()));
    return 0;
}

int runOnOwnScreen(int argc, char** argv)
{
    QProcess xvfb;
    xvfb.start(QStringLiteral("Xvfb"),
               {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                QStringLiteral("0"), QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"),
                QStringLiteral("tcp")});
    if (!xvfb.waitForStarted(5000) || !xvfb.waitForReadyRead(10000)) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    const QByteArray display = ":" + xvfb.readAllStandardOutput().trimmed();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    QStringList arguments{QStringLiteral("--record")};
    for (int i = 1; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    child.start(QString::fromLocal8Bit(argv[0]), arguments);
    child.waitForFinished(-1);
    xvfb.terminate();
    xvfb.waitForFinished(5000);
    return child.exitCode();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--frame-window") == 0) {
        return runFrameWindow(argc, argv);
    }
    if (argc > 1 && std::strcmp(argv[1], "--record") == 0) {
        return runRecording(argc, argv);
    }
    if (argc > 1 && std::strcmp(argv[1], "--series") == 0) {
        return runOnOwnScreen(argc, argv);
    }
    // The simulated pause draws its scene off screen.
    const bool pauseOnly = argc > 1 && std::strcmp(argv[1], "--pause-only") == 0;
    const int recorded = pauseOnly ? 0 : runOnOwnScreen(argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return runPause() != 0 ? 1 : recorded;
}
