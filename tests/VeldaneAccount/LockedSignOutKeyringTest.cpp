// A sign-out against a real gnome-keyring (on a private session bus of the test's own, so it may
// lock it) whose session item is locked: the user signs in, the keyring locks, the user signs out,
// the keyring is unlocked, and the next start is signed out with the item gone.
#include "VeldaneAccount/VeldaneAccountManager.h"

#include "fixtures/FakeIdentityService.h"
#include "support/KeyringAccountStart.h"
#include "support/PrivateKeyring.h"
#include "support/TaskWait.h"

#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kService = QStringLiteral("com.veldane.account.quillshot");

using Start = KeyringAccountStart;

TEST(LockedSignOutKeyringTest, ASignOutTheLockedKeyringKeptIsNeverRestoredAndTheItemGoesWhenItOpens)
{
    PrivateKeyring keyring(PrivateKeyring::Collection::unlocked);
    ASSERT_TRUE(keyring.isRunning());
    // libsecret keeps one bus connection per process; CTest runs each test in a process of its own.
    qputenv("DBUS_SESSION_BUS_ADDRESS", keyring.address().toLocal8Bit());
    FakeIdentityService service;
    QNetworkAccessManager network;
    QTemporaryDir identifiers;

    {
        Start first(service, network, identifiers.path());
        EXPECT_FALSE(TaskWait::run(first.manager->restore()));
        TaskWait::run(first.manager->signInViaSystemBrowser(std::nullopt));
        ASSERT_EQ(first.manager->state().kind(), VeldaneAccountManager::State::Kind::signedIn);
        ASSERT_EQ(keyring.itemCount(kService), 1);

        keyring.lock();
        TaskWait::run(first.manager->signOut());
        EXPECT_EQ(first.manager->state(), VeldaneAccountManager::State::signedOut());
        EXPECT_FALSE(first.manager->currentSession());
        // The locked item stayed; nothing prompted to open it.
        EXPECT_EQ(keyring.itemCount(kService), 1);
        for (const char* prompt : {"Unlock", "Prompt"}) {
            EXPECT_FALSE(keyring.calledMethods().contains(QLatin1String(prompt))) << prompt;
        }
    }

    ASSERT_TRUE(keyring.unlock());
    Start next(service, network, identifiers.path());
    EXPECT_FALSE(TaskWait::run(next.manager->restore()));
    EXPECT_EQ(next.manager->state(), VeldaneAccountManager::State::signedOut());
    EXPECT_EQ(keyring.itemCount(kService), 0);
}

} // namespace
