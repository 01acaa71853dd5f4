#pragma once

#include "Utilities/StoreFile.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

// Which cloud item each local file became: the standardized path of a local file to the cloud
// id its upload got, kept in "cloud-mapping.json". Loaded at creation, where entries of files
// missing from their folder are dropped. Main thread only.
class CloudMappingStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QMap<QString, QString> mapping READ mapping NOTIFY mappingChanged)
public:
    // In the app's data folder.
    explicit CloudMappingStore(QObject* parent = nullptr);
    // In the given folder.
    explicit CloudMappingStore(const QString& folder, QObject* parent = nullptr);

    const QMap<QString, QString>& mapping() const { return m_mapping; }
    QUrl fileURL() const { return QUrl::fromLocalFile(m_file.path()); }

    // Records the id for the file (replacing an earlier one) and saves the whole map.
    void setCloudId(const QString& cloudId, const QUrl& fileURL);
    std::optional<QString> cloudId(const QUrl& fileURL) const;
    // Forgets every entry and saves the empty map.
    void clear();

Q_SIGNALS:
    void mappingChanged();

private:
    static QString key(const QUrl& fileURL);
    void setMapping(QMap<QString, QString> mapping);
    void load();
    void pruneStaleEntries();
    void save();

    StoreFile m_file;
    QMap<QString, QString> m_mapping;
};
