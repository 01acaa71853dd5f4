#pragma once

#include <QObject>

#include <memory>

class HotkeyService;
class QMenu;

// The tray menu: the app's commands, status lines and the quit item.
class MenuBarView : public QObject {
    Q_OBJECT
public:
    explicit MenuBarView(HotkeyService& hotkeyService, QObject* parent = nullptr);
    ~MenuBarView() override;

    QMenu* menu() const { return m_menu.get(); }

private:
    HotkeyService& m_hotkeyService;
    std::unique_ptr<QMenu> m_menu;
};
