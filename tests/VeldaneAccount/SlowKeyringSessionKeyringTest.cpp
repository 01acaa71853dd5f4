// The account's session on a real gnome-keyring of the test's own, reached through the harness's
// proxy that holds every Secret Service call back: readers on the main thread never wait while
// keyring work is slow; a token rotation while the keyring is locked is kept, reaches the keyring
// once it opens (at the latest at quit), and when it never could, the spent token is not sent
// again.
#include "VeldaneAccount/VeldaneAccountManager.h"

#include "Platform/FileSecretStore.h"
#include "Platform/KeyringThreadCheck.h"
#include "VeldaneAccount/Internal/AuthClient.h"
#include "VeldaneAccount/KeychainStorage.h"
#include "VeldaneAccount/SessionRevocation.h"
#include "fixtures/FakeIdentityService.h"
#include "support/KeyringAccountStart.h"
#include "support/PrivateKeyring.h"
#include "support/SecretServiceDelay.h"
#include "support/TaskWait.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Start = KeyringAccountStart;
using State = VeldaneAccountManager::State;

const QString kService = QStringLiteral("com.veldane.account.quillshot");
const QString kRefresh = QStringLiteral("/api/app-sessions/refresh");

// Asks the manager for its session on the main thread every 20 ms, as the identity client and
// the bridge do, and keeps the longest any one answer took.
class MainThreadReader {
public:
    explicit MainThreadReader(VeldaneAccountManager* const& manager)
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this, &manager] {
            if (!manager) {
                return;
            }
            QElapsedTimer asking;
            asking.start();
            (void)manager->currentSession();
            m_longest = std::max(m_longest, asking.elapsed());
            ++m_reads;
        });
        m_timer.start();
    }
    qint64 longestMs() const { return m_longest; }
    int reads() const { return m_reads; }

private:
    QTimer m_timer;
    qint64 m_longest = 0;
    int m_reads = 0;
};

class SlowKeyringSessionTest : public testing::Test {
protected:
    // The keyring, reached through a proxy that holds each call back for the delay.
    void startKeyring(std::chrono::milliseconds delay)
    {
        keyring = std::make_unique<PrivateKeyring>(PrivateKeyring::Collection::unlocked);
        ASSERT_TRUE(keyring->isRunning());
        slow = std::make_unique<SecretServiceDelay>(keyring->address(), delay);
        ASSERT_TRUE(slow->isRunning());
        // libsecret keeps one bus connection per process; CTest runs each test in a process of
        // its own.
        qputenv("DBUS_SESSION_BUS_ADDRESS", slow->address().toLocal8Bit());
    }
    void TearDown() override { KeyringThreadCheck::setHandler({}); }

    FakeIdentityService service;
    QNetworkAccessManager network;
    QTemporaryDir identifiers;
    std::unique_ptr<PrivateKeyring> keyring;
    std::unique_ptr<SecretServiceDelay> slow;
};

TEST_F(SlowKeyringSessionTest, MainThreadReadersNeverWaitWhileTheKeyringIsSlow)
{
    constexpr std::chrono::milliseconds kHold = 500ms;
    ASSERT_NO_FATAL_FAILURE(startKeyring(kHold));
    QStringList onMainThread;
    KeyringThreadCheck::setHandler([&](const QString& what) { onMainThread.append(what); });
    VeldaneAccountManager* reading = nullptr;
    const MainThreadReader reader(reading);
    QElapsedTimer clock;

    // A sign-in stores its session; the next start reads it back; the user signs out.
    qint64 signInMs = 0;
    {
        Start first(service, network, identifiers.path());
        reading = first.manager.get();
        clock.start();
        TaskWait::run(reading->signInViaSystemBrowser(std::nullopt), 120000);
        signInMs = clock.elapsed();
        ASSERT_EQ(reading->state().kind(), State::Kind::signedIn);
        reading = nullptr;
    }
    Start next(service, network, identifiers.path());
    reading = next.manager.get();
    clock.restart();
    ASSERT_TRUE(TaskWait::run(reading->restore(), 120000));
    const qint64 restoreMs = clock.elapsed();
    clock.restart();
    TaskWait::run(reading->signOut(), 120000);
    const qint64 signOutMs = clock.elapsed();
    EXPECT_EQ(reading->state(), State::signedOut());
    EXPECT_EQ(keyring->itemCount(kService), 0);

    // Each of them waited on the keyring for seconds, the main thread never.
    EXPECT_GE(signInMs, 1000);
    EXPECT_GE(restoreMs, 1000);
    EXPECT_GE(signOutMs, 1000);
    EXPECT_GT(reader.reads(), 50);
    // A read that waited on the keyring would take at least one whole hold; half of it leaves room
    // for a main thread that a loaded machine gives its turn late.
    EXPECT_LT(reader.longestMs(), kHold.count() / 2)
        << "a read of the session in memory waited on the keyring";
    EXPECT_TRUE(onMainThread.isEmpty()) << onMainThread.join(QStringLiteral(", ")).toStdString();
}

// Signed in, the desktop locks the keyring (an idle lock); a request rotates the refresh token.
TEST_F(SlowKeyringSessionTest, ARotationWhileTheKeyringIsLockedIsKeptAndTheSpentTokenNeverSentAgain)
{
    ASSERT_NO_FATAL_FAILURE(startKeyring(100ms));
    for (const bool openBeforeQuit : {true, false}) {
        SCOPED_TRACE(openBeforeQuit ? "unlocked before the quit" : "still locked at the quit");
        QString spent;
        std::optional<StoredSession> rotated;
        {
            Start first(service, network, identifiers.path());
            TaskWait::run(first.manager->signInViaSystemBrowser(std::nullopt), 60000);
            ASSERT_TRUE(first.manager->currentSession());
            spent = *first.manager->currentSession()->refreshToken();

            keyring->lock();
            TaskWait::run(first.manager->authClient().refreshSerialized(spent), 60000);
            rotated = first.manager->currentSession();
            ASSERT_TRUE(rotated);
            EXPECT_NE(rotated->refreshToken(), spent) << "the user goes on with the rotated session";
            EXPECT_EQ(first.manager->state().kind(), State::Kind::signedIn);
            EXPECT_EQ(keyring->itemCount(kService), 1);

            if (openBeforeQuit) {
                ASSERT_TRUE(keyring->unlock());
            }
            first.manager->finishKeyringWork(10s);
        }
        if (!openBeforeQuit) {
            ASSERT_TRUE(keyring->unlock());
        }

        Start next(service, network, identifiers.path());
        const std::optional<VeldaneAccount> restored = TaskWait::run(next.manager->restore(), 60000);
        const auto refreshes = service.requests(kRefresh);
        const auto sentSpent = std::count_if(refreshes.begin(), refreshes.end(), [&](const auto& request) {
            return request.json().value(QStringLiteral("refresh_token")).toString() == spent;
        });
        EXPECT_EQ(sentSpent, 1) << "the spent token went out again";
        if (openBeforeQuit) {
            ASSERT_TRUE(restored);
            EXPECT_EQ(next.manager->currentSession(), rotated);
        } else {
            EXPECT_FALSE(restored);
            EXPECT_EQ(keyring->itemCount(kService), 0) << "the spent session goes";
        }
        TaskWait::run(next.manager->signOut(), 60000);
    }
}

// Signed in, the keyring daemon stops answering while a request reads the stored session; a token
// rotation's answer arrives meanwhile. The spent session is marked at once, not after the keyring
// thread is done waiting: an app that ends before then never sends the spent token again.
TEST_F(SlowKeyringSessionTest, ARotationWhileTheKeyringHangsMarksTheSpentSessionAtOnce)
{
    constexpr std::chrono::milliseconds kHang = 10s;
    ASSERT_NO_FATAL_FAILURE(startKeyring(0ms));
    std::optional<StoredSession> rotated;
    QString spentToken;
    {
        Start first(service, network, identifiers.path());
        TaskWait::run(first.manager->signInViaSystemBrowser(std::nullopt), 60000);
        const std::optional<StoredSession> spent = first.manager->currentSession();
        ASSERT_TRUE(spent);
        spentToken = *spent->refreshToken();

        slow->setDelay(kHang);
        const qsizetype heldBefore = slow->heldCalls().size();
        auto reading = first.manager->getAppDataToken();
        ASSERT_TRUE(QTest::qWaitFor([&] { return slow->heldCalls().size() > heldBefore; }, 10000));
        auto refreshing = first.manager->authClient().refreshSerialized(spentToken);
        // The mark is an owner-only file: read without the keyring. Looked for for half the hang,
        // so a mark that waited for the keyring thread is not seen.
        FileSecretStore files(identifiers.path());
        KeychainStorage marks(QStringLiteral("quillshot"), std::nullopt, &files);
        EXPECT_TRUE(QTest::qWaitFor([&] { return SessionRevocation::covers(marks, *spent); },
                                    static_cast<int>(kHang.count() / 2)))
            << "the mark waited for the keyring";
        rotated = first.manager->currentSession();

        // The held call ends in its time; the rest go on at once.
        slow->setDelay(0ms);
        TaskWait::run(std::move(reading), 60000);
        TaskWait::run(std::move(refreshing), 60000);
        first.manager->finishKeyringWork(10s);
    }
    ASSERT_TRUE(rotated);
    EXPECT_NE(rotated->refreshToken(), spentToken);

    Start next(service, network, identifiers.path());
    ASSERT_TRUE(TaskWait::run(next.manager->restore(), 60000));
    EXPECT_EQ(next.manager->currentSession(), rotated);
    const auto refreshes = service.requests(kRefresh);
    EXPECT_EQ(std::count_if(refreshes.begin(), refreshes.end(),
                            [&](const auto& request) {
                                return request.json().value(QStringLiteral("refresh_token")).toString() ==
                                       spentToken;
                            }),
              1);
    TaskWait::run(next.manager->signOut(), 60000);
}

} // namespace
