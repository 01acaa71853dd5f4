#include "Platform/FallbackMenuWindow.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

FallbackMenuWindow::FallbackMenuWindow(const QIcon& icon, const QString& title, QMenu* menu)
    : m_menu(menu)
{
    setObjectName(QLatin1String(objectNameValue));
    // It stands in for the tray item, which is no window: closing the app's real windows
    // decides whether the app quits, never this one.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(title);
    setWindowIcon(icon);
    auto* layout = new QVBoxLayout(this);
    auto* note = new QLabel(tr("No system tray was found, so Quillshot's menu is shown here."));
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* commands = new QWidget;
    m_commands = new QVBoxLayout(commands);
    m_commands->setContentsMargins(0, 0, 0, 0);
    m_commands->setSpacing(2);
    layout->addWidget(commands);
    layout->addStretch();
    if (m_menu) {
        m_menu->installEventFilter(this);
    }
    rebuild();
}

bool FallbackMenuWindow::eventFilter(QObject* watched, QEvent* event)
{
    const bool actionsChanged = event->type() == QEvent::ActionAdded ||
                                event->type() == QEvent::ActionRemoved ||
                                event->type() == QEvent::ActionChanged;
    // A menu being destroyed drops its actions when it is no QMenu any more: looking at it
    // through the QMenu pointer then would be undefined, and there is nothing left to show.
    if (actionsChanged && qobject_cast<QMenu*>(watched) && watched == m_menu) {
        scheduleRebuild();
    }
    return QWidget::eventFilter(watched, event);
}

void FallbackMenuWindow::scheduleRebuild()
{
    // A menu is rebuilt one action at a time: follow it once it is done.
    if (m_rebuildScheduled) {
        return;
    }
    m_rebuildScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_rebuildScheduled = false;
        rebuild();
    });
}

void FallbackMenuWindow::rebuild()
{
    while (QLayoutItem* item = m_commands->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!m_menu) {
        return;
    }
    const auto actions = m_menu->actions();
    for (QAction* action : actions) {
        if (!action->isVisible()) {
            continue;
        }
        if (action->isSeparator()) {
            auto* rule = new QFrame;
            rule->setFrameShape(QFrame::HLine);
            rule->setFrameShadow(QFrame::Sunken);
            m_commands->addWidget(rule);
            continue;
        }
        if (!action->isEnabled() && !action->menu()) {
            auto* caption = new QLabel(action->text());
            caption->setWordWrap(true);
            caption->setFont(action->font());
            m_commands->addWidget(caption);
            continue;
        }
        auto* button = new QPushButton(action->text());
        button->setFont(action->font());
        button->setFlat(true);
        button->setStyleSheet(QStringLiteral("text-align: left; padding: 3px 8px;"));
        if (QMenu* submenu = action->menu()) {
            button->setMenu(submenu);
        } else {
            // A pointer, not the action: the menu may replace its actions while the window lives.
            QPointer<QAction> target(action);
            connect(button, &QPushButton::clicked, this, [target] {
                if (target) {
                    target->trigger();
                }
            });
        }
        m_commands->addWidget(button);
    }
}

QStringList FallbackMenuWindow::commandTitles() const
{
    QStringList titles;
    for (int i = 0; i < m_commands->count(); ++i) {
        if (auto* button = qobject_cast<QPushButton*>(m_commands->itemAt(i)->widget())) {
            titles.append(button->text());
        }
    }
    return titles;
}
