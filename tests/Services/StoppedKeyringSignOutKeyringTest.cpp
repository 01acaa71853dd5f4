// A sign-out while the keyring daemon has stopped answering (SIGSTOP, as a hung daemon), through
// the app's session service on a real gnome-keyring of the test's own: the sign-out waits out the
// bus's timeout (25 s) and holds, the log names the silent keyring as such, and the start after
// the daemon is back is signed out, with the session's item gone. About 30 s.
#include "Platform/FallbackSecretStore.h"
#include "Platform/FileSecretStore.h"
#include "Platform/MemorySecretStore.h"
#include "Platform/PlatformLog.h"
#include "Platform/SecretServiceStore.h"
#include "Services/AccountSessionService.h"
#include "Services/DiagnosticLog.h"
#include "Services/VeldaneAccountBridge.h"
#include "support/FakeAccountSetup.h"
#include "support/PrivateKeyring.h"
#include "support/ScopedAnalytics.h"
#include "support/SecretServiceDelay.h"
#include "support/TaskWait.h"
#include "support/TestDefaults.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

const QString kService = QStringLiteral("com.veldane.account.quillshot");

// The app's secret store of one start: the keyring, else memory; identifiers in their files.
std::unique_ptr<SecretStore> appStore()
{
    return std::make_unique<FallbackSecretStore>(std::make_unique<SecretServiceStore>(),
                                                 std::make_unique<MemorySecretStore>(),
                                                 std::make_unique<FileSecretStore>());
}

TEST(StoppedKeyringSignOutTest, ASignOutTheStoppedDaemonNeverConfirmedStaysSignedOut)
{
    PrivateKeyring keyring(PrivateKeyring::Collection::unlocked);
    ASSERT_TRUE(keyring.isRunning());
    // Through the harness's proxy, held back for nothing: the calls as a client makes them.
    const SecretServiceDelay bus(keyring.address(), 0ms);
    ASSERT_TRUE(bus.isRunning());
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toLocal8Bit());
    QStringList warnings;
    auto previousSink = PlatformLog::setSink([&](const QString& line) { warnings.append(line); });
    ScopedMemoryDefaults defaults;
    ScopedAnalytics analytics;
    FakeAccountSetup setup;
    QWidget window;
    window.show();

    {
        auto previousStore = SecretStore::setStandard(appStore());
        auto bridge = setup.makeBridge();
        AccountSessionService session;
        session.attach(bridge.get());
        ASSERT_TRUE(QTest::qWaitFor([&] { return session.didCompleteLaunchRestore(); }, 10000));
        setup.onOpen = [&](const QUrl& page) { setup.signInOnPage(*bridge, page); };
        TaskWait::run(session.signIn(OAuthDriver::ProviderHint::google));
        ASSERT_TRUE(QTest::qWaitFor([&] { return session.isSignedIn(); }, 10000));
        ASSERT_EQ(keyring.itemCount(kService), 1);

        ASSERT_TRUE(keyring.stop());
        warnings.clear();
        TaskWait::run(session.signOutAndWait(), 90000);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !session.isSignedIn(); }, 10000));
        EXPECT_EQ(bridge->manager().state(), VeldaneAccountManager::State::signedOut());
        EXPECT_FALSE(bridge->currentSession());
        ASSERT_TRUE(keyring.resume());
        SecretStore::setStandard(std::move(previousStore));
    }
    // A daemon that left the bus (killed from outside, say) was never a hung one: the sign-out met
    // something else, and the next start would meet its successor.
    if (const QString left = keyring.whyTheDaemonLeft(); !left.isEmpty()) {
        PlatformLog::setSink(std::move(previousSink));
        GTEST_SKIP() << "the keyring daemon left the bus during the test: " << left.toStdString();
    }
    EXPECT_EQ(keyring.itemCount(kService), 1) << "the daemon never got to delete it";
    EXPECT_FALSE(warnings.filter(QStringLiteral("got no answer from the keyring")).isEmpty())
        << warnings.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(warnings.filter(QStringLiteral("No keyring")).isEmpty())
        << warnings.join(QLatin1Char('\n')).toStdString();

    // The next start, the daemon answering again.
    auto previousStore = SecretStore::setStandard(appStore());
    auto bridge = setup.makeBridge();
    AccountSessionService session;
    session.attach(bridge.get());
    EXPECT_EQ(TaskWait::run(session.launchRoute()), LaunchRoute::signIn);
    EXPECT_FALSE(session.isSignedIn());
    EXPECT_EQ(keyring.itemCount(kService), 0);
    EXPECT_TRUE(AccountSessionService::storedAuthorizationHeaders().isEmpty());
    SecretStore::setStandard(std::move(previousStore));
    PlatformLog::setSink(std::move(previousSink));
}

} // namespace
