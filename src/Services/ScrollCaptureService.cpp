#include "Services/ScrollCaptureService.h"

ScrollCaptureService::ScrollCaptureService(CaptureService& capture, FileService& files, AppSettings& appSettings,
                                           QObject* parent)
    : QObject(parent)
    , captureService(capture)
    , fileService(files)
    , settings(appSettings)
{
}

void ScrollCaptureService::beginCapture(const QRectF&, quint32) {}
