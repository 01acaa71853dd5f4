/*
 * Tests the reachability service through a fake path monitor that the service owns, while the
 * fixture keeps a raw pointer to push path updates. An update takes effect only once the main loop
 * processes events, so tests pump the loop before checking the online flag or the count of online
 * callbacks. The last two tests check the Qt-backed monitor directly: how reachability maps to a
 * usable path, and that starting it loads a backend that reports a path.
 */
#include "Services/NetworkReachabilityService.h"
#include "Platform/FakeNetworkPathMonitor.h"
#include "Platform/QtNetworkPathMonitor.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

class NetworkReachabilityServiceTest : public testing::Test {
protected:
    NetworkReachabilityServiceTest() {
        auto fake = std::make_unique<FakeNetworkPathMonitor>();
        // The raw pointer stays valid only while the service, which takes ownership of the fake,
        // is alive.
        monitor = fake.get();
        service = std::make_unique<NetworkReachabilityService>(std::move(fake));
        service->onBecameOnline = [this] { ++callbacks; };
    }

    // Updates are handled on a later turn of the main loop, as they come from the monitor's side.
    void update(bool satisfied) {
        monitor->send(satisfied);
        QCoreApplication::processEvents();
    }

    FakeNetworkPathMonitor* monitor = nullptr;
    std::unique_ptr<NetworkReachabilityService> service;
    int callbacks = 0;
};

TEST_F(NetworkReachabilityServiceTest, StartsOnlineAndStartsTheMonitor) {
    EXPECT_TRUE(service->isOnline());
    EXPECT_EQ(monitor->starts, 1);
}

TEST_F(NetworkReachabilityServiceTest, LaunchOfflineGivesNoCallback) {
    monitor->send(false);
    // Before the loop runs, the flag still shows the initial online state.
    EXPECT_TRUE(service->isOnline());
    QCoreApplication::processEvents();
    EXPECT_FALSE(service->isOnline());
    EXPECT_EQ(callbacks, 0);
}

TEST_F(NetworkReachabilityServiceTest, EachReturnAfterADropCallsBackOnce) {
    // A true right after the initial online state is no change, so only the third update calls
    // back; repeated trues add nothing, and two drops followed by a return add one more, giving 2.
    update(true);
    update(false);
    update(true);
    EXPECT_EQ(callbacks, 1);
    update(true);
    update(true);
    EXPECT_EQ(callbacks, 1);
    update(false);
    update(false);
    update(true);
    EXPECT_EQ(callbacks, 2);
}

TEST_F(NetworkReachabilityServiceTest, UpdateWithoutCallbackOnlyChangesTheFlag) {
    service->onBecameOnline = nullptr;
    update(false);
    update(true);
    EXPECT_TRUE(service->isOnline());
}

TEST_F(NetworkReachabilityServiceTest, UpdateAfterTheServiceIsGoneIsIgnored) {
    auto fake = std::make_unique<FakeNetworkPathMonitor>();
    auto* other = fake.get();
    auto temporary = std::make_unique<NetworkReachabilityService>(std::move(fake));
    temporary->onBecameOnline = [this] { ++callbacks; };
    // The update is queued before the service is destroyed, so pumping the loop afterwards must
    // not reach its callback.
    other->send(false);
    temporary.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(callbacks, 0);
}

TEST(QtNetworkPathMonitorTest, OnlyADisconnectedPathIsUnusable) {
    using R = QNetworkInformation::Reachability;
    EXPECT_FALSE(QtNetworkPathMonitor::isSatisfied(R::Disconnected));
    // Unknown also counts as usable.
    for (R usable : {R::Online, R::Site, R::Local, R::Unknown}) {
        EXPECT_TRUE(QtNetworkPathMonitor::isSatisfied(usable)) << static_cast<int>(usable);
    }
}

TEST(QtNetworkPathMonitorTest, LoadsABackendAndReportsAFirstPath) {
    QtNetworkPathMonitor monitor;
    QSignalSpy updates(&monitor, &NetworkPathMonitor::pathUpdated);
    monitor.start();
    ASSERT_NE(QNetworkInformation::instance(), nullptr) << "no network-information backend";
    EXPECT_TRUE(QNetworkInformation::instance()->supports(QNetworkInformation::Feature::Reachability));
    // Waits up to 5000 ms for the first path report.
    EXPECT_TRUE(updates.wait(5000));
}

} // namespace
