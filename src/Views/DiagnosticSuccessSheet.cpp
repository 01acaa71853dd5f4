/*
 * Builds the success sheet around the report code, shown in a large, selectable monospace label.
 * Copy code puts the code on the clipboard and switches its own caption to Copied. It then starts
 * a detached coroutine that restores the caption after 1.5 s, through the injected sleep when one
 * was given or a single-shot timer otherwise.
 */
#include "Views/DiagnosticSuccessSheet.h"

#include "Views/SettingsForm.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <QCoro/QCoroTimer>

DiagnosticSuccessSheet::DiagnosticSuccessSheet(QString code, Sleep sleep, QWidget* parent)
    : QDialog(parent)
    , m_code(std::move(code))
    , m_sleep(std::move(sleep))
{
    setWindowTitle(QStringLiteral("Diagnostic report sent"));
    setWindowModality(Qt::WindowModal);
    QBoxLayout* column = SettingsForm::sheetColumn(this, 16, 24, 360);
    column->addWidget(SettingsForm::headline(QStringLiteral("Diagnostic report sent")));
    column->addWidget(
        SettingsForm::secondary(QStringLiteral("Share this code with support so we can find your report:")));

    // Plain text and selectable, so the code can also be copied by hand.
    auto* codeLabel = new QLabel(m_code);
    codeLabel->setObjectName(QStringLiteral("code"));
    codeLabel->setTextFormat(Qt::PlainText);
    codeLabel->setAlignment(Qt::AlignCenter);
    codeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // 1.6 times the label's own size: a 13 pt default gives 20.8 pt.
    mono.setPointSizeF(codeLabel->font().pointSizeF() * 1.6);
    codeLabel->setFont(mono);
    column->addWidget(codeLabel);

    m_copy = SettingsForm::button(QStringLiteral("Copy code"));
    m_copy->setObjectName(QStringLiteral("copy"));
    m_copy->setDefault(true);
    m_done = SettingsForm::button(QStringLiteral("Done"));
    column->addLayout(SettingsForm::buttonRow(m_copy, m_done));

    connect(m_copy, &QPushButton::clicked, this, &DiagnosticSuccessSheet::copyCode);
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);
}

void DiagnosticSuccessSheet::copyCode()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(m_code);
    setCopyConfirmation(QStringLiteral("Copied"));
    // Each press waits on its own; the first wait to end brings the label back.
    [](QPointer<DiagnosticSuccessSheet> self, Sleep sleep) -> QCoro::Task<> {
        if (sleep) {
            auto waiting = sleep(copyConfirmationDuration);
            co_await std::move(waiting);
        } else {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(copyConfirmationDuration);
            co_await timer;
        }
        if (self) {
            self->setCopyConfirmation(std::nullopt);
        }
    }(this, m_sleep);
}

void DiagnosticSuccessSheet::setCopyConfirmation(std::optional<QString> value)
{
    m_copyConfirmation = std::move(value);
    // With no confirmation the button reads Copy code again.
    m_copy->setText(m_copyConfirmation.value_or(QStringLiteral("Copy code")));
}
