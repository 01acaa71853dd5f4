#pragma once

#include "VeldaneAccount/VeldaneAccountDataStorage.h"

#include <QHash>
#include <QMutex>

// Items in memory for callers that need no persistence; forgets everything when released.
class InMemoryStorage final : public VeldaneAccountDataStorage {
public:
    void setData(const QByteArray& data, const QString& key) override;
    std::optional<QByteArray> getData(const QString& key) override;
    void deleteData(const QString& key) override;

private:
    QMutex m_lock;
    QHash<QString, QByteArray> m_items;
};
