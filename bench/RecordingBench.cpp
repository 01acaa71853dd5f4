// A real recording of a 60 fps window: 10 s of a 1920x1080 Xvfb screen through the X11 screen
// stream and the movie writer on the software H.264 rung, while another process draws its frame
// number 60 times a second. Prints the CPU the recording process spends per recorded second
// (grabs, colour conversion, encoding, muxing: the whole process) and how many of the window's
// frames the movie shows.
//
// Without arguments the bench starts its own Xvfb (no window manager) and runs itself on it; with
// --frame-window it is the drawing window. --keep=FILE keeps the movie there to look at.
#include "Platform/FFmpegMovieWriter.h"
#include "Platform/FakeMovieWriter.h"
#include "Platform/MonotonicClock.h"
#include "support/RecordingRig.h"

#include <QApplication>
#include <QFile>
#include <QPaintEvent>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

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

int runRecording(int argc, char** argv)
{
    QApplication app(argc, argv);
    QProcess window;
    window.start(QString::fromLocal8Bit(argv[0]), {QStringLiteral("--frame-window")});
    if (!window.waitForStarted(5000) || !window.waitForReadyRead(10000)) {
        std::fprintf(stderr, "the frame window did not start\n");
        return 1;
    }

    QTemporaryDir dir;
    RecordingRig rig(dir.path());
    RecordingRig::Options options;
    options.stream = {DisplayServer::standard().monitors().value(0).id, std::nullopt, true, kFps};
    options.systemAudio = false;
    // The software H.264 rung even where a VAAPI encoder exists.
    options.writerFactory = [](const QString& path,
                               const MovieWriterSettings& settings) -> std::unique_ptr<MovieWriter> {
        if (settings.video.encoders.value(0).hardware) {
            auto declined = std::make_unique<FakeMovieWriter>(path, settings);
            declined->startError =
                WriterError::make(WriterError::writerDomain, -1, QStringLiteral("declined"));
            return declined;
        }
        return std::make_unique<FFmpegMovieWriter>(path, settings);
    };
    const double cpuBefore = processCpuSeconds();
    if (const std::optional<QString> error = rig.start(options)) {
        std::fprintf(stderr, "recording did not start: %s\n", qPrintable(*error));
        return 1;
    }
    RecordingRig::waitFor([] { return false; }, kSeconds * 1000);
    const RecordingWriterCore::FinishOutcome outcome = rig.stop();
    const double cpu = processCpuSeconds() - cpuBefore;
    window.kill();
    window.waitForFinished(5000);
    if (!outcome.writerCompleted || !outcome.tempURL) {
        std::fprintf(stderr, "the movie was not finished: %s\n", qPrintable(outcome.forensics));
        return 1;
    }

    int movieFrames = 0;
    const std::vector<int> numbers = frameNumbers(outcome.tempURL->toLocalFile(), &movieFrames);
    const std::set<int> distinct(numbers.begin(), numbers.end());
    std::printf("rung %d (%s, %s)\n", outcome.attempt, qPrintable(outcome.videoCodec),
                qPrintable(outcome.container));
    std::printf("cpu per recorded second: %.2f core (whole process: grabs, conversion, encoding)\n",
                cpu / kSeconds);
    std::printf(
        "distinct source frames in the movie: %zu / %d (movie frames %d, dropped for a busy writer %lld)\n",
        distinct.size(), kFps * kSeconds, movieFrames, rig.output().droppedScreenSamples());
    std::printf("forensics: %s\n", qPrintable(outcome.forensics));
    for (int i = 2; i < argc; ++i) {
        if (std::strncmp(argv[i], "--keep=", 7) == 0) {
            QFile::copy(outcome.tempURL->toLocalFile(), QString::fromLocal8Bit(argv[i] + 7));
        }
    }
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
    return runOnOwnScreen(argc, argv);
}
