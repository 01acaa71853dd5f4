#pragma once

#include <QDateTime>
#include <QImage>
#include <QString>
#include <QUrl>

#include <optional>

// One finished movie.
struct RecordingResult {
    QUrl fileURL;
    QString mode;
    QDateTime startedAt;
    QDateTime endedAt;
    QString displayID;
    bool hasSystemAudio = false;
    bool hasMicrophone = false;
    qint64 sizeBytes = 0;
    QImage posterFrame;
    // Seconds kept of a movie whose writer failed part-way; none for a normal finish.
    std::optional<double> recoveredPartialSeconds;
};
