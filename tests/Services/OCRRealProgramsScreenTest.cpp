// Text recognition of a real terminal: an xterm showing evenly spaced monospace lines, grabbed from
// the test display, reads back line by line in order, each line whole.
#include "Platform/DisplayServer.h"
#include "Platform/TesseractTextRecognizer.h"
#include "Services/OCRService.h"
#include "support/ScopedAnalytics.h"
#include "support/TaskWait.h"
#include "support/TestDefaults.h"
#include "support/TestEnvironment.h"
#include "support/Xdotool.h"
#include "support/Xwininfo.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>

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

    // Shows the lines in an xterm and grabs its text area once the terminal has drawn them.
    QImage showInXterm(const QStringList& lines, const QString& geometry)
    {
        QFile text(scratch.filePath(QStringLiteral("lines.txt")));
        if (!text.open(QIODevice::WriteOnly)) {
            ADD_FAILURE() << "no scratch file";
            return {};
        }
        text.write(lines.join(QLatin1Char('\n')).toUtf8());
        text.close();
        // The block cursor after the last character would be read as one more glyph of it.
        xterm.start(QStringLiteral("xterm"),
                    {QStringLiteral("-T"), QStringLiteral("ocr xterm"), QStringLiteral("-geometry"), geometry,
                     QStringLiteral("-fa"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("-fs"),
                     QStringLiteral("11"), QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                     QStringLiteral("printf '\\033[?25l'; cat \"$0\"; exec sleep 600"), text.fileName()});
        if (!xterm.waitForStarted(5000)) {
            ADD_FAILURE() << "xterm is not installed";
            return {};
        }
        QRect client;
        const bool shown = QTest::qWaitFor(
            [&] {
                const QString id = Xdotool::output({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                    QStringLiteral("--name"), QStringLiteral("^ocr xterm$")})
                                       .section(QLatin1Char('\n'), 0, 0);
                client = id.isEmpty() ? QRect()
                                      : Xwininfo::clientArea({QStringLiteral("-id"), id},
                                                             TestEnvironment::x11Display());
                return client.isValid();
            },
            10000);
        if (!shown) {
            ADD_FAILURE() << "the xterm did not show";
            return {};
        }
        Xdotool::run({QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^ocr xterm$"),
                      QStringLiteral("windowactivate"), QStringLiteral("--sync")});
        // The terminal has drawn its text once two grabs in a row agree and show as many text
        // lines as it was given.
        QImage grabbed;
        const bool drawn = QTest::qWaitFor(
            [&] {
                const QImage previous = grabbed;
                grabbed = DisplayServer::standard().grab(client);
                return !grabbed.isNull() && grabbed == previous && inkRows(grabbed) == lines.size();
            },
            10000);
        if (!drawn) {
            ADD_FAILURE() << "the xterm did not draw its text";
            return {};
        }
        return grabbed;
    }

    ScopedMemoryDefaults defaults;
    ScopedAnalytics analytics;
    QTemporaryDir scratch;
    QProcess xterm;

private:
    // Runs of rows with dark pixels, that is text lines of dark text on a light background.
    static qsizetype inkRows(const QImage& image)
    {
        const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
        qsizetype runs = 0;
        bool inRun = false;
        for (int y = 0; y < grey.height(); ++y) {
            const uchar* row = grey.constScanLine(y);
            const bool ink = std::any_of(row, row + grey.width(), [](uchar value) { return value < 128; });
            runs += ink && !inRun ? 1 : 0;
            inRun = ink;
        }
        return runs;
    }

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
    const QImage grabbed = showInXterm(lines, QStringLiteral("72x14+60+60"));
    ASSERT_FALSE(grabbed.isNull());

    const QString read = TaskWait::run(OCRService::extractText(grabbed));
    QStringList readLines;
    for (const QString& line : read.split(QLatin1Char('\n'))) {
        readLines.append(line.simplified());
    }
    // Line by line in order, each whole with its dash: the column-by-column reading gave "Line"
    // twelve times first and lost the column of dashes. The dotted zeros of the line number may
    // be read as other digits.
    ASSERT_EQ(readLines.size(), lines.size()) << read.toStdString();
    const QRegularExpression whole(
        QStringLiteral("^Line \\S{3,4} - the quick brown fox jumps over the lazy dog #(\\d+)$"));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch match = whole.match(readLines[i]);
        EXPECT_TRUE(match.hasMatch() && match.captured(1).toInt() == i + 1) << readLines[i].toStdString();
    }
}

} // namespace
