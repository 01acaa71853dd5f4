#pragma once

#include <QDialog>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;

// The sheet shown after a diagnostic report was sent: the short code to give support, a button
// that copies it (reading "Copied" for a moment after each press) and "Done". Window-modal on
// the settings window; closing it in any way counts as "Done".
class DiagnosticSuccessSheet : public QDialog {
    Q_OBJECT
public:
    using Sleep = std::function<QCoro::Task<>(std::chrono::milliseconds)>;

    static constexpr std::chrono::milliseconds copyConfirmationDuration{1500};

    // sleep: how the confirmation waits; a timer when empty.
    DiagnosticSuccessSheet(QString code, Sleep sleep, QWidget* parent = nullptr);

    const QString& code() const { return m_code; }
    const std::optional<QString>& copyConfirmation() const { return m_copyConfirmation; }
    QPushButton* copyButton() const { return m_copy; }
    QPushButton* doneButton() const { return m_done; }

    // Puts the code on the clipboard as plain text and shows "Copied" for a moment.
    void copyCode();

private:
    void setCopyConfirmation(std::optional<QString> value);

    QString m_code;
    Sleep m_sleep;
    std::optional<QString> m_copyConfirmation;
    QPushButton* m_copy = nullptr;
    QPushButton* m_done = nullptr;
};
