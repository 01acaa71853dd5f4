/*
 * Maps each capture mode to and from its raw string, with the reverse lookup built on the forward
 * one so the two cannot disagree.
 */
#include "Models/CaptureMode.h"

QString rawValue(CaptureMode mode)
{
    switch (mode) {
    case CaptureMode::region:
        return QStringLiteral("region");
    case CaptureMode::scroll:
        return QStringLiteral("scroll");
    case CaptureMode::fullscreen:
        return QStringLiteral("fullscreen");
    case CaptureMode::window:
        return QStringLiteral("window");
    case CaptureMode::videoRegion:
        return QStringLiteral("videoRegion");
    case CaptureMode::videoFullscreen:
        return QStringLiteral("videoFullscreen");
    }
    // Reached only for a value outside the six enumerators, giving an empty string.
    return {};
}

std::optional<CaptureMode> captureModeFromRawValue(const QString& raw)
{
    // Linear search through all six modes; the first whose raw value matches exactly, case
    // included, wins.
    for (CaptureMode mode : allCaptureModes) {
        if (rawValue(mode) == raw) {
            return mode;
        }
    }
    return std::nullopt;
}
