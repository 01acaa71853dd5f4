#pragma once

#include "Models/CaptureMode.h"

#include <QDateTime>
#include <QImage>
#include <QUrl>

#include <optional>

// One finished movie.
struct RecordingResult {
    // The final name, or the temporary one when the move to the final name failed.
    QUrl fileURL;
    CaptureMode mode = CaptureMode::videoFullscreen;
    QDateTime startedAt;
    QDateTime endedAt;
    quint32 displayID = 0;
    bool hadSystemAudio = false;
    bool hadMicrophone = false;
    qint64 bytes = 0;
    // A picture near one second in; null when none could be made.
    QImage posterFrame;
    // Seconds kept of a movie whose writer failed part-way; none for a normal finish.
    std::optional<double> recoveredPartialSeconds;
    // Why a kept partial movie ends early when the file, not the encoder, failed (a full disk, a
    // failing device), as a phrase for the user; none otherwise.
    std::optional<QString> cutShortReason;
    // The maximum length, in seconds, when reaching it ended the recording; none otherwise.
    std::optional<int> reachedMaxDurationSeconds;
};
