/*
 * Runs the recording matrix from end to end. Each case builds its own RecordingService on an
 * in-memory copy of the user's stored settings. It starts a region or fullscreen recording on the
 * primary monitor, records for a fixed time, stops, and waits for the completion or failure
 * callback. A finished movie is probed on a pool thread for a video track, its length, its sound
 * and its frame rate. Each case prints one SELFTEST_CASE line, then one SELFTEST_RESULT line
 * follows, and the event loop quits with status 0 when every case passed, 2 otherwise.
 */
#include "Services/RecordingSelfTest.h"

#include "Models/AppSettings.h"
#include "Platform/DisplayServer.h"
#include "Platform/MemorySettingsStore.h"
#include "Platform/MovieFileProbe.h"
#include "Services/PermissionService.h"
#include "Services/RecordingService.h"
#include "Utilities/UserDefaults.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Each case records this long. The probe then demands a movie at least one second shorter than
// this, so 2.5 seconds.
constexpr double kRecordSeconds = 3.5;
// How long a case waits after stop() for either callback before the case counts as noCallback.
constexpr int kCallbackTimeoutMs = 10000;

void printLine(std::FILE* stream, const QString& line)
{
    // Flushed at once so that each line appears as soon as it is printed, even when the output
    // goes to a pipe.
    std::fputs(qUtf8Printable(line + QLatin1Char('\n')), stream);
    std::fflush(stream);
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// What the cases record with: the user's own settings, read once and never written back.
void useReadOnlyCopyOfStoredSettings()
{
    const SettingsStore& stored = UserDefaults::standard();
    QVariantMap values;
    for (const QString& key : stored.keys()) {
        values.insert(key, stored.value(key));
    }
    // Installed before any AppSettings or service is built, so every case reads and writes only
    // this in-memory map.
    UserDefaults::setStandard(std::make_unique<MemorySettingsStore>(values));
}

struct Outcome {
    // Stays noCallback unless a start failure or one of the service's callbacks fills it in.
    enum class Kind { completed, failed, startFailed, noCallback } kind = Kind::noCallback;
    RecordingResult result;
    QString message;
};

// Starts at 2, so a process that ends before the cases have finished reports a failure.
int exitStatus = 2;

} // namespace

void RecordingSelfTest::runStandaloneAndExit(int argc, char** argv)
{
    // Done before the application object exists, so that nothing can read the stored settings
    // first.
    useReadOnlyCopyOfStoredSettings();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillshot"));
    QApplication::setOrganizationName(QStringLiteral("Quillshot"));
    // The cases are driven by timers, not by windows, and the event loop must only end through the
    // exit call at the end of the run.
    QApplication::setQuitOnLastWindowClosed(false);
    runAndExit(QApplication::arguments());
    // Returns when the run calls QCoreApplication::exit. The status is taken from exitStatus,
    // which the run set just before that call.
    QApplication::exec();
    std::exit(exitStatus);
}

void RecordingSelfTest::runAndExit(const QStringList& arguments)
{
    // Any argument equal to "region" keeps only the two region cases.
    const bool regionOnly = arguments.contains(QStringLiteral("region"));
    // Only whether the variable is set matters here; its value is never read.
    const bool fakeEncoderFail = qEnvironmentVariableIsSet("QUIL_FAKE_ENCODER_FAIL");
    printLine(stderr, QStringLiteral("== selftest-recording: matrix (regionOnly=") + yesNo(regionOnly) +
                          QStringLiteral(", fakeEncoderFail=") + yesNo(fakeEncoderFail) +
                          QStringLiteral(") =="));
    QList<Case> cases{{QStringLiteral("region+audio"), true, true},
                      {QStringLiteral("region-noaudio"), true, false},
                      {QStringLiteral("fullscreen+audio"), false, true},
                      {QStringLiteral("fullscreen-noaudio"), false, false}};
    if (regionOnly) {
        cases.removeIf([](const Case& c) { return !c.region; });
    }

    // The coroutine lambda captures nothing and takes the cases by value, so its frame owns
    // everything it uses after its first suspension.
    auto run = [](QList<Case> selected) -> QCoro::Task<> {
        QStringList failures;
        // Cases run one after another. Each one awaits its whole record, stop and probe before the
        // next service is built.
        for (const Case& testCase : selected) {
            QCoro::Task<CaseResult> running = runCase(testCase, kRecordSeconds);
            const CaseResult result = co_await running;
            QString line = QStringLiteral("SELFTEST_CASE=") + result.name + QStringLiteral(" result=");
            if (result.failure) {
                line +=
                    QStringLiteral("FAIL ") + result.detail + QStringLiteral(" failure=") + *result.failure;
                // Collected so that the final line names every failing case, joined by " | ".
                failures << result.name + QStringLiteral(": ") + *result.failure;
            } else {
                line += QStringLiteral("OK ") + result.detail;
            }
            printLine(stdout, line);
        }
        if (failures.isEmpty()) {
            printLine(stdout, QStringLiteral("SELFTEST_RESULT=OK cases=") + QString::number(selected.size()));
            exitStatus = 0;
        } else {
            printLine(stdout,
                      QStringLiteral("SELFTEST_RESULT=FAILED ") + failures.join(QStringLiteral(" | ")));
            exitStatus = 2;
        }
        // Makes exec return in runStandaloneAndExit, which then exits with the same status.
        QCoreApplication::exit(exitStatus);
    };
    // Queued to the first turn of the event loop, so the coroutine starts only once exec is
    // running. The cases are copied into the timer's lambda.
    QTimer::singleShot(0, QCoreApplication::instance(), [run, cases] { run(cases); });
}

QCoro::Task<RecordingSelfTest::CaseResult> RecordingSelfTest::runCase(Case testCase, double recordSeconds)
{
    // Assignments go to the in-memory copy only.
    AppSettings settings(nullptr);
    settings.setRecordingSystemAudio(testCase.systemAudio);
    settings.setRecordingMic(false);
    PermissionService permissions;
    RecordingService service(settings, permissions);

    // Shared by both callbacks and this frame. The first outcome wins and later ones are dropped,
    // so a late onFailed cannot overwrite a completion.
    auto outcome = std::make_shared<std::optional<Outcome>>();
    auto deliver = [outcome](Outcome value) {
        if (!outcome->has_value()) {
            *outcome = std::move(value);
        }
    };
    service.onCompleted = [deliver](const RecordingResult& result) {
        deliver({Outcome::Kind::completed, result, {}});
    };
    service.onFailed = [deliver](const RecordingError& error) {
        deliver({Outcome::Kind::failed, {}, error.description()});
    };

    const QList<DisplayServer::Monitor> monitors = DisplayServer::standard().monitors();
    // The first monitor, unless one is marked primary. With several marked primary, the last of
    // them wins. With an empty list, this is a default-constructed monitor.
    DisplayServer::Monitor main = monitors.value(0);
    for (const DisplayServer::Monitor& monitor : monitors) {
        if (monitor.primary) {
            main = monitor;
        }
    }
    try {
        if (testCase.region) {
            // The monitor's top-left corner, at most 640 by 480 points. A 1280x720 frame gives
            // 640x480; a 600x400 frame gives its whole area.
            const QRectF area(main.frame.topLeft(), QSizeF(std::min(main.frame.width(), 640.0),
                                                           std::min(main.frame.height(), 480.0)));
            QCoro::Task<> starting = service.startRegion(area, main.id);
            co_await starting;
        } else {
            QCoro::Task<> starting = service.startFullscreen(main.id);
            co_await starting;
        }
    } catch (const RecordingError& error) {
        // A failure thrown by the start goes through the same first-wins rule as the callbacks.
        deliver({Outcome::Kind::startFailed, {}, error.description()});
    }
    // Skipped when the start failed, or when a callback already arrived during the start.
    if (!outcome->has_value()) {
        QCoro::Task<> recording = QCoro::sleepFor(std::chrono::milliseconds(qint64(recordSeconds * 1000)));
        co_await recording;
        QCoro::Task<> stopping = service.stop();
        co_await stopping;
        QElapsedTimer waited;
        waited.start();
        // Polls every 50 ms for up to 10 s, because the callbacks arrive through the event loop
        // after stop() has returned.
        while (!outcome->has_value() && waited.elapsed() < kCallbackTimeoutMs) {
            QCoro::Task<> tick = QCoro::sleepFor(std::chrono::milliseconds(50));
            co_await tick;
        }
    }
    // With no outcome, the default Kind::noCallback is used.
    const Outcome result = outcome->value_or(Outcome{});

    CaseResult caseResult{testCase.name, std::nullopt, {}};
    switch (result.kind) {
    case Outcome::Kind::completed: {
        QCoro::Task<MovieCheck> probing =
            probe(result.result, testCase.systemAudio, recordSeconds - 1, settings.recordingFrameRate());
        const MovieCheck check = co_await probing;
        caseResult.failure = check.failure;
        const QString path = result.result.fileURL.toLocalFile();
        // Only whether the variable is set matters. Without it, the movie is deleted once it has
        // been checked.
        if (qEnvironmentVariableIsSet("QUIL_SELFTEST_KEEP")) {
            printLine(stdout, QStringLiteral("SELFTEST_ARTIFACT=") + path);
        } else {
            QFile::remove(path);
        }
        // Shows "?" for the frame rate when the frames could not be counted, followed by the
        // setting, as in "fps=29.9/30".
        caseResult.detail =
            QStringLiteral("file=") + QFileInfo(path).fileName() + QStringLiteral(" bytes=") +
            QString::number(result.result.bytes) + QStringLiteral(" hadSystemAudio=") +
            yesNo(result.result.hadSystemAudio) + QStringLiteral(" fps=") +
            (check.framesPerSecond ? QString::number(*check.framesPerSecond, 'f', 1) : QStringLiteral("?")) +
            QLatin1Char('/') + QString::number(settings.recordingFrameRate());
        break;
    }
    case Outcome::Kind::failed:
        caseResult.failure = QStringLiteral("recording failed: ") + result.message;
        break;
    case Outcome::Kind::startFailed:
        caseResult.failure = QStringLiteral("start failed: ") + result.message;
        break;
    case Outcome::Kind::noCallback:
        caseResult.failure = QStringLiteral("no completion callback within timeout");
        break;
    }
    co_return caseResult;
}

QCoro::Task<RecordingSelfTest::MovieCheck> RecordingSelfTest::probe(RecordingResult result,
                                                                    bool expectAudioTrack, double minSeconds,
                                                                    int frameRateSetting)
{
    struct Findings {
        std::optional<MovieFileProbe::Info> info;
        QString error;
        std::optional<double> framesPerSecond;
    };
    // Runs on a pool thread, because probing and counting frames read the whole file. The path is
    // captured by value.
    QFuture<Findings> probing = QtConcurrent::run([path = result.fileURL.toLocalFile()] {
        Findings findings;
        findings.info = MovieFileProbe::probe(path, &findings.error);
        // Frames are counted only for a movie with a video track; otherwise framesPerSecond stays
        // empty.
        if (findings.info && findings.info->hasVideo) {
            findings.framesPerSecond = MovieFileProbe::videoFrameRate(path);
        }
        return findings;
    });
    const Findings movie = co_await probing;
    MovieCheck check{std::nullopt, movie.framesPerSecond};
    // The checks run in order and only the first failing one is reported: probe error, no video,
    // too short, missing sound, low frame rate.
    if (!movie.info) {
        check.failure = QStringLiteral("asset probe failed: ") + movie.error;
    } else if (!movie.info->hasVideo) {
        check.failure = QStringLiteral("no video track");
    } else if (!std::isfinite(movie.info->durationSeconds) || movie.info->durationSeconds < minSeconds) {
        check.failure = QStringLiteral("duration %1s < required %2s")
                            .arg(movie.info->durationSeconds, 0, 'f', 2)
                            .arg(minSeconds, 0, 'f', 2);
    } else if (expectAudioTrack && !movie.info->hasAudio) {
        check.failure = QStringLiteral("audio requested but no audio track");
    } else if (!movie.framesPerSecond ||
               // As reported, to a tenth: a movie shown as 15.0 fps passes against 30.
               std::round(*movie.framesPerSecond * 10) / 10 < frameRateSetting / 2.0) {
        // What a viewer sees: a movie at a fraction of its frame rate stutters however long it is.
        check.failure = QStringLiteral("frame rate %1 fps < half the %2 fps setting")
                            .arg(movie.framesPerSecond ? QString::number(*movie.framesPerSecond, 'f', 1)
                                                       : QStringLiteral("?"))
                            .arg(frameRateSetting);
    }
    co_return check;
}
