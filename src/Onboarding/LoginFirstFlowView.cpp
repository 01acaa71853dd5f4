#include "Onboarding/LoginFirstFlowView.h"

#include "Onboarding/LoginFirstFlowModel.h"

#include <QLabel>
#include <QVBoxLayout>

LoginFirstFlowView::LoginFirstFlowView(LoginFirstFlowModel& model, Services services, Callbacks callbacks,
                                       QWidget* parent)
    : QWidget(parent)
    , m_model(&model)
    , m_services(services)
    , m_callbacks(std::move(callbacks)) {
    auto* layout = new QVBoxLayout(this);
    m_stepLabel = new QLabel(this);
    m_stepLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_stepLabel);
    showStep(model.step());
    connect(&model, &LoginFirstFlowModel::stepChanged, this, [this](LoginFirstStep step) {
        showStep(step);
        if (m_callbacks.resizeHostWindow) {
            m_callbacks.resizeHostWindow(step);
        }
    });
}

void LoginFirstFlowView::finish() {
    if (m_finished) {
        return;
    }
    m_finished = true;
    if (m_callbacks.onComplete) {
        m_callbacks.onComplete();
    }
}

void LoginFirstFlowView::showStep(LoginFirstStep step) {
    m_stepLabel->setText(stepName(step));
}
