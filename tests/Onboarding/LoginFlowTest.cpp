#include "Onboarding/LoginFirstFlowModel.h"
#include "Onboarding/LoginWindowSizing.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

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

TEST(LoginFirstFlowModelTest, GoMovesToTheStepAndClearsBothMessages) {
    LoginFirstFlowModel model(LoginFirstStep::signIn);
    QSignalSpy steps(&model, &LoginFirstFlowModel::stepChanged);
    QSignalSpy errors(&model, &LoginFirstFlowModel::errorMessageChanged);
    model.setErrorMessage(QStringLiteral("Sign-in failed"));
    model.setStatusMessage(QStringLiteral("Waiting for the browser"));

    model.go(LoginFirstStep::permissions);
    EXPECT_EQ(model.step(), LoginFirstStep::permissions);
    EXPECT_EQ(steps.count(), 1);
    EXPECT_FALSE(model.errorMessage());
    EXPECT_FALSE(model.statusMessage());

    // The same step again: no step change, and clearing what is already clear notifies nobody.
    model.go(LoginFirstStep::permissions);
    EXPECT_EQ(steps.count(), 1);
    EXPECT_EQ(errors.count(), 2);
}

} // namespace
