#pragma once

#include "Platform/AutostartService.h"

// The XDG autostart entry "quillshot.desktop" in the user's autostart folder
// (${XDG_CONFIG_HOME:-~/.config}/autostart). Enabled means the entry exists and neither hides
// itself ("Hidden=true") nor is switched off by the desktop's session settings
// ("X-GNOME-Autostart-enabled=false"). Enabling writes the whole entry atomically, so a crash never
// leaves half an entry; disabling removes it.
class XdgAutostartService final : public AutostartService {
public:
    // The entry in the standard autostart folder.
    XdgAutostartService();
    explicit XdgAutostartService(QString entryPath);

    bool isEnabled() const override;
    std::optional<QString> setEnabled(bool enabled) override;

    const QString& entryPath() const { return m_entryPath; }

    static QString standardEntryPath();
    // What enabling writes.
    static QByteArray entryText();

private:
    QString m_entryPath;
};
