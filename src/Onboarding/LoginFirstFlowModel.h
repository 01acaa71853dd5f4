#pragma once

#include "Onboarding/LoginFirstStep.h"

#include <QObject>

#include <optional>

// The state of the first-launch flow that its window and steps share: the step shown, whether a
// sign-in started there is running, and the message of the last failed one. Main thread only.
class LoginFirstFlowModel : public QObject {
    Q_OBJECT
public:
    explicit LoginFirstFlowModel(LoginFirstStep step, QObject* parent = nullptr);

    LoginFirstStep step() const { return m_step; }
    bool isWorking() const { return m_isWorking; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    void setWorking(bool working);
    void setErrorMessage(std::optional<QString> message);

    // Moves to the step (when it differs) and clears the error message.
    void go(LoginFirstStep step);

Q_SIGNALS:
    void stepChanged(LoginFirstStep step);
    void isWorkingChanged();
    void errorMessageChanged();

private:
    LoginFirstStep m_step;
    bool m_isWorking = false;
    std::optional<QString> m_errorMessage;
};
