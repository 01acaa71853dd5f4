// Saves screenshots into the folder given as its one argument, over and over, until it is killed.
// The start-up clean-up test kills it with SIGKILL while a save is being written; it prints
// "ready" once the first save is done. Each file is removed once saved, so the folder stays small.
#include "Models/AppSettings.h"
#include "Platform/FakeSoundPlayer.h"
#include "Platform/MemorySettingsStore.h"
#include "Platform/PngEncoder.h"
#include "Services/FileService.h"

#include <QFile>
#include <QGuiApplication>
#include <QRandomGenerator>

#include <cstdio>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: screenshot_writer FOLDER\n");
        return 2;
    }
    MemorySettingsStore store;
    AppSettings settings(&store);
    settings.setSavePath(QString::fromLocal8Bit(argv[1]));
    settings.setPlaySound(false);
    FileService service(PngEncoder::createDefault(), std::make_unique<FakeSoundPlayer>());

    // Noise compresses slowly, so most of each save is spent writing the temporary file.
    QImage image(1920, 1080, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            row[x] = random.generate() | 0xff000000u;
        }
    }
    for (bool first = true;; first = false) {
        QFile::remove(service.save(image, settings).toLocalFile());
        if (first) {
            std::printf("ready\n");
            std::fflush(stdout);
        }
    }
}
