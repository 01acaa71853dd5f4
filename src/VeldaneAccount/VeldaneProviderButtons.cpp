/*
 * Builds the column of provider buttons once; the owner makes a new instance for each state. The
 * constructor adds the Apple, Google and e-mail buttons in that order through addProviderButton,
 * which styles each one, disables it while m_isBusy is set and sends its press to m_onTap with the
 * button's provider. The colours come from the light or dark treatment and the host accent. A
 * cancel link is added below only when the column is busy and a cancel action was given.
 */
#include "VeldaneAccount/VeldaneProviderButtons.h"

#include "VeldaneAccount/GoogleGGlyph.h"
#include "VeldaneAccount/Internal/FilledButton.h"

#include <QVBoxLayout>

namespace {

// Components run from 0 to 1, so rgb(0.12, 0.12, 0.13) is a near-black grey.
QColor rgb(qreal red, qreal green, qreal blue, qreal alpha = 1.0)
{
    return QColor::fromRgbF(float(red), float(green), float(blue), float(alpha));
}

QFont systemFont(int pixelSize, QFont::Weight weight)
{
    QFont font;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

} // namespace

VeldaneProviderButtons::VeldaneProviderButtons(VeldaneProviderButtonStyle style, bool isBusy,
                                               std::function<void()> onCancelPending,
                                               std::function<void(ProviderHint)> onTap, QWidget* parent)
    : QWidget(parent)
    , m_style(std::move(style))
    , m_isBusy(isBusy)
    , m_onTap(std::move(onTap))
{
    // The layout must exist before the buttons are added, because addProviderButton appends each
    // one through layout().
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    // Apple uses black on a light background and white on a dark one; Google uses a white or
    // near-black fill with a thin border; e-mail fills with the host accent.
    const bool light = m_style.isLight();
    // No Apple artwork ships with the app: a neutral account glyph stands beside the title.
    m_apple = addProviderButton(tr("Sign in with Apple"), ProviderHint::apple, light ? Qt::black : Qt::white,
                                light ? Qt::white : Qt::black, std::nullopt, isBusy ? 0.55 : 1.0);
    m_apple->setIconPainter(FilledButton::symbol(QStringLiteral("avatar-default-symbolic")), QSizeF(17, 17));

    m_google = addProviderButton(tr("Sign in with Google"), ProviderHint::google,
                                 light ? Qt::white : rgb(0.075, 0.075, 0.08),
                                 light ? rgb(0.12, 0.12, 0.13) : rgb(0.89, 0.89, 0.89),
                                 light ? rgb(0.86, 0.87, 0.88) : rgb(0.235, 0.251, 0.263), 1.0);
    // The glyph ignores the foreground colour it is handed and paints the G in its own colours.
    m_google->setIconPainter(
        [](QPainter& painter, const QRectF& frame, const QColor&) { GoogleGGlyph::paint(painter, frame); },
        QSizeF(18, 18));

    m_email = addProviderButton(tr("Continue with email"), ProviderHint::email, m_style.accent(),
                                light ? rgb(0.12, 0.1, 0.08) : Qt::white, std::nullopt, 1.0);
    m_email->setIconPainter(FilledButton::symbol(QStringLiteral("mail-unread-symbolic")), QSizeF(16, 16));

    // An empty cancel function also hides the link, so a busy column can come without one.
    if (isBusy && onCancelPending) {
        column->addSpacing(2);
        FilledButton::Look look;
        look.foreground = light ? rgb(0.12, 0.12, 0.13, 0.65) : rgb(1, 1, 1, 0.65);
        look.font = systemFont(13, QFont::Medium);
        look.horizontalPadding = 4;
        m_cancel = new FilledButton(tr("Cancel sign-in"), look, this);
        // A fixed size keeps the link as wide as its text, so the centre alignment below places it
        // mid-column instead of stretching it.
        m_cancel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // The connection owns the moved cancel function, which lives as long as the link does.
        connect(m_cancel, &QAbstractButton::clicked, this,
                [cancel = std::move(onCancelPending)] { cancel(); });
        column->addWidget(m_cancel, 0, Qt::AlignHCenter);
    }
}

// Reads m_isBusy and m_onTap, so both must be set before the first call; the constructor's
// initialiser list does this.
FilledButton* VeldaneProviderButtons::addProviderButton(const QString& title, ProviderHint provider,
                                                        const QColor& fill, const QColor& foreground,
                                                        std::optional<QColor> border, qreal opacity)
{
    FilledButton::Look look;
    look.fill = fill;
    look.border = border;
    look.foreground = foreground;
    look.font = systemFont(14, QFont::DemiBold);
    look.minimumHeight = 48;
    look.cornerRadius = 12;
    look.opacity = opacity;
    auto* button = new FilledButton(title, look, this);
    button->setEnabled(!m_isBusy);
    // m_onTap is checked at press time, so an empty handler turns presses into no-ops instead of
    // failing.
    connect(button, &QAbstractButton::clicked, this, [this, provider] {
        if (m_onTap) {
            m_onTap(provider);
        }
    });
    layout()->addWidget(button);
    return button;
}
