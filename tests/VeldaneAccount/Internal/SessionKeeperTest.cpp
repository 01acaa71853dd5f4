// The session keeper over the app's secret store stack (a memory store playing the keyring): its
// copy in memory is read without waiting on the keyring, survives what the keyring cannot say,
// and decides which session a rotation replaces; a rotated session the locked keyring refuses is
// kept, never lets the spent one come back, and lands once the keyring opens; a sign-out the
// keyring does not confirm stays a sign-out.
#include "VeldaneAccount/Internal/SessionKeeper.h"

#include "Platform/FallbackSecretStore.h"
#include "Platform/FileSecretStore.h"
#include "Platform/KeyringThreadCheck.h"
#include "Platform/MemorySecretStore.h"
#include "Platform/RecordingSystemLog.h"
#include "VeldaneAccount/KeychainStorage.h"
#include "VeldaneAccount/SessionRevocation.h"
#include "VeldaneAccount/VeldaneJSON.h"
#include "support/ForwardingSecretStore.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

StoredSession sessionWith(const QString& token, const QDateTime& issuedAt = QDateTime::currentDateTimeUtc())
{
    return StoredSession(QStringLiteral("vas_") + token, QStringLiteral("rt_") + token,
                         QDateTime::currentDateTimeUtc().addSecs(3600),
                         VeldaneAccount(VeldaneAccountID(QStringLiteral("va_1")), QStringLiteral("a@b.c")),
                         QStringLiteral("quillshot"), issuedAt);
}

// A store that holds every read until it is let go, as a keyring daemon that takes its time.
class HeldBackStorage final : public VeldaneAccountDataStorage {
public:
    explicit HeldBackStorage(std::shared_ptr<VeldaneAccountDataStorage> inner)
        : m_inner(std::move(inner))
    {
    }
    void setData(const QByteArray& data, const QString& key) override { m_inner->setData(data, key); }
    std::optional<QByteArray> getData(const QString& key) override
    {
        const ReadResult result = readData(key);
        return result.status == ReadResult::Status::found ? std::optional(result.bytes) : std::nullopt;
    }
    ReadResult readData(const QString& key) override
    {
        if (key == KeychainStorage::Keys::session()) {
            reading = true;
            released.wait();
        }
        return m_inner->readData(key);
    }
    void deleteData(const QString& key) override { m_inner->deleteData(key); }

    std::atomic<bool> reading = false;
    std::shared_future<void> released;

private:
    std::shared_ptr<VeldaneAccountDataStorage> m_inner;
};

// A store that calls back when one of the watched items is about to be written (the session, unless
// told otherwise), as another thread may act while the keyring writes.
class WatchedWrites final : public VeldaneAccountDataStorage {
public:
    WatchedWrites(std::shared_ptr<VeldaneAccountDataStorage> inner, std::function<void()> onSessionWrite,
                  QStringList watched = {KeychainStorage::Keys::session()})
        : m_inner(std::move(inner))
        , m_onWrite(std::move(onSessionWrite))
        , m_watched(std::move(watched))
    {
    }
    void setData(const QByteArray& data, const QString& key) override
    {
        if (m_watched.contains(key)) {
            m_onWrite();
        }
        m_inner->setData(data, key);
    }
    std::optional<QByteArray> getData(const QString& key) override { return m_inner->getData(key); }
    ReadResult readData(const QString& key) override { return m_inner->readData(key); }
    void deleteData(const QString& key) override { m_inner->deleteData(key); }
    bool tryDeleteData(const QString& key) override { return m_inner->tryDeleteData(key); }
    bool keepsAcrossRuns(const QString& key) override { return m_inner->keepsAcrossRuns(key); }

private:
    std::shared_ptr<VeldaneAccountDataStorage> m_inner;
    std::function<void()> m_onWrite;
    QStringList m_watched;
};

class SessionKeeperTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_previousLog = SystemLog::setStandard(std::unique_ptr<SystemLog>(systemLog));
        start();
    }
    void TearDown() override
    {
        KeyringThreadCheck::setHandler({});
        SystemLog::setStandard(std::move(m_previousLog));
    }

    // A start of the app: its own secret store over the same keyring and identifiers folder, and a
    // keeper that knows nothing yet.
    void start()
    {
        sessions.reset();
        secrets = std::make_unique<FallbackSecretStore>(
            std::make_unique<ForwardingSecretStore>(keyring), std::make_unique<MemorySecretStore>(),
            std::make_unique<FileSecretStore>(identifiers.path()));
        storage = std::make_shared<KeychainStorage>(QStringLiteral("quillshot"), std::nullopt, secrets.get());
        sessions = std::make_unique<SessionKeeper>(storage);
    }

    // What the keyring itself holds, whatever state it is in.
    std::optional<StoredSession> inKeyring()
    {
        const bool locked = std::exchange(keyring.locked, false);
        const bool silent = std::exchange(keyring.notAnswering, false);
        const bool gone = std::exchange(keyring.unavailable, false);
        const auto read = keyring.read(QStringLiteral("com.veldane.account.quillshot"),
                                       KeychainStorage::Keys::session(), SecretStore::Kind::secret);
        keyring.locked = locked;
        keyring.notAnswering = silent;
        keyring.unavailable = gone;
        if (!read.found()) {
            return std::nullopt;
        }
        return VeldaneJSON::decode<StoredSession>(read.value);
    }
    std::optional<QDateTime> mark() { return SessionRevocation::revokedAt(*storage); }

    QTemporaryDir identifiers;
    MemorySecretStore keyring;
    std::unique_ptr<FallbackSecretStore> secrets;
    std::shared_ptr<KeychainStorage> storage;
    std::unique_ptr<SessionKeeper> sessions;
    RecordingSystemLog* systemLog = new RecordingSystemLog;

private:
    std::unique_ptr<SystemLog> m_previousLog;
};

TEST_F(SessionKeeperTest, TheMainThreadReadsTheCopyWithoutWaitingForTheKeyring)
{
    ASSERT_TRUE(sessions->store(sessionWith(QStringLiteral("1"))));
    auto heldBack = std::make_shared<HeldBackStorage>(storage);
    std::promise<void> release;
    heldBack->released = release.get_future().share();
    SessionKeeper slow(heldBack);
    slow.store(sessionWith(QStringLiteral("1")));

    // A load on the keyring thread waits in the store; the main thread reads meanwhile.
    auto loading = std::async(std::launch::async, [&] { return slow.load(); });
    while (!heldBack->reading) {
        std::this_thread::sleep_for(1ms);
    }
    // Let go after a while whatever happens, so a reader that waits shows as slow, not stuck.
    constexpr std::chrono::milliseconds kHold = 2s;
    std::thread releaser([&] {
        std::this_thread::sleep_for(kHold);
        release.set_value();
    });
    QElapsedTimer reading;
    reading.start();
    const std::optional<StoredSession> held = slow.held();
    const qint64 readMs = reading.elapsed();
    const bool unstored = slow.hasUnstoredRotation();
    const qint64 bothMs = reading.elapsed();
    releaser.join();
    ASSERT_TRUE(loading.get());

    ASSERT_TRUE(held);
    EXPECT_EQ(held->vas(), QStringLiteral("vas_1"));
    EXPECT_FALSE(unstored);
    // A reader that waited would take about the whole hold; half of it is room for a loaded machine.
    EXPECT_LT(readMs, kHold.count() / 2) << "held() waited for the keyring";
    EXPECT_LT(bothMs, kHold.count() / 2);

    // Taking the store's turn on the main thread is a wait for keyring work: the check says so.
    QStringList reported;
    KeyringThreadCheck::setHandler([&](const QString& what) { reported.append(what); });
    slow.held();
    EXPECT_TRUE(reported.isEmpty()) << reported.join(QStringLiteral(", ")).toStdString();
    sessions->load();
    ASSERT_FALSE(reported.isEmpty());
    EXPECT_EQ(reported.first(), QStringLiteral("wait for the session store"));
}

TEST_F(SessionKeeperTest, OnlyAReadableStoreReplacesTheHeldSession)
{
    enum class Item { other, nothing, damaged };
    const struct {
        const char* name;
        // What the keyring holds, and how it answers.
        Item item;
        bool MemorySecretStore::*state;
        // Whether the held session is still the one signed in with.
        bool kept;
    } cases[] = {
        {"another session stored", Item::other, nullptr, false},
        {"nothing stored", Item::nothing, nullptr, false},
        {"a damaged item", Item::damaged, nullptr, false},
        {"locked", Item::other, &MemorySecretStore::locked, true},
        {"not answering", Item::other, &MemorySecretStore::notAnswering, true},
        {"gone from the bus", Item::other, &MemorySecretStore::unavailable, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keyring.locked = keyring.notAnswering = keyring.unavailable = false;
        start();
        const StoredSession signedIn = sessionWith(QStringLiteral("mine"));
        ASSERT_TRUE(sessions->store(signedIn));
        const QString service = QStringLiteral("com.veldane.account.quillshot");
        const QString key = KeychainStorage::Keys::session();
        switch (c.item) {
        case Item::other:
            keyring.write(service, key, VeldaneJSON::encode(sessionWith(QStringLiteral("other"))),
                          SecretStore::Kind::secret);
            break;
        case Item::nothing:
            keyring.remove(service, key, SecretStore::Kind::secret);
            break;
        case Item::damaged:
            keyring.write(service, key, "{not json", SecretStore::Kind::secret);
            break;
        }
        if (c.state) {
            keyring.*c.state = true;
        }

        const std::optional<StoredSession> loaded = sessions->load();
        if (c.kept) {
            EXPECT_EQ(loaded, signedIn);
            EXPECT_EQ(sessions->held(), signedIn);
        } else {
            EXPECT_EQ(sessions->held(), loaded);
            EXPECT_NE(sessions->held(), signedIn);
        }
    }
}

// The locked keyring refuses the rotated session: the user goes on with it from memory, the spent
// one never comes back, and the keyring gets the new one once it opens.
TEST_F(SessionKeeperTest, ARotationTheLockedKeyringRefusesIsKeptAndLandsWhenItOpens)
{
    const StoredSession first =
        sessionWith(QStringLiteral("1"), QDateTime::currentDateTimeUtc().addSecs(-600));
    ASSERT_TRUE(sessions->store(first));
    keyring.locked = true;

    const StoredSession rotated = sessionWith(QStringLiteral("2"));
    sessions->storeRotatedIfCurrent(QStringLiteral("rt_1"), rotated);
    EXPECT_EQ(sessions->held(), rotated);
    EXPECT_TRUE(sessions->hasUnstoredRotation());
    EXPECT_EQ(inKeyring(), first) << "the locked item stays as it was";
    ASSERT_TRUE(mark());
    EXPECT_GE(*mark(), first.issuedAt());
    EXPECT_LT(*mark(), rotated.issuedAt());
    ASSERT_EQ(systemLog->records().size(), 1);
    EXPECT_TRUE(
        systemLog->records().first().text.startsWith(QStringLiteral("session persist after refresh failed")));

    // Still the current session: a late rotation of the spent token is not, and a load while the
    // keyring is locked changes nothing.
    sessions->storeRotatedIfCurrent(QStringLiteral("rt_1"), sessionWith(QStringLiteral("late")));
    EXPECT_EQ(sessions->load(), rotated);
    EXPECT_FALSE(sessions->retryUnstoredRotation());
    EXPECT_EQ(systemLog->records().size(), 1) << "one line until a write succeeds";

    keyring.locked = false;
    EXPECT_TRUE(sessions->retryUnstoredRotation());
    EXPECT_FALSE(sessions->hasUnstoredRotation());
    EXPECT_EQ(inKeyring(), rotated);
    EXPECT_FALSE(mark());

    start();
    EXPECT_EQ(sessions->load(), rotated);
}

TEST_F(SessionKeeperTest, ASpentSessionTheKeyringStillHoldsIsNeverRestored)
{
    const StoredSession first =
        sessionWith(QStringLiteral("1"), QDateTime::currentDateTimeUtc().addSecs(-600));
    ASSERT_TRUE(sessions->store(first));
    keyring.locked = true;
    sessions->storeRotatedIfCurrent(QStringLiteral("rt_1"), sessionWith(QStringLiteral("2")));

    // Quit while it was still locked; the next start finds it open, the spent session in it.
    start();
    keyring.locked = false;
    EXPECT_FALSE(sessions->load());
    EXPECT_FALSE(inKeyring()) << "the spent session goes";
    EXPECT_FALSE(mark());

    // Still locked at the next start: nothing, and nothing touched.
    ASSERT_TRUE(sessions->store(first));
    keyring.locked = true;
    sessions->storeRotatedIfCurrent(QStringLiteral("rt_1"), sessionWith(QStringLiteral("2")));
    start();
    EXPECT_FALSE(sessions->load());
    EXPECT_EQ(inKeyring(), first);
}

TEST_F(SessionKeeperTest, ASignOutTheKeyringDidNotConfirmIsMarked)
{
    const struct {
        const char* name;
        std::function<void(MemorySecretStore&, FallbackSecretStore&)> trouble;
    } cases[] = {
        {"locked", [](MemorySecretStore& keyring, FallbackSecretStore&) { keyring.locked = true; }},
        {"not answering",
         [](MemorySecretStore& keyring, FallbackSecretStore&) { keyring.notAnswering = true; }},
        // An earlier call found no Secret Service on the bus; the daemon is back, but the run no
        // longer asks it.
        {"given up on earlier in the run",
         [](MemorySecretStore& keyring, FallbackSecretStore& secrets) {
             keyring.unavailable = true;
             secrets.read(QStringLiteral("x"), QStringLiteral("y"), SecretStore::Kind::secret);
             keyring.unavailable = false;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keyring.locked = keyring.notAnswering = keyring.unavailable = false;
        start();
        ASSERT_TRUE(
            sessions->store(sessionWith(QStringLiteral("1"), QDateTime::currentDateTimeUtc().addSecs(-60))));
        c.trouble(keyring, *secrets);

        EXPECT_FALSE(sessions->forget());
        EXPECT_FALSE(sessions->held());
        EXPECT_TRUE(mark());
        EXPECT_TRUE(inKeyring());

        // The next start, the keyring fine again: signed out, and the item goes.
        keyring.locked = keyring.notAnswering = keyring.unavailable = false;
        start();
        EXPECT_FALSE(sessions->load());
        EXPECT_FALSE(inKeyring());
        EXPECT_FALSE(mark());
    }
}

// A sign-in the keyring does not keep leaves the item a marked sign-out stood for in place: the
// mark stays until a session reaches the keyring.
TEST_F(SessionKeeperTest, ASignInKeptInMemoryLeavesTheMarkOfAnEarlierSignOut)
{
    ASSERT_TRUE(
        sessions->store(sessionWith(QStringLiteral("old"), QDateTime::currentDateTimeUtc().addSecs(-60))));
    keyring.locked = true;
    EXPECT_FALSE(sessions->forget());
    EXPECT_FALSE(sessions->store(sessionWith(QStringLiteral("new"))));
    EXPECT_TRUE(mark());

    start();
    keyring.locked = false;
    EXPECT_FALSE(sessions->load()) << "the old session was signed out of";
    EXPECT_TRUE(sessions->store(sessionWith(QStringLiteral("newer"))));
    EXPECT_FALSE(mark());
}

// The app may end while the keyring writes a rotated session (a crash, a keyring that takes its
// time): by then the spent session is marked, and readers already have the rotated one.
TEST_F(SessionKeeperTest, ARotationIsMarkedBeforeItIsWritten)
{
    const StoredSession first =
        sessionWith(QStringLiteral("1"), QDateTime::currentDateTimeUtc().addSecs(-600));
    const StoredSession rotated = sessionWith(QStringLiteral("2"));
    std::optional<QDateTime> markWhileWriting;
    std::optional<StoredSession> heldWhileWriting;
    std::unique_ptr<SessionKeeper> watched;
    watched = std::make_unique<SessionKeeper>(std::make_shared<WatchedWrites>(storage, [&] {
        markWhileWriting = mark();
        heldWhileWriting = watched->held();
    }));
    ASSERT_TRUE(watched->store(first));
    markWhileWriting.reset();

    watched->storeRotatedIfCurrent(QStringLiteral("rt_1"), rotated);
    ASSERT_TRUE(markWhileWriting);
    EXPECT_GE(*markWhileWriting, first.issuedAt());
    EXPECT_LT(*markWhileWriting, rotated.issuedAt());
    EXPECT_EQ(heldWhileWriting, rotated);
    EXPECT_FALSE(mark()) << "written, the mark goes";
    EXPECT_EQ(inKeyring(), rotated);
}

// The user signs out while the keyring writes a rotated session: the sign-out holds, also when
// the app ends before its forget() runs.
TEST_F(SessionKeeperTest, ASignOutDuringARotationsWriteHolds)
{
    const StoredSession first =
        sessionWith(QStringLiteral("1"), QDateTime::currentDateTimeUtc().addSecs(-600));
    std::unique_ptr<SessionKeeper> watched;
    bool signOutDuringWrite = false;
    watched = std::make_unique<SessionKeeper>(std::make_shared<WatchedWrites>(storage, [&] {
        if (signOutDuringWrite) {
            watched->beginForget();
        }
    }));
    ASSERT_TRUE(watched->store(first));
    signOutDuringWrite = true;
    watched->storeRotatedIfCurrent(QStringLiteral("rt_1"), sessionWith(QStringLiteral("2")));
    EXPECT_FALSE(watched->held());
    EXPECT_TRUE(mark());

    start();
    EXPECT_FALSE(sessions->load());
    EXPECT_FALSE(inKeyring());
}

// A sign-out and a rotation may mark at once: the later moment stands, whichever is written last.
TEST_F(SessionKeeperTest, AMarkNeverMovesBack)
{
    const QDateTime signedOut = QDateTime::currentDateTimeUtc();
    ASSERT_TRUE(SessionRevocation::mark(*storage, signedOut));
    EXPECT_TRUE(SessionRevocation::mark(*storage, signedOut.addSecs(-5)));
    EXPECT_EQ(mark(), signedOut);
    ASSERT_TRUE(SessionRevocation::mark(*storage, signedOut.addSecs(5)));
    EXPECT_EQ(mark(), signedOut.addSecs(5));
}

// The user signs out on another thread just as a rotation marks the spent session: the sign-out
// holds, also when the app ends before its forget() runs.
TEST_F(SessionKeeperTest, ASignOutCrossingARotationsMarkHolds)
{
    const StoredSession first =
        sessionWith(QStringLiteral("1"), QDateTime::currentDateTimeUtc().addSecs(-600));
    const StoredSession rotated = sessionWith(QStringLiteral("2"));
    std::unique_ptr<SessionKeeper> watched;
    std::atomic<bool> armed = false;
    std::thread signingOut;
    std::promise<void> signedOut;
    watched = std::make_unique<SessionKeeper>(std::make_shared<WatchedWrites>(
        storage,
        [&] {
            if (!armed.exchange(false)) {
                return;
            }
            signingOut = std::thread([&] {
                watched->beginForget();
                signedOut.set_value();
            });
            // The sign-out gets its chance to land inside the rotation's mark. A keeper that makes
            // it wait for the rotation's turn goes on without it when the time is up, and it lands
            // right after; the outcome must be the same.
            signedOut.get_future().wait_for(1s);
        },
        QStringList{SessionRevocation::key()}));
    ASSERT_TRUE(watched->store(first));
    armed = true;

    watched->storeRotatedIfCurrent(QStringLiteral("rt_1"), rotated);
    ASSERT_TRUE(signingOut.joinable()) << "the rotation marked nothing";
    signingOut.join();
    EXPECT_FALSE(watched->held());
    EXPECT_FALSE(watched->hasUnstoredRotation());
    ASSERT_TRUE(mark());
    EXPECT_GE(*mark(), rotated.issuedAt()) << "the sign-out's mark was replaced by the rotation's";

    // The app ends before forget(): the next start is signed out.
    start();
    EXPECT_FALSE(sessions->load());
    EXPECT_FALSE(inKeyring());
}

// A rotated session the locked keyring refused is written again (by the retry, or before a load);
// the user signs out just as that write reaches the store: the sign-out holds.
TEST_F(SessionKeeperTest, ASignOutCrossingARotationsRewriteHolds)
{
    const struct {
        const char* name;
        std::function<void(SessionKeeper&)> rewrite;
    } cases[] = {
        {"the retry", [](SessionKeeper& keeper) { EXPECT_TRUE(keeper.retryUnstoredRotation()); }},
        {"a load", [](SessionKeeper& keeper) { EXPECT_FALSE(keeper.load()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keyring.locked = false;
        start();
        const StoredSession first =
            sessionWith(QStringLiteral("1"), QDateTime::currentDateTimeUtc().addSecs(-600));
        const StoredSession rotated = sessionWith(QStringLiteral("2"));
        std::unique_ptr<SessionKeeper> watched;
        bool armed = false;
        // Whatever the rewrite writes first, the spent session's mark or the rotated session.
        watched = std::make_unique<SessionKeeper>(std::make_shared<WatchedWrites>(
            storage,
            [&] {
                if (std::exchange(armed, false)) {
                    watched->beginForget();
                }
            },
            QStringList{KeychainStorage::Keys::session(), SessionRevocation::key()}));
        ASSERT_TRUE(watched->store(first));
        keyring.locked = true;
        watched->storeRotatedIfCurrent(QStringLiteral("rt_1"), rotated);
        ASSERT_TRUE(watched->hasUnstoredRotation());

        keyring.locked = false;
        armed = true;
        c.rewrite(*watched);
        EXPECT_FALSE(armed) << "nothing was written";
        EXPECT_FALSE(watched->held());
        EXPECT_FALSE(watched->hasUnstoredRotation());

        // The app ends before forget(): the next start is signed out.
        start();
        EXPECT_FALSE(sessions->load());
        EXPECT_FALSE(inKeyring());
    }
}

} // namespace
