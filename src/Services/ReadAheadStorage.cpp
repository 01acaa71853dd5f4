/*
 * Wraps another storage and lets a value be read on a worker thread ahead of use. The result waits
 * in a table shared with the worker, and readData hands it out once. Writes and deletes call
 * forget, which drops any waiting result and bumps the key's generation. A read ahead whose key
 * changed generation while it ran then discards its result.
 */
#include "Services/ReadAheadStorage.h"

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

ReadAheadStorage::ReadAheadStorage(std::shared_ptr<VeldaneAccountDataStorage> inner)
    : m_inner(std::move(inner))
{
}

QCoro::Task<> ReadAheadStorage::readAhead(QString key)
{
    quint64 started = 0;
    {
        QMutexLocker locker(&m_shared->lock);
        // value() gives 0 for a key never forgotten, so the first generation is 0.
        started = m_shared->generation.value(key);
    }
    // The worker keeps the store and the table alive even if this object goes first.
    auto read = QtConcurrent::run([inner = m_inner, shared = m_shared, key, started] {
        ReadResult value = inner->readData(key);
        QMutexLocker locker(&shared->lock);
        // Example: started at 3, a setData meanwhile ran forget twice, making 5, so this older
        // read is dropped.
        if (shared->generation.value(key) == started) {
            shared->readAhead.insert(key, std::move(value));
        }
    });
    co_await read;
}

std::optional<QByteArray> ReadAheadStorage::getData(const QString& key)
{
    ReadResult result = readData(key);
    if (result.status != ReadResult::Status::found) {
        return std::nullopt;
    }
    return std::move(result.bytes);
}

VeldaneAccountDataStorage::ReadResult ReadAheadStorage::readData(const QString& key)
{
    {
        QMutexLocker locker(&m_shared->lock);
        const auto found = m_shared->readAhead.constFind(key);
        if (found != m_shared->readAhead.constEnd()) {
            // Copied and erased, so a read-ahead result serves exactly one read; later reads go to
            // the inner store.
            ReadResult value = *found;
            m_shared->readAhead.erase(found);
            return value;
        }
    }
    return m_inner->readData(key);
}

// Forgotten before and after: a read ahead that starts while the write runs may still see the
// old value, and must not keep it.
void ReadAheadStorage::setData(const QByteArray& data, const QString& key)
{
    forget(key);
    try {
        m_inner->setData(data, key);
    } catch (...) {
        forget(key);
        throw;
    }
    forget(key);
}

void ReadAheadStorage::deleteData(const QString& key)
{
    forget(key);
    m_inner->deleteData(key);
    forget(key);
}

bool ReadAheadStorage::tryDeleteData(const QString& key)
{
    forget(key);
    const bool deleted = m_inner->tryDeleteData(key);
    forget(key);
    return deleted;
}

void ReadAheadStorage::forget(const QString& key)
{
    QMutexLocker locker(&m_shared->lock);
    m_shared->readAhead.remove(key);
    // operator[] inserts 0 for a new key before incrementing, giving 1.
    ++m_shared->generation[key];
}
