/*
 * Sets up FilledButton with the coral, white-titled look and adds window-wide Return and Enter
 * shortcuts that click the button.
 */
#include "Onboarding/ProminentButton.h"

#include "Onboarding/OnboardingColors.h"

#include <QShortcut>

namespace {

FilledButton::Look prominentLook()
{
    FilledButton::Look look;
    look.fill = OnboardingColors::coral();
    look.foreground = Qt::white;
    QFont font;
    font.setPixelSize(15);
    font.setWeight(QFont::DemiBold);
    look.font = font;
    look.minimumHeight = 36;
    look.cornerRadius = 8;
    look.horizontalPadding = 22;
    return look;
}

} // namespace

ProminentButton::ProminentButton(const QString& title, QWidget* parent)
    : FilledButton(title, prominentLook(), parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Both keys are bound: main-keyboard Return and keypad Enter arrive as separate keys.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(keys, this);
        // The default action of the whole window, not only while the button has the focus.
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            // A disabled or hidden button ignores the shortcut; animateClick shows the pressed
            // look and then emits clicked as a real press would.
            if (isEnabled() && isVisible()) {
                animateClick();
            }
        });
    }
}
