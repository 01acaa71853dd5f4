/*
 * Shows the consent screen: brand mark, title, terms text with links, a marketing opt-in row and a
 * Continue button. The opt-in starts ticked only when the options' region is "US", and each click
 * on it records both its value and that it was touched. Continue freezes those two values,
 * disables itself behind a spinner, and awaits SignupConsentService::submit in a coroutine. When
 * that finishes, if the view still exists, the spinner stops and onContinue runs. While
 * m_submitting is set, further presses do nothing.
 */
#include "Onboarding/SIWAConsentConfirmView.h"

#include "Onboarding/OnboardingBrandMark.h"
#include "Onboarding/OnboardingColors.h"
#include "Onboarding/OnboardingLayout.h"
#include "Onboarding/OptInCheckRow.h"
#include "Onboarding/ProminentButton.h"
#include "Services/VeldaneAccountBridge.h"
#include "Utilities/ServiceEndpoints.h"
#include "VeldaneAccount/Internal/ActivitySpinner.h"
#include "VeldaneAccount/Internal/PlainLabel.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int calloutPixelSize = 14;
constexpr int spinnerSize = 14;

} // namespace

SIWAConsentConfirmView::SIWAConsentConfirmView(QPointer<VeldaneAccountBridge> bridge,
                                               std::function<void()> onContinue,
                                               SignupConsentService::Options options, QWidget* parent)
    : QWidget(parent)
    , m_bridge(std::move(bridge))
    , m_onContinue(std::move(onContinue))
    , m_options(std::move(options))
    , m_marketingChecked(m_options.region == QStringLiteral("US"))
    , m_spinnerTimer(new QTimer(this))
{
    // Its own window colour with auto-fill paints the dark background across the whole view.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, OnboardingColors::background());
    setPalette(palette);
    setAutoFillBackground(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 0, 28, 0);
    column->setSpacing(24);
    // Equal stretches above and below centre the column vertically.
    column->addStretch(1);
    column->addWidget(new OnboardingBrandMark(48, this), 0, Qt::AlignHCenter);

    QLabel* title = PlainLabel::make(SIWAConsentConfirmView::title(), 28, QFont::Bold, Qt::white, this);
    title->setAlignment(Qt::AlignHCenter);
    title->setWordWrap(true);
    column->addWidget(title);

    // The only rich text of the screen: a sentence and two addresses of our own, nothing from
    // outside.
    const std::optional<QString> linked =
        termsRichText(ServiceEndpoints::termsOfService(), ServiceEndpoints::privacyPolicy());
    m_terms = new QLabel(this);
    // Falls back to the verbatim plain text when either address is unusable, so no broken link is
    // shown.
    m_terms->setTextFormat(linked ? Qt::RichText : Qt::PlainText);
    m_terms->setText(linked.value_or(SignupConsentService::verbatimText()));
    m_terms->setOpenExternalLinks(true);
    // Links respond to mouse and keyboard, and setOpenExternalLinks hands them to the system's
    // browser.
    m_terms->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    m_terms->setAlignment(Qt::AlignHCenter);
    m_terms->setWordWrap(true);
    m_terms->setContentsMargins(12, 0, 12, 0);
    QFont font = m_terms->font();
    font.setPixelSize(calloutPixelSize);
    m_terms->setFont(font);
    PlainLabel::setColor(m_terms, OnboardingColors::white(0.68));
    // Link and visited link are both coral, so a followed link keeps its colour.
    QPalette links = m_terms->palette();
    links.setColor(QPalette::Link, OnboardingColors::coral());
    links.setColor(QPalette::LinkVisited, OnboardingColors::coral());
    m_terms->setPalette(links);
    column->addWidget(m_terms);

    m_optIn = new OptInCheckRow(SignupConsentService::optInText(), m_marketingChecked,
                                OnboardingColors::coral(), this);
    // clicked rather than toggled: only a user's press marks the choice as touched.
    connect(m_optIn, &QAbstractButton::clicked, this, &SIWAConsentConfirmView::optInClicked);
    column->addWidget(m_optIn);

    m_continue = new ProminentButton(tr("Continue"), this);
    // Expanding overrides ProminentButton's fixed policy, so this Continue spans the column.
    m_continue->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_continue, &QAbstractButton::clicked, this, &SIWAConsentConfirmView::continueTapped);
    column->addWidget(m_continue);
    column->addStretch(1);

    // While running, each tick advances the angle by angleStep modulo 360 and repaints the button,
    // whose icon painter reads m_spinnerAngle.
    m_spinnerTimer->setInterval(ActivitySpinner::frameIntervalMs);
    connect(m_spinnerTimer, &QTimer::timeout, this, [this] {
        m_spinnerAngle = (m_spinnerAngle + ActivitySpinner::angleStep) % 360;
        m_continue->update();
    });
}

std::optional<QString> SIWAConsentConfirmView::termsRichText(const QUrl& terms, const QUrl& privacy)
{
    // Both pages must be valid absolute URLs; if either is not, the result is nullopt.
    for (const QUrl& page : {terms, privacy}) {
        if (!page.isValid() || page.isRelative()) {
            return std::nullopt;
        }
    }
    const auto link = [](const QUrl& page, const QString& text) {
        // The URL is fully encoded and then HTML-escaped before it goes into the quoted href, so a
        // quote or angle bracket in it cannot end the attribute.
        return QStringLiteral("<a href=\"%1\" style=\"color: %2; text-decoration: none;\">%3</a>")
            .arg(page.toString(QUrl::FullyEncoded).toHtmlEscaped(), OnboardingColors::coral().name(), text);
    };
    return QStringLiteral("By creating an account you agree to the ") +
           link(terms, QStringLiteral("Terms of Service")) + QStringLiteral(" and ") +
           link(privacy, QStringLiteral("Privacy Policy"));
}

void SIWAConsentConfirmView::optInClicked()
{
    // Touched stays true after the first click, even if a later click restores the starting value.
    m_touched = true;
    m_marketingChecked = m_optIn->isChecked();
}

void SIWAConsentConfirmView::continueTapped()
{
    // Presses during a running submission are dropped.
    if (m_submitting) {
        return;
    }
    setSubmitting(true);
    // The values as they are now: a click on the box from here on changes nothing recorded.
    runSubmission(m_marketingChecked, m_touched);
}

QCoro::Task<> SIWAConsentConfirmView::runSubmission(bool marketingChecked, bool touched)
{
    // Taken before the await so destruction of the view while suspended can be detected
    // afterwards.
    const QPointer<SIWAConsentConfirmView> self(this);
    auto submitting = SignupConsentService::submit(m_bridge, marketingChecked, touched, m_options);
    co_await std::move(submitting);
    // A screen closed meanwhile leads nowhere.
    if (!self) {
        co_return;
    }
    // The spinner stops before onContinue runs.
    setSubmitting(false);
    if (m_onContinue) {
        m_onContinue();
    }
}

void SIWAConsentConfirmView::setSubmitting(bool submitting)
{
    m_submitting = submitting;
    m_continue->setEnabled(!submitting);
    if (submitting) {
        m_spinnerTimer->start();
        // The painter draws the spinner at the current angle; the timer started above keeps
        // repainting it.
        m_continue->setIconPainter(
            [this](QPainter& painter, const QRectF& frame, const QColor& foreground) {
                ActivitySpinner::paint(painter, frame, foreground, m_spinnerAngle);
            },
            QSizeF(spinnerSize, spinnerSize));
    } else {
        m_spinnerTimer->stop();
        // An empty painter and size remove the icon again.
        m_continue->setIconPainter({}, {});
    }
}
