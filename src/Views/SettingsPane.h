#pragma once

#include <QMetaType>
#include <QString>

#include <array>

// The tabs of the settings window, in order.
enum class SettingsPane { general, recording, hotkeys, account, about };

inline constexpr std::array<SettingsPane, 5> allSettingsPanes = {
    SettingsPane::general, SettingsPane::recording, SettingsPane::hotkeys, SettingsPane::account,
    SettingsPane::about};

// The tab title: "General", "Recording", "Hotkeys", "Account", "About".
QString rawValue(SettingsPane pane);
// A freedesktop icon name for the tab.
QString iconName(SettingsPane pane);

Q_DECLARE_METATYPE(SettingsPane)
