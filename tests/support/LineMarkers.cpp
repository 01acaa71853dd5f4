/*
 * Encodes a line number as three terminal colour cells and reads those markers back from a
 * picture. read scans each row for a magenta run in the left third, samples the two following
 * cells at their centres, and merges adjacent rows of one number into a Line. check compares a
 * Reading with the expected range, heights and gaps.
 */
#include "support/LineMarkers.h"

#include <QStringList>

#include <algorithm>
#include <cstdlib>

namespace LineMarkers {

namespace {

constexpr int levels[6] = {0, 95, 135, 175, 215, 255};

QColor cube(int code)
{
    // Code 0..215 read in base 6, red most significant: code 59 gives levels[1], levels[3],
    // levels[5], that is 95, 175, 255.
    return QColor(levels[code / 36], levels[code / 6 % 6], levels[code % 6]);
}

// The cube index of a colour, or -1 when a channel is not near one of the levels.
int cubeCode(QRgb pixel)
{
    int code = 0;
    for (int channel : {qRed(pixel), qGreen(pixel), qBlue(pixel)}) {
        int found = -1;
        for (int level = 0; level < 6; ++level) {
            // Levels are at least 40 apart, so within 12 at most one matches.
            if (std::abs(channel - levels[level]) <= 12) {
                found = level;
            }
        }
        if (found < 0) {
            return -1;
        }
        code = code * 6 + found;
    }
    return code;
}

bool isMagenta(QRgb pixel)
{
    return qRed(pixel) > 235 && qGreen(pixel) < 20 && qBlue(pixel) > 235;
}

} // namespace

QList<int> cellColourIndices(int number)
{
    // The palette's cube starts at index 16, so 16 + 5*36 + 5 = 201 is magenta; number 300 gives
    // 17 and 100. Numbers from 216*216 on leave the cube.
    return {16 + 5 * 36 + 5, 16 + number / 216, 16 + number % 216};
}

QList<QColor> cellColours(int number)
{
    return {QColor(255, 0, 255), cube(number / 216), cube(number % 216)};
}

Reading read(const QImage& picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    Reading reading;
    int current = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        int x0 = -1;
        // Only the left third is searched, and the search stops at the first magenta pixel.
        for (int x = 0; x < image.width() / 3 && x0 < 0; ++x) {
            if (isMagenta(row[x])) {
                x0 = x;
            }
        }
        if (x0 < 0) {
            current = -1;
            continue;
        }
        int width = 0;
        while (x0 + width < image.width() && isMagenta(row[x0 + width])) {
            ++width;
        }
        // Each digit cell is taken as wide as the magenta run and sampled at its centre: x0 = 4,
        // width 8 gives columns 16 and 24.
        const int first = x0 + width + width / 2;
        const int second = x0 + 2 * width + width / 2;
        const int high = second < image.width() ? cubeCode(row[first]) : -1;
        const int low = second < image.width() ? cubeCode(row[second]) : -1;
        // A run under 3 pixels, or a sample off the cube, marks the row unreadable and ends the
        // current line.
        if (width < 3 || high < 0 || low < 0) {
            reading.unreadableRows.append(y);
            current = -1;
            continue;
        }
        const int number = high * 216 + low;
        // A row extends the last line only when it shows the same number and directly follows it.
        if (number == current && !reading.lines.isEmpty() &&
            reading.lines.last().top + reading.lines.last().height == y) {
            ++reading.lines.last().height;
        } else {
            reading.lines.append({number, y, 1});
        }
        current = number;
    }
    return reading;
}

QString check(const Reading& reading, const QImage& image, int first, int last, const QList<int>& gaps)
{
    QStringList problems;
    if (!reading.unreadableRows.isEmpty()) {
        problems.append(QStringLiteral("%1 rows with an unreadable marker, the first at row %2")
                            .arg(reading.unreadableRows.size())
                            .arg(reading.unreadableRows.first()));
    }
    QList<int> numbers;
    for (const Line& line : reading.lines) {
        numbers.append(line.number);
    }
    QList<int> expected;
    for (int number = first; number <= last; ++number) {
        expected.append(number);
    }
    if (numbers != expected) {
        QStringList seen;
        for (qsizetype i = 0; i < numbers.size(); ++i) {
            // Lists only the ends of consecutive runs, with an ellipsis inside: 3 4 5 6 9 gives "3
            // … 6 9".
            if (i == 0 || i + 1 == numbers.size() || numbers[i] != numbers[i - 1] + 1 ||
                numbers[i + 1] != numbers[i] + 1) {
                seen.append(QString::number(numbers[i]));
            } else if (seen.last() != QStringLiteral("…")) {
                seen.append(QStringLiteral("…"));
            }
        }
        problems.append(
            QStringLiteral("lines %1 instead of %2..%3").arg(seen.join(' ')).arg(first).arg(last));
    }
    // Whole lines are all as tall as the tallest; only the picture's edges may cut one.
    int full = 0;
    for (const Line& line : reading.lines) {
        full = std::max(full, line.height);
    }
    for (const Line& line : reading.lines) {
        // A line touching the top or bottom row may be cut, so its height is not checked.
        const bool atEdge = line.top == 0 || line.top + line.height == image.height();
        if (line.height != full && !atEdge) {
            problems.append(QStringLiteral("line %1 is %2 rows tall, not %3")
                                .arg(line.number)
                                .arg(line.height)
                                .arg(full));
        }
    }
    // gaps is indexed by the lower line's number; a pair whose upper line starts at row 0 is
    // skipped, as its top may be cut, and numbers outside 1..gaps.size()-1 are not checked.
    for (qsizetype i = 1; i < reading.lines.size() && !gaps.isEmpty(); ++i) {
        const int index = reading.lines[i].number;
        const int gap = reading.lines[i].top - reading.lines[i - 1].top;
        const bool cut = reading.lines[i - 1].top == 0;
        if (!cut && index > 0 && index < gaps.size() && gap != gaps[index]) {
            problems.append(QStringLiteral("line %1 is %2 rows below line %3, not %4")
                                .arg(reading.lines[i].number)
                                .arg(gap)
                                .arg(reading.lines[i - 1].number)
                                .arg(gaps[index]));
        }
    }
    // At most eight problems are reported; none yields an empty string.
    return problems.mid(0, 8).join(QStringLiteral("; "));
}

} // namespace LineMarkers
