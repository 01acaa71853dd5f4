#pragma once

#include "Utilities/AppError.h"

// Why a state file of the app's data folder could not be written.
class StoreFileError final : public AppError {
public:
    enum class Code { setAsideFailed, writeFailed };

    // fileName: the file's name; reason: the system's explanation.
    StoreFileError(Code code, QString fileName, QString reason);

    Code code() const { return m_code; }
    QString description() const override;

private:
    Code m_code;
    QString m_fileName;
    QString m_reason;
};
