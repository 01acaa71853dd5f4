#pragma once

#include <QImage>
#include <QWidget>

// The picture every pattern window shows: pixel (x, y) is (x mod 256, y mod 256, seed), so any
// shift or scaling of a capture shows up as wrong pixels. Also built into the pattern_window
// helper program, so that another process's window paints exactly what the tests expect.
QImage patternImage(const QSize& size, int seed);

// A window showing the pattern.
class PatternWidget : public QWidget {
public:
    explicit PatternWidget(int seed = 77)
        : m_seed(seed) {}

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_seed;
};
