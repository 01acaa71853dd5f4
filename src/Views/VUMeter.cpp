/*
 * Turns each new level into a lit-bar count and eases the drawn count toward it. When setLevel
 * changes the count, an 80 ms ease-out runs from the value now shown to the new count and repaints
 * at every step. Painting blends each bar between its unlit and lit colour by how far that shown
 * value reaches into it.
 */
#include "Views/VUMeter.h"

#include "Services/RecordingAudioGraph.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>

namespace {

constexpr int litAnimationMs = 80;

QColor mixed(const QColor& from, const QColor& to, double amount)
{
    auto channel = [amount](double a, double b) { return a + (b - a) * amount; };
    return QColor::fromRgbF(
        float(channel(from.redF(), to.redF())), float(channel(from.greenF(), to.greenF())),
        float(channel(from.blueF(), to.blueF())), float(channel(from.alphaF(), to.alphaF())));
}

} // namespace

VUMeter::VUMeter(QWidget* parent)
    : QWidget(parent)
    , m_animation(new QVariantAnimation(this))
{
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_animation->setDuration(litAnimationMs);
    m_animation->setEasingCurve(QEasingCurve::OutQuad);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_shownLit = value.toDouble();
        update();
    });
}

void VUMeter::setLevel(float level, bool active)
{
    const int before = litBars();
    const bool activeChanged = m_active != active;
    m_level = level;
    m_active = active;
    const int lit = litBars();
    if (lit != before) {
        m_animation->stop();
        // Starting from the shown value keeps an interrupted ease smooth: a jump to 4 while 2.5 is
        // drawn eases on from 2.5.
        m_animation->setStartValue(m_shownLit);
        m_animation->setEndValue(double(lit));
        m_animation->start();
    }
    // A change of activity alone leaves the count as it was, so no animation runs to repaint the
    // dimming.
    if (activeChanged) {
        update();
    }
}

int VUMeter::litBars(float level, bool active)
{
    // An inactive source lights no bar at any level.
    return active ? RecordingAudioGraph::barCount(level, barCount) : 0;
}

QColor VUMeter::color(int index, bool lit)
{
    if (!lit) {
        return QColor::fromRgbF(1, 1, 1, 0.1f);
    }
    if (index <= 2) {
        return QColor::fromRgbF(0.2f, 0.85f, 0.4f);
    }
    if (index == 3) {
        return QColor::fromRgbF(1.0f, 0.78f, 0.2f);
    }
    return QColor::fromRgbF(1.0f, 0.3f, 0.2f);
}

int VUMeter::heightForIndex(int index)
{
    // Heights are 8, 10, 12, 14 and 16 for indices 0 to 4, all within the 18 px frame.
    return 8 + 2 * index;
}

QSize VUMeter::sizeHint() const
{
    return QSize(barCount * barWidth + (barCount - 1) * barSpacing, frameHeight);
}

void VUMeter::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setOpacity(m_active ? 1.0 : 0.4);
    for (int i = 0; i < barCount; ++i) {
        const int height = heightForIndex(i);
        // Bars are centred vertically: the 8 px bar 0 starts at y 5.
        const QRectF bar(i * (barWidth + barSpacing), (frameHeight - height) / 2.0, barWidth, height);
        // A bar part-way through lighting up or going out shows between its two colours.
        const double lit = std::clamp(m_shownLit - i, 0.0, 1.0);
        QPainterPath path;
        path.addRoundedRect(bar, 1, 1);
        painter.fillPath(path, mixed(color(i, false), color(i, true), lit));
    }
}
