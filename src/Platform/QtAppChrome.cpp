#include "Platform/QtAppChrome.h"

#include "Platform/FallbackMenuWindow.h"
#include "Platform/X11TrayHostWatcher.h"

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
    m_icon = icon;
    m_toolTip = toolTip;
    m_statusMenu = menu;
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

    m_trayWatcher = std::make_unique<X11TrayHostWatcher>();
    connect(m_trayWatcher.get(), &X11TrayHostWatcher::hostChanged, this, &QtAppChrome::trayHostChanged);
    if (!isTrayAvailable() && !m_quietStart) {
        showFallbackWindow();
    }
}

void QtAppChrome::trayHostChanged(bool present)
{
    // Qt docks the icon by itself; the stand-in is no longer needed. A host that goes away is
    // usually a panel restarting, and the icon comes back with it: no window pops up meanwhile.
    if (present) {
        m_fallbackWindow.reset();
    }
}

void QtAppChrome::setStatusIcon(const QIcon& icon)
{
    m_icon = icon;
    if (m_trayIcon) {
        m_trayIcon->setIcon(icon);
    }
    if (m_fallbackWindow) {
        m_fallbackWindow->setWindowIcon(icon);
    }
}

bool QtAppChrome::isStatusItemShown() const
{
    const bool docked = m_trayIcon && m_trayIcon->isVisible() && isTrayAvailable();
    return docked || (m_fallbackWindow && m_fallbackWindow->isVisible());
}

QRect QtAppChrome::statusItemGeometry() const
{
    return m_trayIcon ? m_trayIcon->geometry() : QRect();
}

void QtAppChrome::openStatusMenu()
{
    if (!m_statusMenu) {
        return;
    }
    if (m_trayIcon && isTrayAvailable()) {
        // XEmbed hosts report where the icon is; StatusNotifier hosts do not, so the menu
        // then opens at the pointer, which is where the user just clicked.
        const QRect iconArea = m_trayIcon->geometry();
        m_statusMenu->popup(iconArea.isValid() ? iconArea.bottomLeft() : QCursor::pos());
        return;
    }
    if (!m_fallbackWindow) {
        showFallbackWindow();
    }
    m_fallbackWindow->show();
    m_fallbackWindow->raise();
    m_fallbackWindow->activateWindow();
}

void QtAppChrome::showFallbackWindow()
{
    m_fallbackWindow = std::make_unique<FallbackMenuWindow>(m_icon, m_toolTip, m_statusMenu);
    m_fallbackWindow->show();
}
