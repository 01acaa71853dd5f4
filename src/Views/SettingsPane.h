#pragma once

#include <QMetaType>
#include <QString>

#include <array>
#include <optional>

// The tabs of the settings window, in order.
enum class SettingsPane { general, recording, hotkeys, account, about };

inline constexpr std::array<SettingsPane, 5> allSettingsPanes = {
    SettingsPane::general, SettingsPane::recording, SettingsPane::hotkeys, SettingsPane::account,
    SettingsPane::about};

// The tab title: "General", "Recording", "Hotkeys", "Account", "About".
QString rawValue(SettingsPane pane);
// The pane whose title is exactly the text, letter case included; none for any other text.
std::optional<SettingsPane> settingsPane(const QString& rawValue);
// A freedesktop icon name for the tab.
QString iconName(SettingsPane pane);
// The "tab" property of the pane's usage events: the title in lower case.
QString analyticsTab(SettingsPane pane);

Q_DECLARE_METATYPE(SettingsPane)
