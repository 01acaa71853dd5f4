/*
 * Shows the onboarding step that asks for a first capture and then confirms it. The view has a
 * waiting state and a captured state. build drops the current content widget and makes a new one
 * for the current state, so every change of state goes through it. showCaptured switches once to
 * the captured state with an optional thumbnail. setCaptureShortcut rewrites the instruction in
 * place while it exists. The bottom button calls the skip or finish callback given at
 * construction.
 */
#include "Onboarding/DemoStepView.h"

#include "Onboarding/OnboardingColors.h"
#include "Onboarding/OnboardingLayout.h"
#include "Onboarding/ProminentButton.h"
#include "Platform/SymbolImage.h"
#include "VeldaneAccount/Internal/ActivitySpinner.h"
#include "VeldaneAccount/Internal/PlainLabel.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

// The largest thumbnail card, in logical pixels; images keep their aspect ratio inside it.
constexpr QSize thumbnailBounds{320, 180};

QLabel* demoLabel(const QString& text, int pixelSize, QFont::Weight weight, const QColor& color,
                  QWidget* parent)
{
    QLabel* label = PlainLabel::make(text, pixelSize, weight, color, parent);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    return label;
}

QLabel* symbolLabel(const QString& name, int size, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Rendered at the parent's device pixel ratio so the symbol stays sharp on high-density
    // screens; the parent must not be null.
    label->setPixmap(SymbolImage::pixmap(name, size, color, parent->devicePixelRatioF()));
    label->setAlignment(Qt::AlignCenter);
    label->setAccessibleName(QString());
    return label;
}

// The capture fitted into 320 by 180, rounded and outlined as a card.
QPixmap thumbnailPixmap(const QImage& image, qreal devicePixelRatio)
{
    // Example: 1920 by 1080 fills 320 by 180, and a 1000 by 1000 image becomes 180 by 180.
    const QSize size = image.size().scaled(thumbnailBounds, Qt::KeepAspectRatio);
    // The backing pixmap is in device pixels, for example 640 by 360 at ratio 2, while the
    // painter's scale lets the drawing below use logical units.
    QPixmap card(size * devicePixelRatio);
    card.fill(Qt::transparent);
    QPainter painter(&card);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter.scale(devicePixelRatio, devicePixelRatio);
    const QRectF bounds(QPointF(0, 0), QSizeF(size));
    QPainterPath shape;
    shape.addRoundedRect(bounds, 8, 8);
    painter.setClipPath(shape);
    painter.drawImage(bounds, image);
    // Clipping is turned off so the outline is not cut away by the rounded clip at the card's
    // edge.
    painter.setClipping(false);
    painter.setPen(QPen(OnboardingColors::white(0.18), 1));
    // Inset by half a pixel so the 1 px pen falls on whole pixels inside the card, with the radius
    // reduced by the same amount.
    painter.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);
    painter.end();
    // Set only after painting, so the label shows the pixmap at its logical size.
    card.setDevicePixelRatio(devicePixelRatio);
    return card;
}

} // namespace

DemoStepView::DemoStepView(const QString& captureShortcut, std::function<void()> onSkip,
                           std::function<void()> onFinish, QWidget* parent)
    : QWidget(parent)
    , m_shortcut(captureShortcut)
    , m_onSkip(std::move(onSkip))
    , m_onFinish(std::move(onFinish))
{
    // The outer layout only ever holds the current content widget that build makes.
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    build();
}

QString DemoStepView::instruction(const QString& captureShortcut)
{
    // Example: with "Ctrl+Shift+S" the text reads "Press Ctrl+Shift+S, then choose Region — drag
    // to capture anything on screen."
    return tr("Press %1, then choose Region \u2014 drag to capture anything on screen.").arg(captureShortcut);
}

void DemoStepView::showCaptured(const QImage& thumbnail)
{
    // Only the first capture counts; later ones keep the first thumbnail and do not rebuild.
    if (m_captured) {
        return;
    }
    m_captured = true;
    m_image = thumbnail;
    build();
}

void DemoStepView::setCaptureShortcut(const QString& captureShortcut)
{
    m_shortcut = captureShortcut;
    // Null once the captured state is built, so after that only the stored shortcut changes.
    if (m_instruction) {
        m_instruction->setText(instruction(captureShortcut));
    }
}

void DemoStepView::build()
{
    // Replaced later: this may run inside a press of the old content.
    if (m_content) {
        // Hidden at once so the old content stops showing and stops taking layout space before its
        // deletion runs.
        m_content->hide();
        m_content->deleteLater();
    }
    // Cleared so setCaptureShortcut never writes into a label that is about to be deleted; m_title
    // and m_button are reassigned below.
    m_instruction = nullptr;
    m_thumbnail = nullptr;
    m_content = new QWidget(this);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The equal stretches above and below the stack keep it vertically centred in the space left
    // by the button bar.
    column->addSpacing(20);
    column->addStretch(1);

    auto* stack = new QVBoxLayout;
    stack->setContentsMargins(32, 0, 32, 0);
    stack->setSpacing(18);
    if (!m_captured) {
        stack->addWidget(
            symbolLabel(QStringLiteral("input-keyboard-symbolic"), 44, OnboardingColors::coral(), m_content));
        m_title = demoLabel(tr("Try your first capture"), 22, QFont::Bold, OnboardingColors::primaryText(),
                            m_content);
        stack->addWidget(m_title);
        m_instruction = demoLabel(instruction(m_shortcut), 16, QFont::Normal,
                                  OnboardingColors::secondaryText(), m_content);
        m_instruction->setMaximumWidth(400);
        stack->addLayout(OnboardingLayout::centred(m_instruction));
        auto* waiting = new QHBoxLayout;
        waiting->setContentsMargins(0, 6, 0, 0);
        waiting->setSpacing(8);
        waiting->addStretch();
        waiting->addWidget(new ActivitySpinner(OnboardingColors::white(0.55), 14, m_content));
        QLabel* waitingText = demoLabel(tr("Waiting for your capture\u2026"), 13, QFont::Normal,
                                        OnboardingColors::white(0.55), m_content);
        // Kept to one line so the text sits beside the spinner rather than wrapping under it.
        waitingText->setWordWrap(false);
        waiting->addWidget(waitingText);
        waiting->addStretch();
        stack->addLayout(waiting);
    } else {
        stack->addWidget(
            symbolLabel(QStringLiteral("emblem-ok-symbolic"), 72, OnboardingColors::green(), m_content));
        m_title = demoLabel(tr("Nice \u2014 you're all set."), 22, QFont::Bold,
                            OnboardingColors::primaryText(), m_content);
        stack->addWidget(m_title);
        // A null thumbnail leaves the confirmation without a card.
        if (!m_image.isNull()) {
            m_thumbnail = new QLabel(m_content);
            m_thumbnail->setPixmap(thumbnailPixmap(m_image, devicePixelRatioF()));
            // The effect is parented to the thumbnail label, and the label takes it over through
            // setGraphicsEffect.
            auto* shadow = new QGraphicsDropShadowEffect(m_thumbnail);
            shadow->setColor(QColor::fromRgbF(0, 0, 0, 0.4f));
            shadow->setBlurRadius(20);
            shadow->setOffset(0, 4);
            m_thumbnail->setGraphicsEffect(shadow);
            stack->addWidget(m_thumbnail, 0, Qt::AlignHCenter);
        }
    }
    column->addLayout(stack);
    column->addSpacing(20);
    column->addStretch(1);

    auto* bar = new QVBoxLayout;
    bar->setContentsMargins(20, 20, 20, 20);
    bar->setSpacing(8);
    if (m_captured) {
        m_button = new ProminentButton(tr("Finish"), m_content);
        // The callback is tested first because calling an empty std::function throws.
        connect(m_button, &QAbstractButton::clicked, this, [this] {
            if (m_onFinish) {
                m_onFinish();
            }
        });
    } else {
        // Skip is a small, dim text button with a fixed size, so it does not stretch across the
        // bar.
        FilledButton::Look look;
        look.foreground = OnboardingColors::white(0.5);
        QFont font;
        font.setPixelSize(12);
        look.font = font;
        look.horizontalPadding = 6;
        m_button = new FilledButton(tr("Skip for now"), look, m_content);
        m_button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        connect(m_button, &QAbstractButton::clicked, this, [this] {
            if (m_onSkip) {
                m_onSkip();
            }
        });
    }
    bar->addWidget(m_button, 0, Qt::AlignHCenter);
    column->addLayout(bar);
    // The old content may still sit in this layout until its deferred deletion, but it is hidden,
    // so only the new content shows.
    m_layout->addWidget(m_content);
}
