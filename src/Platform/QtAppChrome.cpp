#include "Platform/QtAppChrome.h"

#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

QtAppChrome::QtAppChrome(QObject* parent) : AppChrome(parent) {}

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
    m_fallbackWindow = std::make_unique<QWidget>();
    // It stands in for the tray item, which is no window: closing the app's real windows
    // decides whether the app quits, never this one.
    m_fallbackWindow->setAttribute(Qt::WA_QuitOnClose, false);
    m_fallbackWindow->setWindowTitle(toolTip);
    m_fallbackWindow->setWindowIcon(icon);
    auto* layout = new QVBoxLayout(m_fallbackWindow.get());
    auto* note = new QLabel(QObject::tr("No system tray was found, so Quillshot's menu is shown here."));
    note->setWordWrap(true);
    layout->addWidget(note);
    const auto actions = menu->actions();
    for (QAction* action : actions) {
        if (action->isSeparator() || !action->isVisible()) {
            continue;
        }
        auto* button = new QToolButton;
        button->setDefaultAction(action);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        if (action->menu()) {
            button->setPopupMode(QToolButton::InstantPopup);
        }
        layout->addWidget(button);
    }
    m_fallbackWindow->show();
}
