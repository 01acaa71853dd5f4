// The stream output in front of the writer core: its bounded queue and its stop notice.
#include "Services/StreamOutputDelegate.h"
#include "Platform/FakeMovieWriter.h"
#include "Platform/FakeScreenStream.h"
#include "Services/RecordingWriterCore.h"
#include "Utilities/SerialQueue.h"
#include "support/ScopedWarningCapture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>

namespace {

// Builds a 64 x 48 recording writer core on its own serial queue, puts a stream output delegate in
// front of it and starts the fake capture, so each test only has to deliver samples and sync the
// queue.
class StreamOutputDelegateTest : public testing::Test {
protected:
    StreamOutputDelegateTest()
    {
        RecordingWriterCore::Config config;
        config.tempURL = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Rec.tmp.mp4")));
        config.finalURL = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Rec.mp4")));
        config.pixelWidth = 64;
        config.pixelHeight = 48;
        core = RecordingWriterCore::create(queue, config,
                                           [this](const QString& path, const MovieWriterSettings& s) {
                                               auto made = std::make_unique<FakeMovieWriter>(path, s);
                                               // Keeps a pointer to the fake writer the core
                                               // creates, so tests can read what reached it; it
                                               // stays null until the core has made its writer,
                                               // which is why tests check it after a sync.
                                               writer = made.get();
                                               return std::unique_ptr<MovieWriter>(std::move(made));
                                           });
        output = std::make_unique<StreamOutputDelegate>(core, queue);
        output->attach(stream);
        stream.startCapture({}, {});
    }

    ScreenSample sample(int index)
    {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::gray);
        // Timestamps start at 10 s and are 1/30 s apart, so sample(5).pts is 10 + 5/30 s.
        return {image, MediaTime::fromSeconds(10 + index / 30.0), ScreenFrameStatus::complete};
    }

    QTemporaryDir dir;
    SerialQueue queue{QStringLiteral("test.recording.writer")};
    FakeMovieWriter* writer = nullptr;
    std::shared_ptr<RecordingWriterCore> core;
    FakeScreenStream stream;
    std::unique_ptr<StreamOutputDelegate> output;
};

TEST_F(StreamOutputDelegateTest, ABusyWriterCostsTheNewestFramesNotMemory)
{
    ScopedWarningCapture warnings;
    std::atomic<bool> release{false};
    // Holds the serial queue in a spin until release is set, so delivered samples pile up in the
    // delegate instead of reaching the writer.
    queue.dispatch([&] {
        while (!release) {
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 10; ++i) {
        stream.deliver(sample(i));
    }
    // Of the 10 samples, 6 wait and the 4 newest are dropped.
    EXPECT_EQ(output->droppedScreenSamples(), 4);
    release = true;
    queue.sync();
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(writer->videoTimes().size(), StreamOutputDelegate::queueDepth);
    // The last frame written is sample 5, so the writer got samples 0 to 5 and the newer samples 6
    // to 9 were dropped.
    EXPECT_EQ(writer->videoTimes().last(), sample(5).pts) << "the oldest waiting frames were kept";

    // Room again: frames flow, and a later jam is counted without another log line.
    stream.deliver(sample(10));
    queue.sync();
    // The 6 frames from before plus sample 10 make 7.
    EXPECT_EQ(writer->videoTimes().size(), 7);
    release = false;
    queue.dispatch([&] {
        while (!release) {
            std::this_thread::yield();
        }
    });
    // Samples 11 to 18 are 8 deliveries against 6 places, so 2 more are dropped and the count
    // reaches 6.
    for (int i = 11; i < 19; ++i) {
        stream.deliver(sample(i));
    }
    release = true;
    queue.sync();
    EXPECT_EQ(output->droppedScreenSamples(), 6);
    EXPECT_EQ(
        ScopedWarningCapture::linesStartingWith(QStringLiteral("recording: the writer is falling behind"))
            .size(),
        1);
}

TEST_F(StreamOutputDelegateTest, SystemAudioAndTheStopNoticeFindTheirWay)
{
    stream.deliver(sample(0));
    AudioSampleBuffer audio =
        AudioSampleBuffer::fromInterleavedFloats(std::vector<float>(960, 0.1f), 2, 48000, sample(1).pts);
    output->systemAudioSample(audio);
    queue.sync();
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer->audioBuffers().size(), 0) << "no audio track was asked for";

    QString reason;
    bool onMainThread = false;
    output->onStreamStopped = [&](const QString& text) {
        reason = text;
        onMainThread = QThread::currentThread() == qApp->thread();
    };
    // The failure is raised on another thread; the callback must still run on the main thread,
    // which processEvents lets happen.
    std::thread([&] { stream.failWith(QStringLiteral("the display went away")); }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(reason, QStringLiteral("the display went away"));
    EXPECT_TRUE(onMainThread);
}

} // namespace
