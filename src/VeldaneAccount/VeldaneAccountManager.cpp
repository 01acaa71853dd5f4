#include "VeldaneAccount/VeldaneAccountManager.h"

#include <QApplication>
#include <QWidget>

bool VeldaneAccountManager::resume(const QUrl&)
{
    return false;
}

bool VeldaneAccountManager::cancelSignIn()
{
    return false;
}

void VeldaneAccountManager::activateForAuthReturn(QWidget* window)
{
    QWidget* target = window;
    if (!target) {
        target = QApplication::activeWindow();
    }
    if (!target) {
        const auto windows = QApplication::topLevelWidgets();
        for (QWidget* candidate : windows) {
            if (candidate->isVisible()) {
                target = candidate;
                break;
            }
        }
    }
    if (!target) {
        return;
    }
    target->raise();
    target->activateWindow();
}
