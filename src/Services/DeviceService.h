#pragma once

#include <QObject>
#include <QString>

// This device's identity: a stable identifier, its name and the app version.
class DeviceService : public QObject {
    Q_OBJECT
public:
    explicit DeviceService(QObject* parent = nullptr);

    // Moves an identifier kept by an older version into secret storage, once.
    void migrateDeviceIDFromUserDefaultsIfNeeded();
    // The stored identifier, created and stored on first use.
    QString currentDeviceID();
};
