#pragma once

#include "Onboarding/LoginFirstStep.h"

#include <QObject>

#include <optional>

// The state of the first-launch flow that its window and steps share. Main thread only.
class LoginFirstFlowModel : public QObject {
    Q_OBJECT
public:
    explicit LoginFirstFlowModel(LoginFirstStep step, QObject* parent = nullptr);

    LoginFirstStep step() const { return m_step; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    const std::optional<QString>& statusMessage() const { return m_statusMessage; }
    void setErrorMessage(std::optional<QString> message);
    void setStatusMessage(std::optional<QString> message);

    // Moves to the step (when it differs) and clears both messages.
    void go(LoginFirstStep step);

Q_SIGNALS:
    void stepChanged(LoginFirstStep step);
    void errorMessageChanged();
    void statusMessageChanged();

private:
    LoginFirstStep m_step;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_statusMessage;
};
