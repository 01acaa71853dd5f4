// Device registration against the fake product API, on the engine's clock: the body and headers,
// the throttle per account, forcing, the single retry and its log lines.
#include "support/SyncEngineWorld.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

using Answer = FakeProductApi::Answer;

// Path of the fake API's device endpoint; every request count and request list below is filtered
// by it.
const QString kDevices = QStringLiteral("/api/quillshot/devices");

// Runs a registration to its end, firing the pause it takes before a second attempt; answers how
// long each pause was.
std::vector<std::chrono::milliseconds>
registerDevice(SyncEngineWorld& world, const QString& trigger = QStringLiteral("launch"), bool force = false)
{
    std::vector<std::chrono::milliseconds> pauses;
    bool done = false;
    // The wrapping coroutine sets done only after the registration task finishes, so the loop
    // below can poll a plain flag instead of awaiting.
    auto run = [&]() -> QCoro::Task<> {
        auto registering = world.sync().registerDevice(trigger, force);
        co_await std::move(registering);
        done = true;
    };
    auto running = run();
    while (!done) {
        // Each round waits up to ten seconds for either the end or a pause to appear on the fake
        // clock; a timeout counts as a failure and breaks the loop, so a stuck registration cannot
        // hang the test.
        if (!QTest::qWaitFor([&] { return done || !world.clock.waiting().empty(); }, 10000)) {
            ADD_FAILURE() << "the registration never finished";
            break;
        }
        if (!done) {
            // The pending pause's length is recorded before it is fired, so a case with one retry
            // gets back {5000ms} and a case without one gets an empty list.
            pauses.push_back(world.clock.waiting().front());
            world.clock.fireNext(1h);
        }
    }
    return pauses;
}

// The log's registration lines of that trigger: each case logs under a trigger of its own.
QStringList registrationLines(const QString& trigger)
{
    QStringList found;
    for (const QString& line : SyncApiSetup::loggedLines(QStringLiteral("device registration"))) {
        // A trigger is matched only when ')' or ',' follows it, as in "(trigger launch)" or
        // "(trigger slow, attempt 1)", so "launch" never picks up a line logged under a longer
        // trigger that starts with it.
        if (line.contains(QStringLiteral("trigger ") + trigger + QLatin1Char(')')) ||
            line.contains(QStringLiteral("trigger ") + trigger + QLatin1Char(','))) {
            found.append(line);
        }
    }
    return found;
}

TEST(DeviceRegistrationTest, SendsThisDeviceAsJsonWithTheCommonHeaders)
{
    SyncEngineWorld world;
    // An accepted first registration takes no pause, so the helper returns an empty list.
    EXPECT_TRUE(registerDevice(world).empty());
    const QList<FakeProductApi::Request> sent = world.api().requests(kDevices);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().method, QStringLiteral("POST"));
    EXPECT_EQ(sent.first().header("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(sent.first().bearer(), world.setup.account.vas);
    EXPECT_EQ(sent.first().header("X-Device-Id"), DeviceService::currentDeviceID().toUtf8());
    EXPECT_EQ(sent.first().header("X-Client-Platform"), QByteArray("linux"));
    EXPECT_EQ(sent.first().json(),
              (QJsonObject{{QStringLiteral("deviceId"), DeviceService::currentDeviceID()},
                           {QStringLiteral("deviceName"), world.setup.device.currentDeviceName()},
                           {QStringLiteral("platform"), QStringLiteral("linux")},
                           {QStringLiteral("appVersion"), world.setup.device.appVersion()}}));
    EXPECT_EQ(world.api().devices().size(), 1);
    // A success writes no registration line under its trigger; the failure tests below show which
    // outcomes do.
    EXPECT_TRUE(registrationLines(QStringLiteral("launch")).isEmpty());
}

TEST(DeviceRegistrationTest, AnAcceptedRegistrationHoldsBackUnforcedOnesForHalfAnHour)
{
    const struct {
        const char* name;
        std::chrono::seconds later;
        bool otherAccount;
        bool force;
        bool sendsAgain;
    } cases[] = {
        {"10 minutes later", 600s, false, false, false},
        {"31 minutes later", 1860s, false, false, true},
        {"another account", 1s, true, false, true},
        {"forced", 1s, false, true, true},
        // The clock was set back an hour: the stored time lies ahead and still counts as recent.
        {"clock set back", -3600s, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SyncEngineWorld world;
        registerDevice(world);
        ASSERT_EQ(world.api().requestCount(kDevices), 1);
        // Moves the engine's clock by c.later: 600s lies inside the 1800s hold and sends nothing,
        // while 1860s lies past it and sends again.
        world.clock.set(world.clock.now().addSecs(c.later.count()));
        if (c.otherAccount) {
            // Signs in again, as the "another account" case needs, so the second call is checked
            // against an account that has no registration of its own yet.
            world.setup.signIn();
        }
        // The forced case registers under "sync_enabled" and the unforced ones under "sign_in", so
        // their log lines stay apart.
        registerDevice(world, c.force ? QStringLiteral("sync_enabled") : QStringLiteral("sign_in"), c.force);
        EXPECT_EQ(world.api().requestCount(kDevices), c.sendsAgain ? 2 : 1);
    }

    // A forced registration counts as the last one: an unforced call right after it waits.
    SyncEngineWorld world;
    registerDevice(world);
    world.clock.set(world.clock.now().addSecs(1700));
    registerDevice(world, QStringLiteral("sync_enabled"), true);
    world.clock.set(world.clock.now().addSecs(200));
    registerDevice(world, QStringLiteral("sign_in"));
    EXPECT_EQ(world.api().requestCount(kDevices), 2);
    // After the clock went back, unforced calls wait until half an hour after the stored time.
    world.clock.set(world.clock.now().addSecs(-600));
    registerDevice(world);
    EXPECT_EQ(world.api().requestCount(kDevices), 2);
    // Trace from the first registration at T: forced at T+1700, held at T+1900, clock back to
    // T+1300, then T+3501, which is 1801s after the forced one's T+1700, so the third request goes
    // out.
    world.clock.set(world.clock.now().addSecs(2201));
    registerDevice(world);
    EXPECT_EQ(world.api().requestCount(kDevices), 3);
}

TEST(DeviceRegistrationTest, TriggersWhileARegistrationIsOutAreAnsweredByIt)
{
    // A signed-in launch: the launch, the sign-in state and a token refresh's state come while the
    // first request waits for its answer.
    SyncEngineWorld world;
    // Links the session to this engine, so the account state changes below reach it while the
    // first request is still out.
    world.setup.session.syncService = &world.sync();
    // An 800ms delay keeps the first request unanswered while the other triggers arrive.
    world.api().delayAnswers(kDevices, 800ms);
    auto first = world.sync().registerDevice(QStringLiteral("launch"), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return world.api().requestCount(kDevices) == 1; }, 10000));
    // The same account is applied twice: once as the sign-in state and once as a token refresh
    // brings it.
    for (int state = 0; state < 2; ++state) {
        world.setup.session.applyManagerState(VeldaneAccountManager::State::signedIn(
            VeldaneAccount(VeldaneAccountID(world.setup.account.accountId), world.setup.account.email)));
    }
    auto another = world.sync().registerDevice(QStringLiteral("sign_in"), false);
    TaskWait::run(std::move(another));
    TaskWait::run(std::move(first), 10000);
    // The extra 300ms gives any late second request time to show up before the count is checked.
    QTest::qWait(300);
    EXPECT_EQ(world.api().requestCount(kDevices), 1);

    // A forced registration is not held back by one that is out.
    world.clock.set(world.clock.now().addSecs(3600));
    auto unforced = world.sync().registerDevice(QStringLiteral("launch"), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return world.api().requestCount(kDevices) == 2; }, 10000));
    TaskWait::run(world.sync().registerDevice(QStringLiteral("sync_enabled"), true), 10000);
    TaskWait::run(std::move(unforced), 10000);
    EXPECT_EQ(world.api().requestCount(kDevices), 3);
}

TEST(DeviceRegistrationTest, TheHalfHourCountsFromTheRequest)
{
    SyncEngineWorld world;
    world.api().delayAnswers(kDevices, 800ms);
    const QDateTime requested = world.clock.now();
    auto registering = world.sync().registerDevice(QStringLiteral("launch"), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return world.api().requestCount(kDevices) == 1; }, 10000));
    // The answer takes its time: by the engine's clock it comes 20 minutes after the request.
    world.clock.set(requested.addSecs(1200));
    TaskWait::run(std::move(registering), 10000);
    // Later answers come back at once, so only the throttle decides what is sent.
    world.api().delayAnswers(kDevices, 0ms);

    // 1790s after the request is still inside the half hour, though only 590s after the answer;
    // 1810s below lies past it.
    world.clock.set(requested.addSecs(1790));
    registerDevice(world, QStringLiteral("sign_in"));
    EXPECT_EQ(world.api().requestCount(kDevices), 1);
    world.clock.set(requested.addSecs(1810));
    registerDevice(world, QStringLiteral("sign_in"));
    EXPECT_EQ(world.api().requestCount(kDevices), 2);
}

TEST(DeviceRegistrationTest, FailuresAreLoggedAndOnlyServerAndTransferErrorsRetryOnce)
{
    // Expected log lines: a rejection names the status and trigger, while a server failure also
    // names the attempt.
    const auto rejected = [](int status, const QString& trigger) {
        return QStringLiteral("WARN [SyncService] device registration rejected (HTTP %1, trigger ")
                   .arg(status) +
               trigger + QLatin1Char(')');
    };
    const auto failed = [](const QString& trigger, int attempt) {
        return QStringLiteral("WARN [SyncService] device registration failed (HTTP 503, trigger ") + trigger +
               QStringLiteral(", attempt %1)").arg(attempt);
    };
    const struct {
        QString trigger;
        QList<Answer> answers;
        int sent;
        std::vector<std::chrono::milliseconds> pauses;
        QStringList lines;
        bool accepted;
    } cases[] = {
        {QStringLiteral("r404"),
         {Answer::json(404, {})},
         1,
         {},
         {rejected(404, QStringLiteral("r404"))},
         false},
        {QStringLiteral("r302"),
         {Answer::json(302, {})},
         1,
         {},
         {rejected(302, QStringLiteral("r302"))},
         false},
        {QStringLiteral("two503"),
         {Answer::json(503, {}), Answer::json(503, {})},
         2,
         {5000ms},
         {failed(QStringLiteral("two503"), 1), failed(QStringLiteral("two503"), 2)},
         false},
        {QStringLiteral("then200"),
         {Answer::json(503, {}), Answer::json(200, {})},
         2,
         {5000ms},
         {failed(QStringLiteral("then200"), 1)},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trigger.toStdString());
        SyncEngineWorld world;
        // Answers are queued in order; each request to the endpoint takes the next one.
        for (const Answer& answer : c.answers) {
            world.api().enqueue(kDevices, answer);
        }
        // Only the 503 cases pause, once, for 5000ms between the two attempts; 404 and 302 are
        // given up at once.
        EXPECT_EQ(registerDevice(world, c.trigger), c.pauses);
        EXPECT_EQ(world.api().requestCount(kDevices), c.sent);
        EXPECT_EQ(registrationLines(c.trigger), c.lines);
        // Only an accepted registration holds the next one back.
        registerDevice(world);
        // The following unforced launch registration is sent only when the case was not accepted:
        // "two503" goes from 2 to 3 requests, while "then200" stays at 2.
        EXPECT_EQ(world.api().requestCount(kDevices), c.sent + (c.accepted ? 0 : 1));
    }
}

TEST(DeviceRegistrationTest, ATransferErrorIsLoggedAndTriedOnceMore)
{
    SyncEngineWorld world;
    // A 1.5s session timeout against the 6s answer delay makes the first attempt end as a transfer
    // error; the earlier timeout is restored right after.
    const std::chrono::milliseconds previous = SyncURLSession::shared().setTimeout(1500ms);
    world.api().enqueue(kDevices, Answer::json(200, {}).withDelay(6s));
    const std::vector<std::chrono::milliseconds> pauses = registerDevice(world, QStringLiteral("slow"));
    SyncURLSession::shared().setTimeout(previous);
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{5000ms});
    EXPECT_EQ(world.api().requestCount(kDevices), 2);
    EXPECT_EQ(
        registrationLines(QStringLiteral("slow")),
        QStringList{QStringLiteral("WARN [SyncService] device registration error (trigger slow, attempt "
                                   "1): The request timed out.")});
    registerDevice(world);
    // No third request: the retry was accepted and now holds the unforced call back.
    EXPECT_EQ(world.api().requestCount(kDevices), 2);
}

TEST(DeviceRegistrationTest, SignedOutNothingIsSentOrLogged)
{
    SyncEngineWorld world;
    // With the stored session removed and the state signed out, even a forced registration sends
    // nothing and logs nothing.
    KeychainStorage(QStringLiteral("quillshot")).deleteData(KeychainStorage::Keys::session());
    world.setup.session.applyManagerState(VeldaneAccountManager::State::signedOut());
    registerDevice(world, QStringLiteral("signedout"), true);
    EXPECT_EQ(world.api().requests().size(), 0);
    EXPECT_TRUE(registrationLines(QStringLiteral("signedout")).isEmpty());
}

} // namespace
