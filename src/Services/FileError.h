#pragma once

#include "Utilities/AppError.h"

// Why writing an image file failed. The markup editor's saves raise the same errors.
class FileError final : public AppError {
public:
    enum class Code { couldNotCreateDestination, writeFailed };

    explicit FileError(Code code) : m_code(code) {}

    Code code() const { return m_code; }
    QString description() const override;
    bool operator==(const FileError& other) const { return m_code == other.m_code; }

private:
    Code m_code;
};
