/*
 * Appends each write to an in-memory list under a mutex, in call order, so a test can read back
 * every priority, category and text through records(), which returns a copy.
 */
#pragma once

#include "Platform/SystemLog.h"

#include <QList>
#include <QMutex>

// Keeps what would have gone to the system log, for tests.
class RecordingSystemLog final : public SystemLog {
public:
    struct Record {
        Priority priority;
        QString category;
        QString text;
    };

    void write(Priority priority, const QString& category, const QString& text) override {
        QMutexLocker locker(&m_lock);
        m_records.append({priority, category, text});
    }

    QList<Record> records() const {
        QMutexLocker locker(&m_lock);
        return m_records;
    }

private:
    mutable QMutex m_lock;
    QList<Record> m_records;
};
