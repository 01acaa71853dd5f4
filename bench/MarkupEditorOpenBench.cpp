// Time from MarkupEditorController::show to the end of the editor's first paint of its canvas, for
// a 1920x1080 and a 3840x2160 capture: the first opening (cold) and the median of 15 more (warm).
// On the offscreen platform unless --xcb is given (then on $DISPLAY, with a window manager).
#include "Models/AppSettings.h"
#include "Platform/FakeSoundPlayer.h"
#include "Platform/MemorySettingsStore.h"
#include "Platform/PngEncoder.h"
#include "Services/FileService.h"
#include "SyntheticCapture.h"
#include "Views/Markup/CanvasView.h"
#include "Views/Markup/MarkupEditorController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

QImage capture(int width, int height)
{
    return syntheticCapture(width, height, 300);
}

// Notes when a canvas has been painted.
class PaintWatch : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && qobject_cast<CanvasView*>(watched)) {
            painted = true;
        }
        return false;
    }
};

double openOnce(const QImage& image, AppSettings& settings, FileService& files, PaintWatch& watch)
{
    watch.painted = false;
    QElapsedTimer timer;
    timer.start();
    MarkupEditorController::shared().show(image, std::nullopt, settings, files, nullptr, std::nullopt);
    // The paint event is delivered and finished before the loop hands control back.
    while (!watch.painted) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (timer.elapsed() > 10000) {
            return -1;
        }
    }
    const double milliseconds = timer.nsecsElapsed() / 1e6;
    MarkupEditorController::shared().dismiss();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return milliseconds;
}

} // namespace

int main(int argc, char** argv)
{
    bool xcb = false;
    for (int i = 1; i < argc; ++i) {
        xcb = xcb || std::strcmp(argv[i], "--xcb") == 0;
    }
    if (!xcb) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    PaintWatch watch;
    app.installEventFilter(&watch);
    MemorySettingsStore store;
    AppSettings settings(&store);
    FileService files(PngEncoder::createDefault(), std::make_unique<FakeSoundPlayer>());

    std::printf("platform %s\n", qPrintable(QGuiApplication::platformName()));
    for (const QSize size : {QSize(1920, 1080), QSize(3840, 2160)}) {
        const QImage image = capture(size.width(), size.height());
        const double cold = openOnce(image, settings, files, watch);
        std::vector<double> warm;
        for (int run = 0; run < 15; ++run) {
            warm.push_back(openOnce(image, settings, files, watch));
        }
        std::sort(warm.begin(), warm.end());
        std::printf("show to first paint %dx%d: cold %.1f ms, warm median %.1f ms (min %.1f, max %.1f)\n",
                    size.width(), size.height(), cold, warm[warm.size() / 2], warm.front(), warm.back());
    }
    return 0;
}
