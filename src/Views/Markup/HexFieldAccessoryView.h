#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;

// The colour panel's hex entry, 220 × 36: a "Hex" label and a field that shows the panel's colour
// as RRGGBB and takes a typed one on Return or when focus leaves. Main thread only.
class HexFieldAccessoryView : public QWidget {
    Q_OBJECT
public:
    explicit HexFieldAccessoryView(QWidget* parent = nullptr);

    // A typed colour that differs from the one shown.
    std::function<void(const QColor& color)> onCommit;

    // Shows a colour, leaving a matching text that is being typed alone.
    void setColor(const QColor& color);
    QLineEdit* textField() const { return m_textField; }
    const QString& lastDisplayedHex() const { return m_lastDisplayedHex; }

    // "F80", "#ff8800" and the like; none for anything else (an empty text too).
    static std::optional<QColor> color(const QString& text);

private:
    void endEditing();

    QLabel* m_label;
    QLineEdit* m_textField;
    QString m_lastDisplayedHex;
};
