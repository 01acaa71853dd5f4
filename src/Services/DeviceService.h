#pragma once

#include <QObject>
#include <QString>

// This device's identity: a stable identifier kept in secret storage, the device's name and the
// app version. Callable from any thread.
class DeviceService : public QObject {
    Q_OBJECT
public:
    explicit DeviceService(QObject* parent = nullptr);

    // Moves an identifier kept by an older version in the user defaults into secret storage.
    // Marks itself done only once that identifier is really stored (or there was none).
    void migrateDeviceIDFromUserDefaultsIfNeeded();
    // The stored identifier (36 upper-case hex characters and hyphens), created and stored on
    // first use. While the store cannot keep it, the process keeps one identifier in memory.
    static QString currentDeviceID();
    QString currentDeviceId() const { return currentDeviceID(); }
    // The host name without a trailing ".local"; "Linux" when the host has none.
    QString currentDeviceName() const;
    // The application version, or "unknown" when none is set.
    QString appVersion() const;

    static QString deviceNameFromHostName(const QString& hostName);

    static inline const QString deviceIDKey = QStringLiteral("quillshot.deviceId");
    static inline const QString legacyDeviceIDDefault = QStringLiteral("quillshot.deviceId");
    static inline const QString migratedFlagDefault = QStringLiteral("keychainMigrated.v1.deviceId");

    // Forgets the identifier kept in memory (tests start each case from the store).
    static void resetMemoryForTesting();

private:
    static void migrate();
};
