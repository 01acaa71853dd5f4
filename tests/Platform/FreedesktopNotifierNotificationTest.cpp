// Notices through the freedesktop notification service, against the tests' own service on a
// private session bus: what one Notify carries, how a later notice replaces the earlier one, and
// that a missing or failing service changes nothing for the caller.
#include "Platform/FreedesktopNotifier.h"
#include "support/FakeNotifications.h"

#include <gtest/gtest.h>

namespace {

class FreedesktopNotifierTest : public testing::Test {
protected:
    // Connects the fake service once for the whole suite; if that fails, the suite stops here.
    static void SetUpTestSuite() { ASSERT_TRUE(FakeNotifications::connect()); }
    // Each test starts with the service present and answering, and with no recorded calls, so
    // waitForCalls(n) counts only this test's Notify calls.
    void SetUp() override
    {
        FakeNotifications::setPresent(true);
        FakeNotifications::setFailing(false);
        FakeNotifications::clear();
    }
    // Leaves the service present and answering after each test, even when the test switched it off
    // or made it fail.
    void TearDown() override
    {
        FakeNotifications::setPresent(true);
        FakeNotifications::setFailing(false);
    }

    // gtest builds a new fixture for each test, so no notice id from an earlier test carries over.
    FreedesktopNotifier notifier;
};

TEST_F(FreedesktopNotifierTest, ANoticeIsOneNotifyWithTheAppsNameAndTheServersSound)
{
    notifier.show(QStringLiteral("quillshot.storage_full"), QStringLiteral("Quillshot"),
                  QStringLiteral("Full."));
    ASSERT_TRUE(FakeNotifications::waitForCalls(1));
    const QJsonObject call = FakeNotifications::recorded().first().toObject();
    // The title goes into both app_name and summary, while icon and desktop-entry are the fixed
    // "quillshot". There are no actions, no sound hint and a timeout of -1, so the server picks
    // its own sound and lifetime.
    EXPECT_EQ(call, (QJsonObject{{QStringLiteral("app_name"), QStringLiteral("Quillshot")},
                                 {QStringLiteral("replaces_id"), 0},
                                 {QStringLiteral("app_icon"), QStringLiteral("quillshot")},
                                 {QStringLiteral("summary"), QStringLiteral("Quillshot")},
                                 {QStringLiteral("body"), QStringLiteral("Full.")},
                                 {QStringLiteral("actions"), QJsonArray()},
                                 {QStringLiteral("hints"), QJsonObject{{QStringLiteral("desktop-entry"),
                                                                        QStringLiteral("quillshot")}}},
                                 {QStringLiteral("expire_timeout"), -1}}));
}

TEST_F(FreedesktopNotifierTest, ALaterNoticeOfTheSameIdentifierReplacesTheEarlierOne)
{
    notifier.show(QStringLiteral("a"), QStringLiteral("Quillshot"), QStringLiteral("first"));
    ASSERT_TRUE(FakeNotifications::waitForCalls(1));
    // Gives the service's reply, with the id of the notice, time to reach the notifier before the
    // next show.
    QTest::qWait(100);
    notifier.show(QStringLiteral("b"), QStringLiteral("Quillshot"), QStringLiteral("other"));
    ASSERT_TRUE(FakeNotifications::waitForCalls(2));
    QTest::qWait(100);
    notifier.show(QStringLiteral("a"), QStringLiteral("Quillshot"), QStringLiteral("again"));
    ASSERT_TRUE(FakeNotifications::waitForCalls(3));
    const QJsonArray calls = FakeNotifications::recorded();
    // Of the three calls, "a" first replaces nothing (0), "b" is another identifier so also 0, and
    // the second "a" carries the id the service returned for the first.
    const qint64 firstId = calls[0].toObject().value(QLatin1String("replaces_id")).toInteger();
    EXPECT_EQ(firstId, 0);
    EXPECT_EQ(calls[1].toObject().value(QLatin1String("replaces_id")).toInteger(), 0);
    EXPECT_NE(calls[2].toObject().value(QLatin1String("replaces_id")).toInteger(), 0);
    EXPECT_EQ(calls[2].toObject().value(QLatin1String("body")).toString(), QStringLiteral("again"));
}

TEST_F(FreedesktopNotifierTest, NoServiceOrAFailingOneIsIgnored)
{
    FakeNotifications::setPresent(false);
    notifier.show(QStringLiteral("a"), QStringLiteral("Quillshot"), QStringLiteral("nobody listens"));
    // Waits long enough for a stray call to show up before checking that none came.
    QTest::qWait(300);
    EXPECT_TRUE(FakeNotifications::recorded().isEmpty());

    FakeNotifications::setPresent(true);
    // A failing service still records the Notify but answers with an error, so the notifier keeps
    // no id from it.
    FakeNotifications::setFailing(true);
    notifier.show(QStringLiteral("a"), QStringLiteral("Quillshot"), QStringLiteral("refused"));
    ASSERT_TRUE(FakeNotifications::waitForCalls(1));
    FakeNotifications::setFailing(false);
    QTest::qWait(100);
    // The refused notice gave no id: the next one replaces nothing.
    notifier.show(QStringLiteral("a"), QStringLiteral("Quillshot"), QStringLiteral("shown"));
    ASSERT_TRUE(FakeNotifications::waitForCalls(2));
    EXPECT_EQ(FakeNotifications::recorded()[1].toObject().value(QLatin1String("replaces_id")).toInteger(), 0);

    // Without any session bus the notice is dropped before anything is asked.
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // The address is put back right after show, so later calls reach the private bus again.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    notifier.show(QStringLiteral("a"), QStringLiteral("Quillshot"), QStringLiteral("no bus"));
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    QTest::qWait(300);
    EXPECT_EQ(FakeNotifications::recorded().size(), 2);
}

} // namespace
