// A sign-out against a real gnome-keyring (on a private session bus of the test's own, so it may
// lock it) whose session item is locked: the user signs in, the keyring locks, the user signs out,
// the keyring is unlocked, and the next start is signed out with the item gone.
#include "VeldaneAccount/VeldaneAccountManager.h"

#include "Platform/FallbackSecretStore.h"
#include "Platform/FileSecretStore.h"
#include "Platform/MemorySecretStore.h"
#include "Platform/SecretServiceStore.h"
#include "fixtures/FakeIdentityService.h"
#include "support/PrivateKeyring.h"
#include "support/TaskWait.h"

#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

const QUrl kRedirect(QStringLiteral("quillshot://auth/callback"));
const QString kService = QStringLiteral("com.veldane.account.quillshot");

// One start of the app as far as the account goes: the app's secret store over the keyring,
// identifiers in the test's folder, and the manager.
struct Start {
    Start(FakeIdentityService& service, QNetworkAccessManager& network, const QString& identifiers)
        : secrets(std::make_unique<SecretServiceStore>(), std::make_unique<MemorySecretStore>(),
                  std::make_unique<FileSecretStore>(identifiers))
    {
        VeldaneAccountManager::Dependencies dependencies;
        dependencies.secretStore = &secrets;
        dependencies.urlOpener = [this](const QUrl& url) {
            QTimer::singleShot(0, &context, [this, url] {
                const QString state = QUrlQuery(url).queryItemValue(QStringLiteral("state"));
                QUrl back = kRedirect;
                back.setQuery(QStringLiteral("code=code-1&state=%1").arg(state));
                manager->resume(back);
            });
            return true;
        };
        manager = std::make_unique<VeldaneAccountManager>(
            VeldaneConfig(service.baseUrl(), service.baseUrl(), QStringLiteral("quillshot"),
                          QStringLiteral("quillshot"), QStringLiteral("1.4.0"), QStringLiteral("0.9.2"),
                          kRedirect, AuthScheme::systemBrowser, std::nullopt,
                          {QStringLiteral("veldane.account")}, &network, {}, QStringLiteral("install-1")),
            std::move(dependencies));
    }

    QObject context;
    FallbackSecretStore secrets;
    std::unique_ptr<VeldaneAccountManager> manager;
};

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
