/*
 * Builds a centred message page from a Content value. Stretches above and below the column keep
 * the symbol or spinner, the title, the detail and the button together in the middle. Only the
 * parts whose Content fields are set are created, and the button, when there is one, forwards its
 * clicks as buttonClicked.
 */
#include "Views/Library/LibraryStateMessage.h"

#include "Platform/SymbolImage.h"
#include "VeldaneAccount/Internal/ActivitySpinner.h"
#include "Views/Markup/EditorPalette.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kSymbolSize = 44;
constexpr int kSpinnerSize = 32;

QString colourName(const QColor& colour)
{
    return colour.name(QColor::HexRgb);
}

} // namespace

LibraryStateMessage::LibraryStateMessage(Content content, QWidget* parent)
    : QWidget(parent)
    , m_content(std::move(content))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(12);
    column->addStretch(1);

    // The spinner takes precedence: with showsSpinner set, any symbol name is ignored.
    if (m_content.showsSpinner) {
        column->addWidget(new ActivitySpinner(EditorPalette::chromeSecondaryText(), kSpinnerSize, this), 0,
                          Qt::AlignHCenter);
    } else if (!m_content.symbol.isEmpty()) {
        auto* symbol = new QLabel(this);
        symbol->setObjectName(QStringLiteral("symbol"));
        // Rendered at the widget's device pixel ratio so the 44-pixel symbol stays sharp on
        // high-density screens.
        symbol->setPixmap(SymbolImage::pixmap(m_content.symbol, kSymbolSize,
                                              EditorPalette::chromeSecondaryText(), devicePixelRatioF()));
        column->addWidget(symbol, 0, Qt::AlignHCenter);
    }

    auto* title = new QLabel(m_content.title, this);
    title->setObjectName(QStringLiteral("title"));
    QFont titleFont = title->font();
    // The title is 1.4 times the default size; for example, a 10-point default gives a 14-point
    // title.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setWeight(QFont::Medium);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    title->setStyleSheet(QStringLiteral("color: %1;").arg(colourName(EditorPalette::chromePrimaryText())));
    column->addWidget(title);

    if (!m_content.detail.isEmpty()) {
        auto* detail = new QLabel(m_content.detail, this);
        detail->setObjectName(QStringLiteral("detail"));
        detail->setAlignment(Qt::AlignCenter);
        detail->setWordWrap(true);
        detail->setStyleSheet(
            QStringLiteral("color: %1;").arg(colourName(EditorPalette::chromeSecondaryText())));
        column->addWidget(detail);
    }

    if (!m_content.buttonTitle.isEmpty()) {
        // These 4 pixels add to the column's 12-pixel spacing, setting the button a little further
        // from the text above it.
        column->addSpacing(4);
        m_button = new QPushButton(m_content.buttonTitle, this);
        connect(m_button, &QPushButton::clicked, this, &LibraryStateMessage::buttonClicked);
        column->addWidget(m_button, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
}
