#pragma once

#include "Views/DiagnosticErrorSheet.h"
#include "Views/DiagnosticSuccessSheet.h"
#include "Views/OptOutNoteSheet.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class SettingsView;
class ToggleSwitch;

// The About pane: the analytics switch, help and diagnostics (the manual report, automatic
// reports, error reports with their one-time note, verbose logging), software updates and the
// beta channel, the product's links, and the version and build.
class AboutSettingsForm : public QWidget {
    Q_OBJECT
public:
    explicit AboutSettingsForm(SettingsView& view, QWidget* parent = nullptr);
    ~AboutSettingsForm() override;

    QString appVersion() const;
    QString buildNumber() const;
    // Where each link of the Links section and the error-report note leads.
    static QUrl linkAddress(const QString& title);

    // Sends a manual report; the button reads "Sending…" until the success or error sheet comes up.
    void sendDiagnosticReport();

    bool diagnosticIsSending() const { return m_isSending; }
    bool verboseDiagnostics() const { return m_verbose; }
    // The sheets while they are up.
    DiagnosticSuccessSheet* successSheet() const { return m_successSheet; }
    DiagnosticErrorSheet* errorSheet() const { return m_errorSheet; }
    OptOutNoteSheet* optOutNote() const { return m_optOutNote; }

private:
    void buildPrivacyAndDiagnostics();
    void buildUpdatesAndLinks();
    void setErrorTelemetry(bool on);
    void setBetaUpdates(bool on);
    void answerOptOutNote(bool turnOff);
    void showReportControls();
    void showUpdates();
    void showSuccess(const QString& code);
    void showError(const QString& message);

    SettingsView& m_view;
    bool m_isSending = false;
    bool m_verbose = false;
    QPointer<DiagnosticSuccessSheet> m_successSheet;
    QPointer<DiagnosticErrorSheet> m_errorSheet;
    QPointer<OptOutNoteSheet> m_optOutNote;

    QPushButton* m_report = nullptr;
    QLabel* m_signInNote = nullptr;
    ToggleSwitch* m_errorReports = nullptr;
    QPushButton* m_checkForUpdates = nullptr;
    QLabel* m_updateStatus = nullptr;
    QLabel* m_updatesUnavailable = nullptr;
    ToggleSwitch* m_beta = nullptr;
};
