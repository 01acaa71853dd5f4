/*
 * Holds the onboarding flow's shared state and emits each change signal only when a value really
 * changes. go() also clears any error, so entering a step, even the current one, starts without a
 * message.
 */
#include "Onboarding/LoginFirstFlowModel.h"

LoginFirstFlowModel::LoginFirstFlowModel(LoginFirstStep step, QObject* parent)
    : QObject(parent)
    , m_step(step)
{
}

void LoginFirstFlowModel::setWorking(bool working)
{
    if (m_isWorking == working) {
        return;
    }
    m_isWorking = working;
    Q_EMIT isWorkingChanged();
}

void LoginFirstFlowModel::setErrorMessage(std::optional<QString> message)
{
    if (m_errorMessage == message) {
        return;
    }
    m_errorMessage = std::move(message);
    Q_EMIT errorMessageChanged();
}

void LoginFirstFlowModel::go(LoginFirstStep step)
{
    if (m_step != step) {
        m_step = step;
        Q_EMIT stepChanged(step);
    }
    setErrorMessage(std::nullopt);
}
