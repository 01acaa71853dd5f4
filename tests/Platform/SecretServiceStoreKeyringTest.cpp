// Runs against a real gnome-keyring on a private session bus, started by the keyring CTest
// fixture (tests/harness/keyring-start).
#include "Platform/FallbackSecretStore.h"
#include "Platform/FileSecretStore.h"
#include "Platform/KeyringPrompt.h"
#include "Platform/MemorySecretStore.h"
#include "Platform/SecretServiceStore.h"

#include "support/PrivateKeyring.h"
#include "support/SecretServiceDelay.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

namespace {

using Kind = SecretStore::Kind;
using Status = SecretStore::Status;

class SecretServiceStoreKeyringTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        QFile address(qEnvironmentVariable("QUILLSHOT_KEYRING_STATE") + QStringLiteral("/address"));
        ASSERT_TRUE(address.open(QIODevice::ReadOnly)) << "keyring fixture not running";
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.readAll().trimmed());
    }

    // Each test its own account, so tests may run side by side on the one keyring.
    const QString service = QStringLiteral("quillshot-test");
    const QString account = QUuid::createUuid().toString(QUuid::WithoutBraces);
    SecretServiceStore store;
};

TEST_F(SecretServiceStoreKeyringTest, WritesReadsReplacesAndRemoves)
{
    EXPECT_EQ(store.read(service, account, Kind::secret).status, Status::notFound);

    ASSERT_EQ(store.write(service, account, "first", Kind::secret), Status::ok);
    EXPECT_EQ(store.read(service, account, Kind::secret).value, QByteArray("first"));

    ASSERT_EQ(store.write(service, account, "second", Kind::secret), Status::ok);
    const auto replaced = store.read(service, account, Kind::secret);
    EXPECT_EQ(replaced.status, Status::ok);
    EXPECT_EQ(replaced.value, QByteArray("second"));

    EXPECT_EQ(store.remove(service, account, Kind::secret), Status::ok);
    EXPECT_EQ(store.read(service, account, Kind::secret).status, Status::notFound);
    EXPECT_EQ(store.remove(service, account, Kind::secret), Status::ok);
}

TEST_F(SecretServiceStoreKeyringTest, KeepsBinaryValuesAndSeparatesAttributes)
{
    const QByteArray key("\x30\x77\x02\x01\x01\x04\x20\x00\xff", 9);
    ASSERT_EQ(store.write(service, account, key, Kind::secret), Status::ok);
    EXPECT_EQ(store.read(service, account, Kind::secret).value, key);
    EXPECT_EQ(store.read(service + QStringLiteral("-other"), account, Kind::secret).status, Status::notFound);
    EXPECT_EQ(store.read(service, account + QStringLiteral("-other"), Kind::secret).status, Status::notFound);
    store.remove(service, account, Kind::secret);
}

TEST_F(SecretServiceStoreKeyringTest, StandardStackKeepsSecretsInTheKeyringAndIdentifiersInFiles)
{
    QTemporaryDir files;
    auto memory = std::make_unique<MemorySecretStore>();
    auto* memoryStore = memory.get();
    auto identifierFiles = std::make_unique<FileSecretStore>(files.path());
    auto* fileStore = identifierFiles.get();
    FallbackSecretStore stack(std::make_unique<SecretServiceStore>(), std::move(memory),
                              std::move(identifierFiles));

    ASSERT_EQ(stack.write(service, account, "identifier", Kind::identifier), Status::ok);
    ASSERT_EQ(stack.write(service, account + QStringLiteral("-token"), "token", Kind::secret), Status::ok);

    EXPECT_FALSE(stack.isUsingFallback());
    EXPECT_EQ(memoryStore->itemCount(), 0);
    EXPECT_EQ(store.read(service, account, Kind::identifier).status, Status::notFound);
    EXPECT_EQ(fileStore->read(service, account, Kind::identifier).value, QByteArray("identifier"));
    EXPECT_EQ(store.read(service, account + QStringLiteral("-token"), Kind::secret).value,
              QByteArray("token"));
    stack.remove(service, account, Kind::identifier);
    stack.remove(service, account + QStringLiteral("-token"), Kind::secret);
}

// The prompts the desktop would show: unlocking a collection, or making one.
bool prompted(const QStringList& methods)
{
    return methods.contains(QStringLiteral("Unlock")) ||
           methods.contains(QStringLiteral("CreateCollection")) || methods.contains(QStringLiteral("Prompt"));
}

// On a keyring of its own, so locking it disturbs no other test. libsecret keeps one bus
// connection per process, and CTest runs each test in a process of its own.
void expectNoPromptUnasked(PrivateKeyring::Collection collection)
{
    PrivateKeyring keyring(collection);
    ASSERT_TRUE(keyring.isRunning());
    qputenv("DBUS_SESSION_BUS_ADDRESS", keyring.address().toLocal8Bit());
    const QString service = QStringLiteral("quillshot-test");
    SecretServiceStore store;
    if (collection == PrivateKeyring::Collection::unlocked) {
        ASSERT_EQ(store.write(service, QStringLiteral("kept"), "behind the lock", Kind::secret), Status::ok);
        keyring.lock();
        // The item is there but locked: reported as such, not as missing.
        EXPECT_EQ(store.read(service, QStringLiteral("kept"), Kind::secret).status, Status::locked);
        EXPECT_EQ(store.remove(service, QStringLiteral("kept"), Kind::secret), Status::locked);
    }
    EXPECT_EQ(store.write(service, QStringLiteral("new"), "v", Kind::secret), Status::locked);
    EXPECT_EQ(store.read(service, QStringLiteral("new"), Kind::secret).status, Status::notFound);
    const auto writeOnWorker = [&](std::shared_ptr<KeyringPrompt> prompt) {
        // A thread of its own: a pool's future may run its work on the waiting thread.
        return std::async(std::launch::async,
                          [&, prompt] {
                              const KeyringPrompt::Scope scope(prompt);
                              return store.write(service, QStringLiteral("new"), "v", Kind::secret);
                          })
            .get();
    };
    // A user's action may prompt, but not on the main thread, where a prompt would freeze the
    // app; and a write in the background, outside the action, may not either.
    const auto prompt = std::make_shared<KeyringPrompt>();
    {
        const KeyringPrompt::Scope scope(prompt);
        EXPECT_EQ(store.write(service, QStringLiteral("new"), "v", Kind::secret), Status::locked);
    }
    EXPECT_EQ(writeOnWorker(nullptr), Status::locked);
    EXPECT_FALSE(prompted(keyring.calledMethods())) << keyring.calledMethods().join(' ').toStdString();

    // The action's own call off the main thread gets the one prompt (here nobody can answer it,
    // as when the user refuses); after that the keyring is out for the run, and nothing asks again.
    EXPECT_EQ(writeOnWorker(prompt), Status::unavailable);
    const QStringList afterPrompt = keyring.calledMethods();
    EXPECT_TRUE(prompted(afterPrompt)) << afterPrompt.join(' ').toStdString();
    EXPECT_EQ(writeOnWorker(std::make_shared<KeyringPrompt>()), Status::unavailable);
    EXPECT_EQ(keyring.calledMethods(), afterPrompt);
}

// A sign-in whose prompt was never needed (the keyring was open) leaves no permission behind: the
// keyring locked later, the sync headers' reads in the background stay quiet.
TEST(SecretServiceStoreLockedKeyringTest, ASignInsPromptEndsWithTheSignIn)
{
    PrivateKeyring keyring(PrivateKeyring::Collection::unlocked);
    ASSERT_TRUE(keyring.isRunning());
    qputenv("DBUS_SESSION_BUS_ADDRESS", keyring.address().toLocal8Bit());
    const QString service = QStringLiteral("quillshot-test");
    SecretServiceStore store;
    const auto onWorker = [](const std::function<Status()>& work) {
        return std::async(std::launch::async, work).get();
    };

    const auto signIn = std::make_shared<KeyringPrompt>();
    EXPECT_EQ(onWorker([&] {
                  const KeyringPrompt::Scope scope(signIn);
                  return store.write(service, QStringLiteral("session"), "s", Kind::secret);
              }),
              Status::ok);
    EXPECT_FALSE(signIn->isTaken());

    keyring.lock();
    EXPECT_EQ(onWorker([&] { return store.read(service, QStringLiteral("session"), Kind::secret).status; }),
              Status::locked);
    EXPECT_EQ(onWorker([&] { return store.write(service, QStringLiteral("other"), "o", Kind::secret); }),
              Status::locked);
    EXPECT_FALSE(prompted(keyring.calledMethods())) << keyring.calledMethods().join(' ').toStdString();
}

TEST(SecretServiceStoreLockedKeyringTest, LockedCollectionIsNeverOpenedUnasked)
{
    expectNoPromptUnasked(PrivateKeyring::Collection::unlocked);
}

TEST(SecretServiceStoreLockedKeyringTest, MissingCollectionIsNeverMadeUnasked)
{
    expectNoPromptUnasked(PrivateKeyring::Collection::none);
}

// The desktop locks the keyring (an idle lock) between the search for an item and the loading of
// its secret: the item is there, behind the lock, and the keyring stays in use for the run.
TEST(SecretServiceStoreLockedKeyringTest, AnItemLockedWhileItIsReadIsReportedLocked)
{
    using namespace std::chrono_literals;
    PrivateKeyring keyring(PrivateKeyring::Collection::unlocked);
    ASSERT_TRUE(keyring.isRunning());
    // Long enough for the lock to land while the read's call for the secret is held, however slow
    // the machine is to send it.
    const SecretServiceDelay slowSecrets(keyring.address(), 3000ms, {QStringLiteral("GetSecrets")});
    ASSERT_TRUE(slowSecrets.isRunning());
    qputenv("DBUS_SESSION_BUS_ADDRESS", slowSecrets.address().toLocal8Bit());
    const QString service = QStringLiteral("quillshot-test");
    QTemporaryDir files;
    auto* keyringStore = new SecretServiceStore;
    FallbackSecretStore store(std::unique_ptr<SecretStore>(keyringStore),
                              std::make_unique<MemorySecretStore>(),
                              std::make_unique<FileSecretStore>(files.path()));
    ASSERT_EQ(store.write(service, QStringLiteral("session"), "stored", Kind::secret), Status::ok);

    const qsizetype heldBefore = slowSecrets.heldCalls().size();
    auto reading = std::async(std::launch::async, [&] {
        return store.read(service, QStringLiteral("session"), Kind::secret).status;
    });
    // The item has been found; its secret is on its way.
    EXPECT_TRUE(QTest::qWaitFor([&] { return slowSecrets.heldCalls().size() > heldBefore; }, 30000));
    keyring.lock();
    EXPECT_EQ(reading.get(), Status::locked);
    EXPECT_FALSE(store.isUsingFallback());
}

// A call that waits on a stopped daemon returns at once when the store is closed (the quit).
TEST(SecretServiceStoreLockedKeyringTest, ClosingCutsACallToAStoppedDaemonShort)
{
    using namespace std::chrono_literals;
    PrivateKeyring keyring(PrivateKeyring::Collection::unlocked);
    ASSERT_TRUE(keyring.isRunning());
    qputenv("DBUS_SESSION_BUS_ADDRESS", keyring.address().toLocal8Bit());
    SecretServiceStore store;
    const QString service = QStringLiteral("quillshot-test");
    ASSERT_EQ(store.write(service, QStringLiteral("session"), "stored", Kind::secret), Status::ok);

    ASSERT_TRUE(keyring.stop());
    auto reading = std::async(std::launch::async, [&] {
        return store.read(service, QStringLiteral("session"), Kind::secret).status;
    });
    EXPECT_EQ(reading.wait_for(1s), std::future_status::timeout) << "the daemon answered while stopped";
    QElapsedTimer closing;
    closing.start();
    store.close();
    EXPECT_EQ(reading.get(), Status::noAnswer);
    EXPECT_LT(closing.elapsed(), 2000);
    EXPECT_EQ(store.remove(service, QStringLiteral("session"), Kind::secret), Status::noAnswer);
    EXPECT_TRUE(keyring.resume());
    EXPECT_EQ(keyring.itemCount(service), 1);
}

} // namespace
