#pragma once

// Settings files of a returning user (onboarding done, no sounds) for starts of the real app, as
// AppProcess::writeSettings takes them.
#include <QJsonObject>

namespace ReturningUser {

// Captures are only saved: no editor, preview or clipboard notice comes up after one.
inline QJsonObject savingCapturesOnly()
{
    return {{QStringLiteral("hasCompletedOnboardingV3"), true},
            {QStringLiteral("openEditorAfterCapture"), false},
            {QStringLiteral("showPreviewThumbnail"), false},
            {QStringLiteral("copyToClipboard"), false},
            {QStringLiteral("playSound"), false}};
}

// Recordings without the microphone, so no question comes between the recording key and the
// recording.
inline QJsonObject recordingWithoutMicrophone()
{
    return {{QStringLiteral("hasCompletedOnboardingV3"), true},
            {QStringLiteral("recordingMic"), false},
            {QStringLiteral("playSound"), false}};
}

} // namespace ReturningUser
