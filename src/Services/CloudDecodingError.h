#pragma once

#include "Utilities/AppError.h"

// A product API answer that does not have the shape the client reads.
class CloudDecodingError final : public AppError {
public:
    // problem: what was wrong, e.g. "a screenshot has no \"id\"".
    explicit CloudDecodingError(QString problem)
        : m_problem(std::move(problem))
    {
    }

    const QString& problem() const { return m_problem; }
    QString description() const override;

private:
    QString m_problem;
};
