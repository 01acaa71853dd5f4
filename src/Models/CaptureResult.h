#pragma once

#include "Models/CaptureMode.h"

#include <QDateTime>
#include <QImage>

// One captured image, top row first, at the display's full pixel resolution.
struct CaptureResult {
    QImage image;
    CaptureMode mode = CaptureMode::region;
    // When the result was built, after the image arrived.
    QDateTime timestamp;
    // The monitor the image came from (its RandR name atom).
    quint32 displayID = 0;
};
