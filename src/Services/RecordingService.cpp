#include "Services/RecordingService.h"

RecordingService::RecordingService(AppSettings& appSettings, PermissionService& permissions, QObject* parent)
    : QObject(parent)
    , settings(appSettings)
    , permissionService(permissions)
{
}
