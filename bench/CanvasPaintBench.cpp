// Median time of one paint of the markup canvas over a 3840x2160 capture holding 50 annotations
// (5 of them pixelated regions), at zoom 0.5 and 1:
//   idle       the whole canvas repainted with nothing changed (an expose);
//   changed    the annotations changed just before (an undo and a redo), so the layer is drawn anew;
//   pen drag   a pen drag adds one point, then the canvas paints what that changed;
//   move drag  a rectangle in the middle of the list is moved with the select tool;
//   shape drag a rectangle drag moves its corner, then the canvas paints (the whole canvas).
// A paint is the canvas's own update going through Qt's backing store, timed from the event to the
// end of painting, on the offscreen platform at pixel ratio 1 (--ratio=2 for a HiDPI screen).
#include "Models/AnnotationStore.h"
#include "SyntheticCapture.h"
#include "Views/Markup/CanvasView.h"
#include "Views/Markup/EditorPalette.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using A = Annotation;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;

QImage capture()
{
    return syntheticCapture(kWidth, kHeight, 400);
}

QList<QPointF> wave(QRandomGenerator& random, int count)
{
    QList<QPointF> points;
    QPointF at(random.bounded(kWidth - 800), 100 + random.bounded(kHeight - 200));
    for (int i = 0; i < count; ++i) {
        at += QPointF(8, 12 * std::sin(i / 4.0));
        points.append(at);
    }
    return points;
}

// 12 pens, 5 highlighters, 8 arrows, 6 rectangles, 5 ellipses, 6 texts, 5 blurs and 3 erasers.
void fill(AnnotationStore& store)
{
    QRandomGenerator random(11);
    const auto& colours = EditorPalette::allColors();
    auto colour = [&] { return colours[random.bounded(int(colours.size()))].get(); };
    auto rect = [&](int w, int h) {
        return QRectF(random.bounded(kWidth - w), random.bounded(kHeight - h), w, h);
    };
    for (int i = 0; i < 12; ++i) {
        store.add(A(A::Pen{wave(random, 60)}, colour(), 4));
    }
    for (int i = 0; i < 5; ++i) {
        store.add(A(A::Highlighter{wave(random, 40)}, colour(), 4));
    }
    for (int i = 0; i < 8; ++i) {
        const QRectF r = rect(600, 300);
        store.add(A(A::Arrow{r.topLeft(), r.bottomRight()}, colour(), 8));
    }
    for (int i = 0; i < 6; ++i) {
        store.add(A(A::Rectangle{rect(500, 300)}, colour(), 4));
    }
    for (int i = 0; i < 5; ++i) {
        store.add(A(A::Ellipse{rect(400, 250)}, colour(), 4));
    }
    for (int i = 0; i < 6; ++i) {
        store.add(A(A::Text{rect(600, 200).topLeft(), QStringLiteral("Check this value\nbefore release"),
                            24.0 + 8 * i},
                    colour(), 0));
    }
    for (int i = 0; i < 5; ++i) {
        store.add(A(A::Blur{rect(300, 200)}, Qt::transparent, 0));
    }
    for (int i = 0; i < 3; ++i) {
        store.add(A(A::Eraser{wave(random, 30)}, Qt::transparent, 4));
    }
}

double ratio = 1;

// Counts the canvas's paints, so a timed step that painted nothing is caught.
class PaintCounter : public QObject {
public:
    int paints = 0;
    QRect lastArea;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            lastArea = static_cast<QPaintEvent*>(event)->rect();
        }
        return false;
    }
};

struct Scene {
    AnnotationStore store;
    CanvasView canvas;
    PaintCounter counter;

    explicit Scene(double zoom)
        : canvas(capture(), store)
    {
        store.setBaselineImage(canvas.baseImage());
        fill(store);
        canvas.setZoomLevel(zoom);
        canvas.installEventFilter(&counter);
        canvas.show();
        paint();
    }

    // Paints whatever the canvas has asked to repaint.
    void paint() { QCoreApplication::processEvents(); }

    void mouse(QEvent::Type type, QPointF unit)
    {
        const QPointF at = unit * canvas.zoomLevel();
        QMouseEvent event(type, at, canvas.mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&canvas, &event);
    }
};

// Times step(), which must end in a paint; prepare() runs before it, untimed.
template <typename Prepare, typename Step>
void measure(benchmark::State& state, Scene& scene, Prepare prepare, Step step)
{
    std::vector<double> samples;
    qint64 area = 0;
    for (auto _ : state) {
        prepare();
        const int paintsBefore = scene.counter.paints;
        QElapsedTimer timer;
        timer.start();
        step();
        const double seconds = timer.nsecsElapsed() / 1e9;
        if (scene.counter.paints == paintsBefore) {
            state.SkipWithError("a timed step painted nothing");
            return;
        }
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1000);
        area += qint64(scene.counter.lastArea.width()) * scene.counter.lastArea.height();
    }
    std::sort(samples.begin(), samples.end());
    state.counters["median_ms"] = samples[samples.size() / 2];
    state.counters["painted_px"] = double(area) / samples.size();
    state.SetLabel(QStringLiteral("ratio %1").arg(ratio).toStdString());
}

void BM_CanvasIdle(benchmark::State& state)
{
    Scene scene(state.range(0) / 100.0);
    measure(
        state, scene, [&] { scene.canvas.update(); }, [&] { scene.paint(); });
}

void BM_CanvasChanged(benchmark::State& state)
{
    Scene scene(state.range(0) / 100.0);
    measure(
        state, scene,
        [&] {
            scene.store.undo();
            scene.store.redo();
        },
        [&] { scene.paint(); });
}

// Each paint follows one more point of a pen stroke; a stroke ends after 200 points and the next
// begins, outside the timed paints.
void BM_CanvasPenDrag(benchmark::State& state)
{
    Scene scene(state.range(0) / 100.0);
    scene.canvas.setCurrentTool(MarkupTool::pen);
    QPointF at(400, 400);
    int points = 0;
    scene.mouse(QEvent::MouseButtonPress, at);
    measure(
        state, scene,
        [&] {
            if (++points % 200 == 0) {
                scene.mouse(QEvent::MouseButtonRelease, at);
                scene.store.undo();
                at = QPointF(400, 400 + points % 1400);
                scene.mouse(QEvent::MouseButtonPress, at);
                scene.paint();
            }
        },
        [&] {
            at += QPointF(9, 4 * std::sin(points / 5.0));
            scene.mouse(QEvent::MouseMove, at);
            scene.paint();
        });
}

// Each paint follows a rectangle in the middle of the list being moved with the select tool.
void BM_CanvasMoveDrag(benchmark::State& state)
{
    Scene scene(state.range(0) / 100.0);
    const QList<Annotation>& all = scene.store.annotations();
    const Annotation moved = all.at(25);
    // A point on its outline where nothing drawn later lies.
    const QRectF rect = std::get<A::Rectangle>(moved.kind).rect;
    QPointF grip;
    for (const QPointF& candidate :
         {QPointF(rect.left(), rect.center().y()), QPointF(rect.right(), rect.center().y()),
          QPointF(rect.center().x(), rect.top()), QPointF(rect.center().x(), rect.bottom()), rect.topLeft(),
          rect.bottomRight()}) {
        if (std::none_of(all.begin() + 26, all.end(), [&](const A& a) { return a.contains(candidate); })) {
            grip = candidate;
            break;
        }
    }
    scene.canvas.setCurrentTool(MarkupTool::select);
    scene.mouse(QEvent::MouseButtonPress, grip);
    if (scene.canvas.selectedAnnotationID() != moved.id()) {
        state.SkipWithError("the rectangle to move was not hit");
        return;
    }
    int moves = 0;
    measure(
        state, scene, [] {},
        [&] {
            ++moves;
            scene.mouse(QEvent::MouseMove, grip + QPointF(moves % 40, moves % 25));
            scene.paint();
        });
}

// Each paint follows the moved corner of a rectangle being dragged out.
void BM_CanvasShapeDrag(benchmark::State& state)
{
    Scene scene(state.range(0) / 100.0);
    scene.canvas.setCurrentTool(MarkupTool::rectangle);
    scene.mouse(QEvent::MouseButtonPress, QPointF(300, 300));
    int moves = 0;
    measure(
        state, scene, [] {},
        [&] {
            ++moves;
            scene.mouse(QEvent::MouseMove, QPointF(600 + 7 * moves % 2000, 500 + 3 * moves % 1200));
            scene.paint();
        });
}

void configure(benchmark::internal::Benchmark* bench, int iterations)
{
    bench->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(iterations);
}

BENCHMARK(BM_CanvasIdle)->Apply([](auto* bench) { configure(bench, 40); });
BENCHMARK(BM_CanvasChanged)->Apply([](auto* bench) { configure(bench, 20); });
BENCHMARK(BM_CanvasPenDrag)->Apply([](auto* bench) { configure(bench, 400); });
BENCHMARK(BM_CanvasMoveDrag)->Apply([](auto* bench) { configure(bench, 40); });
BENCHMARK(BM_CanvasShapeDrag)->Apply([](auto* bench) { configure(bench, 60); });

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--ratio=", 8) == 0) {
            ratio = std::atof(argv[i] + 8);
            qputenv("QT_SCALE_FACTOR", QByteArray::number(ratio));
            std::memmove(argv + i, argv + i + 1, sizeof(char*) * (argc - i));
            --argc;
            break;
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
