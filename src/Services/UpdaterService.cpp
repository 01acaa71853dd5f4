#include "Services/UpdaterService.h"

UpdaterService::UpdaterService(QObject* parent) : QObject(parent) {}
