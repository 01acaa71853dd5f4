// Records a movie into the temporary file given as its one argument through the app's movie
// writer core and FFmpeg writer, as another Quillshot with the same home folder would, then pauses
// and waits to be killed. It prints "ready" once the file holds a complete fragment and the
// recording is paused, so the file no longer changes: only the writer's lock says it is alive.
// The first fragment holds only the first picture, so it waits for the second.
#include "Platform/FragmentedMovieFile.h"
#include "Services/RecordingWriterCore.h"
#include "Utilities/SerialQueue.h"

#include <QCoreApplication>
#include <QImage>
#include <QThread>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: recording_writer TEMPORARY_FILE\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    SerialQueue queue(QStringLiteral("helper.writer"));
    RecordingWriterCore::Config config;
    config.tempURL = QUrl::fromLocalFile(path);
    config.finalURL = QUrl::fromLocalFile(path + QStringLiteral(".final.mp4"));
    config.pixelWidth = 320;
    config.pixelHeight = 240;
    config.bitrate = 1000000;
    config.fps = 30;
    const std::shared_ptr<RecordingWriterCore> core = RecordingWriterCore::create(queue, config);

    const MediaTime start = MediaTime::fromSeconds(100);
    for (int frame = 0; frame < 30 * 30; ++frame) {
        QImage image(320, 240, QImage::Format_RGB32);
        image.fill(QColor::fromHsv((frame * 7) % 360, 200, 220));
        const ScreenSample sample{image, start.plus(qint64(frame) * 1000, 30000),
                                  ScreenFrameStatus::complete};
        queue.dispatch([core, sample] { core->appendScreenSample(sample); });
        queue.sync();
        if (frame % 30 == 29 && FragmentedMovieFile::inspect(path).fragments > 1) {
            core->setPaused(true);
            std::printf("ready\n");
            std::fflush(stdout);
            for (;;) {
                QThread::sleep(60);
            }
        }
    }
    std::fprintf(stderr, "recording_writer: no fragment reached the file\n");
    return 1;
}
