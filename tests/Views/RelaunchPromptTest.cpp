/*
 * Checks the relaunch prompt in two ways. RelaunchPrompt::build is inspected for its title, texts
 * and icon, and for exactly two buttons with Relaunch Now as the default. RelaunchPrompt::ask is
 * driven through its real modal loop, with answerWith scheduling a button click before each call
 * blocks.
 */
#include "Views/RelaunchPrompt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Collects the label of every button in the box, in the order box.buttons() returns them, so the
// tests can check count and membership without depending on layout order.
QStringList buttonTexts(const QMessageBox& box) {
    QStringList texts;
    for (const QAbstractButton* button : box.buttons()) {
        texts.append(button->text());
    }
    return texts;
}

TEST(RelaunchPromptTest, ShowsTheRelaunchQuestion) {
    const auto box = RelaunchPrompt::build();
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Relaunch Required"));
    EXPECT_EQ(box->text(), QStringLiteral("Relaunch Required"));
    EXPECT_EQ(box->informativeText(),
              QStringLiteral(
                  "Quillshot has screen recording access now, but the system won't let captures work until "
                  "the app relaunches."));
    EXPECT_EQ(box->icon(), QMessageBox::Information);
    EXPECT_EQ(buttonTexts(*box).size(), 2);
    EXPECT_TRUE(buttonTexts(*box).contains(QStringLiteral("Relaunch Now")));
    EXPECT_TRUE(buttonTexts(*box).contains(QStringLiteral("Later")));
    ASSERT_NE(box->defaultButton(), nullptr);
    EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Relaunch Now"));
}

// Answers the modal prompt once it is up, by clicking the button with this text.
void answerWith(const QString& text) {
    // The zero-delay timer runs only after ask() has entered its modal event loop; if no
    // QMessageBox is the active modal widget yet, it schedules itself again and looks on the next
    // pass.
    QTimer::singleShot(0, [text] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            answerWith(text);
            return;
        }
        // Every button whose text matches is clicked, which ends the modal loop with that button
        // as the answer.
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == text) {
                button->click();
            }
        }
    });
}

TEST(RelaunchPromptTest, AnswersFollowTheClickedButton) {
    // answerWith comes before each ask() because ask() blocks until a button is clicked; the pair
    // expects true for Relaunch Now and false for Later.
    answerWith(QStringLiteral("Relaunch Now"));
    EXPECT_TRUE(RelaunchPrompt::ask());
    answerWith(QStringLiteral("Later"));
    EXPECT_FALSE(RelaunchPrompt::ask());
}

} // namespace
