#include "Services/DeviceService.h"

#include <QUuid>

DeviceService::DeviceService(QObject* parent) : QObject(parent) {}

void DeviceService::migrateDeviceIDFromUserDefaultsIfNeeded() {}

QString DeviceService::currentDeviceID()
{
    static const QString identifier = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return identifier;
}
