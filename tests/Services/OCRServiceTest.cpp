#include "Services/OCRService.h"
#include "Platform/TesseractTextRecognizer.h"
#include "Services/Analytics.h"
#include "Services/RecordingAnalyticsClient.h"
#include "support/TaskWait.h"
#include "support/TestDefaults.h"

#include <QFont>
#include <QPainter>
#include <gtest/gtest.h>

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

// A screenshot-sized image of text at the size apps draw it on screen.
QImage textImage(const QStringList& lines, QColor background, QColor foreground)
{
    QImage image(520, 30 + 26 * lines.size(), QImage::Format_RGB32);
    image.fill(background);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(15);
    painter.setFont(font);
    painter.setPen(foreground);
    for (int i = 0; i < lines.size(); ++i) {
        painter.drawText(16, 32 + 26 * i, lines[i]);
    }
    return image;
}

class OCRServiceTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_previousClient = Analytics::setClient(analytics);
        m_previousRecognizer = OCRService::setRecognizer(TextRecognizer::createDefault());
    }
    void TearDown() override
    {
        Analytics::setClient(m_previousClient);
        OCRService::setRecognizer(m_previousRecognizer);
    }

    QString extract(const QImage& image) { return TaskWait::run(OCRService::extractText(image)); }

    ScopedMemoryDefaults defaults;
    std::shared_ptr<RecordingAnalyticsClient> analytics = std::make_shared<RecordingAnalyticsClient>();

private:
    std::shared_ptr<AnalyticsClient> m_previousClient;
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

TEST(TesseractTextRecognizerTest, PreparationInvertsDarkImagesAndEnlargesSmallOnes)
{
    QImage dark(100, 40, QImage::Format_RGB32);
    dark.fill(QColor(20, 20, 20));
    const QImage prepared = TesseractTextRecognizer::prepare(dark);
    EXPECT_EQ(prepared.size(), QSize(300, 120));
    EXPECT_GT(qGray(prepared.pixel(5, 5)), 200);
    QImage large(4000, 100, QImage::Format_RGB32);
    large.fill(Qt::white);
    EXPECT_EQ(TesseractTextRecognizer::prepare(large).size(), QSize(4000, 100));
}

} // namespace
