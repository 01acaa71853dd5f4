#pragma once

#include "Services/SyncService.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QMutex>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroSignal>

#include <atomic>
#include <stdexcept>

// Stands in for the sync engine: keeps what each save hands over and what a replace sends, and
// answers a replace as the test scripts the cloud. Hand-offs may arrive from pool threads.
class SpySyncService final : public SyncService {
public:
    using SyncService::SyncService;

    struct Queued {
        QUrl fileURL;
        QString fileName;
        QString format;
        int width = 0;
        int height = 0;
        QString captureMode;
        bool onMainThread = true;
    };
    struct Pushed {
        QByteArray imageData;
        QString format;
        int width = 0;
        int height = 0;
        QString fileName;
    };
    struct Replaced {
        QString id;
        QByteArray imageData;
        QString fileName;
        int width = 0;
        int height = 0;
        QString format;
    };

    QCoro::Task<> enqueueCapture(QUrl fileURL, QString fileName, QString format, int width, int height,
                                 QString captureMode) override
    {
        {
            QMutexLocker lock(&m_lock);
            m_queued.append({fileURL, fileName, format, width, height, captureMode,
                             QThread::currentThread() == qApp->thread()});
        }
        if (failEnqueue) {
            throw std::runtime_error("queue store refused the record");
        }
        co_return;
    }
    QCoro::Task<> pushToClipboard(QByteArray imageData, QString format, int width, int height,
                                  QString fileName) override
    {
        QMutexLocker lock(&m_lock);
        m_pushed.append({imageData, format, width, height, fileName});
        co_return;
    }
    // Main thread only, as the editor calls it.
    QCoro::Task<bool> replaceScreenshot(QString id, QByteArray imageData, QString fileName, int width,
                                        int height, QString format) override
    {
        replaced.append({id, imageData, fileName, width, height, format});
        if (holdReplace) {
            co_await qCoro(&gate, &QTimer::timeout);
        }
        co_return cloudAnswer;
    }

    QList<Queued> queued() const
    {
        QMutexLocker lock(&m_lock);
        return m_queued;
    }
    QList<Pushed> pushed() const
    {
        QMutexLocker lock(&m_lock);
        return m_pushed;
    }

    std::atomic_bool failEnqueue = false;
    // The cloud's answer to a replace, given once `gate` fires when the replace is held.
    bool cloudAnswer = true;
    bool holdReplace = false;
    QTimer gate;
    QList<Replaced> replaced;

private:
    mutable QMutex m_lock;
    QList<Queued> m_queued;
    QList<Pushed> m_pushed;
};
