/*
 * A checkable flat button whose layout holds a box label and a wrapping text label, both letting
 * presses fall through to the row itself. Each toggle redraws the box's symbol through showState.
 * The row's own painting is only a focus ring, drawn only when focus arrived from the keyboard.
 */
#include "Onboarding/OptInCheckRow.h"

#include "Onboarding/OnboardingColors.h"
#include "Platform/SymbolImage.h"
#include "VeldaneAccount/Internal/PlainLabel.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace {
constexpr int boxSize = 20;
} // namespace

OptInCheckRow::OptInCheckRow(const QString& text, bool checked, const QColor& accent, QWidget* parent)
    : QAbstractButton(parent)
    , m_accent(accent)
{
    setCheckable(true);
    setChecked(checked);
    setText(text);
    setAccessibleName(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Expanding horizontally lets the wrapping label take all the width it is offered.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 0);
    row->setSpacing(12);
    m_box = new QLabel(this);
    m_box->setFixedSize(boxSize, boxSize);
    // Presses on the parts belong to the row.
    m_box->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Top alignment keeps the box beside the first line when the label wraps onto several.
    row->addWidget(m_box, 0, Qt::AlignTop);
    m_label = PlainLabel::make(text, 14, QFont::Normal, OnboardingColors::white(0.92), this);
    m_label->setWordWrap(true);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_label, 1, Qt::AlignTop);

    // toggled fires for clicks and for setChecked alike, so the box always follows the state.
    connect(this, &QAbstractButton::toggled, this, &OptInCheckRow::showState);
    // The state was set before the connection above, so the first symbol has to be drawn by this
    // direct call.
    showState();
}

void OptInCheckRow::showState()
{
    const bool ticked = isChecked();
    // Rendered at the widget's device pixel ratio; the unticked box uses a dim white instead of
    // the accent.
    m_box->setPixmap(SymbolImage::pixmap(
        ticked ? QStringLiteral("checkbox-checked-symbolic") : QStringLiteral("checkbox-symbolic"), boxSize,
        ticked ? m_accent : OnboardingColors::white(0.55), devicePixelRatioF()));
}

void OptInCheckRow::focusInEvent(QFocusEvent* event)
{
    const Qt::FocusReason reason = event->reason();
    // Mouse and other focus reasons clear the flag, so clicking the row leaves no ring behind.
    m_keyboardFocus =
        reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
    QAbstractButton::focusInEvent(event);
}

void OptInCheckRow::paintEvent(QPaintEvent*)
{
    // No bezel: the box and the label draw themselves; only the keyboard focus shows here.
    if (!hasFocus() || !m_keyboardFocus) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor ring = m_accent;
    ring.setAlphaF(0.6f);
    painter.setPen(QPen(ring, 2));
    // Inset by one pixel so the 2-pixel pen stays inside the widget's rect.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
}
