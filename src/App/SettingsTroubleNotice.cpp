#include "App/SettingsTroubleNotice.h"

#include "Platform/FreedesktopNotifier.h"

#include <QTimer>

SettingsTroubleNotice::SettingsTroubleNotice(SettingsStore& store, std::unique_ptr<DesktopNotifier> notifier,
                                             QObject* parent)
    : QObject(parent)
    , m_store(dynamic_cast<FileSettingsStore*>(&store))
    , m_notifier(std::move(notifier))
{
    if (!m_store) {
        return;
    }
    // Queued: a setting may be changed on any thread, and the one who changed it never waits for
    // the notice.
    connect(m_store, &FileSettingsStore::troubleFound, this, &SettingsTroubleNotice::report,
            Qt::QueuedConnection);
    // What the store met while it was made, before anyone listened, once the event loop turns.
    QTimer::singleShot(0, this, &SettingsTroubleNotice::report);
}

SettingsTroubleNotice::~SettingsTroubleNotice() = default;

SettingsTroubleNotice::Notice SettingsTroubleNotice::noticeFor(const FileSettingsStore::Trouble& trouble,
                                                               const QString& path)
{
    using Kind = FileSettingsStore::Trouble::Kind;
    if (trouble.kind == Kind::setAside) {
        const QString body =
            trouble.atStart
                ? QStringLiteral("Quillshot couldn't use its settings file %1 (%2), so it started with "
                                 "default settings. The old file was moved to %3.")
                : QStringLiteral("Quillshot's settings file %1 could no longer be used (%2), so it was moved "
                                 "to %3. Your current settings go to a new file.");
        return {QStringLiteral("quillshot.settings_set_aside"),
                trouble.atStart ? QStringLiteral("Settings reset to defaults")
                                : QStringLiteral("Settings file moved aside"),
                body.arg(path, trouble.reason, trouble.setAsidePath)};
    }
    const QString body =
        trouble.atStart ? QStringLiteral("Quillshot can't save settings to %1: %2. It started with "
                                         "default settings, and changes you make are lost when it quits.")
                        : QStringLiteral("Quillshot can't save settings to %1: %2. Until it can, changes "
                                         "you make are lost when Quillshot quits.");
    return {QStringLiteral("quillshot.settings_not_saved"), QStringLiteral("Settings can't be saved"),
            body.arg(path, trouble.reason)};
}

void SettingsTroubleNotice::report()
{
    if (!m_store) {
        return;
    }
    // The store keeps the first trouble of each kind only, and never drops one: the new ones are
    // those past the ones already shown.
    const QList<FileSettingsStore::Trouble> troubles = m_store->troubles();
    for (; m_shown < troubles.size(); ++m_shown) {
        const FileSettingsStore::Trouble& trouble = troubles[m_shown];
        if (!m_notifier) {
            m_notifier = std::make_unique<FreedesktopNotifier>();
        }
        const Notice notice = noticeFor(trouble, m_store->filePath());
        m_notifier->show(notice.identifier, notice.title, notice.body);
    }
}
