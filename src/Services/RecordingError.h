#pragma once

#include "Utilities/AppError.h"

// Why a recording could not start or could not be saved.
class RecordingError final : public AppError {
public:
    enum class Code {
        writerSetupFailed,
        streamStartFailed,
        alreadyRecording,
        notRecording,
        noShareableContent,
        displayNotFound,
        insufficientDiskSpace,
        sourceRectInvalid,
        recordingTooShort,
        // The library that writes movies can't be loaded; the detail is the loader's reason.
        mediaLibraryUnavailable,
    };

    // The detail is shown between parentheses by writerSetupFailed and streamStartFailed; the
    // other codes carry none.
    explicit RecordingError(Code code, QString detail = {})
        : m_code(code)
        , m_detail(std::move(detail)) {}

    Code code() const { return m_code; }
    const QString& detail() const { return m_detail; }
    QString description() const override;
    bool operator==(const RecordingError& other) const {
        return m_code == other.m_code && m_detail == other.m_detail;
    }

private:
    Code m_code;
    QString m_detail;
};
