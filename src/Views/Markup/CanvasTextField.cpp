/*
 * Sets up the field as a bare, transparent editor and replaces Qt's own caret with one it paints
 * itself in the text colour. The constructor hides the built-in caret by giving it zero width, and
 * a timer toggles a shown flag. paintEvent draws the caret after the base painting when it is
 * shown and the field has focus, and it records where the caret was drawn so the next blink or
 * move repaints that spot. Escape, and most losses of focus, emit editingEnded for the canvas to
 * act on.
 */
#include "Views/Markup/CanvasTextField.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QTextDocument>

CanvasTextField::CanvasTextField(QWidget* parent)
    : QPlainTextEdit(parent)
{
    setFrameStyle(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setWordWrapMode(QTextOption::NoWrap);
    // With no document margin, the first glyph sits exactly at the viewport margins that setInset
    // sets.
    document()->setDocumentMargin(0);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // Base and Window are both made transparent so the bubble the canvas paints behind the field
    // shows through.
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Window, Qt::transparent);
    setPalette(colours);

    // A zero-width built-in caret leaves only the one paintEvent draws.
    setCursorWidth(0);
    const int flash = QApplication::cursorFlashTime();
    // Each timeout toggles the caret, so half the flash time gives one on-off cycle per flash;
    // e.g. 1000 ms gives 500 ms ticks. A flash time of zero or less leaves the interval at 0, and
    // showCaret then never starts the timer.
    m_caretBlink.setInterval(flash > 0 ? flash / 2 : 0);
    connect(&m_caretBlink, &QTimer::timeout, this, [this] {
        m_caretShown = !m_caretShown;
        viewport()->update(m_caretPainted);
    });
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &CanvasTextField::showCaret);
}

void CanvasTextField::setTextColor(const QColor& color)
{
    m_textColor = color;
    QPalette colours = palette();
    colours.setColor(QPalette::Text, color);
    setPalette(colours);
    viewport()->update(m_caretPainted);
}

void CanvasTextField::setInset(int left, int top)
{
    setViewportMargins(left, top, 0, 0);
}

void CanvasTextField::paintEvent(QPaintEvent* event)
{
    QPlainTextEdit::paintEvent(event);
    // Recorded on every paint, even while the caret is hidden, so the next blink or move repaints
    // the right spot.
    m_caretPainted = caretRect();
    if (m_caretShown && hasFocus()) {
        QPainter painter(viewport());
        painter.fillRect(m_caretPainted, m_textColor);
    }
}

void CanvasTextField::keyPressEvent(QKeyEvent* event)
{
    // Escape does not reach the editor; only the signal goes out.
    if (event->key() == Qt::Key_Escape) {
        Q_EMIT editingEnded();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void CanvasTextField::focusInEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusInEvent(event);
    showCaret();
}

void CanvasTextField::focusOutEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusOutEvent(event);
    m_caretBlink.stop();
    m_caretShown = false;
    viewport()->update(m_caretPainted);
    // Focus leaves with the window when the user switches windows (for the colour dialog, or to
    // copy something elsewhere) and for the context menu; the text is still being typed then.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason) {
        Q_EMIT editingEnded();
    }
}

// The caret shows at once after each move or keystroke and blinks from there.
void CanvasTextField::showCaret()
{
    m_caretShown = true;
    if (m_caretBlink.interval() > 0) {
        m_caretBlink.start();
    }
    viewport()->update(m_caretPainted);
    viewport()->update(caretRect());
}

QRect CanvasTextField::caretRect() const
{
    QRect caret = cursorRect();
    // At least one pixel wide, growing with the line height; e.g. a 40 px font height gives 2 px.
    caret.setWidth(std::max(1, fontMetrics().height() / 16));
    return caret;
}
