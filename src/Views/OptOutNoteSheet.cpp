/*
 * Builds a window-modal note with two buttons and records which one closed it. Each button sets
 * m_answer before ending the dialog, so answer() already holds the choice when finished() is
 * emitted. Closing it any other way leaves the answer at none.
 */
#include "Views/OptOutNoteSheet.h"

#include "Views/Markup/EditorPalette.h"
#include "Views/SettingsForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

OptOutNoteSheet::OptOutNoteSheet(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Before you turn this off"));
    setWindowModality(Qt::WindowModal);
    QBoxLayout* column = SettingsForm::sheetColumn(this, 20, 28, 380);
    column->addWidget(SettingsForm::headline(QStringLiteral("Before you turn this off")));
    QLabel* note = SettingsForm::secondary(QStringLiteral(
        "These reports are fully anonymous and help us make Quillshot better for everyone — at no "
        "cost to you. No personal information or account details are ever included."));
    note->setMaximumWidth(340);
    column->addWidget(note, 0, Qt::AlignHCenter);

    m_turnOff = SettingsForm::button(QStringLiteral("Turn off anyway"));
    m_turnOff->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(EditorPalette::red().name()));
    m_keep = SettingsForm::button(QStringLiteral("Keep sending"));
    // Keep sending is the default button, so pressing Enter keeps the reports on.
    m_keep->setDefault(true);
    m_keep->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; padding: 4px 12px; }")
                              .arg(EditorPalette::blue().name()));
    column->addLayout(SettingsForm::buttonRow(m_turnOff, m_keep, 12));
    // Turn off goes with accept and keep with reject. Only answer() tells keep apart from a plain
    // close, which is also a reject.
    connect(m_turnOff, &QPushButton::clicked, this, [this] {
        m_answer = Answer::turnOff;
        accept();
    });
    connect(m_keep, &QPushButton::clicked, this, [this] {
        m_answer = Answer::keep;
        reject();
    });
}
