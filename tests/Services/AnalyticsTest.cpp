#include "Services/Analytics.h"
#include "Services/RecordingAnalyticsClient.h"
#include "VeldaneAccount/AnalyticsEmitThrottle.h"
#include "support/TestDefaults.h"

#include <gtest/gtest.h>

namespace {

class AnalyticsTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_previous = Analytics::setClient(client);
        m_previousThrottle = Analytics::setEmitThrottle(throttle);
    }
    void TearDown() override
    {
        Analytics::setClient(m_previous);
        Analytics::setEmitThrottle(m_previousThrottle);
    }

    ScopedMemoryDefaults defaults;
    std::shared_ptr<RecordingAnalyticsClient> client = std::make_shared<RecordingAnalyticsClient>();
    QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000LL, Qt::UTC);
    std::shared_ptr<AnalyticsEmitThrottle> throttle = std::make_shared<AnalyticsEmitThrottle>(
        AnalyticsEmitThrottleOptions::production(), [this] { return now; });

private:
    std::shared_ptr<AnalyticsClient> m_previous;
    std::shared_ptr<AnalyticsEmitThrottle> m_previousThrottle;
};

TEST_F(AnalyticsTest, EventsGoOutWithOnePrefix) {
    Analytics::track(QStringLiteral("screenshot_captured"),
                     {{QStringLiteral("mode"), QStringLiteral("region")}});
    Analytics::track(QStringLiteral("quillshot_app_relaunched"));
    Analytics::track(QStringLiteral("quillshot_quillshot_twice"));

    EXPECT_EQ(client->eventNames(),
              (QStringList{QStringLiteral("quillshot_screenshot_captured"),
                           QStringLiteral("quillshot_app_relaunched"), QStringLiteral("quillshot_twice")}));
    EXPECT_EQ(client->events().first().properties.value(QStringLiteral("mode")), QStringLiteral("region"));
}

TEST_F(AnalyticsTest, OptedOutUserSendsNothing) {
    defaults.store().setValue(QStringLiteral("analyticsOptOut"), true);
    Analytics::track(QStringLiteral("screenshot_captured"));
    EXPECT_TRUE(client->events().isEmpty());
}

TEST_F(AnalyticsTest, FirstOpenIsSentOnceAndRemembered) {
    Analytics::emitAppFirstOpenedIfNeeded();
    Analytics::emitAppFirstOpenedIfNeeded();

    EXPECT_EQ(client->eventNames(), QStringList{QStringLiteral("quillshot_app_first_opened")});
    EXPECT_EQ(client->events().first().properties.value(QStringLiteral("platform")), QStringLiteral("linux"));
    EXPECT_EQ(defaults.store().boolValue(QStringLiteral("quillshot.analytics.appFirstOpened")), true);
}

TEST_F(AnalyticsTest, ThrottledEventNeverReachesTheClient)
{
    const QVariantMap menu{{QStringLiteral("source"), QStringLiteral("menu")}};
    Analytics::track(QStringLiteral("capture_started"), menu);
    Analytics::track(QStringLiteral("capture_started"), menu);
    Analytics::track(QStringLiteral("capture_started"),
                     {{QStringLiteral("source"), QStringLiteral("hotkey")}});

    EXPECT_EQ(client->eventNames(), (QStringList{QStringLiteral("quillshot_capture_started"),
                                                 QStringLiteral("quillshot_capture_started")}));
    EXPECT_EQ(client->events().at(1).properties.value(QStringLiteral("source")), QStringLiteral("hotkey"));
}

TEST_F(AnalyticsTest, ThrottleKeysThePrefixedAndBareSpellingApart)
{
    Analytics::track(QStringLiteral("app_relaunched"));
    Analytics::track(QStringLiteral("quillshot_app_relaunched"));
    Analytics::track(QStringLiteral("app_relaunched"));

    EXPECT_EQ(client->eventNames(), (QStringList{QStringLiteral("quillshot_app_relaunched"),
                                                 QStringLiteral("quillshot_app_relaunched")}));
}

TEST_F(AnalyticsTest, OptedOutEventsDoNotSpendTheThrottle)
{
    defaults.store().setValue(QStringLiteral("analyticsOptOut"), true);
    Analytics::track(QStringLiteral("screenshot_captured"));
    defaults.store().setValue(QStringLiteral("analyticsOptOut"), false);
    Analytics::track(QStringLiteral("screenshot_captured"));

    EXPECT_EQ(client->eventNames(), QStringList{QStringLiteral("quillshot_screenshot_captured")});
}

TEST_F(AnalyticsTest, IdentifyTrimsAndLowerCasesAndSkipsEmptyOrOptedOut)
{
    Analytics::identify(QStringLiteral("  VA_0F8C2D3E-AAAA-4BBB-8CCC-000000000001\n"));
    Analytics::identify(QStringLiteral(" \t "));
    defaults.store().setValue(QStringLiteral("analyticsOptOut"), true);
    Analytics::identify(QStringLiteral("va_other"));

    EXPECT_EQ(client->identities(), QStringList{QStringLiteral("va_0f8c2d3e-aaaa-4bbb-8ccc-000000000001")});
}

TEST_F(AnalyticsTest, ResetReachesTheClientEvenWhenOptedOut)
{
    defaults.store().setValue(QStringLiteral("analyticsOptOut"), true);
    Analytics::reset();
    EXPECT_EQ(client->resets(), 1);
}

} // namespace
