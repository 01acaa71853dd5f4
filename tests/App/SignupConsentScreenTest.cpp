// The onboarding window on the test display after Sign in with Apple created an account: a
// stand-in for the Apple sheet says yes for a new account, the user clicks through X, the consent
// screen records the terms and the privacy policy at the fake identity service and leads on to the
// first capture. (On Linux the desktop has no Apple sheet, so the app never gets here by itself.)
#include "App/HostedWindow.h"
#include "App/OnboardingWindowHost.h"
#include "Onboarding/LoginFirstFlowModel.h"
#include "Onboarding/LoginFirstFlowView.h"
#include "Onboarding/ProminentButton.h"
#include "Onboarding/SIWAConsentConfirmView.h"
#include "VeldaneAccount/KeychainStorage.h"
#include "support/DelegateServices.h"
#include "support/FakeAccountSetup.h"
#include "support/FakeAppleDriver.h"

#include <QLocale>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

namespace {

void clickOnScreen(const QWidget* widget)
{
    const QPoint centre = widget->mapToGlobal(widget->rect().center());
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"),
                                {QStringLiteral("mousemove"), QString::number(centre.x()),
                                 QString::number(centre.y()), QStringLiteral("click"), QStringLiteral("1")}),
              0);
}

TEST(SignupConsentScreenTest, ANewAppleAccountAgreesOnTheConsentScreenAndMovesOnToTheDemo)
{
    const QLocale savedLocale;
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    FakeAccountSetup setup;
    const FakeIdentityService::Session issued = setup.service.addSession();
    QJsonObject created = FakeIdentityService::vasResponse(issued);
    created.insert(QStringLiteral("is_new_user"), true);
    setup.service.enqueue(QStringLiteral("/api/integrations/apple/authcode"),
                          FakeIdentityService::Answer::json(200, created));
    setup.appleDriverFactory = [](const VeldaneConfig& config) {
        return std::make_unique<FakeAppleDriver>(config, [] {
            return SignInWithAppleDriver::AppleAuthorization{QStringLiteral("apple-code"),
                                                             QStringLiteral("id-token"),
                                                             QStringLiteral("user-1"),
                                                             std::nullopt,
                                                             std::nullopt,
                                                             std::nullopt};
        });
    };

    DelegateServices services;
    const std::unique_ptr<VeldaneAccountBridge> bridge = setup.makeBridge();
    services.accountSessionService.attach(bridge.get());
    AppDelegate::sharedVeldaneAccountBridge = bridge.get();
    OnboardingWindowHost host(services.chrome);
    host.present(LoginFirstStep::signIn);
    ASSERT_TRUE(host.window());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.window()));

    QAbstractButton* apple = nullptr;
    for (QAbstractButton* button : host.window()->findChildren<QAbstractButton*>()) {
        if (button->text() == QStringLiteral("Sign in with Apple")) {
            apple = button;
        }
    }
    ASSERT_TRUE(apple);
    clickOnScreen(apple);
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.flowView()->consentView() != nullptr; }, 10000))
        << "step " << stepName(host.flowModel()->step()).toStdString();
    EXPECT_EQ(host.window()->windowTitle(), QStringLiteral("Finish creating your account"));
    EXPECT_TRUE(setup.opened.isEmpty()) << "no browser";

    SIWAConsentConfirmView* consent = host.flowView()->consentView();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.window()));
    QTest::qWait(100);
    clickOnScreen(consent->continueButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.flowModel()->step() == LoginFirstStep::demo; }, 10000))
        << "step " << stepName(host.flowModel()->step()).toStdString();
    EXPECT_EQ(host.window()->windowTitle(), QStringLiteral("Try Quillshot"));

    const auto records = setup.service.consentRecords();
    ASSERT_EQ(records.size(), 2);
    QStringList kinds;
    for (const auto& record : records) {
        kinds.append(record.json().value(QStringLiteral("kind")).toString());
        EXPECT_EQ(record.bearer(), issued.vas);
        EXPECT_TRUE(record.dpop.valid) << record.dpop.problems.join(',').toStdString();
    }
    EXPECT_EQ(kinds, QStringList({"terms", "privacy"}));
    // In the United States the box starts ticked: left alone, it is recorded as ticked by default.
    const auto captures = setup.service.contactCaptures();
    ASSERT_EQ(captures.size(), 1);
    EXPECT_EQ(captures.first().json().value(QStringLiteral("email")), issued.email);
    EXPECT_EQ(captures.first().json().value(QStringLiteral("consent_method")),
              QStringLiteral("default_checked"));

    host.close();
    QLocale::setDefault(savedLocale);
    KeychainStorage(QStringLiteral("quillshot")).deleteData(KeychainStorage::Keys::session());
}

} // namespace
