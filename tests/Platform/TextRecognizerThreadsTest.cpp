// Tesseract asks OpenMP for up to ten busy-waiting threads per recognition: a recognition runs on
// its band threads alone and leaves no OpenMP threads behind.
#include "Platform/TesseractTextRecognizer.h"
#include "Platform/TextRecognizer.h"

#include <QDir>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

TEST(TextRecognizerThreadsTest, ARecognitionStartsNoOpenMpThreads)
{
    QImage page(900, 700, QImage::Format_RGB32);
    page.fill(Qt::white);
    {
        QPainter painter(&page);
        painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 14));
        for (int line = 0; line < 20; ++line) {
            painter.drawText(
                20, 30 + line * 32,
                QStringLiteral("Line %1: the quick brown fox jumps over the lazy dog").arg(line));
        }
    }
    // Each band is read on a thread of the recognizer's own pool; nothing more may start.
    const int bands =
        int(TesseractTextRecognizer::bandEdges(TesseractTextRecognizer::prepare(page)).size()) - 1;
    const int before = threadCount();
    const TextRecognizer::Result result = TextRecognizer::createDefault()->recognize(page);
    ASSERT_TRUE(result.ok) << qPrintable(result.error);
    EXPECT_FALSE(result.lines.isEmpty());
    EXPECT_LE(threadCount(), before + bands);
}

} // namespace
