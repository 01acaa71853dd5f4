// Text recognition of a real terminal: an xterm showing evenly spaced monospace lines, grabbed from
// the test display, reads back line by line in order, each line whole.
#include "Platform/DisplayServer.h"
#include "Platform/TesseractTextRecognizer.h"
#include "Services/OCRService.h"
#include "support/ScopedAnalytics.h"
#include "support/TaskWait.h"
#include "support/TestDefaults.h"
#include "support/Xdotool.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class OCRRealProgramsScreenTest : public testing::Test {
protected:
    void SetUp() override { m_previous = OCRService::setRecognizer(TextRecognizer::createDefault()); }
    void TearDown() override
    {
        OCRService::setRecognizer(m_previous);
        if (xterm.state() != QProcess::NotRunning) {
            xterm.kill();
            xterm.waitForFinished(5000);
        }
    }

    ScopedMemoryDefaults defaults;
    ScopedAnalytics analytics;
    QTemporaryDir scratch;
    QProcess xterm;

private:
    std::shared_ptr<TextRecognizer> m_previous;
};

TEST_F(OCRRealProgramsScreenTest, XtermLinesReadInOrder)
{
    QStringList lines;
    for (int i = 1; i <= 12; ++i) {
        lines.append(QStringLiteral("Line %1 - the quick brown fox jumps over the lazy dog #%2")
                         .arg(i, 4, 10, QLatin1Char('0'))
                         .arg(i));
    }
    QFile text(scratch.filePath(QStringLiteral("lines.txt")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write(lines.join(QLatin1Char('\n')).toUtf8());
    text.close();

    xterm.start(QStringLiteral("xterm"),
                {QStringLiteral("-T"), QStringLiteral("ocr xterm"), QStringLiteral("-geometry"),
                 QStringLiteral("72x14+60+60"), QStringLiteral("-fa"), QStringLiteral("DejaVu Sans Mono"),
                 QStringLiteral("-fs"), QStringLiteral("11"), QStringLiteral("-e"), QStringLiteral("sh"),
                 QStringLiteral("-c"), QStringLiteral("cat \"$0\"; exec sleep 600"), text.fileName()});
    ASSERT_TRUE(xterm.waitForStarted(5000)) << "xterm is not installed";
    QRect client;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            client = Xdotool::visibleWindowGeometry(QStringLiteral("^ocr xterm$"));
            return client.isValid();
        },
        10000));
    Xdotool::run({QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^ocr xterm$"),
                  QStringLiteral("windowactivate"), QStringLiteral("--sync")});
    // The terminal has drawn its text once two grabs in a row agree and show ink.
    QImage grabbed;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QImage previous = grabbed;
            grabbed = DisplayServer::standard().grab(client);
            return !grabbed.isNull() && grabbed == previous &&
                   TesseractTextRecognizer::textLineHeight(
                       grabbed.convertToFormat(QImage::Format_Grayscale8)) > 0;
        },
        10000));

    const QString read = TaskWait::run(OCRService::extractText(grabbed));
    QStringList readLines;
    for (const QString& line : read.split(QLatin1Char('\n'))) {
        readLines.append(line.simplified());
    }
    // Line by line in order, each whole: the column-by-column reading gave "Line" ten times first.
    ASSERT_EQ(readLines.size(), lines.size()) << read.toStdString();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(readLines[i].startsWith(QStringLiteral("Line ")) &&
                    readLines[i].contains(QStringLiteral("the quick brown fox jumps over the lazy dog")) &&
                    readLines[i].endsWith(QStringLiteral("#%1").arg(i + 1)))
            << readLines[i].toStdString();
    }
}

} // namespace
