#include "Services/DeviceService.h"

#include "Utilities/KeychainHelper.h"
#include "Utilities/PlatformInfo.h"
#include "Utilities/UserDefaults.h"

#include <QCoreApplication>
#include <QMutex>
#include <QSysInfo>
#include <QUuid>

namespace {

// Serialises first calls from several threads, so only one identifier is ever made, and holds
// the identifier while the store cannot keep it.
QMutex& identityLock() {
    static QMutex mutex;
    return mutex;
}

QString& rememberedIdentifier() {
    static QString identifier;
    return identifier;
}

} // namespace

DeviceService::DeviceService(QObject* parent)
    : QObject(parent) {
    migrateDeviceIDFromUserDefaultsIfNeeded();
}

void DeviceService::migrateDeviceIDFromUserDefaultsIfNeeded() {
    QMutexLocker locker(&identityLock());
    migrate();
}

void DeviceService::migrate() {
    SettingsStore& defaults = UserDefaults::standard();
    if (defaults.boolValue(migratedFlagDefault).value_or(false)) {
        return;
    }
    if (!KeychainHelper::load(deviceIDKey)) {
        const QString legacy = defaults.stringValue(legacyDeviceIDDefault).value_or(QString());
        if (!legacy.isEmpty() && !KeychainHelper::save(legacy, deviceIDKey)) {
            // The old identifier stays where it is until it can be stored; this run uses it.
            rememberedIdentifier() = legacy;
            return;
        }
    }
    defaults.remove(legacyDeviceIDDefault);
    defaults.setValue(migratedFlagDefault, true);
}

QString DeviceService::currentDeviceID() {
    QMutexLocker locker(&identityLock());
    migrate();
    const auto stored = KeychainHelper::load(deviceIDKey);
    if (stored && !stored->isEmpty()) {
        rememberedIdentifier() = *stored;
        return *stored;
    }
    QString& identifier = rememberedIdentifier();
    if (identifier.isEmpty()) {
        identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    }
    // Tried again on every call until the store keeps it.
    KeychainHelper::save(identifier, deviceIDKey);
    return identifier;
}

QString DeviceService::deviceNameFromHostName(const QString& hostName) {
    if (hostName.isEmpty()) {
        return PlatformInfo::deviceNameFallback();
    }
    if (hostName.endsWith(QStringLiteral(".local"))) {
        return hostName.chopped(6);
    }
    return hostName;
}

QString DeviceService::currentDeviceName() const {
    return deviceNameFromHostName(QSysInfo::machineHostName());
}

QString DeviceService::appVersion() const {
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("unknown") : version;
}

void DeviceService::resetMemoryForTesting() {
    QMutexLocker locker(&identityLock());
    rememberedIdentifier().clear();
}
