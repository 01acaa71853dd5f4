/*
 * Builds the error sheet: a headline, the server's reason cut to one plain line, and Try again and
 * Done buttons that close it as accepted and rejected.
 */
#include "Views/DiagnosticErrorSheet.h"

#include "Utilities/ServerText.h"
#include "Views/SettingsForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

DiagnosticErrorSheet::DiagnosticErrorSheet(const QString& message, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Couldn't send diagnostic report"));
    setWindowModality(Qt::WindowModal);
    QBoxLayout* column = SettingsForm::sheetColumn(this, 16, 24, 360);
    column->addWidget(SettingsForm::headline(QStringLiteral("Couldn't send diagnostic report")));
    m_message = SettingsForm::secondary(shownMessage(message));
    m_message->setObjectName(QStringLiteral("message"));
    // The server's own words may come back here: plain text, never markup.
    m_message->setTextFormat(Qt::PlainText);
    // 312 px: the 360 given to sheetColumn less 24 on each side.
    m_message->setFixedWidth(360 - 2 * 24);
    column->addWidget(m_message);

    m_retry = SettingsForm::button(QStringLiteral("Try again"));
    // As the default button, Try again is what Return presses.
    m_retry->setDefault(true);
    m_done = SettingsForm::button(QStringLiteral("Done"));
    column->addLayout(SettingsForm::buttonRow(m_retry, m_done));
    connect(m_retry, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_done, &QPushButton::clicked, this, &QDialog::reject);
}

QString DiagnosticErrorSheet::shownMessage(const QString& message)
{
    // The service's own reason may be anything: one plain line of a sensible length.
    const QString shown = ServerText::oneLine(message);
    // An empty message, or one that ServerText::oneLine reduces to nothing, gets the general line
    // instead.
    return shown.isEmpty() ? QStringLiteral("Something went wrong. Please try again.") : shown;
}
