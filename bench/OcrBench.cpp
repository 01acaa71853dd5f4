// Text recognition: the character error rate and the median time of each screenshot of the tests'
// corpus (a terminal table with its columns far apart, a two-column page, `top` at 11 px, a
// terminal above a desktop strip, prose; light and dark; a light page with a dark navigation bar
// and button, two columns of prose under a title bar; GTK windows grabbed with their frame: a dark
// bar over two columns, a dark sidebar, a list beside a preview), each also in a 1 px dark frame and
// with a 1 px dark line along its left edge, of a tall 1040×4885 page, and of a full-HD page of UI
// text at 14 px and 11 px, light and dark; the corpus and the full-HD pages beside the `tesseract`
// command line on the same image (one thread, as the app runs it). The command line gets the image
// as a PNG file and its time includes loading the model, as ours does.
#include "Platform/TesseractTextRecognizer.h"
#include "support/OcrCorpus.h"

#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>

namespace {

struct Page {
    QImage image;
    QString truth;
};

// Lines of everyday UI words, numbers and punctuation, the way settings panes, file lists and
// chat windows show them.
Page renderPage(int pixelSize, bool dark, QSize size = QSize(1920, 1080))
{
    static const char* words[] = {
        "Screenshot", "saved",     "to",      "Pictures",   "folder",  "the",         "window", "capture",
        "settings",   "General",   "Account", "Sign",       "in",      "with",        "email",  "address",
        "Recording",  "quality",   "frames",  "per",        "second",  "(30)",        "Cancel", "OK",
        "Open",       "Library",   "sync",    "enabled",    "storage", "used:",       "2.4",    "GB",
        "of",         "15",        "Updated", "March",      "7,",      "2025",        "at",     "14:32",
        "report.pdf", "Downloads", "shared",  "link",       "copied",  "Preferences", "font",   "size",
        "Dark",       "mode",      "display", "brightness", "network", "connected",   "Wi-Fi",  "battery",
        "87%",        "remaining", "Search",  "results",    "for",     "invoice",     "Edit",   "View"};
    QImage image(size, QImage::Format_RGB32);
    image.fill(dark ? QColor(30, 30, 34) : QColor(250, 250, 250));
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    painter.setFont(font);
    painter.setPen(dark ? QColor(224, 224, 228) : QColor(28, 28, 30));
    const QFontMetrics metrics(font);
    QRandomGenerator random(quint32(pixelSize) * 7919u);
    QStringList lines;
    const int lineHeight = pixelSize + pixelSize / 2 + 2;
    for (int y = 24 + metrics.ascent(); y + metrics.descent() < image.height() - 16; y += lineHeight) {
        QString line;
        while (true) {
            const QString word = QString::fromUtf8(words[random.bounded(int(std::size(words)))]);
            const QString candidate = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
            if (metrics.horizontalAdvance(candidate) > image.width() - 64) {
                break;
            }
            line = candidate;
        }
        painter.drawText(32, y, line);
        lines.append(line);
    }
    return {image, lines.join(QLatin1Char('\n'))};
}

QString recogniseWithApp(const QImage& image)
{
    TesseractTextRecognizer recognizer;
    const TextRecognizer::Result result = recognizer.recognize(image);
    return result.lines.join(QLatin1Char('\n'));
}

QString recogniseWithCommandLine(const QImage& image)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("page.png"));
    image.save(path);
    QProcess tesseract;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    tesseract.setProcessEnvironment(environment);
    tesseract.start(QStringLiteral("tesseract"),
                    {path, QStringLiteral("stdout"), QStringLiteral("-l"), QStringLiteral("eng")});
    if (!tesseract.waitForFinished(120000) || tesseract.exitCode() != 0) {
        return {};
    }
    return QString::fromUtf8(tesseract.readAllStandardOutput());
}

const Page& page(int pixelSize, bool dark)
{
    static std::map<std::pair<int, bool>, Page> pages;
    auto it = pages.find({pixelSize, dark});
    if (it == pages.end()) {
        it = pages.emplace(std::pair{pixelSize, dark}, renderPage(pixelSize, dark)).first;
    }
    return it->second;
}

bool commandLineAvailable()
{
    QProcess probe;
    probe.start(QStringLiteral("tesseract"), {QStringLiteral("--version")});
    return probe.waitForFinished(10000) && probe.exitCode() == 0;
}

// Reads the image once an iteration and reports how far the last reading is from the truth.
void measureRecognition(benchmark::State& state, QString (*recognise)(const QImage&), const QImage& image,
                        const QString& truth)
{
    QString text;
    for (auto _ : state) {
        text = recognise(image);
        benchmark::DoNotOptimize(text);
    }
    state.counters["CER_%"] = 100.0 * OcrCorpus::characterErrorRate(truth, text);
    state.counters["chars"] = double(truth.size());
}

template <QString (*Recognise)(const QImage&)> void BM_Recognise(benchmark::State& state)
{
    const Page& input = page(int(state.range(0)), state.range(1) != 0);
    if (Recognise == recogniseWithCommandLine && !commandLineAvailable()) {
        state.SkipWithError("the tesseract command line is not installed (package tesseract-ocr)");
        return;
    }
    measureRecognition(state, Recognise, input.image, input.truth);
}

void pageArguments(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames({"px", "dark"});
    benchmark->Args({14, 0})->Args({14, 1})->Args({11, 0})->Args({11, 1});
}

BENCHMARK(BM_Recognise<recogniseWithApp>)
    ->Name("OCR/app")
    ->Apply(pageArguments)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Recognise<recogniseWithCommandLine>)
    ->Name("OCR/tesseract-cli")
    ->Apply(pageArguments)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// One screenshot of the corpus, read as the app reads it; the engine of the thread is loaded before
// the first timed run.
void BM_Corpus(benchmark::State& state, const OcrCorpus::Case& input)
{
    recogniseWithApp(input.image);
    measureRecognition(state, recogniseWithApp, input.image, input.text);
}

// The same screenshot read by the command line.
void BM_CorpusCommandLine(benchmark::State& state, const OcrCorpus::Case& input)
{
    if (!commandLineAvailable()) {
        state.SkipWithError("the tesseract command line is not installed (package tesseract-ocr)");
        return;
    }
    measureRecognition(state, recogniseWithCommandLine, input.image, input.text);
}

// A long page of UI text, as a scrolling capture of a settings pane or a chat gives.
void BM_TallPage(benchmark::State& state)
{
    static const Page tall = renderPage(14, false, QSize(1040, 4885));
    measureRecognition(state, recogniseWithApp, tall.image, tall.truth);
}
BENCHMARK(BM_TallPage)
    ->Name("OCR/app/tall-1040x4885")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    static const QList<OcrCorpus::Case> corpus = OcrCorpus::cases();
    for (const OcrCorpus::Case& input : corpus) {
        benchmark::RegisterBenchmark(("OCR/corpus/" + input.name.toStdString()).c_str(), BM_Corpus, input)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1)
            ->Repetitions(3)
            ->ReportAggregatesOnly(true);
        benchmark::RegisterBenchmark(("OCR/corpus-cli/" + input.name.toStdString()).c_str(),
                                     BM_CorpusCommandLine, input)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1)
            ->Repetitions(3)
            ->ReportAggregatesOnly(true);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
