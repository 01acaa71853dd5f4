#include "Services/OCRService.h"
#include "Platform/TesseractTextRecognizer.h"
#include "Services/Analytics.h"
#include "Services/RecordingAnalyticsClient.h"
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
