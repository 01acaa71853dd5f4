/*
 * Runs the pattern_window helper from the build tree, reads the client rectangle it reports, and
 * checks a capture pixel by pixel against a locally generated pattern. start passes size,
 * position, seed and title as arguments, then waits for a line "ready X Y W H". showsPattern
 * compares one region of a capture with patternImage for the same size and seed.
 */
#include "support/PatternWindow.h"

#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

PatternWindowProcess::~PatternWindowProcess() {
    // Kills the helper only while it still runs, then waits up to five seconds so it is reaped
    // before m_process is destroyed.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool PatternWindowProcess::start(const QSize& size, const QPoint& position, int seed, const QString& title) {
    m_process.start(QStringLiteral(QUILLSHOT_BINARY_DIR "/tests/pattern_window"),
                    {QStringLiteral("--size"), QStringLiteral("%1x%2").arg(size.width()).arg(size.height()),
                     QStringLiteral("--pos"), QStringLiteral("%1,%2").arg(position.x()).arg(position.y()),
                     QStringLiteral("--seed"), QString::number(seed), QStringLiteral("--title"), title});
    if (!m_process.waitForStarted(5000)) {
        return false;
    }
    QByteArray line;
    // Each poll reads at most one line and succeeds on the ready line; other lines are read and
    // dropped. The wait ends early, as a failure, once the helper has exited.
    const bool ready = QTest::qWaitFor(
        [&] {
            if (m_process.canReadLine()) {
                line = m_process.readLine().trimmed();
                return line.startsWith("ready ");
            }
            return m_process.state() == QProcess::NotRunning;
        },
        10000);
    const QList<QByteArray> parts = line.split(' ');
    // The line must split into exactly five parts. A field that is not a number parses as 0 rather
    // than failing.
    if (!ready || parts.size() != 5) {
        return false;
    }
    m_clientRect = QRect(parts[1].toInt(), parts[2].toInt(), parts[3].toInt(), parts[4].toInt());
    return true;
}

testing::AssertionResult showsPattern(const QImage& image, const QPoint& offset, const QSize& size,
                                      int seed) {
    const QImage expected = patternImage(size, seed);
    const QImage actual = image.convertToFormat(QImage::Format_RGB32);
    // Fails at once when the region lies partly outside the capture, before any pixel is read.
    if (!actual.rect().contains(QRect(offset, size))) {
        return testing::AssertionFailure()
               << "image " << actual.width() << "x" << actual.height() << " does not hold the pattern at "
               << offset.x() << "," << offset.y();
    }
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            // Forcing alpha to opaque lets a capture with a transparent or undefined alpha channel
            // match the opaque qRgb values of the pattern.
            const QRgb got = actual.pixel(offset.x() + x, offset.y() + y) | 0xff000000;
            const QRgb want = expected.pixel(x, y);
            if (got != want) {
                return testing::AssertionFailure()
                       << "pixel " << x << "," << y << " is " << QString::number(got, 16).toStdString()
                       << ", expected " << QString::number(want, 16).toStdString();
            }
        }
    }
    return testing::AssertionSuccess();
}
