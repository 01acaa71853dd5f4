#pragma once

#include <QColor>
#include <QPlainTextEdit>
#include <QTimer>

// The field in which a text annotation is typed, laid over the canvas where the text will be
// drawn: plain text, no frame, no scroll bars, no wrapping, and no background of its own (the
// canvas paints the bubble beneath it). It tells the canvas when editing ends: on Escape, and when
// keyboard focus moves elsewhere in the window; switching to another window or opening its
// context menu does not end it. While it has the keyboard, undo, copy and paste act on its text,
// not on the editor.
class CanvasTextField : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit CanvasTextField(QWidget* parent = nullptr);

    // The colour of the text and of the caret.
    void setTextColor(const QColor& color);
    QColor textColor() const { return m_textColor; }
    // Space between the field's top-left corner and the first glyph.
    void setInset(int left, int top);

Q_SIGNALS:
    void editingEnded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void showCaret();
    QRect caretRect() const;

    QColor m_textColor;
    // Qt draws its caret inverted over whatever lies beneath; this one is the text's colour.
    QTimer m_caretBlink;
    bool m_caretShown = false;
    // Where the caret was last painted, to be painted over when it moves or blinks.
    QRect m_caretPainted;
};
