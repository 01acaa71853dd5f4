#include "Services/SyncService.h"

SyncService::SyncService(AccountSessionService& session, DeviceService& device, QObject* parent)
    : QObject(parent)
    , accountSession(session)
    , deviceService(device)
{
}

QCoro::Task<> SyncService::enqueueCapture(QUrl, QString, QString, int, int, QString)
{
    co_return;
}

QCoro::Task<> SyncService::pushToClipboard(QByteArray, QString, int, int, QString)
{
    co_return;
}

QCoro::Task<bool> SyncService::replaceScreenshot(QString, QByteArray, QString, int, int, QString)
{
    co_return false;
}

void SyncService::startPeriodicSweep(int) {}

void SyncService::catchUpSweep() {}

void SyncService::registerDeviceIfSignedIn(const QString&, bool) {}

void SyncService::setSyncStatus(const SyncStatus& status)
{
    if (m_syncStatus == status) {
        return;
    }
    const bool filled = status.kind == SyncStatus::Kind::storageFull &&
                        m_syncStatus.kind != SyncStatus::Kind::storageFull;
    m_syncStatus = status;
    Q_EMIT syncStatusChanged();
    if (filled && !m_storageFullAlertPending) {
        m_storageFullAlertPending = true;
        Q_EMIT storageFullAlertPendingChanged();
    }
}

void SyncService::acknowledgeStorageFullAlert()
{
    if (!m_storageFullAlertPending) {
        return;
    }
    m_storageFullAlertPending = false;
    Q_EMIT storageFullAlertPendingChanged();
}
