#pragma once

#include <QAbstractButton>

// A capsule button of the recording control bar that switches one audio source: a waveform
// symbol and a short label ("SYS", "MIC"), filled red while the source is on, faint while off,
// dimmed and inert while the source is unavailable.
class AudioPillButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit AudioPillButton(QString label, QWidget* parent = nullptr);

    void setState(bool active, bool unavailable);
    bool isActive() const { return m_active; }
    QString label() const { return m_label; }
    // "waveform" while on, "waveform.slash" while off.
    QString symbolName() const;
    static QString toolTipFor(const QString& label, bool active, bool unavailable);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont labelFont() const;

    QString m_label;
    bool m_active = false;
};
