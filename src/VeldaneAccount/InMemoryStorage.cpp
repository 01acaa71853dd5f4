/*
 * A thread-safe key-value store held only in memory, behind the storage interface, with one mutex
 * guarding every read and write.
 */
#include "VeldaneAccount/InMemoryStorage.h"

void InMemoryStorage::setData(const QByteArray& data, const QString& key) {
    QMutexLocker locker(&m_lock);
    // QHash::insert replaces any value already stored under the same key, so a repeated key keeps
    // only the newest data.
    m_items.insert(key, data);
}

std::optional<QByteArray> InMemoryStorage::getData(const QString& key) {
    QMutexLocker locker(&m_lock);
    const auto it = m_items.constFind(key);
    if (it == m_items.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

void InMemoryStorage::deleteData(const QString& key) {
    QMutexLocker locker(&m_lock);
    m_items.remove(key);
}
