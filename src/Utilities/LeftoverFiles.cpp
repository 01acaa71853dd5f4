#include "Utilities/LeftoverFiles.h"

#include "Models/AppSettings.h"
#include "Platform/DurableFile.h"
#include "Platform/FileSettingsStore.h"
#include "Services/DiagnosticLog.h"
#include "Utilities/StoreFile.h"

#include <QFileInfo>
#include <QThreadPool>

namespace {

// A write of this run finishes well within it.
constexpr qint64 kMinimumAgeSeconds = 60;

} // namespace

QStringList LeftoverFiles::foldersOf(const AppSettings& settings)
{
    QStringList folders{settings.savePath(), StoreFile::applicationDataFolder(),
                        QFileInfo(FileSettingsStore::defaultFilePath()).path()};
    if (const std::optional<QString> backup = settings.backupPath()) {
        folders.append(*backup);
    }
    folders.removeAll(QString());
    folders.removeDuplicates();
    return folders;
}

int LeftoverFiles::remove(const QStringList& folders, const QDateTime& before)
{
    int removed = 0;
    for (const QString& folder : folders) {
        removed += DurableFile::removeTemporaryFiles(folder, before);
    }
    return removed;
}

void LeftoverFiles::removeInBackground(const QStringList& folders)
{
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-kMinimumAgeSeconds);
    QThreadPool::globalInstance()->start([folders, before] {
        if (const int removed = remove(folders, before); removed > 0) {
            DiagnosticLog::info(
                QStringLiteral("[App] Removed %1 temporary file(s) left by an interrupted write")
                    .arg(removed));
        }
    });
}
