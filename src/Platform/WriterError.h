#pragma once

#include <QString>

#include <memory>
#include <optional>

// A failure of the movie writer or of something beneath it, kept as data so that logs, alerts
// and analytics can each describe it in their own way. Errors nest one level: a muxer failure
// carries the operating-system error or the encoder status that caused it.
struct WriterError {
    // The movie writer itself (container, streams, muxing). Codes are FFmpeg error numbers.
    static const QString writerDomain;
    // An operating-system error number (errno), always positive.
    static const QString posixDomain;
    // A status returned by a video or audio encoder while it encoded: the encoder malfunctioned.
    // Codes are FFmpeg error numbers.
    static const QString encoderDomain;
    // An encoder that could not be set up: missing, without its device, or refusing its options.
    // Codes are FFmpeg error numbers.
    static const QString encoderSetupDomain;
    // What the writer reports when the disk filled up under it (AVERROR(ENOSPC)).
    static constexpr int writerDiskFullCode = -28;
    static constexpr int posixNoSpaceCode = 28;

    QString domain;
    int code = 0;
    QString localizedDescription;
    std::optional<QString> failureReason;
    std::shared_ptr<const WriterError> underlying;

    static WriterError make(QString domain, int code, QString description);
    // The movie's file could not be created or written: the disk or quota is full, the device
    // failed, the folder went away or became read-only. Another encoder would fail the same way.
    bool isFileSystemFailure() const;
    // The set-up error of a hardware encoder on a machine without the device for it: no fault,
    // the next rung is there for such machines.
    bool isMissingHardwareDevice() const;
    // How such an error's description starts.
    static const QString missingHardwareDevicePrefix;
    WriterError withUnderlying(WriterError cause) const;
    WriterError withFailureReason(QString reason) const;
};
