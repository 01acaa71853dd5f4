#pragma once

#include "VeldaneAccount/Internal/FilledButton.h"

// The onboarding's main action: a large button filled with the accent colour, white title, that
// Return and Enter press from anywhere in its window.
class ProminentButton : public FilledButton {
    Q_OBJECT
public:
    explicit ProminentButton(const QString& title, QWidget* parent = nullptr);
};
