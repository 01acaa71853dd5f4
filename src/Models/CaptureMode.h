#pragma once

#include <QString>

#include <array>
#include <optional>

// What the user asked to capture.
enum class CaptureMode { region, scroll, fullscreen, window, videoRegion, videoFullscreen };

inline constexpr std::array<CaptureMode, 6> allCaptureModes = {
    CaptureMode::region,      CaptureMode::scroll,      CaptureMode::fullscreen,
    CaptureMode::window,      CaptureMode::videoRegion, CaptureMode::videoFullscreen};

QString rawValue(CaptureMode mode);
// One of the six raw values exactly; anything else is no mode, never a default.
std::optional<CaptureMode> captureModeFromRawValue(const QString& raw);
