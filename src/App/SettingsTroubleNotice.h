#pragma once

#include "Platform/DesktopNotifier.h"
#include "Platform/FileSettingsStore.h"

#include <QObject>
#include <QPointer>

#include <memory>

class SettingsStore;

// Tells the user, through a desktop notice, when the settings file could not be used and was moved
// aside, and when settings can't be saved: otherwise their settings would be reset, or their changes
// gone at the next start, without a word. One notice per kind of trouble and run, never one per
// change. A store that is not the settings file has nothing to tell. Main thread.
class SettingsTroubleNotice : public QObject {
    Q_OBJECT
public:
    // notifier: the desktop's notification service when none is given.
    explicit SettingsTroubleNotice(SettingsStore& store, std::unique_ptr<DesktopNotifier> notifier = {},
                                   QObject* parent = nullptr);
    ~SettingsTroubleNotice() override;

    struct Notice {
        QString identifier;
        QString title;
        QString body;
    };
    // What the user is told about the trouble at the settings file at path.
    static Notice noticeFor(const FileSettingsStore::Trouble& trouble, const QString& path);

private:
    // Shows the troubles the store has met that were not shown yet.
    void report();

    QPointer<FileSettingsStore> m_store;
    std::unique_ptr<DesktopNotifier> m_notifier;
    // How many of the store's troubles were shown.
    qsizetype m_shown = 0;
};
