#include "Views/MenuBarView.h"

#include <QApplication>
#include <QMenu>

MenuBarView::MenuBarView(HotkeyService& hotkeyService, QObject* parent)
    : QObject(parent)
    , m_hotkeyService(hotkeyService)
    , m_menu(std::make_unique<QMenu>())
{
    QAction* quit = m_menu->addAction(tr("Quit Quillshot"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);
}

MenuBarView::~MenuBarView() = default;
