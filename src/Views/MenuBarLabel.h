#pragma once

#include <QIcon>

class SyncService;

// The tray icon: a quill over a lens, drawn at the sizes tray hosts ask for.
class MenuBarLabel {
public:
    explicit MenuBarLabel(SyncService* syncService) : m_syncService(syncService) {}

    QIcon icon() const;
    QString toolTip() const;

private:
    SyncService* m_syncService;
};
