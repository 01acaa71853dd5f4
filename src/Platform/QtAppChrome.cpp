#include "Platform/QtAppChrome.h"

#include "Platform/FallbackMenuWindow.h"

#include <QMenu>
#include <QSystemTrayIcon>

QtAppChrome::QtAppChrome(QObject* parent)
    : AppChrome(parent)
{
}

QtAppChrome::~QtAppChrome() = default;

bool QtAppChrome::isTrayAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void QtAppChrome::showStatusItem(const QIcon& icon, const QString& toolTip, QMenu* menu)
{
    m_statusMenu = menu;
    if (!isTrayAvailable()) {
        showFallbackWindow(icon, toolTip, menu);
        return;
    }
    m_trayIcon = std::make_unique<QSystemTrayIcon>(icon);
    m_trayIcon->setToolTip(toolTip);
    m_trayIcon->setContextMenu(menu);
    // A left click opens the same menu: the tray item is a pull-down menu, not a window toggle.
    QObject::connect(m_trayIcon.get(), &QSystemTrayIcon::activated, menu,
                     [menu](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger) {
                             menu->popup(QCursor::pos());
                         }
                     });
    m_trayIcon->show();
}

void QtAppChrome::setStatusIcon(const QIcon& icon)
{
    if (m_trayIcon) {
        m_trayIcon->setIcon(icon);
    }
    if (m_fallbackWindow) {
        m_fallbackWindow->setWindowIcon(icon);
    }
}

bool QtAppChrome::isStatusItemShown() const
{
    return (m_trayIcon && m_trayIcon->isVisible()) || (m_fallbackWindow && m_fallbackWindow->isVisible());
}

QRect QtAppChrome::statusItemGeometry() const
{
    return m_trayIcon ? m_trayIcon->geometry() : QRect();
}

void QtAppChrome::openStatusMenu()
{
    if (m_trayIcon && m_trayIcon->isVisible() && m_statusMenu) {
        // XEmbed hosts report where the icon is; StatusNotifier hosts do not, so the menu
        // then opens at the pointer, which is where the user just clicked.
        const QRect iconArea = m_trayIcon->geometry();
        m_statusMenu->popup(iconArea.isValid() ? iconArea.bottomLeft() : QCursor::pos());
        return;
    }
    if (m_fallbackWindow) {
        m_fallbackWindow->show();
        m_fallbackWindow->raise();
        m_fallbackWindow->activateWindow();
    }
}

void QtAppChrome::showFallbackWindow(const QIcon& icon, const QString& toolTip, QMenu* menu)
{
    m_fallbackWindow = std::make_unique<FallbackMenuWindow>(icon, toolTip, menu);
    m_fallbackWindow->show();
}
