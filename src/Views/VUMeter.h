#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

// Five bars that light from the left with an audio level over a 30 dB range: three green, one
// amber, one red. A source that is off shows five unlit bars, dimmed.
class VUMeter : public QWidget {
    Q_OBJECT
public:
    static constexpr int barCount = 5;
    static constexpr int barWidth = 3;
    static constexpr int barSpacing = 2;
    static constexpr int frameHeight = 18;

    explicit VUMeter(QWidget* parent = nullptr);

    // level from 0 to 1.
    void setLevel(float level, bool active);
    float level() const { return m_level; }
    bool isActive() const { return m_active; }
    int litBars() const { return litBars(m_level, m_active); }

    static int litBars(float level, bool active);
    static QColor color(int index, bool lit);
    static int heightForIndex(int index);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float m_level = 0;
    bool m_active = false;
    // The lit count as drawn: it eases to a new count instead of jumping.
    double m_shownLit = 0;
    QVariantAnimation* m_animation = nullptr;
};
