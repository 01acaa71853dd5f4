#include "Views/RecordingControlBarController.h"

#include "Services/RecordingService.h"

RecordingControlBarController& RecordingControlBarController::shared()
{
    static RecordingControlBarController* controller = new RecordingControlBarController();
    return *controller;
}

void RecordingControlBarController::show(RecordingService& service, PermissionService&)
{
    m_service = &service;
}

void RecordingControlBarController::dismiss()
{
    m_service = nullptr;
}
