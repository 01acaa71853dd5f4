/*
 * Implements the hex entry. setColor writes the shown colour as six uppercase hex digits and
 * remembers that text. When editing finishes, endEditing compares the typed text with that
 * remembered text, parses it with the static color() parser, and passes a readable, changed colour
 * to onCommit.
 */
#include "Views/Markup/HexFieldAccessoryView.h"

#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>

#include <cmath>

HexFieldAccessoryView::HexFieldAccessoryView(QWidget* parent)
    : QWidget(parent)
    , m_label(new QLabel(QStringLiteral("Hex"), this))
    , m_textField(new QLineEdit(this))
{
    // There is no layout: the label and the field sit at fixed positions inside the fixed 220 × 36
    // box.
    setFixedSize(220, 36);
    QFont labelFont = m_label->font();
    labelFont.setPixelSize(12);
    m_label->setFont(labelFont);
    m_label->setForegroundRole(QPalette::PlaceholderText);
    m_label->setGeometry(12, 9, 32, 18);
    m_textField->setPlaceholderText(QStringLiteral("RRGGBB"));
    QFont fieldFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fieldFont.setPixelSize(12);
    m_textField->setFont(fieldFont);
    m_textField->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_textField->setGeometry(50, 6, 140, 24);
    m_textField->setAccessibleName(QStringLiteral("Hex"));
    connect(m_textField, &QLineEdit::editingFinished, this, &HexFieldAccessoryView::endEditing);
}

void HexFieldAccessoryView::setColor(const QColor& color)
{
    const QColor rgb = color.toRgb();
    // Rounds each channel to 0–255 before formatting. For example, a red of 0.5 gives
    // lround(127.5) = 128, written "80".
    m_lastDisplayedHex =
        QString::asprintf("%02X%02X%02X", int(std::lround(rgb.redF() * 255)),
                          int(std::lround(rgb.greenF() * 255)), int(std::lround(rgb.blueF() * 255)));
    // Compared in uppercase, so a typed "ff8800" showing the same colour is left alone and the
    // field is not rewritten under the user.
    if (m_textField->text().toUpper() != m_lastDisplayedHex) {
        m_textField->setText(m_lastDisplayedHex);
    }
}

void HexFieldAccessoryView::endEditing()
{
    QString text = m_textField->text().trimmed().toUpper();
    if (text.startsWith(QLatin1Char('#'))) {
        text.remove(0, 1);
    }
    // An unchanged field fires editingFinished on every focus loss. Returning here keeps that from
    // committing the colour that is already shown.
    if (text == m_lastDisplayedHex) {
        return;
    }
    // Anything unreadable stays as typed until the next colour rewrites it.
    const std::optional<QColor> parsed = color(text);
    if (parsed && onCommit) {
        onCommit(*parsed);
    }
}

std::optional<QColor> HexFieldAccessoryView::color(const QString& input)
{
    QString text = input.trimmed().toUpper();
    if (text.startsWith(QLatin1Char('#'))) {
        text.remove(0, 1);
    }
    // Any character that is not a hex digit rejects the input, including spaces inside it. An
    // empty text passes this loop but then fails the length check below.
    for (QChar c : text) {
        if (!QStringLiteral("0123456789ABCDEF").contains(c)) {
            return std::nullopt;
        }
    }
    if (text.size() == 3) {
        // Short form doubles each digit, so "F80" becomes "FF8800".
        text = QString(text[0]) + text[0] + text[1] + text[1] + text[2] + text[2];
    }
    if (text.size() != 6) {
        return std::nullopt;
    }
    bool ok = false;
    // With six hex digits checked, the value fits in 24 bits.
    const uint value = text.toUInt(&ok, 16);
    if (!ok) {
        return std::nullopt;
    }
    // Splits the value into bytes from the top. For example, 0xFF8800 gives 255, 136 and 0, each
    // divided by 255, and an opaque alpha.
    return QColor::fromRgbF(float((value >> 16) & 0xFF) / 255.0f, float((value >> 8) & 0xFF) / 255.0f,
                            float(value & 0xFF) / 255.0f, 1.0f);
}
