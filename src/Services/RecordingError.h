#pragma once

#include "Utilities/AppError.h"

// Why a recording failed.
class RecordingError final : public AppError {
public:
    enum class Code { writerSetupFailed, failed };

    explicit RecordingError(Code code, QString detail = {}) : m_code(code), m_detail(std::move(detail)) {}

    Code code() const { return m_code; }
    QString description() const override;

private:
    Code m_code;
    QString m_detail;
};
