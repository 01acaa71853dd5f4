#pragma once

#include "Onboarding/LoginFirstStep.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class AccountSessionService;
class AppSettings;
class LoginFirstFlowModel;
class PermissionService;
class QLabel;
class VeldaneAccountBridge;

// The onboarding window's content: one screen per step of the flow. Until the steps are built,
// each step shows its name only.
class LoginFirstFlowView : public QWidget {
    Q_OBJECT
public:
    struct Services {
        AppSettings* settings = nullptr;
        PermissionService* permissionService = nullptr;
        AccountSessionService* accountSessionService = nullptr;
        VeldaneAccountBridge* veldaneAccountBridge = nullptr;
    };
    struct Callbacks {
        // Called once, when the flow has finished.
        std::function<void()> onComplete;
        // Called on every change of the model's step.
        std::function<void(LoginFirstStep)> resizeHostWindow;
        // The window the flow is shown in, for dialogs anchored to it.
        std::function<QWidget*()> hostWindow;
    };

    LoginFirstFlowView(LoginFirstFlowModel& model, Services services, Callbacks callbacks,
                       QWidget* parent = nullptr);

    // Ends the flow: calls onComplete the first time only.
    void finish();

private:
    void showStep(LoginFirstStep step);

    QPointer<LoginFirstFlowModel> m_model;
    Services m_services;
    Callbacks m_callbacks;
    QLabel* m_stepLabel = nullptr;
    bool m_finished = false;
};
