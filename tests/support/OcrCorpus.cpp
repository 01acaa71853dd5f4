/*
 * Builds the OCR corpus from image and text fixtures and scores recognition against it. Each
 * listed screenshot yields three cases that share one expected text: the image as it is, the image
 * inside a one-pixel border, and the image with one column added on its left. characterErrorRate
 * normalises both texts line by line, then divides their edit distance by the normalised true
 * text's length.
 */
#include "support/OcrCorpus.h"

#include <QFile>
#include <QPainter>

#include <algorithm>
#include <vector>

namespace {

QString fixture(const QString& name)
{
    // QUILLSHOT_TEST_FIXTURES is a string literal macro placed next to another literal, so the two
    // are joined at compile time.
    return QStringLiteral(QUILLSHOT_TEST_FIXTURES "/images/") + name;
}

QString textOf(const QString& name)
{
    QFile file(fixture(name));
    // A missing or unreadable text file gives an empty string, which characterErrorRate scores as
    // 0 against an empty read and 1 against any other.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// simplified() trims each line and collapses inner whitespace runs to one space, and blank lines
// are dropped, so "  a   b \n\n c" becomes "a b\nc".
QString normalised(const QString& text)
{
    QStringList lines;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString simple = line.simplified();
        if (!simple.isEmpty()) {
            lines.append(simple);
        }
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

QList<OcrCorpus::Case> OcrCorpus::cases()
{
    // Grabbed on the test display: xterm with DejaVu Sans Mono (top at -fs 8, the table at -fs 11),
    // headless Chromium for the pages (the pages with a navigation bar and with a title bar from the
    // HTML files of the same name), an xterm area taken 20 px too low, with the window frame's
    // edge and the desktop below it, and the windows of ocr-gtk-windows.py under openbox. The
    // title in openbox's frame is no part of their text: it is not read.
    const struct {
        const char* name;
        const char* image;
        const char* text;
    } files[] = {
        {"terminal table, columns far apart, light", "ocr-table-far-columns-light.png",
         "ocr-table-far-columns.txt"},
        {"terminal table, columns far apart, dark", "ocr-table-far-columns-dark.png",
         "ocr-table-far-columns.txt"},
        {"two-column page, light", "ocr-two-column-page-light.png", "ocr-two-column-page.txt"},
        {"two-column page, dark", "ocr-two-column-page-dark.png", "ocr-two-column-page.txt"},
        {"top at 11 px, light", "ocr-top-11px-light.png", "ocr-top.txt"},
        {"top at 11 px, dark", "ocr-top-11px-dark.png", "ocr-top.txt"},
        {"terminal above a dark desktop strip", "xterm-over-dark-desktop.png", "ocr-xterm-lines.txt"},
        {"dark terminal above a light desktop strip", "xterm-dark-over-light-desktop.png",
         "ocr-xterm-lines.txt"},
        {"prose, light", "ocr-prose-light.png", "ocr-prose.txt"},
        {"prose, dark", "ocr-prose-dark.png", "ocr-prose.txt"},
        {"light page with a dark navigation bar and button", "ocr-dark-bars-page.png",
         "ocr-dark-bars-page.txt"},
        {"two columns of prose under a title bar", "ocr-title-bar-columns.png", "ocr-title-bar-columns.txt"},
        {"GTK window: a dark navigation bar over two columns of prose", "ocr-gtk-bar-columns.png",
         "ocr-gtk-bar-columns.txt"},
        {"GTK window: a dark sidebar beside an article", "ocr-gtk-sidebar.png", "ocr-gtk-sidebar.txt"},
        {"GTK window: a list beside a preview", "ocr-gtk-list-preview.png", "ocr-gtk-list-preview.txt"},
    };
    QList<Case> cases;
    for (const auto& file : files) {
        const QString name = QString::fromUtf8(file.name);
        // A missing image file gives a null QImage, and the case is added regardless.
        const QImage image(fixture(QString::fromUtf8(file.image)));
        const QString text = textOf(QString::fromUtf8(file.text));
        cases.append({name, image, text});
        // Every source file yields three cases, so the list holds three times as many entries as
        // the table has rows.
        cases.append({name + QStringLiteral(", in a 1 px frame"), framed(image), text});
        cases.append(
            {name + QStringLiteral(", a 1 px line along its left edge"), withLineAlongLeftEdge(image), text});
    }
    return cases;
}

QImage OcrCorpus::framed(const QImage& image)
{
    // Two pixels wider and taller, so the image drawn at (1, 1) leaves a one-pixel kFrameShade
    // border on every side; a 100x50 image becomes 102x52.
    QImage result(image.width() + 2, image.height() + 2, QImage::Format_RGB32);
    result.fill(kFrameShade);
    QPainter painter(&result);
    painter.drawImage(1, 1, image);
    return result;
}

QImage OcrCorpus::withLineAlongLeftEdge(const QImage& image)
{
    // One pixel wider only; drawn at (1, 0), the image leaves column 0 in kFrameShade and keeps
    // its height.
    QImage result(image.width() + 1, image.height(), QImage::Format_RGB32);
    result.fill(kFrameShade);
    QPainter painter(&result);
    painter.drawImage(1, 0, image);
    return result;
}

int OcrCorpus::editDistance(const QString& from, const QString& to)
{
    // Two-row Levenshtein: previous holds the distances from the first i-1 characters of from to
    // each prefix of to, and current holds row i. They are swapped after each row, so memory grows
    // with to's length only.
    std::vector<int> previous(to.size() + 1);
    std::vector<int> current(to.size() + 1);
    for (qsizetype j = 0; j <= to.size(); ++j) {
        // Row 0: turning the empty prefix into j characters takes j insertions.
        previous[j] = int(j);
    }
    for (qsizetype i = 1; i <= from.size(); ++i) {
        // Column 0: turning i characters into nothing takes i deletions.
        current[0] = int(i);
        for (qsizetype j = 1; j <= to.size(); ++j) {
            const int substitution = previous[j - 1] + (from[i - 1] == to[j - 1] ? 0 : 1);
            // The cheapest of a deletion, an insertion or a substitution (free when the characters
            // match); "cat" to "cut" ends at 1.
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        std::swap(previous, current);
    }
    // After the last swap, previous holds the final row. With an empty from, the loop never runs
    // and the result is to's length.
    return previous[to.size()];
}

double OcrCorpus::characterErrorRate(const QString& truth, const QString& read)
{
    const QString a = normalised(truth);
    const QString b = normalised(read);
    // An empty truth scores 0 only when the read is empty too, and 1 otherwise, so it never
    // divides by zero. Otherwise the rate can exceed 1: truth "ab" and read "abcdef" give 4 / 2 =
    // 2.
    return a.isEmpty() ? (b.isEmpty() ? 0.0 : 1.0) : double(editDistance(a, b)) / double(a.size());
}
