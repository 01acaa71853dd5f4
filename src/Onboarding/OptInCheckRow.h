#pragma once

#include <QAbstractButton>
#include <QColor>

class QLabel;

// A check box and its label as one flat button: the whole row takes the press, a press flips
// it, and the label wraps onto as many lines as it needs, never cut short. The box is drawn in the
// accent colour when ticked.
class OptInCheckRow : public QAbstractButton {
    Q_OBJECT
public:
    OptInCheckRow(const QString& text, bool checked, const QColor& accent, QWidget* parent = nullptr);

    QLabel* label() const { return m_label; }
    QLabel* box() const { return m_box; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void showState();

    QColor m_accent;
    QLabel* m_box = nullptr;
    QLabel* m_label = nullptr;
    // The focus came from the keyboard: only then is it drawn.
    bool m_keyboardFocus = false;
};
