/*
 * Paints the capsule itself from two inputs: setState stores whether the source is on and enables
 * or disables the button, and paintEvent reads that flag and isEnabled. sizeHint and paintEvent
 * measure the same symbol, gap and label in the same labelFont, so the content painted centred
 * fits the hinted width. Colours come from RecordingControlBarView's accent and muted text.
 */
#include "Views/AudioPillButton.h"

#include "Platform/SymbolImage.h"
#include "Views/RecordingControlBarView.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace {

// The symbol's side and the gap after it enter both sizeHint and paintEvent; changing one moves
// both the hinted width and the centring.
constexpr int symbolSize = 10;
constexpr int symbolGap = 4;
constexpr int horizontalMargin = 8;
constexpr int verticalMargin = 4;

} // namespace

AudioPillButton::AudioPillButton(QString label, QWidget* parent)
    : QAbstractButton(parent)
    , m_label(std::move(label))
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(m_label);
    // Starts off and enabled, so the tooltip reads, for example, "MIC off" before the first real
    // update.
    setState(false, false);
}

void AudioPillButton::setState(bool active, bool unavailable)
{
    m_active = active;
    // A disabled QAbstractButton takes no clicks, which is what makes an unavailable source inert;
    // paintEvent reads isEnabled for the dimming.
    setEnabled(!unavailable);
    setToolTip(toolTipFor(m_label, active, unavailable));
    update();
}

QString AudioPillButton::symbolName() const
{
    return m_active ? QStringLiteral("waveform") : QStringLiteral("waveform.slash");
}

QString AudioPillButton::toolTipFor(const QString& label, bool active, bool unavailable)
{
    if (unavailable) {
        // Unavailable outranks active: toolTipFor("MIC", true, true) gives "MIC unavailable —
        // input disconnected", not "MIC on".
        return label + QString::fromUtf8(" unavailable \u2014 input disconnected");
    }
    return label + (active ? QStringLiteral(" on") : QStringLiteral(" off"));
}

QFont AudioPillButton::labelFont() const
{
    QFont font = this->font();
    font.setPixelSize(10);
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    return font;
}

QSize AudioPillButton::sizeHint() const
{
    const QFontMetrics metrics(labelFont());
    const int content = symbolSize + symbolGap + metrics.horizontalAdvance(m_label);
    // With a label 20 px wide and a font 12 px high: content 10 + 4 + 20 = 34, width 34 + 16 = 50,
    // height max(10, 12) + 8 = 20.
    return QSize(content + 2 * horizontalMargin, std::max(symbolSize, metrics.height()) + 2 * verticalMargin);
}

void AudioPillButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The opacity applies to everything painted after it: fill, symbol and label dim together.
    painter.setOpacity(isEnabled() ? 1.0 : 0.4);

    // The half-pixel inset keeps the antialiased edge inside the widget; a radius of half the
    // height makes both ends fully round.
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    QColor fill = m_active ? RecordingControlBarView::accent() : QColor(Qt::white);
    fill.setAlphaF(m_active ? 0.85f : 0.06f);
    painter.fillPath(path, fill);

    const QColor foreground = m_active ? QColor(Qt::white) : RecordingControlBarView::mutedText();
    const QFont font = labelFont();
    const QFontMetrics metrics(font);
    const int contentWidth = symbolSize + symbolGap + metrics.horizontalAdvance(m_label);
    // Symbol and label are centred as one block, measured the same way as in sizeHint.
    const int left = (width() - contentWidth) / 2;
    const QPixmap symbol =
        SymbolImage::bundledPixmap(symbolName(), symbolSize, foreground, devicePixelRatioF());
    painter.drawPixmap(QPoint(left, (height() - symbolSize) / 2), symbol);
    painter.setFont(font);
    painter.setPen(foreground);
    painter.drawText(QRect(left + symbolSize + symbolGap, 0, width(), height()),
                     Qt::AlignLeft | Qt::AlignVCenter, m_label);
}
