#include "Platform/TesseractTextRecognizer.h"

#include "Platform/TesseractDarkBackgrounds.h"
#include "Platform/TesseractDesktopMargin.h"
#include "Platform/TesseractInkPieces.h"
#include "Platform/TesseractPageLayout.h"
#include "Platform/TesseractThinLines.h"

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <QCoreApplication>
#include <QFuture>
#include <QThreadPool>
#include <QTransform>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Ink-line height (cap top to descender) from which the English model reads UI text without
// errors at its own size; smaller text is enlarged to about kTargetLineHeight first. Measured on
// DejaVu Sans pages: 14 px text (14 px lines) reads exactly as it is, 11 px text (10 px lines)
// drops about one character in two hundred unless enlarged 1.5× or more.
constexpr int kReadableLineHeight = 14;
constexpr double kTargetLineHeight = 20.0;
constexpr double kMaxScale = 3.0;
// Enlarging a large screenshot further costs more time than it gains: stay below ~40 MP.
constexpr qint64 kMaxPreparedPixels = 40'000'000;
// A page is read in up to this many horizontal bands at once, each on its own thread with its own
// engine: a full-HD page of UI text read in three bands side by side takes about a third of the
// time of one piece. A band is never shorter than kMinBandHeight
// prepared pixels (about fifteen lines of UI text): the engine judges word spacing from the lines
// it sees, and with fewer lines it starts to split words at punctuation ("report. pdf").
constexpr int kMaxBands = 4;
constexpr int kMinBandHeight = 360;
// Column strips for the line-height estimate: narrow enough that side-by-side columns whose
// lines don't align still leave gaps between lines.
constexpr int kStripWidth = 240;

// One engine per worker thread, loaded on the thread's first recognition and kept until the
// thread ends: loading the model costs a few hundred milliseconds, as much as reading a short
// page. An engine serves one recognition at a time, so threads never share one.
struct Engine {
    std::unique_ptr<tesseract::TessBaseAPI> api;
    ~Engine()
    {
        if (api) {
            api->End();
        }
    }
};

tesseract::TessBaseAPI* threadEngine()
{
    thread_local Engine engine;
    if (!engine.api) {
        // Tesseract asks OpenMP for up to ten threads at once whatever the caller sets, and those
        // threads busy-wait: on a loaded machine one recognition took half a minute instead of
        // half a second. The bands already run side by side; each reads its band on its own
        // thread alone. (A limit for the whole process would have to be in the environment before
        // the OpenMP runtime loads, and Qt's own libraries load it before main() runs.)
        omp_set_max_active_levels(0);
        auto api = std::make_unique<tesseract::TessBaseAPI>();
        if (api->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) {
            return nullptr;
        }
        engine.api = std::move(api);
    }
    return engine.api.get();
}

QThreadPool& bandPool()
{
    // Its own threads, so bands never wait behind unrelated work in the global pool; idle
    // threads end after the pool's expiry time and take their engines with them. The pool goes
    // with the application object, before the engine's shared model cache is torn down at exit.
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(kMaxBands);
        qAddPostRoutine([] {
            delete pool;
            pool = nullptr;
        });
        return created;
    }();
    return *pool;
}

struct BandResult {
    QStringList lines;
    // Empty when the band was read.
    QString error;
};

// What the engine read in an image: its lines, and the boxes of the words it found.
struct Reading {
    bool ok = false;
    QList<TesseractTextRecognizer::TextPiece> lines;
    QList<QRect> words;
};

Reading read(tesseract::TessBaseAPI* api, const QImage& image, tesseract::PageSegMode mode, int resolution)
{
    api->SetPageSegMode(mode);
    // The image is already dark text on light: the engine's second try of doubtful lines in
    // inverted form would only cost time.
    api->SetVariable("tessedit_do_invert", "0");
    api->SetImage(image.constBits(), image.width(), image.height(), 1,
                  static_cast<int>(image.bytesPerLine()));
    // Tesseract guesses the resolution from the image and warns when it can't; say what it is.
    api->SetSourceResolution(resolution);
    Reading reading;
    if (api->Recognize(nullptr) != 0) {
        api->Clear();
        return reading;
    }
    reading.ok = true;
    std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
    for (const auto level : {tesseract::RIL_TEXTLINE, tesseract::RIL_WORD}) {
        if (!it) {
            break;
        }
        it->Begin();
        do {
            std::unique_ptr<char[]> text(it->GetUTF8Text(level));
            int boxLeft = 0;
            int boxTop = 0;
            int boxRight = 0;
            int boxBottom = 0;
            if (!text || !it->BoundingBox(level, &boxLeft, &boxTop, &boxRight, &boxBottom)) {
                continue;
            }
            const QString piece = QString::fromUtf8(text.get()).trimmed();
            const QRect box(QPoint(boxLeft, boxTop), QPoint(boxRight - 1, boxBottom - 1));
            if (piece.isEmpty()) {
                continue;
            }
            if (level == tesseract::RIL_TEXTLINE) {
                reading.lines.append({box, piece});
            } else {
                reading.words.append(box);
            }
        } while (it->Next(level));
    }
    it.reset();
    // Keeps the model, drops this page.
    api->Clear();
    return reading;
}

// Whether the engine passed over text: more than one in two hundred of the pieces of ink the size
// of a character lie outside every word it read. Its line finding drops what it takes for no
// text: a column of table cells or of dashes or closing braces alone, and all the lines next to a
// dark strip along the edge of a grab (a window frame, the desktop). A page it reads whole still
// leaves a letter or two just outside the boxes of their words.
bool passedOverText(const QImage& image, const QList<QRect>& words, int lineHeight)
{
    const int margin = std::max(1, lineHeight / 4);
    std::vector<bool> covered(std::size_t(image.width()) * std::size_t(image.height()), false);
    for (const QRect& word : words) {
        const QRect area = word.adjusted(-margin, -margin, margin, margin).intersected(image.rect());
        for (int y = area.top(); y <= area.bottom(); ++y) {
            std::fill_n(covered.begin() + std::ptrdiff_t(y) * image.width() + area.left(), area.width(),
                        true);
        }
    }
    const QList<QRect> glyphs = TesseractPageLayout::glyphBoxes(image, lineHeight);
    const auto missed = std::count_if(glyphs.begin(), glyphs.end(), [&](const QRect& glyph) {
        const QPoint centre = glyph.center();
        return !covered[std::size_t(centre.y()) * std::size_t(image.width()) + std::size_t(centre.x())];
    });
    return 200 * missed > glyphs.size();
}

// The engine reads text that runs up to the image's edge poorly: a terminal table grabbed tight
// around its text lost a character or two and took twice as long (it was read a second time). A
// margin of white, as a page has, reads it whole at once.
constexpr int kMinMargin = 8;

QImage withMargin(const QImage& grey, int margin)
{
    QImage framed(grey.width() + 2 * margin, grey.height() + 2 * margin, QImage::Format_Grayscale8);
    framed.fill(255);
    for (int y = 0; y < grey.height(); ++y) {
        std::copy_n(grey.constScanLine(y), grey.width(), framed.scanLine(y + margin) + margin);
    }
    return framed;
}

BandResult recognizeBand(const QImage& prepared, QRect part, int resolution, int lineHeight)
{
    tesseract::TessBaseAPI* api = threadEngine();
    if (!api) {
        return {{}, QStringLiteral("the English text model could not be loaded")};
    }
    // The wide gaps of tables and terminals narrowed, the engine's own line finding for a column
    // of text reads small text best ("12.5", "3.1" and "CPU%" at 11 px, which one block of lines
    // read as "1275", "Eien" and "CPUS"). Where it passes over text, the part is read as one block
    // of lines, which keeps every line.
    const QImage narrowed = withMargin(TesseractPageLayout::withNarrowedGaps(prepared.copy(part), lineHeight),
                                       std::max(kMinMargin, lineHeight));
    Reading reading = read(api, narrowed, tesseract::PSM_SINGLE_COLUMN, resolution);
    if (reading.ok && passedOverText(narrowed, reading.words, lineHeight)) {
        reading = read(api, narrowed, tesseract::PSM_SINGLE_BLOCK, resolution);
    }
    if (!reading.ok) {
        return {{}, QStringLiteral("the recognizer could not process the image")};
    }
    // Lines the engine reports in pieces (text of different sizes side by side) are put back
    // into rows.
    return {TesseractTextRecognizer::linesInReadingOrder(std::move(reading.lines)), {}};
}

} // namespace

int TesseractTextRecognizer::textLineHeight(const QImage& grey)
{
    std::vector<int> runs;
    for (int left = 0; left < grey.width(); left += kStripWidth) {
        const int right = std::min(grey.width(), left + kStripWidth);
        int run = 0;
        for (int y = 0; y <= grey.height(); ++y) {
            bool ink = false;
            if (y < grey.height()) {
                const uchar* line = grey.constScanLine(y);
                ink = std::any_of(line + left, line + right, TesseractInkPieces::isInk);
            }
            if (ink) {
                ++run;
            } else if (run > 0) {
                // Rules and specks are no text lines.
                if (run >= 4) {
                    runs.push_back(run);
                }
                run = 0;
            }
        }
    }
    if (runs.empty()) {
        return 0;
    }
    std::nth_element(runs.begin(), runs.begin() + runs.size() / 2, runs.end());
    return runs[runs.size() / 2];
}

double TesseractTextRecognizer::scaleFor(const QImage& grey)
{
    const int height = textLineHeight(grey);
    if (height == 0 || height >= kReadableLineHeight) {
        return 1.0;
    }
    double scale = std::clamp(kTargetLineHeight / height, 1.5, kMaxScale);
    const double pixels = double(grey.width()) * grey.height();
    while (scale > 1.0 && pixels * scale * scale > double(kMaxPreparedPixels)) {
        scale -= 0.25;
    }
    return std::max(scale, 1.0);
}

TesseractTextRecognizer::PreparedPage TesseractTextRecognizer::preparePage(const QImage& image)
{
    PreparedPage page;
    // Lines go before the dark areas are found, as a frame joined to a dark bar hid the bar; the light
    // lines of a dark area are dark once it is inverted, and go after.
    TesseractThinLines::Removed lines = TesseractThinLines::removed(
        TesseractDesktopMargin::erased(image.convertToFormat(QImage::Format_Grayscale8)));
    page.lines = lines.lines;
    const QImage inverted = TesseractDarkBackgrounds::inverted(lines.grey, &page.darkAreas);
    lines = TesseractThinLines::removed(inverted);
    page.lines += lines.lines;
    page.grey = TesseractPageLayout::withoutRules(lines.grey, textLineHeight(lines.grey));
    const double scale = scaleFor(page.grey);
    if (scale > 1.0) {
        const QSize size = page.grey.size();
        page.grey = page.grey.scaled(qRound(size.width() * scale), qRound(size.height() * scale),
                                     Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QTransform scaling = QTransform::fromScale(double(page.grey.width()) / size.width(),
                                                         double(page.grey.height()) / size.height());
        for (QList<QRect>* boundaries : {&page.lines, &page.darkAreas}) {
            for (QRect& boundary : *boundaries) {
                boundary = scaling.mapRect(QRectF(boundary)).toAlignedRect().intersected(page.grey.rect());
            }
        }
    }
    return page;
}

QImage TesseractTextRecognizer::prepare(const QImage& image)
{
    return preparePage(image).grey;
}

QList<int> TesseractTextRecognizer::bandEdges(const QImage& grey)
{
    const int height = grey.height();
    const int bands = std::min(kMaxBands, height / kMinBandHeight);
    QList<int> edges{0};
    if (bands > 1) {
        std::vector<bool> blank(height);
        for (int y = 0; y < height; ++y) {
            const uchar* line = grey.constScanLine(y);
            blank[y] = std::none_of(line, line + grey.width(), TesseractInkPieces::isInk);
        }
        // Each cut goes through the middle of the blank gap nearest to its even share, so no
        // text line is split; without such a gap nearby the neighbouring bands stay one.
        const int reach = height / bands / 2;
        for (int i = 1; i < bands; ++i) {
            const int ideal = height * i / bands;
            for (int offset = 0; offset < reach; ++offset) {
                for (int y : {ideal - offset, ideal + offset}) {
                    if (y <= edges.last() || y >= height || !blank[y]) {
                        continue;
                    }
                    int first = y;
                    int last = y;
                    while (first > 0 && blank[first - 1]) {
                        --first;
                    }
                    while (last + 1 < height && blank[last + 1]) {
                        ++last;
                    }
                    const int cut = (first + last + 1) / 2;
                    if (cut - edges.last() >= kMinBandHeight / 2 && height - cut >= kMinBandHeight / 2) {
                        edges.append(cut);
                    }
                    offset = reach;
                    break;
                }
            }
        }
    }
    edges.append(height);
    return edges;
}

QStringList TesseractTextRecognizer::linesInReadingOrder(QList<TextPiece> pieces)
{
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const TextPiece& a, const TextPiece& b) { return a.box.top() < b.box.top(); });
    struct Row {
        // The first piece's extent: measuring against the growing union would let slightly
        // staggered pieces chain two lines into one.
        int top = 0;
        int bottom = 0;
        QList<TextPiece> pieces;
    };
    std::vector<Row> rows;
    for (TextPiece& piece : pieces) {
        Row* best = nullptr;
        int bestOverlap = 0;
        for (Row& row : rows) {
            const int overlap =
                std::min(row.bottom, piece.box.bottom()) - std::max(row.top, piece.box.top()) + 1;
            const int smaller = std::min(row.bottom - row.top + 1, piece.box.height());
            // Pieces of one line share most of their height; neighbouring lines share none.
            if (2 * overlap >= smaller && overlap > bestOverlap) {
                best = &row;
                bestOverlap = overlap;
            }
        }
        if (best) {
            best->pieces.append(std::move(piece));
        } else {
            rows.push_back({piece.box.top(), piece.box.bottom(), {std::move(piece)}});
        }
    }
    QStringList lines;
    for (Row& row : rows) {
        std::stable_sort(row.pieces.begin(), row.pieces.end(),
                         [](const TextPiece& a, const TextPiece& b) { return a.box.left() < b.box.left(); });
        QStringList texts;
        for (const TextPiece& piece : row.pieces) {
            texts.append(piece.text);
        }
        lines.append(texts.join(QLatin1Char(' ')));
    }
    return lines;
}

TextRecognizer::Result TesseractTextRecognizer::recognize(const QImage& image)
{
    const PreparedPage page = preparePage(image);
    const QImage& prepared = page.grey;
    const int resolution = qRound(70.0 * prepared.width() / std::max(1, image.width()));
    const int lineHeight = textLineHeight(prepared);
    // Each part in reading order, a tall one cut into bands; all of them read side by side.
    QList<QFuture<BandResult>> bands;
    for (const QRect& region :
         TesseractPageLayout::readingRegions(prepared, lineHeight, page.lines, page.darkAreas)) {
        const QList<int> edges = bandEdges(prepared.copy(region));
        for (qsizetype i = 1; i < edges.size(); ++i) {
            const QRect band(region.left(), region.top() + edges[i - 1], region.width(),
                             edges[i] - edges[i - 1]);
            bands.append(
                QtConcurrent::run(&bandPool(), recognizeBand, prepared, band, resolution, lineHeight));
        }
    }
    Result result{true, {}, {}};
    for (QFuture<BandResult>& band : bands) {
        const BandResult read = band.result();
        if (!read.error.isEmpty()) {
            return {false, {}, read.error};
        }
        result.lines += read.lines;
    }
    return result;
}
