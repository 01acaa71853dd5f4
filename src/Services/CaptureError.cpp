/*
 * Maps each capture failure code to the sentence shown to the user.
 */
#include "Services/CaptureError.h"

QString CaptureError::description() const
{
    switch (m_code) {
    case Code::displayNotFound:
        return QStringLiteral("Could not find the target display.");
    case Code::windowNotFound:
        return QStringLiteral("No capturable window found. Make sure another app is in front.");
    case Code::captureFailedNoImage:
        return QStringLiteral("Screen capture returned no image.");
    case Code::invalidRegion:
        return QStringLiteral("The selected region is outside the target display.");
    case Code::permissionDenied:
        return QStringLiteral("Screen Recording permission is required.");
    case Code::stitchingFailed:
        return QStringLiteral("Failed to stitch scroll capture frames.");
    }
    // Reached only for a value outside the enumeration, which shows an empty text.
    return {};
}
