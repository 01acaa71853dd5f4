// The quit's end of the keyring work: a call the daemon does not answer is cut short by closing
// the store, so nothing of it runs on once the stores go.
#include "VeldaneAccount/Internal/KeyringWork.h"

#include "Platform/SecretStore.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

using namespace std::chrono_literals;

// A keyring whose daemon stopped: each call waits until the store is closed.
class StoppedKeyring final : public SecretStore {
public:
    ReadResult read(const QString&, const QString&, Kind) override { return {wait(), {}}; }
    Status write(const QString&, const QString&, const QByteArray&, Kind) override { return wait(); }
    Status remove(const QString&, const QString&, Kind) override { return wait(); }
    void close() override
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_changed.notify_all();
    }

    std::atomic<int> calls = 0;
    std::atomic<int> callsAfterClose = 0;

private:
    Status wait()
    {
        std::unique_lock lock(m_mutex);
        if (m_closed) {
            ++callsAfterClose;
            return Status::noAnswer;
        }
        ++calls;
        m_changed.wait(lock, [this] { return m_closed; });
        return Status::noAnswer;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_closed = false;
};

TEST(KeyringWorkTest, TheQuitWaitsItsPatienceThenClosesTheStoreAndEveryCallEnds)
{
    StoppedKeyring keyring;
    std::atomic<int> done = 0;
    // A call in flight and one queued behind it, as a sign-out's delete behind a slow read.
    for (int i = 0; i < 2; ++i) {
        KeyringWork::pool()->start([&] {
            keyring.read(QStringLiteral("s"), QStringLiteral("a"), SecretStore::Kind::secret);
            ++done;
        });
    }
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(KeyringWork::finish(300ms, keyring));
    EXPECT_GE(clock.elapsed(), 290);
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(done, 2) << "the queued call ran too, without waiting on the keyring";
    EXPECT_EQ(keyring.calls, 1);
    EXPECT_EQ(keyring.callsAfterClose, 1);

    // Nothing left: the next finish returns at once, far within a patience it would otherwise
    // wait out.
    clock.restart();
    EXPECT_TRUE(KeyringWork::finish(30s, keyring));
    EXPECT_LT(clock.elapsed(), 5000);
}

} // namespace
