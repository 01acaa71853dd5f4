// The library window's two figures: refreshing the local list of a 2,000-file save folder (done
// on the main thread after every capture while the window is open), and the time from showing
// the window until the first 20 tiles of 1920x1080 PNG captures show their thumbnails. Also the
// decoding of one thumbnail, PNG and JPEG, on one thread.
#include "App/HostedWindow.h"
#include "Models/AppSettings.h"
#include "Models/LibraryModel.h"
#include "Models/LibraryThumbnails.h"
#include "Models/ThumbnailCache.h"
#include "Platform/MemorySettingsStore.h"
#include "Services/AccountSessionService.h"
#include "Services/DeviceService.h"
#include "Services/FileService.h"
#include "Services/SyncService.h"
#include "Views/Library/LibraryGridView.h"
#include "Views/Library/LibraryTiles.h"
#include "Views/Library/LibraryView.h"
#include "Views/LibraryWindowController.h"

#include "SyntheticCapture.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimeZone>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Figures {
    double median;
    double best;
    double worst;
};

Figures summary(std::vector<double> runs)
{
    std::sort(runs.begin(), runs.end());
    return {runs[runs.size() / 2], runs.front(), runs.back()};
}

// 2,000 small files with distinct times, as a folder of captures looks to the listing.
void fillFolder(const QString& folder, int count)
{
    const QDateTime base(QDate(2026, 1, 1), QTime(9, 0), QTimeZone::utc());
    for (int i = 0; i < count; ++i) {
        QFile file(folder + QStringLiteral("/Screenshot %1.png").arg(i, 4, 10, QLatin1Char('0')));
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(512, 'x'));
        file.flush();
        file.setFileTime(base.addSecs(qint64(i) * 37 % 100000), QFileDevice::FileModificationTime);
    }
}

void benchRefresh()
{
    QTemporaryDir folder;
    fillFolder(folder.path(), 2000);
    MemorySettingsStore store;
    AppSettings settings(&store);
    settings.setSavePath(folder.path());

    std::vector<double> cold;
    std::vector<double> afterCapture;
    for (int run = 0; run < 15; ++run) {
        LibraryModel model(settings);
        QElapsedTimer timer;
        timer.start();
        model.refresh();
        cold.push_back(timer.nsecsElapsed() / 1e6);

        // One more capture, then the refresh the saved-capture notification starts.
        QFile capture(folder.filePath(QStringLiteral("New %1.png").arg(run)));
        capture.open(QIODevice::WriteOnly);
        capture.write("x");
        capture.close();
        timer.restart();
        model.refresh();
        afterCapture.push_back(timer.nsecsElapsed() / 1e6);
        if (model.items().size() != 2001 + run) {
            std::printf("unexpected count %lld\n", qlonglong(model.items().size()));
        }
    }
    const Figures first = summary(cold);
    const Figures again = summary(afterCapture);
    std::printf("local refresh, 2000 files: first %.1f ms median (best %.1f, worst %.1f); after a capture "
                "%.1f ms median (best %.1f, worst %.1f)\n",
                first.median, first.best, first.worst, again.median, again.best, again.worst);
}

void benchDecode(const QString& folder)
{
    const QImage image = syntheticCapture(1920, 1080, 400);
    for (const char* format : {"png", "jpeg"}) {
        const QString path = folder + QStringLiteral("/one.") + QLatin1String(format);
        image.save(path, format);
        std::vector<double> runs;
        for (int run = 0; run < 10; ++run) {
            QElapsedTimer timer;
            timer.start();
            const QImage thumbnail = LibraryThumbnails::decode(path, 360);
            runs.push_back(timer.nsecsElapsed() / 1e6);
            if (thumbnail.width() != 360) {
                std::printf("unexpected thumbnail %dx%d\n", thumbnail.width(), thumbnail.height());
            }
        }
        const Figures figures = summary(runs);
        std::printf("one 1920x1080 %s thumbnail on one thread: %.1f ms median (best %.1f, worst %.1f)\n",
                    format, figures.median, figures.best, figures.worst);
    }
}

// From show() until the first 20 tiles have their pictures, each run on files with new times,
// so nothing comes from the cache.
void benchFirstTiles()
{
    QTemporaryDir folder;
    const QImage image = syntheticCapture(1920, 1080, 400);
    for (int i = 0; i < 40; ++i) {
        image.save(folder.filePath(QStringLiteral("Screenshot %1.png").arg(i, 2, 10, QLatin1Char('0'))),
                   "PNG");
    }
    benchDecode(folder.path());
    QFile::remove(folder.filePath(QStringLiteral("one.png")));
    QFile::remove(folder.filePath(QStringLiteral("one.jpeg")));

    MemorySettingsStore store;
    AppSettings settings(&store);
    settings.setSavePath(folder.path());
    FileService files;
    AccountSessionService session;
    DeviceService device;
    SyncService sync(session, device);
    LibraryWindowController& library = LibraryWindowController::shared();

    std::vector<double> runs;
    const QDateTime base = QDateTime::currentDateTimeUtc();
    for (int run = 0; run < 8; ++run) {
        const QStringList names = QDir(folder.path()).entryList(QDir::Files);
        for (int i = 0; i < names.size(); ++i) {
            QFile file(folder.filePath(names[i]));
            file.open(QIODevice::ReadWrite);
            file.setFileTime(base.addSecs(run * 100 + i), QFileDevice::FileModificationTime);
        }
        QElapsedTimer timer;
        timer.start();
        library.show(settings, files, sync);
        // Large enough for 20 tiles in view: six columns of four rows.
        library.window()->resize(1400, 900);
        QAbstractItemModel* tiles = library.view()->localGrid()->model();
        const auto shown = [&] {
            for (int row = 0; row < 20; ++row) {
                if (tiles->index(row, 0).data(LibraryTiles::thumbnailRole).value<QImage>().isNull()) {
                    return false;
                }
            }
            return true;
        };
        while (!shown() && timer.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        // The last pictures are drawn once the loop hands control back.
        QCoreApplication::processEvents();
        runs.push_back(timer.nsecsElapsed() / 1e6);
        library.close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    const Figures figures = summary(runs);
    std::printf(
        "first 20 tiles of 1920x1080 PNGs with thumbnails: %.0f ms median (best %.0f, worst %.0f) on %d "
        "decoding threads\n",
        figures.median, figures.best, figures.worst, ThumbnailCache::decodePool().maxThreadCount());
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchRefresh();
    benchFirstTiles();
    return 0;
}
