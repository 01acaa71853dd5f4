#pragma once

// The settings, capture and file services a capture runs on outside the app, with each capture
// only saved: no editor, preview, clipboard copy or name prompt comes up after it. For the tests
// and benchmarks that look at the saved file; the settings live in the settings store of the
// moment.
#include "Models/AppSettings.h"
#include "Platform/DisplayServer.h"
#include "Services/CaptureService.h"
#include "Services/FileService.h"

struct SavingCaptureServices {
    SavingCaptureServices()
    {
        settings.setOpenEditorAfterCapture(false);
        settings.setShowPreviewThumbnail(false);
        settings.setCopyToClipboard(false);
        settings.setPromptForFileName(false);
    }

    AppSettings settings;
    CaptureService capture{settings};
    FileService files;
    // The first monitor's.
    quint32 displayID = DisplayServer::standard().monitors().value(0).id;
};
