/*
 * Exercises AnalyticsEmitThrottle, which decides for each event whether it may be sent. It
 * combines a token bucket with a coalescing window keyed on the event name and selected
 * properties. A hand-driven clock is injected, so time moves only when a test advances it. Against
 * the production preset (a 60 s window, 200 tokens, one token back per 0.3 s), the tests check
 * bursts, repeats, exempt events, the text form of property values in keys, pruning of the key
 * map, and concurrent callers on the real clock.
 */
#include "VeldaneAccount/AnalyticsEmitThrottle.h"

#include <gtest/gtest.h>

#include <QThread>
#include <atomic>
#include <memory>

namespace {

// A clock the test moves by hand.
class ManualClock {
public:
    // A fixed starting instant keeps every run repeatable.
    QDateTime now() const { return m_now; }
    // Milliseconds are truncated toward zero, so 29.999 s becomes 29999 ms; negative values move
    // the clock back.
    void advance(double seconds) { m_now = m_now.addMSecs(qint64(seconds * 1000.0)); }

    AnalyticsEmitThrottle::Clock function()
    {
        // Captures this, so the clock must outlive any throttle given this function; both the
        // fixture's clock and the key test's local clock do.
        return [this] { return m_now; };
    }

private:
    QDateTime m_now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000LL, Qt::UTC);
};

QString event(int n)
{
    return QStringLiteral("event_%1").arg(n);
}

class AnalyticsEmitThrottleTest : public testing::Test {
protected:
    std::unique_ptr<AnalyticsEmitThrottle> make(AnalyticsEmitThrottleOptions options)
    {
        return std::make_unique<AnalyticsEmitThrottle>(std::move(options), clock.function());
    }

    // Spends the whole production bucket on distinct events.
    void drain(AnalyticsEmitThrottle& throttle, int count = 200)
    {
        // On failure the ASSERT ends only this helper. Distinct names avoid coalescing, so each
        // call takes one token.
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(throttle.allowEmit(QStringLiteral("drain_%1").arg(i)));
        }
    }

    ManualClock clock;
};

TEST_F(AnalyticsEmitThrottleTest, ProductionPreset)
{
    const auto options = AnalyticsEmitThrottleOptions::production();
    EXPECT_EQ(options.coalesceWindow, 60);
    EXPECT_EQ(options.budgetMax, 200);
    EXPECT_EQ(options.budgetRefill, 0.3);
    EXPECT_EQ(options.coalesceDiscriminators,
              (QStringList{QStringLiteral("source"), QStringLiteral("surface"), QStringLiteral("variant"),
                           QStringLiteral("reason"), QStringLiteral("step")}));
    EXPECT_EQ(options.neverDropEvents, QSet<QString>{QStringLiteral("auth_completed")});
}

TEST_F(AnalyticsEmitThrottleTest, BurstOfTwoHundredThenOnePerRefill)
{
    auto throttle = make(AnalyticsEmitThrottleOptions::production());
    drain(*throttle);
    // The 201st event finds the bucket empty. 0.3 s later exactly one token has come back, and the
    // next call finds none again.
    EXPECT_FALSE(throttle->allowEmit(event(201)));
    clock.advance(0.3);
    EXPECT_TRUE(throttle->allowEmit(event(202)));
    EXPECT_FALSE(throttle->allowEmit(event(203)));
}

TEST_F(AnalyticsEmitThrottleTest, RepeatWithinWindowIsRefusedAndCostsNoToken)
{
    auto options = AnalyticsEmitThrottleOptions::production();
    // With only two tokens it becomes visible whether the refused repeat took one.
    options.budgetMax = 2;
    auto throttle = make(options);
    const QVariantMap props{{QStringLiteral("source"), QStringLiteral("menu")}};

    // The key is "opened" with source=menu, and its window starts at this allowed emit, at t = 0.
    EXPECT_TRUE(throttle->allowEmit(QStringLiteral("opened"), props));
    clock.advance(30);
    EXPECT_FALSE(throttle->allowEmit(QStringLiteral("opened"), props));
    // The refused repeat left the second token in place.
    EXPECT_TRUE(throttle->allowEmit(QStringLiteral("other")));
    // The window runs from the allowed event, not from the refused attempt.
    clock.advance(29.999);
    EXPECT_FALSE(throttle->allowEmit(QStringLiteral("opened"), props));
    // 30 s + 29.999 s + 0.001 s is exactly 60000 ms after the allowed event, so a key exactly one
    // window old no longer blocks. By then the bucket has also refilled.
    clock.advance(0.001);
    EXPECT_TRUE(throttle->allowEmit(QStringLiteral("opened"), props));
}

struct KeyCase {
    const char* label;
    QVariantMap first;
    QVariantMap second;
    bool secondAllowed;
};

class AnalyticsEmitThrottleKeyTest : public testing::TestWithParam<KeyCase> {};

TEST_P(AnalyticsEmitThrottleKeyTest, DiscriminatorsSplitKeys)
{
    ManualClock clock;
    // A fresh throttle and clock per case, so only the two calls below interact.
    AnalyticsEmitThrottle throttle(AnalyticsEmitThrottleOptions::production(), clock.function());
    ASSERT_TRUE(throttle.allowEmit(QStringLiteral("clicked"), GetParam().first));
    // Both calls use the same event name; only the properties decide whether they share a key.
    EXPECT_EQ(throttle.allowEmit(QStringLiteral("clicked"), GetParam().second), GetParam().secondAllowed);
}

// Builds a QVariantMap from literal pairs, with keys read as Latin-1.
QVariantMap props(std::initializer_list<std::pair<const char*, QVariant>> values)
{
    QVariantMap map;
    for (const auto& [key, value] : values) {
        map.insert(QString::fromLatin1(key), value);
    }
    return map;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, AnalyticsEmitThrottleKeyTest,
    testing::Values(
        KeyCase{"DifferentSource", props({{"source", "menu"}}), props({{"source", "hotkey"}}), true},
        KeyCase{"SameSource", props({{"source", "menu"}}), props({{"source", "menu"}}), false},
        KeyCase{"OtherPropertyDiffers", props({{"source", "menu"}, {"count", 1}}),
                props({{"source", "menu"}, {"count", 2}}), false},
        KeyCase{"NoPropertiesTwice", {}, {}, false},
        KeyCase{"DiscriminatorOnlyOnSecond", {}, props({{"step", "email"}}), true},
        KeyCase{"EachDiscriminatorCounts", props({{"surface", "a"}, {"variant", "x"}, {"reason", "r"}}),
                props({{"surface", "a"}, {"variant", "x"}, {"reason", "s"}}), true},
        KeyCase{"BoolAsText", props({{"reason", true}}), props({{"reason", QStringLiteral("true")}}), false},
        KeyCase{"IntAsDecimal", props({{"step", 3}}), props({{"step", QStringLiteral("3")}}), false},
        KeyCase{"LongLongAsDecimal", props({{"step", 3LL}}), props({{"step", 3}}), false},
        KeyCase{"WholeDoubleHasPointZero", props({{"step", 2.0}}), props({{"step", QStringLiteral("2.0")}}),
                false},
        KeyCase{"WholeDoubleIsNotTheInt", props({{"step", 2.0}}), props({{"step", 2}}), true},
        KeyCase{"ShortestDouble", props({{"step", 0.1}}), props({{"step", QStringLiteral("0.1")}}), false}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

TEST_F(AnalyticsEmitThrottleTest, ExemptEventsAlwaysPassAndLeaveNoTrace)
{
    auto options = AnalyticsEmitThrottleOptions::production();
    options.budgetMax = 1;
    auto throttle = make(options);
    // A budget of one shows whether the exempt events spend a token.
    ASSERT_TRUE(throttle->allowEmit(QStringLiteral("auth_completed")));
    ASSERT_TRUE(throttle->allowEmit(QStringLiteral("$identify")));
    // Neither took the one token.
    EXPECT_TRUE(throttle->allowEmit(QStringLiteral("first")));
    // Now the bucket is empty, and they still pass, again and again.
    EXPECT_FALSE(throttle->allowEmit(QStringLiteral("second")));
    // Repeats within the window pass too, with or without properties, so these events are neither
    // counted nor coalesced.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(throttle->allowEmit(QStringLiteral("auth_completed")));
        EXPECT_TRUE(throttle->allowEmit(QStringLiteral("$pageview"), props({{"source", "x"}})));
    }
}

TEST_F(AnalyticsEmitThrottleTest, BucketNeverHoldsMoreThanItsCapacity)
{
    auto options = AnalyticsEmitThrottleOptions::production();
    options.budgetMax = 3;
    auto throttle = make(options);
    // An hour of refill still leaves only budgetMax, 3, tokens.
    clock.advance(3600);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(throttle->allowEmit(event(i)));
    }
    EXPECT_FALSE(throttle->allowEmit(event(3)));
}

TEST_F(AnalyticsEmitThrottleTest, ClockGoingBackNeitherRefillsNorMovesTheRefillMark)
{
    auto throttle = make(AnalyticsEmitThrottleOptions::production());
    clock.advance(10);
    drain(*throttle); // refills at +10 (nothing to add) and sets the mark there
    clock.advance(-5);
    // Five seconds before the mark the bucket is still empty.
    EXPECT_FALSE(throttle->allowEmit(event(1)));
    // Had the mark moved to +5, this would be 0.3 s after it and allowed.
    clock.advance(5.2);
    // At +10.2 s, 0.2 s after the mark, no token has come back yet; at +10.3 s one has.
    EXPECT_FALSE(throttle->allowEmit(event(2)));
    clock.advance(0.1);
    EXPECT_TRUE(throttle->allowEmit(event(3)));
}

TEST_F(AnalyticsEmitThrottleTest, NoRefillWithoutAPositiveRate)
{
    // The fixture clock keeps running across iterations, but each iteration gets its own throttle.
    for (double refill : {0.0, -1.0}) {
        auto options = AnalyticsEmitThrottleOptions::production();
        options.budgetMax = 1;
        options.budgetRefill = refill;
        auto throttle = make(options);
        EXPECT_TRUE(throttle->allowEmit(event(0)));
        clock.advance(3600);
        // The rate is streamed so a failure shows which one.
        EXPECT_FALSE(throttle->allowEmit(event(1))) << refill;
    }
}

TEST_F(AnalyticsEmitThrottleTest, KeyMapIsPrunedPastTwoHundredFiftySix)
{
    auto options = AnalyticsEmitThrottleOptions::production();
    options.budgetMax = 1000;
    auto throttle = make(options);
    // 200 keys at t = 0, then 56 at t = 30, for 256 in all, none pruned yet.
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(throttle->allowEmit(event(i)));
    }
    clock.advance(30);
    for (int i = 200; i < 256; ++i) {
        ASSERT_TRUE(throttle->allowEmit(event(i)));
    }
    clock.advance(30); // the first 200 keys are now exactly one window old
    EXPECT_EQ(throttle->trackedKeyCount(), 256);

    // The 257th key triggers pruning of keys at least one window old. The 200 from t = 0 go,
    // leaving the 56 young ones plus the new key: 57.
    ASSERT_TRUE(throttle->allowEmit(event(256)));
    EXPECT_EQ(throttle->trackedKeyCount(), 57);
    // The young keys survived and still block their repeats.
    EXPECT_FALSE(throttle->allowEmit(event(200)));
    EXPECT_FALSE(throttle->allowEmit(event(255)));
}

TEST_F(AnalyticsEmitThrottleTest, MapStaysLargeWhileItsKeysAreYoung)
{
    auto options = AnalyticsEmitThrottleOptions::production();
    options.budgetMax = 1000;
    auto throttle = make(options);
    // Pruning drops only aged keys, so 300 young keys all stay and the map grows past 256.
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(throttle->allowEmit(event(i)));
    }
    EXPECT_EQ(throttle->trackedKeyCount(), 300);
    // Once they age, the next allowed event sweeps them all but itself.
    clock.advance(60);
    ASSERT_TRUE(throttle->allowEmit(event(1000)));
    // The new key is the only one younger than a window.
    EXPECT_EQ(throttle->trackedKeyCount(), 1);
}

TEST_F(AnalyticsEmitThrottleTest, ConcurrentCallersNeverOverspendTheBucket)
{
    auto options = AnalyticsEmitThrottleOptions::production();
    options.budgetRefill = 0;
    // No clock argument, so the throttle uses its default clock.
    AnalyticsEmitThrottle throttle(options); // the real clock, from many threads
    std::atomic<int> allowed = 0;
    QList<QThread*> threads;
    // 8 threads × 100 distinct names make 800 attempts against 200 tokens with no refill; exactly
    // 200 must pass, no more and no fewer.
    for (int t = 0; t < 8; ++t) {
        threads.append(QThread::create([&, t] {
            for (int i = 0; i < 100; ++i) {
                if (throttle.allowEmit(QStringLiteral("t%1_%2").arg(t).arg(i))) {
                    // Atomic because all eight threads count into it.
                    ++allowed;
                }
            }
        }));
        threads.last()->start();
    }
    for (QThread* thread : threads) {
        // Each thread is waited on before it is deleted, so no QThread is destroyed while running.
        thread->wait();
        delete thread;
    }
    EXPECT_EQ(allowed.load(), 200);
}

} // namespace
