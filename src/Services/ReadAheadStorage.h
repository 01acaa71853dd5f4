#pragma once

#include "VeldaneAccount/VeldaneAccountDataStorage.h"

#include <QHash>
#include <QMutex>

#include <QCoro/QCoroTask>

#include <memory>

// The account manager's session store, able to read an item ahead on a worker thread: the
// keyring answers over D-Bus and may take its time (or wait for an unlock), which must not hold
// the main thread. The value read ahead serves the next read of its key, once; every other read
// and every write goes to the keyring as it comes.
class ReadAheadStorage final : public VeldaneAccountDataStorage {
public:
    explicit ReadAheadStorage(std::shared_ptr<VeldaneAccountDataStorage> inner);

    // Reads the key on a worker thread and keeps the value for the next getData of that key. A
    // write or delete of the key while the read runs makes its value stale: it is dropped.
    QCoro::Task<> readAhead(QString key);

    void setData(const QByteArray& data, const QString& key) override;
    std::optional<QByteArray> getData(const QString& key) override;
    ReadResult readData(const QString& key) override;
    void deleteData(const QString& key) override;
    bool tryDeleteData(const QString& key) override;
    bool keepsAcrossRuns(const QString& key) override { return m_inner->keepsAcrossRuns(key); }

private:
    struct Shared {
        QMutex lock;
        QHash<QString, ReadResult> readAhead;
        // Bumped by each write and delete of a key.
        QHash<QString, quint64> generation;
    };

    void forget(const QString& key);

    std::shared_ptr<VeldaneAccountDataStorage> m_inner;
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};
