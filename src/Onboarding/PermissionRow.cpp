/*
 * Builds one permission card: a button holding an icon, a title with its badge, a wrapping detail
 * and a trailing label, all transparent to the mouse so every press reaches the row. setGranted
 * stores the flag and funnels into showGranted, which swaps the icon, trailing text and font,
 * cursor and focus policy. A QVariantAnimation moves m_hover between 0 and 1 on enter and leave,
 * and paintEvent blends the card's fill and outline by that value while the row is ungranted. The
 * click handler runs onEnable only while ungranted and only if a callback was given.
 */
#include "Onboarding/PermissionRow.h"

#include "Onboarding/OnboardingColors.h"
#include "Platform/SymbolImage.h"
#include "VeldaneAccount/Internal/PlainLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

// Every text of the row is made through here, so none of them swallows a press meant for the
// button.
QLabel* rowLabel(const QString& text, int pixelSize, QFont::Weight weight, const QColor& color,
                 QWidget* parent)
{
    QLabel* label = PlainLabel::make(text, pixelSize, weight, color, parent);
    // Presses on the texts belong to the row.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// Style-sheet rgba() with 0 to 255 channels, alpha included: opaque white becomes rgba(255, 255,
// 255, 255).
QString cssColor(const QColor& color)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

QColor mix(const QColor& from, const QColor& to, qreal amount)
{
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * amount),
                            float(from.greenF() + (to.greenF() - from.greenF()) * amount),
                            float(from.blueF() + (to.blueF() - from.blueF()) * amount),
                            float(from.alphaF() + (to.alphaF() - from.alphaF()) * amount));
}

} // namespace

PermissionRow::PermissionRow(const QString& title, const QString& detail, bool required, bool granted,
                             const QString& actionTitle, const QColor& accent, std::function<void()> onEnable,
                             QWidget* parent)
    : QAbstractButton(parent)
    , m_titleText(title)
    , m_actionTitle(actionTitle)
    , m_accent(accent)
    , m_required(required)
    , m_granted(granted)
    , m_onEnable(std::move(onEnable))
    , m_hoverAnimation(new QVariantAnimation(this))
{
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    // Each hover change runs 120 ms; the handler below copies every animated value into m_hover
    // and repaints.
    m_hoverAnimation->setDuration(120);
    m_hoverAnimation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_hoverAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_hover = value.toReal();
        update();
    });

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    m_icon = new QLabel(this);
    m_icon->setFixedWidth(24);
    m_icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_icon, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    m_title = rowLabel(title, 14, QFont::DemiBold, OnboardingColors::white(0.92), this);
    titleRow->addWidget(m_title);
    // A required badge takes the accent colour, an optional one half-white; the style sheet below
    // repeats that text colour and adds a 14 % tint as background.
    m_badge = rowLabel(required ? tr("Required") : tr("Optional"), 10, QFont::DemiBold,
                       required ? accent : OnboardingColors::white(0.5), this);
    QColor badgeFill = required ? accent : Qt::white;
    badgeFill.setAlphaF(0.14f);
    const QColor badgeText = required ? accent : OnboardingColors::white(0.5);
    m_badge->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 7px; "
                                          "padding: 2px 6px; }")
                               .arg(cssColor(badgeText), cssColor(badgeFill)));
    titleRow->addWidget(m_badge);
    titleRow->addStretch();
    texts->addLayout(titleRow);
    m_detail = rowLabel(detail, 13, QFont::Normal, OnboardingColors::white(0.55), this);
    m_detail->setWordWrap(true);
    texts->addWidget(m_detail);
    row->addLayout(texts, 1);

    m_trailing = rowLabel(QString(), 12, QFont::DemiBold, accent, this);
    row->addWidget(m_trailing, 0, Qt::AlignTop);

    // Example accessible name: "Microphone, optional".
    setAccessibleName(title + QStringLiteral(", ") + (required ? tr("required") : tr("optional")));
    setAccessibleDescription(
        tr("Activates %1. Opens system settings if needed; we detect it automatically.").arg(title));
    // A granted row can still emit clicked, so this check is what keeps its presses inert.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (!m_granted && m_onEnable) {
            m_onEnable();
        }
    });
    // Called once here so the initial granted state sets the icon, trailing label, cursor and
    // focus policy.
    showGranted();
}

void PermissionRow::setGranted(bool granted)
{
    // No relabel or repaint when the value is unchanged.
    if (m_granted == granted) {
        return;
    }
    m_granted = granted;
    showGranted();
}

void PermissionRow::showGranted()
{
    m_icon->setPixmap(SymbolImage::pixmap(
        m_granted ? QStringLiteral("emblem-ok-symbolic") : QStringLiteral("circle-dashed-symbolic"), 20,
        m_granted ? OnboardingColors::green() : OnboardingColors::white(0.4), devicePixelRatioF()));
    // Granted shows a smaller, normal-weight green "Granted"; otherwise the action title in
    // 12-pixel demibold accent, so a row can switch either way.
    if (m_granted) {
        m_trailing->setText(tr("Granted"));
        QFont font = m_trailing->font();
        font.setPixelSize(11);
        font.setWeight(QFont::Normal);
        m_trailing->setFont(font);
        PlainLabel::setColor(m_trailing, OnboardingColors::green());
    } else {
        m_trailing->setText(m_actionTitle);
        QFont font = m_trailing->font();
        font.setPixelSize(12);
        font.setWeight(QFont::DemiBold);
        m_trailing->setFont(font);
        PlainLabel::setColor(m_trailing, m_accent);
    }
    setCursor(m_granted ? Qt::ArrowCursor : Qt::PointingHandCursor);
    // A granted row can no longer take focus by tab or click.
    setFocusPolicy(m_granted ? Qt::NoFocus : Qt::StrongFocus);
    // Stopping a fade that is still running and zeroing m_hover keeps a row granted mid-hover from
    // resuming with a stale highlight if it is later ungranted.
    if (m_granted) {
        m_hoverAnimation->stop();
        m_hover = 0;
    }
    update();
}

void PermissionRow::animateHover(bool hovering)
{
    // Granted rows stay flat: no hover fade starts.
    if (m_granted) {
        return;
    }
    // Restarting from the current m_hover rather than from 0 or 1 lets a quick leave reverse a
    // half-done fade: leaving at 0.4 animates 0.4 down to 0.
    m_hoverAnimation->stop();
    m_hoverAnimation->setStartValue(m_hover);
    m_hoverAnimation->setEndValue(hovering ? 1.0 : 0.0);
    m_hoverAnimation->start();
}

void PermissionRow::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    animateHover(true);
}

void PermissionRow::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    animateHover(false);
}

void PermissionRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1-pixel outline on pixel centres, wholly inside the rect.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = OnboardingColors::white(0.06);
    QColor outline = OnboardingColors::white(0.1);
    // Granted keeps the base fill with a faint green outline; otherwise fill and outline move
    // toward brighter whites with m_hover, so at 0.5 the fill alpha is 0.09.
    if (m_granted) {
        outline = OnboardingColors::green();
        outline.setAlphaF(0.35f);
    } else {
        fill = mix(fill, OnboardingColors::white(0.12), m_hover);
        outline = mix(outline, OnboardingColors::white(0.24), m_hover);
    }
    painter.setPen(QPen(outline, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(bounds, 10, 10);
    // The focus ring sits one more pixel inside with radius 9, so it follows the card's 10-pixel
    // corners.
    if (hasFocus()) {
        painter.setPen(QPen(OnboardingColors::white(0.5), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(bounds.adjusted(1, 1, -1, -1), 9, 9);
    }
}
