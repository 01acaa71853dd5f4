#include "Platform/FallbackSecretStore.h"
#include "Platform/FileSecretStore.h"
#include "Platform/KeyringPrompt.h"
#include "Platform/MemorySecretStore.h"
#include "Platform/PlatformLog.h"
#include "Platform/SecretServiceStore.h"
#include "Platform/SessionBus.h"

#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <future>

namespace {

using Kind = SecretStore::Kind;
using Status = SecretStore::Status;

class FallbackSecretStoreTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_previousSink = PlatformLog::setSink([this](const QString& message) { warnings.append(message); });
        makeStore();
    }
    void TearDown() override { PlatformLog::setSink(std::move(m_previousSink)); }

    // A new store over a new keyring, memory and folder: another run.
    void makeStore()
    {
        auto keyringStore = std::make_unique<MemorySecretStore>();
        auto memoryStore = std::make_unique<MemorySecretStore>();
        auto fileStore = std::make_unique<FileSecretStore>(m_dir.path());
        keyring = keyringStore.get();
        memory = memoryStore.get();
        files = fileStore.get();
        store = std::make_unique<FallbackSecretStore>(std::move(keyringStore), std::move(memoryStore),
                                                      std::move(fileStore));
    }

    const QString service = QStringLiteral("quillshot");
    QStringList warnings;
    MemorySecretStore* keyring = nullptr;
    MemorySecretStore* memory = nullptr;
    FileSecretStore* files = nullptr;
    std::unique_ptr<FallbackSecretStore> store;

private:
    QTemporaryDir m_dir;
    PlatformLog::Sink m_previousSink;
};

TEST_F(FallbackSecretStoreTest, SecretsGoToTheKeyringAndIdentifiersOnlyToFiles)
{
    EXPECT_EQ(store->write(service, QStringLiteral("token"), "t", Kind::secret), Status::ok);
    EXPECT_EQ(store->write(service, QStringLiteral("deviceId"), "d", Kind::identifier), Status::ok);

    EXPECT_EQ(keyring->itemCount(), 1);
    EXPECT_EQ(keyring->read(service, QStringLiteral("deviceId"), Kind::identifier).status, Status::notFound);
    EXPECT_EQ(memory->itemCount(), 0);
    EXPECT_EQ(files->read(service, QStringLiteral("deviceId"), Kind::identifier).value, QByteArray("d"));
    EXPECT_EQ(store->read(service, QStringLiteral("token"), Kind::secret).value, QByteArray("t"));
    EXPECT_EQ(store->read(service, QStringLiteral("deviceId"), Kind::identifier).value, QByteArray("d"));
    EXPECT_TRUE(warnings.isEmpty());
    EXPECT_FALSE(store->isUsingFallback());
}

TEST_F(FallbackSecretStoreTest, IdentifiersNeverAskTheKeyringEvenWhenItIsLockedOrGone)
{
    // An identifier an earlier build left in the keyring is not looked for: reading it could
    // prompt at start-up.
    keyring->write(service, QStringLiteral("deviceId"), "in-keyring", Kind::identifier);
    for (const bool locked : {true, false}) {
        keyring->locked = locked;
        keyring->unavailable = !locked;
        EXPECT_EQ(store->read(service, QStringLiteral("deviceId"), Kind::identifier).status,
                  Status::notFound);
        EXPECT_EQ(store->write(service, QStringLiteral("deviceId"), "d", Kind::identifier), Status::ok);
        EXPECT_EQ(store->read(service, QStringLiteral("deviceId"), Kind::identifier).value, QByteArray("d"));
        EXPECT_EQ(store->remove(service, QStringLiteral("deviceId"), Kind::identifier), Status::ok);
    }
    EXPECT_TRUE(warnings.isEmpty());
    EXPECT_FALSE(store->isUsingFallback());
}

TEST_F(FallbackSecretStoreTest, WithoutKeyringSecretsStayInMemoryWithOneWarning)
{
    keyring->unavailable = true;
    EXPECT_EQ(store->write(service, QStringLiteral("accessToken"), "a", Kind::secret), Status::ok);
    EXPECT_EQ(store->write(service, QStringLiteral("refreshToken"), "r", Kind::secret), Status::ok);

    EXPECT_EQ(memory->itemCount(), 2);
    EXPECT_EQ(store->read(service, QStringLiteral("accessToken"), Kind::secret).value, QByteArray("a"));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.first().contains(QStringLiteral("sign-in will not be remembered")));
    EXPECT_TRUE(store->isUsingFallback());
}

TEST_F(FallbackSecretStoreTest, KeyringThatFailsOnceIsNotAskedAgainThisRun)
{
    keyring->unavailable = true;
    store->write(service, QStringLiteral("token"), "t", Kind::secret);
    keyring->unavailable = false;

    // The value written to memory is still what a read finds; what memory lacks, nobody can say.
    EXPECT_EQ(store->read(service, QStringLiteral("token"), Kind::secret).value, QByteArray("t"));
    EXPECT_EQ(store->read(service, QStringLiteral("other"), Kind::secret).status, Status::unavailable);
    EXPECT_EQ(store->write(service, QStringLiteral("other"), "o", Kind::secret), Status::ok);
    EXPECT_EQ(keyring->itemCount(), 0);
}

// A locked keyring, and a daemon that does not answer (stopped, stuck): neither is "no keyring".
TEST_F(FallbackSecretStoreTest, ALockedOrSilentKeyringIsReportedAsSuchAndAskedAgainLater)
{
    const struct {
        const char* name;
        bool MemorySecretStore::*state;
        Status status;
        const char* warning;
    } cases[] = {
        {"locked", &MemorySecretStore::locked, Status::locked, "The keyring is locked"},
        {"not answering", &MemorySecretStore::notAnswering, Status::noAnswer, "The keyring did not answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeStore();
        warnings.clear();
        keyring->write(service, QStringLiteral("session"), "stored", Kind::secret);
        keyring->*c.state = true;

        // Not absent: a caller must not replace what may be there.
        EXPECT_EQ(store->read(service, QStringLiteral("session"), Kind::secret).status, c.status);
        // A write it can't take serves the run from memory, with one warning that says why.
        EXPECT_EQ(store->write(service, QStringLiteral("session"), "new", Kind::secret), Status::ok);
        EXPECT_EQ(store->write(service, QStringLiteral("other"), "new", Kind::secret), Status::ok);
        EXPECT_EQ(store->read(service, QStringLiteral("session"), Kind::secret).value, QByteArray("new"));
        EXPECT_FALSE(store->keepsAcrossRuns(service, QStringLiteral("session"), Kind::secret));
        ASSERT_EQ(warnings.size(), 1);
        EXPECT_TRUE(warnings.first().contains(QLatin1String(c.warning))) << warnings.first().toStdString();
        EXPECT_FALSE(warnings.first().contains(QStringLiteral("No keyring")))
            << warnings.first().toStdString();
        EXPECT_FALSE(store->isUsingFallback());

        // Open (or answering) later: the next write lands there and the memory copy goes.
        keyring->*c.state = false;
        EXPECT_EQ(store->write(service, QStringLiteral("session"), "newer", Kind::secret), Status::ok);
        EXPECT_EQ(keyring->read(service, QStringLiteral("session"), Kind::secret).value, QByteArray("newer"));
        EXPECT_TRUE(store->keepsAcrossRuns(service, QStringLiteral("session"), Kind::secret));
        EXPECT_EQ(store->read(service, QStringLiteral("session"), Kind::secret).value, QByteArray("newer"));
    }
}

// The one prompt of a user's action (a sign-in) goes to a call of that action off the main
// thread, once; a read in the background, during the action or after it, never shows one.
TEST_F(FallbackSecretStoreTest, OnlyTheUsersActionMayPromptAndOnlyOnce)
{
    keyring->write(service, QStringLiteral("session"), "stored", Kind::secret);
    keyring->locked = true;
    const auto readOnWorker = [&](std::shared_ptr<KeyringPrompt> prompt) {
        // A thread of its own: a pool's future may run its work on the waiting thread.
        return std::async(std::launch::async,
                          [&, prompt] {
                              const KeyringPrompt::Scope scope(prompt);
                              return store->read(service, QStringLiteral("session"), Kind::secret).status;
                          })
            .get();
    };
    const auto prompt = std::make_shared<KeyringPrompt>();
    {
        // On the main thread a prompt would freeze the app.
        const KeyringPrompt::Scope scope(prompt);
        EXPECT_EQ(store->read(service, QStringLiteral("session"), Kind::secret).status, Status::locked);
    }
    // A background read while the sign-in runs.
    EXPECT_EQ(readOnWorker(nullptr), Status::locked);
    EXPECT_EQ(keyring->promptsShown(), 0);

    // The sign-in's own call: the user opens the keyring.
    EXPECT_EQ(readOnWorker(prompt), Status::ok);
    EXPECT_EQ(keyring->promptsShown(), 1);

    // Locked again later: neither a background read nor the spent prompt asks again.
    keyring->locked = true;
    EXPECT_EQ(readOnWorker(nullptr), Status::locked);
    EXPECT_EQ(readOnWorker(prompt), Status::locked);
    EXPECT_EQ(keyring->promptsShown(), 1);
}

TEST_F(FallbackSecretStoreTest, ASecretKeptInMemoryIsNotKeptAcrossRuns)
{
    EXPECT_EQ(store->write(service, QStringLiteral("session"), "kept", Kind::secret), Status::ok);
    EXPECT_TRUE(store->keepsAcrossRuns(service, QStringLiteral("session"), Kind::secret));

    keyring->locked = true;
    EXPECT_EQ(store->write(service, QStringLiteral("session"), "memory", Kind::secret), Status::ok);
    EXPECT_FALSE(store->keepsAcrossRuns(service, QStringLiteral("session"), Kind::secret));

    keyring->locked = false;
    keyring->unavailable = true;
    EXPECT_EQ(store->write(service, QStringLiteral("other"), "memory", Kind::secret), Status::ok);
    EXPECT_FALSE(store->keepsAcrossRuns(service, QStringLiteral("other"), Kind::secret));
    EXPECT_TRUE(store->keepsAcrossRuns(service, QStringLiteral("deviceId"), Kind::identifier));
}

// A sign-out must learn that the keyring kept its item, or may have: only the keyring can say it
// is gone, also once the run has stopped asking it.
TEST_F(FallbackSecretStoreTest, RemoveReportsAnItemTheKeyringKept)
{
    keyring->write(service, QStringLiteral("session"), "stored", Kind::secret);
    keyring->locked = true;
    EXPECT_EQ(store->remove(service, QStringLiteral("session"), Kind::secret), Status::locked);
    keyring->locked = false;
    keyring->notAnswering = true;
    EXPECT_EQ(store->remove(service, QStringLiteral("session"), Kind::secret), Status::noAnswer);
    EXPECT_FALSE(store->isUsingFallback()) << "a silent keyring is asked again";
    keyring->notAnswering = false;
    keyring->unavailable = true;
    EXPECT_EQ(store->remove(service, QStringLiteral("session"), Kind::secret), Status::unavailable);
    ASSERT_TRUE(store->isUsingFallback());

    // From then on the run keeps secrets in memory: what it removes there is gone, but the
    // keyring, not asked, may still hold its copy from an earlier run.
    memory->write(service, QStringLiteral("session"), "memory", Kind::secret);
    keyring->unavailable = false;
    EXPECT_EQ(store->remove(service, QStringLiteral("session"), Kind::secret), Status::unavailable);
    EXPECT_EQ(memory->itemCount(), 0);
    EXPECT_EQ(keyring->itemCount(), 1);
}

TEST_F(FallbackSecretStoreTest, RemoveClearsMemoryAndKeyring)
{
    keyring->write(service, QStringLiteral("session"), "old", Kind::secret);
    memory->write(service, QStringLiteral("session"), "new", Kind::secret);

    EXPECT_EQ(store->remove(service, QStringLiteral("session"), Kind::secret), Status::ok);
    EXPECT_EQ(store->read(service, QStringLiteral("session"), Kind::secret).status, Status::notFound);
}

TEST(SecretServiceStoreTest, NoSessionBusMeansUnavailableWithoutStartingOne)
{
    const QByteArray savedAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());

    // No address at all, and the address a start without one runs with.
    for (const bool prevented : {false, true}) {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        if (prevented) {
            SessionBus::preventAutolaunch();
            EXPECT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS"), QByteArray("disabled:"));
        }
        SecretServiceStore store;
        EXPECT_FALSE(SecretServiceStore::hasSessionBus());
        EXPECT_EQ(store.read(QStringLiteral("quillshot"), QStringLiteral("x"), Kind::secret).status,
                  Status::unavailable);
        EXPECT_EQ(store.write(QStringLiteral("quillshot"), QStringLiteral("x"), "v", Kind::secret),
                  Status::unavailable);
    }
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");

    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    if (!savedAddress.isEmpty()) {
        qputenv("DBUS_SESSION_BUS_ADDRESS", savedAddress);
    }
}

} // namespace
