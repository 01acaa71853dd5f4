#pragma once

#include "Services/SignupConsentService.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class OptInCheckRow;
class ProminentButton;
class QLabel;
class QTimer;
class VeldaneAccountBridge;

// The onboarding screen after Sign in with Apple created a new account: creating it means
// agreeing to the Terms of Service and the Privacy Policy, and the user may opt in to marketing
// e-mail (ticked from the start in the United States). "Continue" records both and then leads on,
// whatever became of the records.
class SIWAConsentConfirmView : public QWidget {
    Q_OBJECT
public:
    // `onContinue` runs once a submission has ended. The options' region decides the box's start.
    SIWAConsentConfirmView(QPointer<VeldaneAccountBridge> bridge, std::function<void()> onContinue,
                           SignupConsentService::Options options, QWidget* parent = nullptr);

    static QString title() { return QStringLiteral("Finish creating your account"); }
    // The terms sentence with "Terms of Service" and "Privacy Policy" linking to the pages; none
    // when either address can't be linked (the plain sentence shows then).
    static std::optional<QString> termsRichText(const QUrl& terms, const QUrl& privacy);

    bool marketingChecked() const { return m_marketingChecked; }
    // The user has clicked the opt-in row at least once.
    bool touched() const { return m_touched; }
    bool isSubmitting() const { return m_submitting; }

    QLabel* termsLabel() const { return m_terms; }
    OptInCheckRow* optInRow() const { return m_optIn; }
    ProminentButton* continueButton() const { return m_continue; }

private:
    void optInClicked();
    void continueTapped();
    QCoro::Task<> runSubmission(bool marketingChecked, bool touched);
    void setSubmitting(bool submitting);

    QPointer<VeldaneAccountBridge> m_bridge;
    std::function<void()> m_onContinue;
    SignupConsentService::Options m_options;
    bool m_marketingChecked = false;
    bool m_touched = false;
    bool m_submitting = false;

    QLabel* m_terms = nullptr;
    OptInCheckRow* m_optIn = nullptr;
    ProminentButton* m_continue = nullptr;
    QTimer* m_spinnerTimer = nullptr;
    int m_spinnerAngle = 0;
};
