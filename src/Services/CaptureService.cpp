#include "Services/CaptureService.h"

CaptureService::CaptureService(AppSettings& appSettings, QObject* parent)
    : QObject(parent)
    , settings(appSettings)
{
}
