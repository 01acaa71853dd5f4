#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// The sheet shown when a diagnostic report could not be sent: why, "Try again" (the default) and
// "Done". Window-modal on the settings window. It closes itself on either button; the owner
// learns which through accepted() (Try again) and rejected() (Done, Escape, the close button).
class DiagnosticErrorSheet : public QDialog {
    Q_OBJECT
public:
    explicit DiagnosticErrorSheet(const QString& message, QWidget* parent = nullptr);

    // What the sheet says for a message: the message as one plain line of at most
    // ServerText::shownMessageLength characters, or a general line when nothing is left of it.
    static QString shownMessage(const QString& message);

    QLabel* messageLabel() const { return m_message; }
    QPushButton* retryButton() const { return m_retry; }
    QPushButton* doneButton() const { return m_done; }

private:
    QLabel* m_message = nullptr;
    QPushButton* m_retry = nullptr;
    QPushButton* m_done = nullptr;
};
