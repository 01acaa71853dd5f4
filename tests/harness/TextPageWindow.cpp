// Another process's window showing a page of marked lines (support/LineMarkers) in a Qt text
// widget, for the scrolling-capture screen tests. Prints "ready X Y W H" (the viewport in global
// coordinates, or the whole widget with its scrollbar with --whole) once on screen and, for the
// browser page, "gaps G0 G1 ..." (rows from each marked line to the next, from the layout), then
// runs until killed. As heavy pages do, it may take each wheel click late (--wheel-late), or show a
// scrolled view only some time after the last click (--paint-late).
//
//   text_page_window --kind plain|browser [--lines N] [--pos X,Y] [--size WxH] [--whole]
//                    [--wheel-late MS] [--paint-late MS]
#include "support/LineMarkers.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCommandLineParser>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTimer>
#include <QWheelEvent>

#include <cstdio>
#include <memory>

namespace {

const QStringList words = QStringLiteral("alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu")
                              .split(QLatin1Char(' '));

QString lineText(int number)
{
    QStringList text;
    for (int k = 0; k < 6; ++k) {
        text.append(words[(number + k) % words.size()]);
    }
    return QStringLiteral(" line %1 %2").arg(number, 4, 10, QLatin1Char('0')).arg(text.join(' '));
}

QFont pageFont()
{
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(14);
    return font;
}

void fillPlain(QPlainTextEdit& edit, int lines)
{
    QTextCursor cursor(edit.document());
    for (int number = 0; number < lines; ++number) {
        if (number > 0) {
            cursor.insertBlock();
        }
        for (const QColor& colour : LineMarkers::cellColours(number)) {
            QTextCharFormat cell;
            cell.setBackground(colour);
            cursor.insertText(QStringLiteral(" "), cell);
        }
        QTextCharFormat text;
        text.setForeground(QColor::fromHsv(number * 47 % 360, 200, 160));
        cursor.insertText(lineText(number), text);
    }
}

QString browserHtml(QTextDocument& document, int lines)
{
    QString html = QStringLiteral("<body style=\"font-family: 'DejaVu Sans Mono'; font-size: 14px\">");
    for (int number = 0; number < lines; ++number) {
        QString cells;
        for (const QColor& colour : LineMarkers::cellColours(number)) {
            cells += QStringLiteral("<span style=\"background-color: %1\">&nbsp;</span>").arg(colour.name());
        }
        html +=
            QStringLiteral("<p style=\"margin: 0; white-space: pre\">%1%2</p>").arg(cells, lineText(number));
        if (number % 10 == 4) {
            // A run of identical lines: only their count tells them apart.
            for (int k = 0; k < 7; ++k) {
                html += QStringLiteral(
                    "<p style=\"margin: 0; white-space: pre\">     = = = the same line = = =</p>");
            }
        }
        if (number % 25 == 12) {
            QImage picture(240, 90, QImage::Format_RGB32);
            QPainter painter(&picture);
            QLinearGradient gradient(0, 0, 240, 90);
            gradient.setColorAt(0, QColor::fromHsv(number * 7 % 360, 180, 230));
            gradient.setColorAt(1, QColor(30, 40, 60));
            painter.fillRect(picture.rect(), gradient);
            painter.setPen(Qt::white);
            painter.drawText(picture.rect(), Qt::AlignCenter, QStringLiteral("picture %1").arg(number));
            painter.end();
            const QString name = QStringLiteral("picture%1").arg(number);
            document.addResource(QTextDocument::ImageResource, QUrl(name), picture);
            html += QStringLiteral("<p style=\"margin: 0\"><img src=\"%1\" width=\"240\" height=\"90\"></p>")
                        .arg(name);
        }
    }
    return html + QStringLiteral("</body>");
}

// Rows from each marked paragraph's top to the next one's, in document coordinates.
QList<int> markedGaps(QTextDocument& document)
{
    QList<int> tops;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block.text().contains(QRegularExpression(QStringLiteral(" line \\d{4} ")))) {
            tops.append(qRound(document.documentLayout()->blockBoundingRect(block).top()));
        }
    }
    QList<int> gaps{0};
    for (qsizetype i = 1; i < tops.size(); ++i) {
        gaps.append(tops[i] - tops[i - 1]);
    }
    return gaps;
}

// The view's answer to the wheel, held back: each click reaches the view wheelLate ms after it
// came, and the view on screen stays as it was until paintLate ms after the last click.
class LateView : public QObject {
public:
    LateView(QAbstractScrollArea& area, int wheelLate, int paintLate)
        : m_area(area)
        , m_wheelLate(wheelLate)
        , m_cover(new QLabel(&area))
    {
        // The wheel goes on reaching the view under it.
        m_cover->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_cover->hide();
        m_uncover.setSingleShot(true);
        m_uncover.setInterval(paintLate);
        QObject::connect(&m_uncover, &QTimer::timeout, m_cover, &QWidget::hide);
        area.viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Wheel || m_replaying) {
            return false;
        }
        if (m_wheelLate > 0) {
            std::shared_ptr<QEvent> later(event->clone());
            QTimer::singleShot(m_wheelLate, this, [this, watched, later] {
                m_replaying = true;
                QCoreApplication::sendEvent(watched, later.get());
                m_replaying = false;
            });
            return true;
        }
        if (m_uncover.interval() > 0) {
            if (m_cover->isHidden()) {
                // What the screen shows, to the pixel, lies over the view while it scrolls.
                QWidget* viewport = m_area.viewport();
                const QPoint origin = viewport->mapToGlobal(QPoint(0, 0));
                m_cover->setGeometry(viewport->geometry());
                m_cover->setPixmap(viewport->screen()->grabWindow(0, origin.x(), origin.y(),
                                                                  viewport->width(), viewport->height()));
                m_cover->show();
                m_cover->raise();
            }
            m_uncover.start();
        }
        return false;
    }

private:
    QAbstractScrollArea& m_area;
    int m_wheelLate = 0;
    QLabel* m_cover;
    QTimer m_uncover;
    bool m_replaying = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("kind"), QStringLiteral("plain or browser"), QStringLiteral("K"),
                      QStringLiteral("plain")});
    parser.addOption({QStringLiteral("lines"), QStringLiteral("marked lines"), QStringLiteral("N"),
                      QStringLiteral("200")});
    parser.addOption({QStringLiteral("size"), QStringLiteral("window size"), QStringLiteral("WxH"),
                      QStringLiteral("640x420")});
    parser.addOption({QStringLiteral("pos"), QStringLiteral("position"), QStringLiteral("X,Y"),
                      QStringLiteral("100,100")});
    parser.addOption({QStringLiteral("whole"), QStringLiteral("report the whole widget")});
    parser.addOption({QStringLiteral("wheel-late"), QStringLiteral("ms before a wheel click takes effect"),
                      QStringLiteral("MS"), QStringLiteral("0")});
    parser.addOption({QStringLiteral("paint-late"),
                      QStringLiteral("ms from the last click to the view shown"), QStringLiteral("MS"),
                      QStringLiteral("0")});
    parser.process(app);
    const bool whole = parser.isSet(QStringLiteral("whole"));
    const QStringList size = parser.value(QStringLiteral("size")).split(QLatin1Char('x'));
    const QStringList pos = parser.value(QStringLiteral("pos")).split(QLatin1Char(','));
    const int lines = parser.value(QStringLiteral("lines")).toInt();

    QAbstractScrollArea* area = nullptr;
    QList<int> gaps;
    if (parser.value(QStringLiteral("kind")) == QLatin1String("browser")) {
        auto* browser = new QTextBrowser;
        browser->document()->setDefaultFont(pageFont());
        browser->setHtml(browserHtml(*browser->document(), lines));
        area = browser;
    } else {
        auto* edit = new QPlainTextEdit;
        edit->setFont(pageFont());
        edit->setLineWrapMode(QPlainTextEdit::NoWrap);
        fillPlain(*edit, lines);
        edit->setReadOnly(true);
        edit->setTextInteractionFlags(Qt::NoTextInteraction);
        area = edit;
    }
    area->setWindowTitle(QStringLiteral("text page"));
    area->setFrameShape(QFrame::NoFrame);
    area->resize(size.value(0).toInt(), size.value(1).toInt());
    area->move(pos.value(0).toInt(), pos.value(1).toInt());
    area->show();
    area->verticalScrollBar()->setValue(0);
    LateView late(*area, parser.value(QStringLiteral("wheel-late")).toInt(),
                  parser.value(QStringLiteral("paint-late")).toInt());
    if (auto* browser = qobject_cast<QTextBrowser*>(area)) {
        gaps = markedGaps(*browser->document());
    }
    QTimer::singleShot(400, [area, gaps, whole] {
        const QWidget* viewport = whole ? static_cast<QWidget*>(area) : area->viewport();
        const QPoint origin = viewport->mapToGlobal(QPoint(0, 0));
        std::printf("ready %d %d %d %d\n", origin.x(), origin.y(), viewport->width(), viewport->height());
        if (!gaps.isEmpty()) {
            QStringList text;
            for (int gap : gaps) {
                text.append(QString::number(gap));
            }
            std::printf("gaps %s\n", qPrintable(text.join(' ')));
        }
        std::fflush(stdout);
    });
    return app.exec();
}
