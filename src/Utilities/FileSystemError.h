#pragma once

#include "Utilities/AppError.h"

#include <system_error>

// A failure the file system reported itself (a folder that cannot be created, a copy refused),
// passed on with the system's own wording.
class FileSystemError final : public AppError {
public:
    explicit FileSystemError(std::error_code code)
        : m_code(code)
    {
    }

    std::error_code code() const { return m_code; }
    QString description() const override;

private:
    std::error_code m_code;
};
