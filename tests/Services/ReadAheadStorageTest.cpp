/*
 * Tests ReadAheadStorage, which wraps another storage. readAhead reads a key off the main thread
 * into a slot that the next getData uses up once, and setData or deleteData throw that value away,
 * even while the read is still running. WatchedStorage keeps items in memory, counts reads, notes
 * whether the last read ran on the main thread, and can hold a read at a semaphore handshake so
 * that a test can write while the read is in progress.
 */
#include "Services/ReadAheadStorage.h"

#include "VeldaneAccount/InMemoryStorage.h"
#include "support/TaskWait.h"

#include <QSemaphore>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Items in memory; counts reads and notes their thread, and can hold a read until released.
class WatchedStorage final : public VeldaneAccountDataStorage {
public:
    void setData(const QByteArray& data, const QString& key) override { m_items.setData(data, key); }
    std::optional<QByteArray> getData(const QString& key) override
    {
        ++reads;
        readOnMainThread = QThread::currentThread() == qApp->thread();
        // The handshake works in two steps: release tells the test the read has begun, and acquire
        // blocks until the test releases the read after making its write.
        if (holdReads) {
            readStarted.release();
            releaseRead.acquire();
        }
        return m_items.getData(key);
    }
    void deleteData(const QString& key) override { m_items.deleteData(key); }

    std::atomic<int> reads = 0;
    std::atomic<bool> readOnMainThread = false;
    // These flags are atomic because they are written on the reading thread and read on the
    // test's.
    std::atomic<bool> holdReads = false;
    QSemaphore readStarted;
    QSemaphore releaseRead;

private:
    InMemoryStorage m_items;
};

class ReadAheadStorageTest : public testing::Test {
protected:
    std::shared_ptr<WatchedStorage> inner = std::make_shared<WatchedStorage>();
    // storage is declared after inner, so it is built from an already-created inner storage.
    ReadAheadStorage storage{inner};
};

TEST_F(ReadAheadStorageTest, AValueReadAheadServesTheNextReadOnce)
{
    inner->setData("first", QStringLiteral("k"));
    TaskWait::run(storage.readAhead(QStringLiteral("k")));
    EXPECT_EQ(inner->reads, 1);
    EXPECT_FALSE(inner->readOnMainThread);

    inner->setData("second", QStringLiteral("k"));
    // The value read ahead ("first") is served without a new read, although the inner storage now
    // holds "second"; the next getData reads through to the inner storage on the main thread.
    EXPECT_EQ(storage.getData(QStringLiteral("k")), QByteArray("first"));
    EXPECT_EQ(inner->reads, 1);
    EXPECT_EQ(storage.getData(QStringLiteral("k")), QByteArray("second"));
    EXPECT_EQ(inner->reads, 2);
    EXPECT_TRUE(inner->readOnMainThread);
}

TEST_F(ReadAheadStorageTest, AMissingItemReadAheadIsAnsweredAsMissing)
{
    TaskWait::run(storage.readAhead(QStringLiteral("k")));
    EXPECT_EQ(storage.getData(QStringLiteral("k")), std::nullopt);
    // A missing item that was read ahead is answered as missing without a second read.
    EXPECT_EQ(inner->reads, 1);
}

TEST_F(ReadAheadStorageTest, WritesAndDeletesDropWhatWasReadBeforeThem)
{
    inner->setData("old", QStringLiteral("k"));
    TaskWait::run(storage.readAhead(QStringLiteral("k")));
    storage.setData("new", QStringLiteral("k"));
    EXPECT_EQ(storage.getData(QStringLiteral("k")), QByteArray("new"));

    TaskWait::run(storage.readAhead(QStringLiteral("k")));
    storage.deleteData(QStringLiteral("k"));
    EXPECT_EQ(storage.getData(QStringLiteral("k")), std::nullopt);

    // A write that lands while the read is still running makes its answer stale.
    inner->setData("old", QStringLiteral("k"));
    inner->holdReads = true;
    auto reading = storage.readAhead(QStringLiteral("k"));
    ASSERT_TRUE(inner->readStarted.tryAcquire(1, 5000));
    storage.setData("newer", QStringLiteral("k"));
    // holdReads is cleared before the release, so that later reads do not block at the handshake
    // again.
    inner->holdReads = false;
    inner->releaseRead.release();
    TaskWait::run(std::move(reading));
    EXPECT_EQ(storage.getData(QStringLiteral("k")), QByteArray("newer"));
}

} // namespace
