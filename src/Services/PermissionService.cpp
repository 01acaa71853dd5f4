#include "Services/PermissionService.h"

PermissionService::PermissionService(QObject* parent) : QObject(parent) {}
