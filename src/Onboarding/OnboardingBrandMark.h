#pragma once

#include <QWidget>

// The product's mark, the application icon, fitted into a square of the given side.
class OnboardingBrandMark : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingBrandMark(int size, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_size;
};
