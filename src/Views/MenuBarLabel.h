#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>

class SyncService;

// The tray icon: a quill over a lens, drawn at the sizes tray hosts ask for. While cloud storage
// is full it carries a red exclamation badge at its top-right corner; nothing else (recording,
// sync progress or errors, permissions, updates) changes it.
class MenuBarLabel : public QObject {
    Q_OBJECT
public:
    explicit MenuBarLabel(SyncService* syncService, QObject* parent = nullptr);

    QIcon icon() const;
    QString toolTip() const;
    bool showsBadge() const { return m_showsBadge; }

    // The icon drawn at one size, with or without the badge.
    static QPixmap draw(int size, bool badge);

Q_SIGNALS:
    // The badge came or went: the tray item needs the new icon.
    void iconChanged();

private:
    void update();

    QPointer<SyncService> m_syncService;
    bool m_showsBadge = false;
};
