#include "Onboarding/LoginFirstFlowModel.h"

LoginFirstFlowModel::LoginFirstFlowModel(LoginFirstStep step, QObject* parent)
    : QObject(parent)
    , m_step(step) {}

void LoginFirstFlowModel::setErrorMessage(std::optional<QString> message) {
    if (m_errorMessage == message) {
        return;
    }
    m_errorMessage = std::move(message);
    Q_EMIT errorMessageChanged();
}

void LoginFirstFlowModel::setStatusMessage(std::optional<QString> message) {
    if (m_statusMessage == message) {
        return;
    }
    m_statusMessage = std::move(message);
    Q_EMIT statusMessageChanged();
}

void LoginFirstFlowModel::go(LoginFirstStep step) {
    if (m_step != step) {
        m_step = step;
        Q_EMIT stepChanged(step);
    }
    setErrorMessage(std::nullopt);
    setStatusMessage(std::nullopt);
}
