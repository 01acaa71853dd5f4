/*
 * A fixed square widget that paints the application logo centred in its whole rect.
 */
#include "Onboarding/OnboardingBrandMark.h"

#include "Views/QuillshotLogo.h"

#include <QPainter>

OnboardingBrandMark::OnboardingBrandMark(int size, QWidget* parent)
    : QWidget(parent)
    , m_size(size)
{
    // The fixed size keeps the painted icon square whatever space the layout offers.
    setFixedSize(size, size);
    setAccessibleName(QString());
}

void OnboardingBrandMark::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QuillshotLogo::icon().paint(&painter, rect(), Qt::AlignCenter);
}
