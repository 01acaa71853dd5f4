/*
 * Keeps one process-wide sink behind a mutex; warn copies it under the lock and calls it after
 * releasing the lock, so a sink that logs or calls setSink cannot deadlock.
 */
#include "Platform/PlatformLog.h"

#include <QDebug>
#include <QMutex>

namespace {

QMutex& lock() {
    static QMutex mutex;
    return mutex;
}

PlatformLog::Sink& sink() {
    static PlatformLog::Sink current;
    return current;
}

} // namespace

void PlatformLog::warn(const QString& message) {
    Sink current;
    {
        QMutexLocker locker(&lock());
        current = sink();
    }
    if (current) {
        current(message);
    } else {
        qWarning().noquote() << message;
    }
}

PlatformLog::Sink PlatformLog::setSink(Sink newSink) {
    QMutexLocker locker(&lock());
    std::swap(sink(), newSink);
    return newSink;
}
