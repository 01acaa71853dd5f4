#pragma once

#include "Models/SyncStatus.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <QCoro/QCoroTask>

class AccountSessionService;
class AppSettings;
class CloudMappingStore;
class DeviceService;
class SyncOutbox;

// The cloud sync engine: queues saved captures, uploads them and keeps the library in step.
class SyncService : public QObject {
    Q_OBJECT
public:
    SyncService(AccountSessionService& accountSession, DeviceService& deviceService, QObject* parent = nullptr);

    AccountSessionService& accountSession;
    DeviceService& deviceService;
    // Set once at start-up.
    CloudMappingStore* cloudMappingStore = nullptr;
    SyncOutbox* outbox = nullptr;
    QPointer<AppSettings> appSettings;

    // Queues a saved capture for upload, also while sync is off. Never fails. The two hand-off
    // calls are virtual so tests can watch what a save hands over.
    virtual QCoro::Task<> enqueueCapture(QUrl fileURL, QString fileName, QString format, int width,
                                         int height, QString captureMode);
    // Sends the saved image to the cloud clipboard when sync is on and someone is signed in.
    virtual QCoro::Task<> pushToClipboard(QByteArray imageData, QString format, int width, int height,
                                          QString fileName);
    // Replaces the cloud copy of a screenshot with the image; true once the cloud holds it.
    virtual QCoro::Task<bool> replaceScreenshot(QString id, QByteArray imageData, QString fileName, int width,
                                                int height, QString format);

    void startPeriodicSweep(int intervalSeconds);
    void catchUpSweep();
    // Virtual so tests can watch who asks for a registration.
    virtual void registerDeviceIfSignedIn(const QString& trigger, bool force);

    SyncStatus syncStatus() const { return m_syncStatus; }
    // Written by the engine; observers hear only of a different status. Storage filling up
    // raises the storage-full alert until the user acknowledges it.
    void setSyncStatus(const SyncStatus& status);
    bool storageFullAlertPending() const { return m_storageFullAlertPending; }
    void acknowledgeStorageFullAlert();

Q_SIGNALS:
    void syncStatusChanged();
    void storageFullAlertPendingChanged();

private:
    SyncStatus m_syncStatus;
    bool m_storageFullAlertPending = false;
};
