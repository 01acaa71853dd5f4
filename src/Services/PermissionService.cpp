#include "Services/PermissionService.h"

PermissionService::PermissionService(QObject* parent) : QObject(parent) {}

bool PermissionService::checkPermission()
{
    return m_hasScreenCapturePermission;
}
