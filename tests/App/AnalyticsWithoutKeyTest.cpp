// The real app built without an analytics key: a start and a quit send nothing to the collector
// or to the identity service's funnel route, even with the host pointed at a loopback collector.
#include "BuildConfig.h"
#include "fixtures/FakeAnalyticsCollector.h"
#include "fixtures/FakeIdentityService.h"
#include "support/AppProcess.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

TEST(AnalyticsWithoutKeyTest, AStartAndAQuitSendNothing)
{
    if (!QStringLiteral(QUILLSHOT_ANALYTICS_PROJECT_KEY).trimmed().isEmpty()) {
        GTEST_SKIP() << "this build was configured with an analytics key";
    }
    FakeAnalyticsCollector collector;
    FakeIdentityService identity;
    AppProcess app;
    auto environment = AppProcess::environment();
    environment.insert(QStringLiteral("QUILLSHOT_IDENTITY_URL"), identity.baseUrl().toString());
    environment.insert(QStringLiteral("QUILLSHOT_ANALYTICS_HOST"), collector.baseUrl().toString());
    environment.remove(QStringLiteral("QUILLSHOT_ANALYTICS_KEY"));
    app.process().setProcessEnvironment(environment);
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForTrace(QStringLiteral("launch finished"), 20000));
    // The region probe reaching the identity service shows the app had its network turn.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return identity.requestCount(QStringLiteral("/api/geo")) > 0; }, 10000));
    ASSERT_TRUE(app.quit());
    EXPECT_EQ(collector.requestCount(), 0);
    EXPECT_EQ(identity.requestCount(QStringLiteral("/api/app-events")), 0);
}

} // namespace
