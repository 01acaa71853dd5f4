#pragma once

#include <QString>

// Why a recording failed.
class RecordingError {
public:
    enum class Kind { writerSetupFailed, failed };

    RecordingError(Kind kind, QString detail = {}) : m_kind(kind), m_detail(std::move(detail)) {}

    Kind kind() const { return m_kind; }
    QString description() const;

private:
    Kind m_kind;
    QString m_detail;
};
