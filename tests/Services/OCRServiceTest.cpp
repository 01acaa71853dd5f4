#include "Services/OCRService.h"
#include "Platform/TesseractTextRecognizer.h"
#include "Services/Analytics.h"
#include "Services/RecordingAnalyticsClient.h"
#include "support/OcrCorpus.h"
#include "support/ScopedAnalytics.h"
#include "support/TaskWait.h"
#include "support/TestDefaults.h"

#include <QFont>
#include <QPainter>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

class ScriptedRecognizer final : public TextRecognizer {
public:
    explicit ScriptedRecognizer(Result scripted)
        : m_result(std::move(scripted))
    {
    }
    Result recognize(const QImage&) override { return m_result; }

private:
    Result m_result;
};

// Lines of text drawn the way apps draw them on screen.
QImage textImage(const QStringList& lines, QColor background, QColor foreground, int pixelSize = 15)
{
    const int lineHeight = pixelSize + pixelSize / 2 + 4;
    QImage image(560, 24 + lineHeight * lines.size(), QImage::Format_RGB32);
    image.fill(background);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    painter.setFont(font);
    painter.setPen(foreground);
    for (int i = 0; i < lines.size(); ++i) {
        painter.drawText(16, 12 + pixelSize + lineHeight * i, lines[i]);
    }
    return image;
}

class OCRServiceTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_previousRecognizer = OCRService::setRecognizer(TextRecognizer::createDefault());
    }
    void TearDown() override { OCRService::setRecognizer(m_previousRecognizer); }

    QString extract(const QImage& image) { return TaskWait::run(OCRService::extractText(image)); }

    ScopedMemoryDefaults defaults;
    // Never coalesces: recognitions follow each other faster than the production throttle allows.
    ScopedAnalytics scopedAnalytics;
    std::shared_ptr<RecordingAnalyticsClient> analytics = scopedAnalytics.client;

private:
    std::shared_ptr<TextRecognizer> m_previousRecognizer;
};

TEST_F(OCRServiceTest, TwoLinesComeBackJoinedByOneLineFeed)
{
    const QString text = extract(
        textImage({QStringLiteral("Quarterly report draft"), QStringLiteral("Revenue grew 42 percent")},
                  Qt::white, Qt::black));
    EXPECT_EQ(text, QStringLiteral("Quarterly report draft\nRevenue grew 42 percent"));
    ASSERT_EQ(analytics->events().size(), 1);
    EXPECT_EQ(analytics->events().first().name, QStringLiteral("quillshot_ocr_extracted"));
    EXPECT_EQ(analytics->events().first().properties.value(QStringLiteral("source")),
              QStringLiteral("local"));
    EXPECT_EQ(analytics->events().first().properties.value(QStringLiteral("char_count")).toInt(),
              text.size());
}

TEST_F(OCRServiceTest, LightTextOnADarkBackgroundIsRead)
{
    const QString text = extract(
        textImage({QStringLiteral("Dark mode terminal output")}, QColor(30, 30, 34), QColor(220, 220, 220)));
    EXPECT_EQ(text, QStringLiteral("Dark mode terminal output"));
}

TEST_F(OCRServiceTest, BlankImageGivesEmptyTextAndACountOfZero)
{
    QImage blank(300, 120, QImage::Format_RGB32);
    blank.fill(Qt::white);
    EXPECT_EQ(extract(blank), QString());
    ASSERT_EQ(analytics->events().size(), 1);
    EXPECT_EQ(analytics->events().first().properties.value(QStringLiteral("char_count")).toInt(), 0);
}

TEST_F(OCRServiceTest, EmptyImageIsInvalidAndSendsNothing)
{
    try {
        extract(QImage());
        FAIL() << "expected invalidImage";
    } catch (const OCRError& error) {
        EXPECT_EQ(error.code(), OCRError::Code::invalidImage);
        EXPECT_EQ(error.description(), QStringLiteral("Could not read image data for text recognition."));
    }
    EXPECT_TRUE(analytics->events().isEmpty());
}

TEST_F(OCRServiceTest, EngineFailureIsReportedWithItsReasonAndSendsNothing)
{
    OCRService::setRecognizer(std::make_shared<ScriptedRecognizer>(
        TextRecognizer::Result{false, {}, QStringLiteral("model missing")}));
    QImage image(10, 10, QImage::Format_RGB32);
    try {
        extract(image);
        FAIL() << "expected recognitionFailed";
    } catch (const OCRError& error) {
        EXPECT_EQ(error.description(), QStringLiteral("Text recognition failed: model missing"));
    }
    EXPECT_TRUE(analytics->events().isEmpty());
}

TEST_F(OCRServiceTest, CharacterCountIsPerLetterNotPerByte)
{
    // "é" as one code point and as e + combining accent both count once.
    const QString text = QStringLiteral("Café cafe\u0301");
    OCRService::setRecognizer(std::make_shared<ScriptedRecognizer>(TextRecognizer::Result{true, {text}, {}}));
    QImage image(10, 10, QImage::Format_RGB32);
    EXPECT_EQ(extract(image), text);
    EXPECT_EQ(analytics->events().first().properties.value(QStringLiteral("char_count")).toInt(), 9);
}

// Settings-pane and file-list text at the sizes desktops draw it, on light and dark themes.
TEST_F(OCRServiceTest, UiTextFromElevenToFourteenPixelsIsReadExactly)
{
    const QStringList lines = {QStringLiteral("Save screenshots to the Pictures folder"),
                               QStringLiteral("Recording quality: 30 frames per second"),
                               QStringLiteral("Updated March 7, 2025 at 14:32"),
                               QStringLiteral("Storage used: 2.4 GB of 15 GB")};
    const QString expected = lines.join(QLatin1Char('\n'));
    for (int pixelSize : {11, 12, 13, 14}) {
        for (bool dark : {false, true}) {
            SCOPED_TRACE(
                QStringLiteral("%1 px %2").arg(pixelSize).arg(dark ? "dark" : "light").toStdString());
            const QImage image = dark
                                     ? textImage(lines, QColor(30, 30, 34), QColor(224, 224, 228), pixelSize)
                                     : textImage(lines, QColor(250, 250, 250), QColor(28, 28, 30), pixelSize);
            EXPECT_EQ(extract(image), expected);
        }
    }
}

// A long page is read in bands side by side: every line comes back once, top to bottom.
TEST_F(OCRServiceTest, TallPageIsReadInBandsInOrder)
{
    QStringList lines;
    for (int i = 1; i <= 36; ++i) {
        lines.append(QStringLiteral("Screenshot %1 saved to the Pictures folder").arg(i));
    }
    const QImage image = textImage(lines, QColor(250, 250, 250), QColor(28, 28, 30), 14);
    const QImage prepared = TesseractTextRecognizer::prepare(image);
    const QList<int> edges = TesseractTextRecognizer::bandEdges(prepared);
    ASSERT_GT(edges.size(), 2) << "the page should be cut";
    for (qsizetype i = 1; i + 1 < edges.size(); ++i) {
        const uchar* row = prepared.constScanLine(edges[i]);
        EXPECT_TRUE(std::none_of(row, row + prepared.width(), [](uchar value) { return value < 128; }))
            << "cut through ink at row " << edges[i];
    }
    EXPECT_EQ(extract(image), lines.join(QLatin1Char('\n')));
}

// A page laid out the way terminals, editors and tables draw text: each line's cells (split at
// tabs) start at fixed columns, so evenly spaced text forms columns the layout analysis sees.
QImage layoutPage(const QStringList& lines, const QString& family, int pixelSize, QList<int> columns,
                  bool dark)
{
    QFont font(family);
    font.setPixelSize(pixelSize);
    const QFontMetrics metrics(font);
    const int lineHeight = metrics.lineSpacing() + 2;
    int width = 0;
    for (const QString& line : lines) {
        const QStringList cells = line.split(QLatin1Char('\t'));
        for (qsizetype i = 0; i < cells.size(); ++i) {
            width = std::max(width, int(columns.value(i) + metrics.horizontalAdvance(cells[i])));
        }
    }
    QImage image(width + 32, 24 + lineHeight * int(lines.size()), QImage::Format_RGB32);
    image.fill(dark ? QColor(30, 30, 34) : QColor(250, 250, 250));
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(dark ? QColor(224, 224, 228) : QColor(28, 28, 30));
    for (qsizetype row = 0; row < lines.size(); ++row) {
        const QStringList cells = lines[row].split(QLatin1Char('\t'));
        for (qsizetype i = 0; i < cells.size(); ++i) {
            painter.drawText(16 + columns.value(i), 12 + metrics.ascent() + lineHeight * int(row), cells[i]);
        }
    }
    return image;
}

// Lines as read, with runs of spaces as one: alignment in the picture is no text.
QStringList readLines(const QString& text)
{
    QStringList lines;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        lines.append(line.simplified());
    }
    return lines;
}

// Character edits from one line to the other, as a share of the expected line's length.
double lineErrorRate(const QString& expected, const QString& read)
{
    return double(OcrCorpus::editDistance(expected, read)) / double(std::max<qsizetype>(1, expected.size()));
}

// Each line read is the line drawn there, whole: a glyph the engine mistakes (the dotted zero of a
// monospace font read as a 6) may differ, a line read in pieces or out of order can't. Dashes and
// braces are kept: alone they are small marks the engine's layout analysis took for no text, and
// a few of them missing in a long line stay within the error rate.
void expectSameLines(const QStringList& expected, const QStringList& read)
{
    ASSERT_EQ(read.size(), expected.size()) << read.join(QLatin1Char('|')).toStdString();
    for (qsizetype i = 0; i < expected.size(); ++i) {
        EXPECT_LE(lineErrorRate(expected[i], read[i]), 0.12)
            << "line " << i << ": " << read[i].toStdString() << " for " << expected[i].toStdString();
        for (const QString& mark : {QStringLiteral("—"), QStringLiteral("{"), QStringLiteral("}")}) {
            EXPECT_EQ(read[i].count(mark), expected[i].count(mark))
                << mark.toStdString() << " in line " << i << ": " << read[i].toStdString() << " for "
                << expected[i].toStdString();
        }
    }
}

// Prose, terminal output, code and a table all come back top to bottom, each line whole and left
// to right, whatever columns the layout analysis finds in them.
TEST_F(OCRServiceTest, EveryKindOfTextIsReadLineByLineInOrder)
{
    const QString mono = QStringLiteral("DejaVu Sans Mono");
    QStringList terminal;
    for (int i = 1; i <= 10; ++i) {
        terminal.append(QStringLiteral("Line %1 — the quick brown fox jumps over the lazy dog #%2")
                            .arg(i, 4, 10, QLatin1Char('0'))
                            .arg(i));
    }
    const struct {
        const char* name;
        QStringList lines;
        QString family;
        int pixelSize;
        QList<int> columns;
        bool dark;
    } cases[] = {
        {"prose",
         {QStringLiteral("Screenshots are saved to the Pictures folder"),
          QStringLiteral("and copied to the clipboard when you ask for it."),
          QStringLiteral("Recordings keep their sound and the pointer.")},
         QStringLiteral("DejaVu Sans"),
         15,
         {0},
         false},
        {"terminal", terminal, mono, 14, {0}, true},
        {"code",
         {QStringLiteral("int total(const int* values, int count)"), QStringLiteral("{"),
          QStringLiteral("    int sum = 0;"), QStringLiteral("    for (int i = 0; i < count; ++i) {"),
          QStringLiteral("        sum += values[i];"), QStringLiteral("    }"),
          QStringLiteral("    return sum; // of all values")},
         mono,
         14,
         {0},
         false},
        {"marks alone and at the ends of lines",
         {QStringLiteral("if (ready) {"), QStringLiteral("    start(); }"), QStringLiteral("}"),
          QStringLiteral("Plans — drafts and notes"), QStringLiteral("Chapter one —"),
          QStringLiteral("} // end")},
         mono,
         14,
         {0},
         false},
        {"marks at 11 px on dark",
         {QStringLiteral("struct Size {"), QStringLiteral("    int width; // — in pixels"),
          QStringLiteral("    int height; }"), QStringLiteral("}")},
         mono,
         11,
         {0},
         true},
        {"table",
         {QStringLiteral("Name\tSize"), QStringLiteral("report.pdf\t2.4 MB"),
          QStringLiteral("holiday.png\t812 KB"), QStringLiteral("notes.txt\t3 KB"),
          QStringLiteral("invoice.pdf\t96 KB"), QStringLiteral("budget.xlsx\t41 KB")},
         QStringLiteral("DejaVu Sans"),
         14,
         {0, 320},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = layoutPage(c.lines, c.family, c.pixelSize, c.columns, c.dark);
        QStringList expected;
        for (const QString& line : c.lines) {
            expected.append(QString(line).replace(QLatin1Char('\t'), QLatin1Char(' ')).simplified());
        }
        expectSameLines(expected, readLines(extract(image)));
    }
}

// An xterm grabbed 20 px too low: the area takes in the window frame's lower edge and a strip of
// the dark desktop below it. The page layout analysis kept two words of its eleven lines.
TEST_F(OCRServiceTest, DarkStripAlongTheEdgeOfAnAreaLosesNoLine)
{
    const QImage area(QStringLiteral(QUILLSHOT_TEST_FIXTURES "/images/xterm-over-dark-desktop.png"));
    ASSERT_FALSE(area.isNull());
    QStringList lines;
    for (int i = 2; i <= 12; ++i) {
        lines.append(QStringLiteral("Line %1 - the quick brown fox jumps over the lazy dog #%2")
                         .arg(i, 4, 10, QLatin1Char('0'))
                         .arg(i));
    }
    // The strip itself may come back as a stray mark after the last line.
    const QStringList read = readLines(extract(area));
    ASSERT_LE(read.size(), lines.size() + 1) << read.join(QLatin1Char('|')).toStdString();
    expectSameLines(lines, read.mid(0, lines.size()));
}

// Real screenshots in the common layouts, light and dark, and real windows grabbed with their frame:
// each comes back in reading order (a page's columns one after the other, a table's rows across)
// with at most one character in fifty wrong, in a 1 px frame or beside a 1 px line too. Read
// interleaved, the two-column page was two thirds wrong, as it was in a frame; read as one block,
// the far-apart cells of a table and `top` at 11 px lost a few characters in a hundred.
TEST_F(OCRServiceTest, CommonLayoutsAreReadInOrderAlmostExactly)
{
    for (const OcrCorpus::Case& c : OcrCorpus::cases()) {
        SCOPED_TRACE(c.name.toStdString());
        ASSERT_FALSE(c.image.isNull());
        ASSERT_FALSE(c.text.isEmpty());
        const QString read = extract(c.image);
        EXPECT_LE(OcrCorpus::characterErrorRate(c.text, read), 0.02) << read.toStdString();
    }
}

// A light page with light text on its dark navigation bar and button, two columns of prose under
// a title bar, and GTK windows grabbed with their frame: every line comes back whole and in order,
// in a frame or beside a line too. The bar came back garbled and the button not at all; the columns'
// first lines were read across with the title bar; in a frame, the columns and a sidebar's items
// were read across with the text beside them.
TEST_F(OCRServiceTest, DarkBarsAndStripsAcrossColumnsAreReadWholeInOrder)
{
    int checked = 0;
    for (const OcrCorpus::Case& c : OcrCorpus::cases()) {
        if (!c.name.contains(QStringLiteral("navigation bar")) &&
            !c.name.contains(QStringLiteral("title bar")) && !c.name.startsWith(QStringLiteral("GTK"))) {
            continue;
        }
        SCOPED_TRACE(c.name.toStdString());
        ++checked;
        expectSameLines(readLines(c.text.trimmed()), readLines(extract(c.image)));
    }
    EXPECT_EQ(checked, 5 * 3);
}

TEST(TesseractTextRecognizerTest, PiecesOfOneLineAreJoinedAcrossColumns)
{
    using Piece = TesseractTextRecognizer::TextPiece;
    // Two columns as the layout analysis reports them: the whole left column, then the right.
    const QList<Piece> columnOrder = {{QRect(10, 10, 40, 14), QStringLiteral("Line")},
                                      {QRect(10, 30, 40, 14), QStringLiteral("Line")},
                                      {QRect(60, 11, 40, 12), QStringLiteral("0001")},
                                      {QRect(60, 31, 40, 12), QStringLiteral("0002")}};
    EXPECT_EQ(TesseractTextRecognizer::linesInReadingOrder(columnOrder),
              (QStringList{QStringLiteral("Line 0001"), QStringLiteral("Line 0002")}));
    // Pieces staggered by less than half their height stay on their line and never chain two
    // lines into one.
    const QList<Piece> staggered = {{QRect(0, 0, 30, 20), QStringLiteral("a")},
                                    {QRect(40, 8, 30, 20), QStringLiteral("b")},
                                    {QRect(80, 16, 30, 20), QStringLiteral("c")},
                                    {QRect(120, 24, 30, 20), QStringLiteral("d")}};
    EXPECT_EQ(TesseractTextRecognizer::linesInReadingOrder(staggered),
              (QStringList{QStringLiteral("a b"), QStringLiteral("c d")}));
    EXPECT_TRUE(TesseractTextRecognizer::linesInReadingOrder({}).isEmpty());
}

TEST(TesseractTextRecognizerTest, PreparationInvertsDarkImagesAndEnlargesOnlySmallText)
{
    const struct {
        int pixelSize;
        bool enlarged;
    } cases[] = {{8, true}, {11, true}, {13, true}, {14, false}, {18, false}};
    for (const auto& c : cases) {
        const QImage image = textImage({QStringLiteral("Capture Region"), QStringLiteral("Show Library")},
                                       QColor(30, 30, 34), Qt::white, c.pixelSize);
        const QImage prepared = TesseractTextRecognizer::prepare(image);
        EXPECT_EQ(prepared.width() > image.width(), c.enlarged) << c.pixelSize << " px";
        EXPECT_LE(prepared.width(), 3 * image.width());
        EXPECT_GT(qGray(prepared.pixel(2, 2)), 200) << "dark background inverted";
    }
    QImage blank(4000, 100, QImage::Format_RGB32);
    blank.fill(Qt::white);
    EXPECT_EQ(TesseractTextRecognizer::prepare(blank).size(), QSize(4000, 100));
    // A short image, or one with ink on every row, is read in one piece.
    EXPECT_EQ(TesseractTextRecognizer::bandEdges(TesseractTextRecognizer::prepare(blank)),
              (QList<int>{0, 100}));
    QImage solid(400, 2000, QImage::Format_Grayscale8);
    solid.fill(0);
    EXPECT_EQ(TesseractTextRecognizer::bandEdges(solid), (QList<int>{0, 2000}));
}

} // namespace
