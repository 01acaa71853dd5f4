#pragma once

#include <QWidget>

class SettingsView;
class ShortcutRecorder;

// The Hotkeys pane: a recorder for each of the three global shortcuts and what the mode picker's
// digit keys do. A recorded shortcut is stored and grabbed at once.
class HotkeysSettingsForm : public QWidget {
    Q_OBJECT
public:
    explicit HotkeysSettingsForm(SettingsView& view, QWidget* parent = nullptr);

    // The row label of a shortcut name: "Screenshot Hotkey", "Record Region", "Record Fullscreen".
    static QString label(const QString& name);

private:
    ShortcutRecorder* recorder(const QString& name);

    SettingsView& m_view;
};
