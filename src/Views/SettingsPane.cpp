/*
 * Maps each settings pane to its title and icon name with a switch, and a title back to its pane
 * by searching allSettingsPanes; the title also supplies the analytics tab name.
 */
#include "Views/SettingsPane.h"

QString rawValue(SettingsPane pane)
{
    switch (pane) {
    case SettingsPane::general:
        return QStringLiteral("General");
    case SettingsPane::recording:
        return QStringLiteral("Recording");
    case SettingsPane::hotkeys:
        return QStringLiteral("Hotkeys");
    case SettingsPane::account:
        return QStringLiteral("Account");
    case SettingsPane::about:
        return QStringLiteral("About");
    }
    // Reached only with a value outside the five listed panes.
    return {};
}

QString iconName(SettingsPane pane)
{
    switch (pane) {
    case SettingsPane::general:
        return QStringLiteral("preferences-system");
    case SettingsPane::recording:
        return QStringLiteral("media-record");
    case SettingsPane::hotkeys:
        return QStringLiteral("input-keyboard");
    case SettingsPane::account:
        return QStringLiteral("avatar-default");
    case SettingsPane::about:
        return QStringLiteral("help-about");
    }
    return {};
}

std::optional<SettingsPane> settingsPane(const QString& text)
{
    // A linear search over the five panes; "general" in lower case finds nothing, since the
    // compare is case-sensitive.
    for (SettingsPane pane : allSettingsPanes) {
        if (rawValue(pane) == text) {
            return pane;
        }
    }
    return std::nullopt;
}

QString analyticsTab(SettingsPane pane)
{
    // Worked: hotkeys gives "Hotkeys", then "hotkeys".
    return rawValue(pane).toLower();
}
