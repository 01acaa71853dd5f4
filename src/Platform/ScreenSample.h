#pragma once

#include "Platform/MediaTime.h"

#include <QImage>

#include <optional>

// What the screen stream says about one delivered sample.
enum class ScreenFrameStatus { complete, idle, blank, suspended, started, stopped };

// One sample of the screen stream: its time, its status when the stream gave one, and the
// image (absent for idle samples, which repeat the previous picture).
struct ScreenSample {
    QImage image;
    MediaTime pts;
    std::optional<ScreenFrameStatus> status;
};
