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

void SyncService::startPeriodicSweep(int) {}

void SyncService::catchUpSweep() {}

void SyncService::registerDeviceIfSignedIn(const QString&, bool) {}

void SyncService::acknowledgeStorageFullAlert()
{
    if (!m_storageFullAlertPending) {
        return;
    }
    m_storageFullAlertPending = false;
    Q_EMIT storageFullAlertPendingChanged();
}
