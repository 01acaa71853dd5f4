#pragma once

#include "VeldaneAccount/OAuthDriver.h"
#include "VeldaneAccount/VeldaneProviderButtonStyle.h"

#include <QWidget>

#include <functional>

class FilledButton;

// The column of sign-in buttons: Apple, Google and e-mail, and while a sign-in runs a "Cancel
// sign-in" link. It decides nothing: a press hands the provider to the owner, which rebuilds the
// column when its sign-in starts or ends.
class VeldaneProviderButtons : public QWidget {
    Q_OBJECT
public:
    using ProviderHint = OAuthDriver::ProviderHint;

    // While busy the three buttons ignore presses and the Apple one is dimmed; the cancel link
    // shows only while busy and with a cancel action.
    VeldaneProviderButtons(VeldaneProviderButtonStyle style, bool isBusy,
                           std::function<void()> onCancelPending, std::function<void(ProviderHint)> onTap,
                           QWidget* parent = nullptr);

    FilledButton* appleButton() const { return m_apple; }
    FilledButton* googleButton() const { return m_google; }
    FilledButton* emailButton() const { return m_email; }
    // Null when not shown.
    FilledButton* cancelLink() const { return m_cancel; }

private:
    FilledButton* addProviderButton(const QString& title, ProviderHint provider, const QColor& fill,
                                    const QColor& foreground, std::optional<QColor> border, qreal opacity);

    VeldaneProviderButtonStyle m_style;
    bool m_isBusy;
    std::function<void(ProviderHint)> m_onTap;
    FilledButton* m_apple = nullptr;
    FilledButton* m_google = nullptr;
    FilledButton* m_email = nullptr;
    FilledButton* m_cancel = nullptr;
};
