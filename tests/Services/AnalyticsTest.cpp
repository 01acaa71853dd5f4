#include "Services/Analytics.h"
#include "Services/RecordingAnalyticsClient.h"
#include "support/TestDefaults.h"

#include <gtest/gtest.h>

namespace {

class AnalyticsTest : public testing::Test {
protected:
    void SetUp() override { m_previous = Analytics::setClient(client); }
    void TearDown() override { Analytics::setClient(m_previous); }

    ScopedMemoryDefaults defaults;
    std::shared_ptr<RecordingAnalyticsClient> client = std::make_shared<RecordingAnalyticsClient>();

private:
    std::shared_ptr<AnalyticsClient> m_previous;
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

} // namespace
