#include "Services/CloudMappingStore.h"

#include "Services/Analytics.h"
#include "Services/DiagnosticLog.h"
#include "Utilities/StoreFileError.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

CloudMappingStore::CloudMappingStore(QObject* parent)
    : CloudMappingStore(StoreFile::applicationDataFolder(), parent)
{
}

CloudMappingStore::CloudMappingStore(const QString& folder, QObject* parent)
    : QObject(parent)
    , m_file(StoreFile::pathIn(folder, QStringLiteral("cloud-mapping.json")),
             QStringLiteral("CloudMappingStore"))
{
    load();
    pruneStaleEntries();
}

// "." and empty components go and ".." is resolved, without following links. No Unicode
// normalization: on Linux two names that differ only in it are two files.
QString CloudMappingStore::key(const QUrl& fileURL)
{
    return QDir::cleanPath(fileURL.toLocalFile());
}

void CloudMappingStore::setMapping(QMap<QString, QString> mapping)
{
    if (mapping == m_mapping) {
        return;
    }
    m_mapping = std::move(mapping);
    Q_EMIT mappingChanged();
}

std::optional<QString> CloudMappingStore::cloudId(const QUrl& fileURL) const
{
    const auto it = m_mapping.constFind(key(fileURL));
    if (it == m_mapping.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

void CloudMappingStore::setCloudId(const QString& cloudId, const QUrl& fileURL)
{
    QMap<QString, QString> mapping = m_mapping;
    mapping.insert(key(fileURL), cloudId);
    setMapping(std::move(mapping));
    save();
}

void CloudMappingStore::clear()
{
    setMapping({});
    save();
}

void CloudMappingStore::load()
{
    const std::optional<QJsonObject> stored = m_file.readObject();
    if (!stored) {
        return;
    }
    // Entries that are not strings are skipped rather than costing the whole map; the file is
    // set aside before a save drops them.
    QMap<QString, QString> mapping;
    const QJsonObject& object = *stored;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!it.value().isString()) {
            m_file.markUndecodable();
            continue;
        }
        mapping.insert(it.key(), it.value().toString());
    }
    setMapping(std::move(mapping));
}

void CloudMappingStore::pruneStaleEntries()
{
    QMap<QString, QString> mapping = m_mapping;
    bool removed = false;
    for (auto it = mapping.begin(); it != mapping.end();) {
        // Only a file missing from a folder that is there is gone: a whole missing folder may be
        // on a drive that is not mounted yet, and its files come back with it.
        const QFileInfo file(it.key());
        if (file.exists() || !QFileInfo(file.path()).isDir()) {
            ++it;
        } else {
            it = mapping.erase(it);
            removed = true;
        }
    }
    if (!removed) {
        return;
    }
    setMapping(std::move(mapping));
    save();
}

void CloudMappingStore::save()
{
    QJsonObject object;
    for (auto it = m_mapping.constBegin(); it != m_mapping.constEnd(); ++it) {
        object.insert(it.key(), it.value());
    }
    try {
        m_file.write(StoreFile::encode(QJsonDocument(object)));
    } catch (const StoreFileError& error) {
        const QString description = error.description();
        DiagnosticLog::warn(QStringLiteral("[CloudMappingStore] Save failed: ") + description);
        Analytics::track(QStringLiteral("error_cloud_mapping_save"),
                         {{QStringLiteral("error"), description}});
    }
}
