/*
 * Checks that the login window asks for 92% of the visible screen area, capped at 520 by 640. Also
 * checks that the first-run flow model changes step only when given a different one, clears its
 * error on every go, and signals only when a value really changes.
 */
#include "Onboarding/LoginFirstFlowModel.h"
#include "Onboarding/LoginWindowSizing.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// Worked numbers: a 1440x900 area gives about 1325 by 828, which is capped to 520 by 640. A
// 600-high area gives 552, and 400x300 gives 368 by 276. An area with no width, or an empty
// rectangle, falls back to the cap.
TEST(LoginWindowSizingTest, NinetyTwoPercentOfTheVisibleAreaUpToFiveTwentyBySixForty) {
    const struct {
        QRect visible;
        QSize size;
    } cases[] = {
        {QRect(0, 0, 1440, 900), {520, 640}},
        {QRect(0, 0, 1440, 600), {520, 552}},
        {QRect(1920, 0, 400, 300), {368, 276}},
        {QRect(0, 0, 0, 900), {520, 640}},
        {QRect(), {520, 640}},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(LoginWindowSizing::preferredWindowSize(entry.visible), entry.size)
            << entry.visible.width() << "x" << entry.visible.height();
    }
}

TEST(LoginFirstFlowModelTest, GoMovesToTheStepAndAlwaysClearsTheError)
{
    LoginFirstFlowModel model(LoginFirstStep::signIn);
    EXPECT_FALSE(model.isWorking());
    QSignalSpy steps(&model, &LoginFirstFlowModel::stepChanged);
    QSignalSpy errors(&model, &LoginFirstFlowModel::errorMessageChanged);
    model.setErrorMessage(QStringLiteral("Sign-in failed"));

    model.go(LoginFirstStep::permissions);
    EXPECT_EQ(model.step(), LoginFirstStep::permissions);
    EXPECT_EQ(steps.count(), 1);
    EXPECT_FALSE(model.errorMessage());

    // The same step: no step change, but the error is still cleared.
    model.setErrorMessage(QStringLiteral("Again"));
    model.go(LoginFirstStep::permissions);
    EXPECT_EQ(steps.count(), 1);
    EXPECT_FALSE(model.errorMessage());
    // There are four error signals so far: set, cleared, set again, and cleared again.
    EXPECT_EQ(errors.count(), 4);
    // Clearing what is already clear notifies nobody.
    model.go(LoginFirstStep::permissions);
    EXPECT_EQ(errors.count(), 4);
}

} // namespace
