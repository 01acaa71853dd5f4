// What a save at a quit costs, step by step, for the largest images users make: the markup editor's
// flattening, the encoding (Qt's PNG writer beside the app's own) and the whole save as a quit runs
// it (QuitImageSave with the quit's encoder: encoding, then the file written a megabyte at a time,
// each piece flushed). With
// --busy, as many spinning processes as there are cores run meanwhile, as at a logout.
#include "Models/Annotation.h"
#include "Platform/PngEncoder.h"
#include "Platform/QtPngEncoder.h"
#include "Services/FileService.h"
#include "Services/MarkupService.h"
#include "Services/QuitImageSave.h"
#include "support/TestImages.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <list>

namespace {

// A long page of lines of text, as a scrolling capture of a terminal or a document gives.
QImage pageLike(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(13);
    painter.setFont(font);
    painter.setPen(QColor(40, 40, 40));
    int line = 0;
    for (int y = 16; y < size.height(); y += 17, ++line) {
        painter.drawText(8, y,
                         QStringLiteral("%1  the quick brown fox jumps over the lazy dog %2 %3")
                             .arg(line, 6)
                             .arg(line * 7919 % 100003)
                             .arg(QString(line % 37, QLatin1Char('='))));
    }
    return image;
}

double msSince(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

double encodeMs(PngEncoder& encoder, const QImage& image, qint64* bytes = nullptr)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QElapsedTimer timer;
    timer.start();
    FileService::encode(encoder, image, ImageFormat::png, 0.9, buffer);
    const double ms = msSince(timer);
    if (bytes) {
        *bytes = data.size();
    }
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    const bool busy = application.arguments().contains(QStringLiteral("--busy"));
    std::list<QProcess> spinners;
    if (busy) {
        for (int core = 0; core < QThread::idealThreadCount(); ++core) {
            QProcess& spinner = spinners.emplace_back();
            spinner.start(QStringLiteral("sh"),
                          {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            spinner.waitForStarted();
        }
    }
    std::printf("%s, %d cores\n", busy ? "every core kept busy" : "idle machine",
                QThread::idealThreadCount());
    std::printf("%-22s %10s %12s %12s %14s %10s\n", "image", "flatten", "Qt encoder", "app encoder",
                "quit save", "file");
    const struct {
        const char* name;
        QImage image;
    } cases[] = {
        {"3840x2160 photo", TestImages::photoLike(QSize(3840, 2160))},
        {"7680x4320 photo", TestImages::photoLike(QSize(7680, 4320))},
        {"1600x76000 page", pageLike(QSize(1600, 76000))},
    };
    QTemporaryDir folder;
    QtPngEncoder qtEncoder;
    const std::shared_ptr<PngEncoder> appEncoder = PngEncoder::createDefault();
    const std::shared_ptr<PngEncoder> quitEncoder = PngEncoder::createForQuit();
    for (const auto& c : cases) {
        const Annotation stroke(Annotation::Pen{{QPointF(100, 100), QPointF(400, 300), QPointF(700, 320)}},
                                QColor(255, 59, 48), 6);
        QElapsedTimer timer;
        timer.start();
        const QImage flattened = MarkupService::flatten(c.image, {stroke});
        const double flattenMs = msSince(timer);
        const double qtMs = encodeMs(qtEncoder, flattened);
        const double appMs = encodeMs(*appEncoder, flattened);

        timer.restart();
        const QuitImageSave::Outcome outcome =
            QuitImageSave::run({.image = flattened,
                                .format = ImageFormat::png,
                                .jpegQuality = 0.9,
                                .pngEncoder = quitEncoder,
                                .folders = {folder.path()},
                                .name = ImageFileName(QString::fromLatin1(c.name), QStringLiteral("png"))},
                               QuitImageSave::quitBounds);
        const double quitMs = msSince(timer);
        std::printf("%-22s %8.0f ms %9.0f ms %9.0f ms %11.0f ms %7.1f MB%s\n", c.name, flattenMs, qtMs, appMs,
                    quitMs, double(QFileInfo(outcome.path).size()) / 1e6,
                    outcome.path.isEmpty() ? "  (not saved)" : "");
    }
    for (QProcess& spinner : spinners) {
        spinner.kill();
        spinner.waitForFinished();
    }
    return 0;
}
