/*
 * The error that text recognition throws, holding its code and, for a failed recognition, the
 * recognizer's own message.
 */
#pragma once

#include "Utilities/AppError.h"

// Why text recognition failed.
class OCRError final : public AppError {
public:
    enum class Code { recognitionFailed, invalidImage };

    explicit OCRError(Code code, QString underlying = {})
        : m_code(code)
        , m_underlying(std::move(underlying))
    {
    }

    Code code() const { return m_code; }
    QString description() const override;

private:
    Code m_code;
    // Appended to the recognitionFailed message.
    QString m_underlying;
};
