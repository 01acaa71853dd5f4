#pragma once

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <algorithm>

// What an upload queue's own file ("sync-outbox.json") says, read as the next start would read it.
namespace QueuedFiles {

// Whether the queue's file holds a record of the file at the path.
inline bool holds(const QString& queueFile, const QString& path)
{
    QFile file(queueFile);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QJsonArray records =
        QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("records")).toArray();
    return std::any_of(records.begin(), records.end(), [&](const QJsonValue& record) {
        return record.toObject().value(QStringLiteral("filePath")).toString() == path;
    });
}

} // namespace QueuedFiles
