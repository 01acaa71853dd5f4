/*
 * Tests UpdaterService with a scripted checker in place of the real update checker, a fake app
 * chrome that records the activation policy, and a message callback that collects the texts shown
 * to the user. Each test builds its service through make(), which keeps a raw pointer to the
 * checker so the test can end cycles and flip flags after handing ownership over. SetUp installs a
 * recording analytics observer and a fresh emit throttle, keeping the previous ones, and TearDown
 * puts them back so other suites see the globals unchanged. The post-install table checks which
 * analytics events construction alone sends for each stored version.
 */
#include "Services/UpdaterService.h"
#include "Platform/FakeAppChrome.h"
#include "Services/Analytics.h"
#include "Services/RecordingAnalyticsClient.h"
#include "Utilities/Constants.h"
#include "VeldaneAccount/AnalyticsEmitThrottle.h"
#include "support/TestDefaults.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Plays the update checker: the test decides when a cycle ends and how.
class ScriptedChecker final : public UpdateChecker {
public:
    // canCheck is what the service reads back; checks counts the calls to checkForUpdates.
    bool canCheckForUpdates() const override { return canCheck; }
    void checkForUpdates() override { ++checks; }

    // Lets a test end a cycle at once, with an error or with none.
    void finish(std::optional<CycleError> error) { Q_EMIT cycleFinished(error); }

    bool canCheck = true;
    int checks = 0;
};

class UpdaterServiceTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_previousClient = Analytics::setInputObserver(analytics);
        // A fresh throttle for each test keeps throttle state from carrying over from one test to
        // the next.
        m_previousThrottle = Analytics::setEmitThrottle(
            std::make_shared<AnalyticsEmitThrottle>(AnalyticsEmitThrottleOptions::production()));
    }
    void TearDown() override
    {
        Analytics::setInputObserver(m_previousClient);
        Analytics::setEmitThrottle(m_previousThrottle);
    }

    // With false, no checker is passed and checker becomes null. The message callback ignores its
    // first argument and records the second.
    std::unique_ptr<UpdaterService> make(bool withChecker = true)
    {
        auto scripted = withChecker ? std::make_unique<ScriptedChecker>() : nullptr;
        // Ownership moves to the service, so this pointer is valid only while the returned service
        // lives.
        checker = scripted.get();
        return std::make_unique<UpdaterService>(
            chrome, std::move(scripted),
            [this](const QString&, const QString& text) { messages.append(text); });
    }

    ScopedMemoryDefaults defaults;
    FakeAppChrome chrome;
    ScriptedChecker* checker = nullptr;
    QStringList messages;
    std::shared_ptr<RecordingAnalyticsClient> analytics = std::make_shared<RecordingAnalyticsClient>();

private:
    std::shared_ptr<AnalyticsClient> m_previousClient;
    std::shared_ptr<AnalyticsEmitThrottle> m_previousThrottle;
};

TEST_F(UpdaterServiceTest, FeedConfigurationRule)
{
    EXPECT_FALSE(UpdaterService::hasValidUpdateConfig(QString()));
    EXPECT_FALSE(UpdaterService::hasValidUpdateConfig(QStringLiteral("  \n\t")));
    // Any string that is not blank counts; it is not checked as an address.
    EXPECT_TRUE(UpdaterService::hasValidUpdateConfig(QStringLiteral("not really an address")));
    // With the feed variable unset, no default checker is built.
    qunsetenv("QUILLSHOT_UPDATE_FEED");
    EXPECT_EQ(UpdaterService::defaultChecker(), nullptr);
}

TEST_F(UpdaterServiceTest, WithoutAFeedTheCheckSaysWhereUpdatesComeFrom)
{
    auto updater = make(false);
    updater->checkForUpdates();
    // The no-checker path only shows the package-manager text; it never touches the activation
    // policy.
    EXPECT_EQ(messages, QStringList{UpdaterService::packageManagerMessage()});
    EXPECT_EQ(chrome.policyChanges, 0);
    EXPECT_FALSE(updater->canCheckForUpdates());
}

TEST_F(UpdaterServiceTest, CanCheckFollowsTheChecker)
{
    auto updater = make();
    // The test expects the service's answer to become true within 2 s, so it waits for it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return updater->canCheckForUpdates(); }, 2000));
    checker->canCheck = false;
    Q_EMIT checker->canCheckForUpdatesChanged();
    EXPECT_FALSE(updater->canCheckForUpdates());
}

TEST_F(UpdaterServiceTest, TwoChecksRestoreThePolicyFromBeforeTheFirstOnce)
{
    auto updater = make();
    ASSERT_EQ(chrome.activationPolicy(), AppChrome::ActivationPolicy::accessory);
    updater->checkForUpdates();
    updater->checkForUpdates();
    EXPECT_EQ(checker->checks, 2);
    // A check makes the app a regular app so the updater's windows can come forward.
    EXPECT_EQ(chrome.activationPolicy(), AppChrome::ActivationPolicy::regular);

    checker->finish(std::nullopt);
    // The first finished cycle restores the policy saved before the first check, accessory, even
    // though a second check is still open.
    EXPECT_EQ(chrome.activationPolicy(), AppChrome::ActivationPolicy::accessory);
    chrome.setActivationPolicy(AppChrome::ActivationPolicy::regular);
    checker->finish(std::nullopt);
    // The policy is restored only once: the second finish leaves the regular policy set by hand
    // after the first finish.
    EXPECT_EQ(chrome.activationPolicy(), AppChrome::ActivationPolicy::regular);
}

TEST_F(UpdaterServiceTest, StatusMessageFollowsCycles)
{
    auto updater = make();
    checker->finish(UpdateChecker::CycleError{false, QStringLiteral("host not found")});
    EXPECT_EQ(updater->statusMessage(), QStringLiteral("Update check failed: host not found"));
    checker->finish(UpdateChecker::CycleError{true, QStringLiteral("already running")});
    // An error whose flag is true leaves the previous message in place.
    EXPECT_EQ(updater->statusMessage(), QStringLiteral("Update check failed: host not found"));
    QSignalSpy changed(updater.get(), &UpdaterService::statusMessageChanged);
    checker->finish(std::nullopt);
    EXPECT_FALSE(updater->statusMessage().has_value());
    // A clean cycle clears the message and emits exactly one change.
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(UpdaterServiceTest, BetaChannelFollowsTheSettingWithoutRestart)
{
    auto updater = make();
    EXPECT_TRUE(checker->allowedChannels().isEmpty());
    defaults.store().setValue(QStringLiteral("quillshot.updates.betaEnabled"), true);
    // The setting is read when the channels are asked for, so a change takes effect on the
    // existing service.
    EXPECT_EQ(checker->allowedChannels(), QStringList{QStringLiteral("beta")});
}

TEST_F(UpdaterServiceTest, PendingReminderArrivesOnTheMainThreadsNextTurn)
{
    auto updater = make();
    checker->onPendingUpdateChange(true);
    // The change is not seen at once; it arrives on a later turn of the event loop.
    EXPECT_FALSE(updater->pendingUpdateAvailable());
    EXPECT_TRUE(QTest::qWaitFor([&] { return updater->pendingUpdateAvailable(); }, 2000));
    checker->onPendingUpdateChange(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !updater->pendingUpdateAvailable(); }, 2000));
}

struct VersionCase {
    const char* label;
    // sendsEvents says whether construction should report an update.
    const char* stored; // nullptr: nothing stored
    bool sendsEvents;
};

class PostInstallTest : public UpdaterServiceTest, public testing::WithParamInterface<VersionCase> {};

TEST_P(PostInstallTest, EventsOnlyWhenTheVersionChanged)
{
    if (GetParam().stored) {
        defaults.store().setValue(QStringLiteral("quillshot.lastKnownVersion"),
                                  QString::fromLatin1(GetParam().stored));
    }
    auto updater = make(false);
    const QString current = Constants::version();
    // Whatever was stored before, construction leaves the current version stored.
    EXPECT_EQ(defaults.store().stringValue(QStringLiteral("quillshot.lastKnownVersion")), current);
    if (!GetParam().sendsEvents) {
        EXPECT_TRUE(analytics->events().isEmpty());
        return;
    }
    // Two events, in this order, with the old and new versions under different key names in each.
    ASSERT_EQ(analytics->eventNames(), (QStringList{QStringLiteral("quillshot_update_installed"),
                                                    QStringLiteral("quillshot_app_updated")}));
    const auto events = analytics->events();
    EXPECT_EQ(events[0].properties.value(QStringLiteral("from_version")),
              QString::fromLatin1(GetParam().stored));
    EXPECT_EQ(events[0].properties.value(QStringLiteral("to_version")), current);
    EXPECT_EQ(events[1].properties.value(QStringLiteral("prior_version")),
              QString::fromLatin1(GetParam().stored));
    EXPECT_EQ(events[1].properties.value(QStringLiteral("new_version")), current);
    EXPECT_EQ(events[1].properties.value(QStringLiteral("install_channel")), Analytics::installChannel());
}

// First start and same version send nothing; an upgrade and a downgrade both count as a version
// change. Each case is named by its label.
INSTANTIATE_TEST_SUITE_P(Table, PostInstallTest,
                         testing::Values(VersionCase{"FirstStart", nullptr, false},
                                         VersionCase{"SameVersion", QUILLSHOT_TEST_APP_VERSION, false},
                                         VersionCase{"Upgrade", "1.3.9", true},
                                         VersionCase{"Downgrade", "9.0.0", true}),
                         [](const auto& p) { return std::string(p.param.label); });

} // namespace
