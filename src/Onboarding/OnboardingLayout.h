#pragma once

#include <QHBoxLayout>
#include <QWidget>

namespace OnboardingLayout {
// A row that gives the widget all the width it may take up to its maximum, centred in the rest.
// (Aligning the widget itself would shrink it to its size hint and cut wrapped text short.)
inline QHBoxLayout* centred(QWidget* widget)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    row->addWidget(widget, 1000);
    row->addStretch(1);
    return row;
}
} // namespace OnboardingLayout
