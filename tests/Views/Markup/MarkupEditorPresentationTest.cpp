// The real dialogs of the editor, answered the way a user would: the alert's buttons in the given
// order with Escape as Cancel, and the save panel's types, name and folder.
#include "Views/Markup/MarkupEditorPresentation.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

using Alert = MarkupEditorPresentation::Alert;

// Runs `act` on the modal dialog of type T once it is up.
template <typename T> void whenShown(std::function<void(T*)> act)
{
    // The timer has no parent and deletes itself once it finds a visible dialog of type T. It
    // polls every 10 ms because the dialog only appears inside the modal loop that the following
    // call starts, so the check has to be queued before that call.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<T*>(widget); dialog && dialog->isVisible()) {
                poll->deleteLater();
                // Stopping before `act` runs keeps a later tick from finding the same dialog and
                // acting on it a second time while `act` is still working.
                poll->stop();
                act(dialog);
                return;
            }
        }
    });
    poll->start(10);
}

QStringList buttonTexts(QMessageBox* box)
{
    // In the order they are laid out, left to right.
    QList<QAbstractButton*> buttons = box->findChild<QDialogButtonBox*>()->buttons();
    // The order of the button box's own list need not match the layout, so sorting by x position
    // gives the order a user reads.
    std::sort(buttons.begin(), buttons.end(),
              [](QAbstractButton* a, QAbstractButton* b) { return a->x() < b->x(); });
    QStringList texts;
    for (QAbstractButton* button : buttons) {
        // Stripping '&' removes mnemonic markers, so "&Save" compares equal to "Save".
        texts << button->text().remove(QLatin1Char('&'));
    }
    return texts;
}

TEST(MarkupEditorPresentationTest, AlertsShowTheirButtonsInOrderAndAnswerWithTheIndex)
{
    const Alert question{
        Alert::Style::warning,
        QStringLiteral("Discard changes?"),
        QStringLiteral("You have unsaved markup changes. Do you want to save before closing?"),
        {QStringLiteral("Save"), QStringLiteral("Discard"), QStringLiteral("Cancel")}};
    const MarkupEditorPresentation presentation = MarkupEditorPresentation::standard();

    QStringList seen;
    QString defaultButton;
    whenShown<QMessageBox>([&](QMessageBox* box) {
        seen = buttonTexts(box);
        defaultButton = box->defaultButton()->text();
        EXPECT_EQ(box->text(), question.message);
        EXPECT_EQ(box->informativeText(), question.informativeText);
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        // This clicks the second entry of the box's unsorted list. The answer is expected to be
        // Discard's position in the given list, 1, so the clicked button must map back through the
        // given order.
        box->findChild<QDialogButtonBox*>()->buttons()[1]->click();
    });
    const int discard = presentation.runAlert(question);
    EXPECT_EQ(seen, question.buttons);
    EXPECT_EQ(defaultButton, QStringLiteral("Save"));
    EXPECT_EQ(discard, question.buttons.indexOf(QStringLiteral("Discard")));

    // Escape closes the box without a button click, and runAlert reports it as the last given
    // button, Cancel at index 2.
    whenShown<QMessageBox>([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); });
    EXPECT_EQ(presentation.runAlert(question), 2) << "Escape is Cancel";

    // No buttons given: the one standard button, information style.
    whenShown<QMessageBox>([&](QMessageBox* box) {
        seen = buttonTexts(box);
        EXPECT_EQ(box->icon(), QMessageBox::Information);
        QTest::keyClick(box, Qt::Key_Return);
    });
    // With an empty button list, the single OK button is pressed by Return and answers index 0.
    EXPECT_EQ(presentation.runAlert({Alert::Style::informational,
                                     QStringLiteral("Save Failed"),
                                     QStringLiteral("Failed to write image to disk."),
                                     {}}),
              0);
    EXPECT_EQ(seen, QStringList{QStringLiteral("OK")});
}

TEST(MarkupEditorPresentationTest, TheSavePanelOffersPngThenJpegAndAddsTheChosenTypesExtension)
{
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("Pictures/Quillshot"));
    const MarkupEditorPresentation presentation = MarkupEditorPresentation::standard();

    whenShown<QFileDialog>([&](QFileDialog* dialog) {
        // The non-native dialog is required so that its child widgets "fileNameEdit" and
        // "fileTypeCombo" exist for findChild.
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(dialog->nameFilters(), (QStringList{QStringLiteral("PNG image (*.png)"),
                                                      QStringLiteral("JPEG image (*.jpeg *.jpg)")}));
        EXPECT_EQ(dialog->directory().absolutePath(), folder);
        EXPECT_EQ(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text(),
                  QStringLiteral("Screenshot 2025-03-04 at 9.05.07 PM.png"));
        // The user picks JPEG and types a bare name.
        auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        // One Down key moves the combo from the PNG filter to the JPEG filter, index 1.
        QTest::keyClick(types, Qt::Key_Down);
        EXPECT_EQ(types->currentIndex(), 1);
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("notes"));
        QMetaObject::invokeMethod(dialog, "accept");
    });
    // The bare name "notes" gets the chosen filter's first extension, ".jpeg", and is placed in
    // the folder shown by the panel.
    EXPECT_EQ(presentation.chooseSavePath(folder, QStringLiteral("Screenshot 2025-03-04 at 9.05.07 PM.png")),
              folder + QStringLiteral("/notes.jpeg"));

    // Rejecting the panel means no path was chosen, so the result is nullopt.
    whenShown<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
    EXPECT_EQ(presentation.chooseSavePath(folder, QStringLiteral("a.png")), std::nullopt);
}

TEST(MarkupEditorPresentationTest, NoShareMenuWithoutAnActiveWindow)
{
    // The assertion is a precondition: with no active window the share menu has nothing to anchor
    // to, so chooseShareTarget gives nullopt.
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    EXPECT_EQ(MarkupEditorPresentation::standard().chooseShareTarget(), std::nullopt);
}

} // namespace
