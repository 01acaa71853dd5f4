/*
 * A capture failure holding only its code: equality compares codes, and description() gives the
 * user's text.
 */
#pragma once

#include "Utilities/AppError.h"

// Why a screen capture failed.
class CaptureError final : public AppError {
public:
    enum class Code {
        displayNotFound,
        windowNotFound,
        captureFailedNoImage,
        invalidRegion,
        permissionDenied,
        stitchingFailed,
    };

    explicit CaptureError(Code code) : m_code(code) {}

    Code code() const { return m_code; }
    QString description() const override;
    bool operator==(const CaptureError& other) const { return m_code == other.m_code; }

private:
    Code m_code;
};
