// A machine without a VAAPI device steps down to software encoding as designed: the diagnostic log
// says so once, at info level, however many recordings are made; other set-up failures stay errors.
#include "Platform/FakeMovieWriter.h"
#include "Services/DiagnosticLog.h"
#include "Services/RecordingWriterCore.h"
#include "Utilities/SerialQueue.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A writer-level error wraps an encoder-setup error with the same code; only the description
// decides whether the log treats it as a missing device.
WriterError setUpError(const QString& description)
{
    return WriterError::make(WriterError::writerDomain, -542398533, description)
        .withUnderlying(WriterError::make(WriterError::encoderSetupDomain, -542398533,
                                          QStringLiteral("Generic error in an external library")));
}

// One recording whose first rung fails to set up with the error; one frame is enough.
void record(const QString& folder, const WriterError& firstRungError)
{
    SerialQueue queue(QStringLiteral("test.recording.writer"));
    RecordingWriterCore::Config config;
    config.tempURL = QUrl::fromLocalFile(folder + QStringLiteral("/Log.tmp.mp4"));
    config.finalURL = QUrl::fromLocalFile(folder + QStringLiteral("/Log.mp4"));
    config.pixelWidth = 32;
    config.pixelHeight = 32;
    // Only the first writer the factory makes, the first rung, fails with the given error; later
    // rungs start normally so the recording steps down.
    bool first = true;
    auto core = RecordingWriterCore::create(
        queue, config, [&](const QString& path, const MovieWriterSettings& settings) {
            auto writer = std::make_unique<FakeMovieWriter>(path, settings);
            // std::exchange returns true once and leaves first false for every later call.
            if (std::exchange(first, false)) {
                writer->startError = firstRungError;
            }
            return std::unique_ptr<MovieWriter>(std::move(writer));
        });
    QImage picture(32, 32, QImage::Format_RGB32);
    picture.fill(Qt::black);
    // One complete black frame at 5 s is appended on the writer queue, as the core's other calls
    // are.
    queue.dispatch([core, picture] {
        core->appendScreenSample({picture, MediaTime::fromSeconds(5), ScreenFrameStatus::complete});
    });
    QFuture<RecordingWriterCore::FinishOutcome> finishing = core->finish();
    finishing.waitForFinished();
    // The written temporary movie is deleted so the next recording in the same folder starts
    // without it.
    QFile::remove(finishing.result().tempURL.value_or(QUrl()).toLocalFile());
}

QStringList setUpLines()
{
    // Queued events run first so log entries delivered through the event loop are in the snapshot.
    QCoreApplication::processEvents();
    QStringList lines;
    for (const DiagnosticLog::Entry& entry : DiagnosticLog::shared().snapshot()) {
        // Each set-up failure line is reduced to its level plus whether it names the missing VAAPI
        // device.
        if (entry.msg.startsWith(QStringLiteral("recording: writer setup failed"))) {
            lines << entry.level + (entry.msg.contains(QStringLiteral("no VAAPI device"))
                                        ? QStringLiteral(" no device")
                                        : QStringLiteral(" other"));
        }
    }
    return lines;
}

TEST(RecordingEncoderLogTest, MissingVaapiDeviceIsToldOnceAtInfoLevelOtherSetUpFailuresAreErrors)
{
    QTemporaryDir dir;
    const WriterError noDevice = setUpError(QStringLiteral("no VAAPI device for h264_vaapi"));
    // Three recordings hit the missing device, yet only one INFO line may appear.
    for (int recording = 0; recording < 3; ++recording) {
        record(dir.path(), noDevice);
    }
    record(dir.path(), setUpError(QStringLiteral("could not open h264_vaapi")));
    // The other set-up failure must stay an ERROR line, giving exactly two lines in order.
    EXPECT_EQ(setUpLines(), (QStringList{QStringLiteral("INFO no device"), QStringLiteral("ERROR other")}));
}

} // namespace
