#pragma once

#include <QPointer>
#include <QWidget>

class QMenu;
class QVBoxLayout;

// Stands in for the tray item on a desktop without a tray host: a small window with one button
// per command of the menu, in the menu's order, its separators as rules and its explanation lines
// as text. It follows the menu as the menu changes, so both always offer the same commands.
class FallbackMenuWindow final : public QWidget {
public:
    static constexpr char objectNameValue[] = "QuillshotMenuWindow";

    FallbackMenuWindow(const QIcon& icon, const QString& title, QMenu* menu);

    // The command titles, in order, as the buttons show them (a submenu by its title).
    QStringList commandTitles() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void scheduleRebuild();
    void rebuild();

    QPointer<QMenu> m_menu;
    QVBoxLayout* m_commands = nullptr;
    bool m_rebuildScheduled = false;
};
