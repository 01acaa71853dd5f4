// The account-creation consent screen offscreen, recording through the real consent service on
// the fake identity service: the opt-in's start per region, what a click on it changes, that
// "Continue" submits once and leads on whatever the service does, and that no text but our own
// sentence is read as rich text.
#include "Onboarding/SIWAConsentConfirmView.h"

#include "Onboarding/OptInCheckRow.h"
#include "Onboarding/ProminentButton.h"
#include "Services/VeldaneAccountBridge.h"
#include "VeldaneAccount/KeychainStorage.h"
#include "VeldaneAccount/StoredSession.h"
#include "support/FakeAccountSetup.h"
#include "support/TaskWait.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class SIWAConsentConfirmViewTest : public testing::Test {
protected:
    void SetUp() override
    {
        const FakeIdentityService::Session issued = setup.service.addSession();
        KeychainStorage(QStringLiteral("quillshot"))
            .setJSON(StoredSession(issued.vas, issued.refreshToken, issued.expiresAt,
                                   VeldaneAccount(VeldaneAccountID(issued.accountId), issued.email),
                                   QStringLiteral("quillshot"), QDateTime::currentDateTimeUtc()),
                     KeychainStorage::Keys::session());
        bridge = setup.makeBridge();
        ASSERT_TRUE(TaskWait::run(bridge->restore()));
    }
    void TearDown() override
    {
        view.reset();
        KeychainStorage(QStringLiteral("quillshot")).deleteData(KeychainStorage::Keys::session());
    }

    void open(std::optional<QString> region, std::chrono::milliseconds timeout = 8s)
    {
        view = std::make_unique<SIWAConsentConfirmView>(
            bridge.get(), [this] { ++continued; }, SignupConsentService::Options{region, timeout});
        view->resize(520, 640);
        view->show();
        QApplication::processEvents();
    }

    void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(10, 10)); }

    FakeAccountSetup setup;
    std::unique_ptr<VeldaneAccountBridge> bridge;
    std::unique_ptr<SIWAConsentConfirmView> view;
    int continued = 0;
};

TEST_F(SIWAConsentConfirmViewTest, TheOptInStartsTickedOnlyInTheUnitedStatesAndAClickMarksItTouched)
{
    const struct {
        std::optional<QString> region;
        bool ticked;
    } cases[] = {{QStringLiteral("US"), true}, {QStringLiteral("CA"), false}, {std::nullopt, false}};
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.region.value_or(QStringLiteral("no region")).toStdString());
        open(entry.region);
        EXPECT_EQ(view->marketingChecked(), entry.ticked);
        EXPECT_EQ(view->optInRow()->isChecked(), entry.ticked);
        EXPECT_FALSE(view->touched());

        // Anywhere on the row, the label too, flips it.
        click(view->optInRow()->label());
        EXPECT_EQ(view->marketingChecked(), !entry.ticked);
        EXPECT_TRUE(view->touched());
        click(view->optInRow());
        EXPECT_EQ(view->marketingChecked(), entry.ticked);
        EXPECT_EQ(view->optInRow()->isChecked(), entry.ticked);
        EXPECT_TRUE(view->touched());
    }
}

TEST_F(SIWAConsentConfirmViewTest, TwoQuickClicksOnContinueSubmitOnceAndLeadOnOnce)
{
    // An untouched box in the US: recorded as ticked by default.
    open(QStringLiteral("US"));
    ProminentButton* button = view->continueButton();
    click(button);
    click(button);
    EXPECT_TRUE(view->isSubmitting());
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(button->hasIcon()) << "the spinner shows";
    // The box can still be clicked; what goes out was read at the press.
    click(view->optInRow());

    ASSERT_TRUE(QTest::qWaitFor([this] { return continued > 0; }, 10000));
    QTest::qWait(100);
    EXPECT_EQ(continued, 1);
    EXPECT_FALSE(view->isSubmitting());
    EXPECT_FALSE(button->hasIcon());
    EXPECT_EQ(setup.service.consentRecords().size(), 2);
    const auto captures = setup.service.contactCaptures();
    ASSERT_EQ(captures.size(), 1);
    EXPECT_EQ(captures.first().json().value(QStringLiteral("consent_method")),
              QStringLiteral("default_checked"));
}

TEST_F(SIWAConsentConfirmViewTest, AServiceThatNeverAnswersStillLeadsOn)
{
    setup.service.setAnswer(QStringLiteral("/api/account/consents"),
                            FakeIdentityService::Answer::json(200, {}).withDelay(10min));
    // Long enough for each request to reach the service on a loaded machine, which a shorter wait
    // gave up on before it was even sent.
    open(std::nullopt, 1s);
    click(view->continueButton());
    EXPECT_TRUE(QTest::qWaitFor([this] { return continued == 1; }, 5000));
    EXPECT_EQ(setup.service.consentRecords().size(), 2);
    EXPECT_EQ(setup.service.contactCaptures().size(), 0) << "the box was clear";
}

TEST_F(SIWAConsentConfirmViewTest, OnlyOurOwnSentenceIsRichText)
{
    open(std::nullopt);
    const QString expected = QStringLiteral(
        "By creating an account you agree to the "
        "<a href=\"https://quillshot.app/terms\" style=\"color: #ff6b6b; text-decoration: none;\">Terms of "
        "Service</a> and "
        "<a href=\"https://quillshot.app/privacy\" style=\"color: #ff6b6b; text-decoration: none;\">Privacy "
        "Policy</a>");
    EXPECT_EQ(view->termsLabel()->text(), expected);
    EXPECT_EQ(view->termsLabel()->textFormat(), Qt::RichText);
    for (const QLabel* label : view->findChildren<QLabel*>()) {
        // Labels showing a picture have no text to read.
        if (label != view->termsLabel() && !label->text().isEmpty()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    }

    // Whatever an address holds, it stays inside its attribute; one that can't be linked leaves
    // the plain sentence.
    const std::optional<QString> odd = SIWAConsentConfirmView::termsRichText(
        QUrl(QStringLiteral("https://example.com/a\"><script>b</script>")),
        QUrl(QStringLiteral("https://x/p")));
    ASSERT_TRUE(odd);
    EXPECT_FALSE(odd->contains(QStringLiteral("<script>")));
    EXPECT_FALSE(odd->contains(QStringLiteral("a\">")));
    EXPECT_EQ(SIWAConsentConfirmView::termsRichText(QUrl(QStringLiteral("/terms")),
                                                    QUrl(QStringLiteral("https://x/p"))),
              std::nullopt);
}

} // namespace
