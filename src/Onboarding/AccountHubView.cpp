/*
 * Builds the account header from two plain-text labels and keeps the e-mail label in step with the
 * session service through accountEmailChanged. The session is held in a QPointer: once the service
 * is destroyed, showEmail shows nothing instead of reading a destroyed object.
 */
#include "Onboarding/AccountHubView.h"

#include "Services/AccountSessionService.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

QLabel* headerLabel(QWidget* parent, int pixelSize, QFont::Weight weight, const QColor& color)
{
    auto* label = new QLabel(parent);
    // The e-mail comes from the identity service: shown as it is, never as markup.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

} // namespace

AccountHubView::AccountHubView(AccountSessionService& session, QWidget* parent)
    : QWidget(parent)
    , m_session(&session)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // The caption is 11 px bold, half-transparent white, and gets 1 px of extra letter spacing
    // just below.
    m_caption = headerLabel(this, 11, QFont::Bold, QColor::fromRgbF(1, 1, 1, 0.5));
    QFont captionFont = m_caption->font();
    captionFont.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    m_caption->setFont(captionFont);
    m_caption->setText(QStringLiteral("YOUR VELDANE ACCOUNT"));
    layout->addWidget(m_caption);

    m_email = headerLabel(this, 14, QFont::DemiBold, Qt::white);
    layout->addWidget(m_email);

    connect(&session, &AccountSessionService::accountEmailChanged, this, &AccountHubView::showEmail);
    // Called once here because the signal only reports later changes.
    showEmail();
}

void AccountHubView::showEmail()
{
    // With no signed-in address, or an empty one, the label is hidden, so no blank row is left
    // under the caption.
    const QString email = m_session ? m_session->accountEmail().value_or(QString()) : QString();
    m_email->setText(email);
    m_email->setVisible(!email.isEmpty());
}
