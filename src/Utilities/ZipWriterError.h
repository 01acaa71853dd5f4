#pragma once

#include "Utilities/AppError.h"

// Why an archive could not be built: the input does not fit the classic ZIP format.
class ZipWriterError final : public AppError {
public:
    enum class Code { nameTooLong, entryTooLarge, tooManyEntries, archiveTooLarge };

    explicit ZipWriterError(Code code)
        : m_code(code)
    {
    }

    Code code() const { return m_code; }
    QString description() const override;

private:
    Code m_code;
};
