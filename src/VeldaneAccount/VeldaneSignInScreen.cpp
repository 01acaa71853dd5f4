/*
 * A sign-in screen inside a scroll area, laid out as a column: a flexible top gap, the icon, name
 * and promise, a phase area, a larger flexible gap and the legal links. Only the phase area
 * changes after construction. setPhase stores an unequal phase and calls buildPhaseArea, which
 * swaps the old content for new content: the offline card, or the provider buttons with an error
 * label above them or a busy row below. Every accessor pointer that belongs to the phase is reset
 * on each rebuild. All colours come from the style's light or dark treatment.
 */
#include "VeldaneAccount/VeldaneSignInScreen.h"

#include "Platform/SymbolImage.h"
#include "VeldaneAccount/Internal/ActivitySpinner.h"
#include "VeldaneAccount/Internal/FilledButton.h"
#include "VeldaneAccount/Internal/PlainLabel.h"
#include "VeldaneAccount/VeldaneProviderButtons.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The icon's side in logical pixels. The pixmap is rendered at this size times the screen's pixel
// ratio.
constexpr int iconSide = 96;
constexpr qreal iconCornerRadius = 22;
constexpr int phaseAreaMaximumWidth = 360;

QColor rgb(qreal red, qreal green, qreal blue, qreal alpha = 1.0)
{
    return QColor::fromRgbF(float(red), float(green), float(blue), float(alpha));
}

// Multiplies the existing alpha instead of replacing it: muted() at 0.6 times 0.35 gives 0.21.
QColor withAlpha(QColor color, qreal factor)
{
    color.setAlphaF(float(color.alphaF() * factor));
    return color;
}

// Centred; a wrapping one keeps its whole height.
QLabel* textLabel(const QString& text, int pixelSize, QFont::Weight weight, const QColor& color,
                  QWidget* parent, bool wraps = false)
{
    QLabel* label = PlainLabel::make(text, pixelSize, weight, color, parent);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    if (wraps) {
        label->setWordWrap(true);
        label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    }
    return label;
}

// A flexible gap of at least `minimum` pixels and at most `maximum`.
QWidget* gap(int minimum, int maximum, QWidget* parent)
{
    // An expanding widget with a capped height acts as a spacer that stays between its minimum and
    // maximum.
    auto* spacer = new QWidget(parent);
    spacer->setMinimumHeight(minimum);
    spacer->setMaximumHeight(maximum);
    spacer->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    return spacer;
}

QPixmap roundedIcon(const QIcon& icon, qreal devicePixelRatio)
{
    // At a pixel ratio of 2 the canvas is 192 by 192 device pixels and the corner radius is 44.
    const int pixels = int(iconSide * devicePixelRatio);
    QPixmap canvas(pixels, pixels);
    // The transparent fill keeps the clipped-off corners clear.
    canvas.fill(Qt::transparent);
    const QPixmap source = icon.pixmap(QSize(iconSide, iconSide), devicePixelRatio);
    QPainter painter(&canvas);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    const qreal radius = iconCornerRadius * devicePixelRatio;
    clip.addRoundedRect(QRectF(canvas.rect()), radius, radius);
    painter.setClipPath(clip);
    // Scaled to fit, aspect kept.
    const QSize fitted = source.size().scaled(canvas.size(), Qt::KeepAspectRatio);
    // A 192 by 128 source fits as 192 by 128 and is placed 32 pixels down, so the icon stays
    // centred.
    painter.drawPixmap(QRect(QPoint((pixels - fitted.width()) / 2, (pixels - fitted.height()) / 2), fitted),
                       source);
    painter.end();
    // The ratio is set only after painting, so the drawing above works in device pixels while the
    // label shows the result at 96 logical pixels.
    canvas.setDevicePixelRatio(devicePixelRatio);
    return canvas;
}

} // namespace

VeldaneSignInScreen::VeldaneSignInScreen(const QIcon& appIcon, const QString& appName,
                                         const QString& valueProp, VeldaneProviderButtonStyle style,
                                         Phase phase, const QUrl& privacyURL, const QUrl& termsURL,
                                         std::function<void(ProviderHint)> onTap,
                                         std::function<void()> onCancel, std::function<void()> onRetry,
                                         QWidget* parent)
    : QWidget(parent)
    , m_appName(appName)
    , m_style(std::move(style))
    , m_phase(std::move(phase))
    , m_onTap(std::move(onTap))
    , m_onCancel(std::move(onCancel))
    , m_onRetry(std::move(onRetry))
{
    // The content column is a top gap with stretch 1, then the header, the phase area, a bottom
    // gap with stretch 1000 and the footer. Nearly all spare height goes to the bottom gap, so the
    // header stays near the top and the footer sits at the bottom.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    // The content widget follows the viewport's size and scrolls only once its minimum height is
    // larger than the viewport.
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Scrolls with the wheel and the keyboard, without a visible bar.
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->viewport()->setAutoFillBackground(false);
    m_scrollArea->setAutoFillBackground(false);
    outer->addWidget(m_scrollArea);

    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(0);
    column->addWidget(gap(24, 96, content), 1);

    auto* header = new QVBoxLayout;
    header->setSpacing(14);
    if (!appIcon.isNull()) {
        m_iconLabel = new QLabel(content);
        m_iconLabel->setFixedSize(iconSide, iconSide);
        m_iconLabel->setPixmap(roundedIcon(appIcon, devicePixelRatioF()));
        // An empty accessible name marks the icon as decorative, since the name label below
        // already states the app.
        m_iconLabel->setAccessibleName(QString());
        header->addWidget(m_iconLabel, 0, Qt::AlignHCenter);
    }
    m_nameLabel = textLabel(appName, 28, QFont::Bold, foreground(), content);
    header->addWidget(m_nameLabel);
    m_valuePropLabel = textLabel(valueProp, 15, QFont::Normal, muted(), content, true);
    header->addWidget(m_valuePropLabel);
    column->addLayout(header);
    column->addSpacing(36);

    m_phaseArea = new QWidget(content);
    m_phaseArea->setMaximumWidth(phaseAreaMaximumWidth);
    m_phaseArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_phaseLayout = new QVBoxLayout(m_phaseArea);
    m_phaseLayout->setContentsMargins(0, 0, 0, 0);
    // As wide as the column allows up to its maximum, centred.
    auto* centred = new QHBoxLayout;
    centred->addStretch(1);
    // In a 520-wide window the column is 456 wide after the 32-pixel margins, so the area stops at
    // 360 and each side stretch takes 48.
    centred->addWidget(m_phaseArea, 1000);
    centred->addStretch(1);
    column->addLayout(centred);
    // This must come after m_phaseArea and m_phaseLayout exist, because the builder adds its
    // content to them.
    buildPhaseArea();

    column->addWidget(gap(24, QWIDGETSIZE_MAX, content), 1000);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(6);
    footer->addStretch();
    m_privacyLink = footerLink(tr("Privacy Policy"), privacyURL);
    footer->addWidget(m_privacyLink);
    // A middle-dot separator between the two links.
    footer->addWidget(textLabel(QStringLiteral("\u00B7"), 12, QFont::Normal, muted(), content));
    m_termsLink = footerLink(tr("Terms of Service"), termsURL);
    footer->addWidget(m_termsLink);
    footer->addStretch();
    column->addLayout(footer);

    m_scrollArea->setWidget(content);
}

// Near-black text on light and near-white on dark. muted() is the same base at 60 % alpha.
QColor VeldaneSignInScreen::foreground() const
{
    return m_style.isLight() ? rgb(0.1, 0.1, 0.12) : rgb(0.96, 0.95, 1.0);
}

QColor VeldaneSignInScreen::muted() const
{
    return m_style.isLight() ? rgb(0.1, 0.1, 0.12, 0.6) : rgb(1, 1, 1, 0.6);
}

QColor VeldaneSignInScreen::errorColor() const
{
    return m_style.isLight() ? rgb(0.75, 0.18, 0.16) : rgb(1.0, 0.45, 0.42);
}

// This matches the foreground of the accent-filled e-mail button in the provider buttons, so the
// Retry button reads the same way.
QColor VeldaneSignInScreen::textOnAccent() const
{
    return m_style.isLight() ? rgb(0.12, 0.1, 0.08) : QColor(Qt::white);
}

void VeldaneSignInScreen::setPhase(const Phase& phase)
{
    // Phases compare by kind and message, so error("A") to error("B") rebuilds while a repeated
    // equal phase keeps the current widgets.
    if (phase == m_phase) {
        return;
    }
    m_phase = phase;
    buildPhaseArea();
}

void VeldaneSignInScreen::buildPhaseArea()
{
    // Replaced later: this may run inside a press of one of the old buttons.
    if (m_phaseContent) {
        // Hiding right away keeps the old and new content from showing together while the deletion
        // is pending.
        m_phaseContent->hide();
        m_phaseContent->deleteLater();
    }
    // Resetting these makes the accessors return null for any part the new phase does not build.
    m_buttons = nullptr;
    m_errorLabel = nullptr;
    m_busyRow = nullptr;
    m_busyLabel = nullptr;
    m_offlineCard = nullptr;
    m_retryButton = nullptr;

    m_phaseContent = new QWidget(m_phaseArea);
    auto* column = new QVBoxLayout(m_phaseContent);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    m_phaseLayout->addWidget(m_phaseContent);

    // The offline phase shows only the card, with no provider buttons.
    if (m_phase.kind() == Phase::Kind::offline) {
        column->addWidget(buildOfflineCard(m_phaseContent));
        return;
    }
    if (m_phase.kind() == Phase::Kind::error) {
        m_errorLabel = textLabel(m_phase.message(), 13, QFont::Medium, errorColor(), m_phaseContent, true);
        m_errorLabel->setAccessibleName(m_phase.message());
        column->addWidget(m_errorLabel);
    }
    const bool busy = m_phase.kind() == Phase::Kind::busy;
    // Only the busy phase passes the cancel action, so the ready and error phases never show a
    // cancel link.
    m_buttons = new VeldaneProviderButtons(m_style, busy, busy ? m_onCancel : std::function<void()>(),
                                           m_onTap, m_phaseContent);
    column->addWidget(m_buttons);
    if (busy) {
        column->addWidget(buildBusyRow(m_phaseContent), 0, Qt::AlignHCenter);
    }
}

QWidget* VeldaneSignInScreen::buildBusyRow(QWidget* parent)
{
    m_busyRow = new QWidget(parent);
    auto* row = new QHBoxLayout(m_busyRow);
    row->setContentsMargins(0, 2, 0, 0);
    row->setSpacing(8);
    row->addWidget(new ActivitySpinner(muted(), 14, m_busyRow), 0, Qt::AlignVCenter);
    m_busyLabel =
        textLabel(tr("Signing in to %1\u2026").arg(m_appName), 13, QFont::Normal, muted(), m_busyRow);
    row->addWidget(m_busyLabel, 0, Qt::AlignVCenter);
    // Read as one element: the spinner says nothing of its own.
    m_busyRow->setAccessibleName(m_busyLabel->text());
    return m_busyRow;
}

QWidget* VeldaneSignInScreen::buildOfflineCard(QWidget* parent)
{
    auto* card = new QFrame(parent);
    m_offlineCard = card;
    // The object name lets the ID selector below style only the card's own frame and not its child
    // labels or button.
    card->setObjectName(QStringLiteral("veldaneOfflineCard"));
    const QColor border = withAlpha(muted(), 0.35);
    // The colour goes in as 0–255 integer components taken from the muted colour at 35 % of its
    // alpha.
    card->setStyleSheet(QStringLiteral("#veldaneOfflineCard { border: 1px solid rgba(%1, %2, %3, %4); "
                                       "border-radius: 16px; background: transparent; }")
                            .arg(border.red())
                            .arg(border.green())
                            .arg(border.blue())
                            .arg(border.alpha()));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    auto* symbol = new QLabel(card);
    symbol->setPixmap(
        SymbolImage::pixmap(QStringLiteral("network-offline-symbolic"), 26, muted(), devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignCenter);
    // The offline symbol is decorative; the title beneath it carries the meaning.
    symbol->setAccessibleName(QString());
    column->addWidget(symbol);
    column->addWidget(textLabel(tr("Can't reach Veldane"), 16, QFont::DemiBold, foreground(), card));
    column->addWidget(
        textLabel(tr("Check your connection and try again."), 13, QFont::Normal, muted(), card, true));
    column->addSpacing(4);

    FilledButton::Look look;
    look.fill = m_style.accent();
    look.foreground = textOnAccent();
    QFont font;
    font.setPixelSize(14);
    font.setWeight(QFont::DemiBold);
    look.font = font;
    look.minimumHeight = 44;
    look.cornerRadius = 12;
    m_retryButton = new FilledButton(tr("Retry"), look, card);
    m_retryButton->setAccessibleName(tr("Retry"));
    // A missing retry action makes the button do nothing when pressed.
    connect(m_retryButton, &QAbstractButton::clicked, this, [this] {
        if (m_onRetry) {
            m_onRetry();
        }
    });
    column->addWidget(m_retryButton);
    return card;
}

QLabel* VeldaneSignInScreen::footerLink(const QString& title, const QUrl& url)
{
    auto* link = new QLabel(this);
    // The address is the host's configuration, the title a fixed text; both escaped all the same.
    link->setTextFormat(Qt::RichText);
    const QColor color = muted();
    // The two-argument arg fills the lowest markers %1 and %2 with the address and the title; the
    // four chained calls then fill %3 to %6 with the colour's red, green, blue and alpha.
    link->setText(
        QStringLiteral("<a href=\"%1\" style=\"text-decoration: none; color: rgba(%3, %4, %5, %6);\">%2</a>")
            .arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(), title.toHtmlEscaped())
            .arg(color.red())
            .arg(color.green())
            .arg(color.blue())
            .arg(color.alpha()));
    // A click opens the address directly and no signal reaches the host.
    link->setOpenExternalLinks(true);
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    link->setAccessibleName(title);
    QFont font = link->font();
    font.setPixelSize(12);
    link->setFont(font);
    QPalette palette = link->palette();
    palette.setColor(QPalette::WindowText, muted());
    palette.setColor(QPalette::Link, muted());
    palette.setColor(QPalette::LinkVisited, muted());
    link->setPalette(palette);
    return link;
}
