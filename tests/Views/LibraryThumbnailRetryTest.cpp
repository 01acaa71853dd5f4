// A thumbnail that cannot be had is asked for again only after a wait that doubles with each
// failure, however often its tile is drawn: with a clock of the test's own over scripted loads,
// and through the cloud grid against a fake product API that answers 500.
#include "Models/AppSettings.h"
#include "Models/CloudLibraryModel.h"
#include "Models/LibraryModel.h"
#include "Platform/MemorySettingsStore.h"
#include "Services/FileService.h"
#include "Views/Library/LibraryGridView.h"
#include "Views/Library/LibraryTiles.h"
#include "Views/Library/LibraryView.h"
#include "support/LibraryDesktopSpy.h"
#include "support/SyncApiSetup.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Rows named by their keys, whose thumbnails come from a script: each load takes the next
// answer for its key, a null image being a failure.
class ScriptedTiles : public LibraryTiles {
public:
    explicit ScriptedTiles(QStringList keys)
        : m_keys(std::move(keys))
    {
        // The tiles read the time through now; pointing it at m_now means time passes only when
        // advance is called, so every wait below is exact to the millisecond.
        now = [this] { return m_now; };
    }

    // A flat list: only the invalid root has rows, one per key.
    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_keys.size());
    }

    void advance(std::chrono::milliseconds by) { m_now += by; }
    void answer(const QString& key, QImage image) { m_answers[key].append(std::move(image)); }
    int loads(const QString& key) const { return m_loads.value(key); }
    // The row drawn that many times, the way the grid asks on each paint.
    void draw(int row, int times)
    {
        // Events are processed after each request, as between two paints, so whatever a load
        // posted is handled before the next request is made.
        for (int i = 0; i < times; ++i) {
            requestThumbnail(row);
            QCoreApplication::processEvents();
        }
    }

protected:
    QString name(int row) const override { return m_keys.at(row); }
    QString caption(int) const override { return {}; }
    QString cacheKey(int row) const override { return m_keys.at(row); }
    std::optional<QImage> cachedThumbnail(const QString& key) const override
    {
        return m_cache.contains(key) ? std::optional(m_cache.value(key)) : std::nullopt;
    }
    // Each call counts as one load for its key and takes the next scripted answer; once the script
    // runs out it answers a null image, which is a failure. Only a non-null image is cached, so
    // cachedThumbnail reports successes alone.
    QCoro::Task<QImage> loadThumbnail(int row) override
    {
        const QString key = m_keys.at(row);
        ++m_loads[key];
        const QImage image = m_answers[key].isEmpty() ? QImage() : m_answers[key].takeFirst();
        if (!image.isNull()) {
            m_cache.insert(key, image);
        }
        co_return image;
    }

private:
    QStringList m_keys;
    // Value-initialised, the clock starts at its epoch and moves only by advance.
    Clock::time_point m_now{};
    QHash<QString, QList<QImage>> m_answers;
    QHash<QString, int> m_loads;
    QHash<QString, QImage> m_cache;
};

// A small non-null image: a successful answer in the scripted tests, and the PNG body in the cloud
// test.
QImage picture()
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::green);
    return image;
}

} // namespace

TEST(LibraryThumbnailRetryTest, AFailedThumbnailWaitsLongerAfterEachFailure)
{
    ScriptedTiles tiles({QStringLiteral("failing"), QStringLiteral("fine")});
    const QString key = QStringLiteral("failing");

    // With no answer scripted the first draw fails; the nineteen draws after it all fall inside
    // the first wait.
    tiles.draw(0, 20);
    EXPECT_EQ(tiles.loads(key), 1) << "drawn again and again, asked once";
    EXPECT_TRUE(tiles.index(0).data(LibraryTiles::thumbnailRole).isNull()) << "the placeholder stays";

    // Each failure doubles the wait: 30 s, 60 s, 120 s …
    std::chrono::milliseconds wait = LibraryTiles::firstRetryWait;
    // Worked through for the first turn: the clock moves to firstRetryWait less 1 ms and five
    // draws still leave one load; 1 ms more and the next draw loads again, fails, and starts a
    // wait twice as long measured from that moment.
    for (int failures = 1; failures <= 4; ++failures) {
        SCOPED_TRACE(failures);
        tiles.advance(wait - 1ms);
        tiles.draw(0, 5);
        EXPECT_EQ(tiles.loads(key), failures) << "not a moment early";
        tiles.advance(1ms);
        tiles.draw(0, 5);
        EXPECT_EQ(tiles.loads(key), failures + 1) << "asked again once the wait is over";
        wait *= 2;
    }

    // Another key is not held back by this one's failures.
    tiles.answer(QStringLiteral("fine"), picture());
    // Three draws, one load: the first succeeds and is cached, so the later draws find it there.
    tiles.draw(1, 3);
    EXPECT_EQ(tiles.loads(QStringLiteral("fine")), 1);
    EXPECT_FALSE(tiles.index(1).data(LibraryTiles::thumbnailRole).isNull());
}

TEST(LibraryThumbnailRetryTest, TheWaitStopsGrowingAndASuccessEndsIt)
{
    ScriptedTiles tiles({QStringLiteral("key")});
    const QString key = QStringLiteral("key");
    // Each turn draws once, then moves the clock by exactly the longest wait. Twelve loads in
    // twelve turns means no wait ever ran past that length; a doubling with no cap would soon
    // outgrow it and skip a turn.
    for (int i = 0; i < 12; ++i) {
        tiles.draw(0, 1);
        tiles.advance(LibraryTiles::longestRetryWait);
    }
    EXPECT_EQ(tiles.loads(key), 12) << "never longer than the longest wait";

    // The clock has already moved a full longest wait since the last failure, so this draw loads
    // at once and gets the picture.
    tiles.answer(key, picture());
    tiles.draw(0, 1);
    EXPECT_EQ(tiles.loads(key), 13);
    EXPECT_FALSE(tiles.index(0).data(LibraryTiles::thumbnailRole).isNull());
    tiles.draw(0, 5);
    EXPECT_EQ(tiles.loads(key), 13) << "kept once it has come";
}

TEST(LibraryThumbnailRetryTest, ACloudThumbnailAnswering500IsNotAskedForOnEveryRepaint)
{
    // A signed-in account with sync on, whose one screenshot lists fine but whose thumbnail path
    // answers 500.
    SyncApiSetup world;
    world.signIn();
    world.sync.setSyncEnabled(true);
    FakeProductApi::Item item;
    item.cloudId = QStringLiteral("ss_failing_thumbnail");
    item.fields = {{QStringLiteral("fileName"), QStringLiteral("Failing.png")}};
    item.image.name = QStringLiteral("image");
    item.image.contentType = "image/png";
    // The item's image data is a real PNG, written into it through a buffer.
    QBuffer png(&item.image.data);
    png.open(QIODevice::WriteOnly);
    picture().save(&png, "PNG");
    item.capturedAt = QDateTime::currentMSecsSinceEpoch();
    item.updatedAt = item.capturedAt;
    world.api.addScreenshot(world.account.accountId, item);
    const QString thumbnailPath = QStringLiteral("/api/quillshot/screenshots/ss_failing_thumbnail/thumbnail");
    world.api.setAnswer(thumbnailPath, FakeProductApi::Answer::json(500, {}));

    QTemporaryDir folder;
    MemorySettingsStore store;
    AppSettings settings{&store};
    settings.setSavePath(folder.path());
    FileService files;
    LibraryModel model(settings);
    CloudLibraryModel cloudModel(world.sync);
    LibraryDesktopSpy spy;
    LibraryView view(model, cloudModel, settings, files, spy.desktop());
    view.resize(920, 680);
    view.show();
    view.setMode(LibrarySource::cloud);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cloudModel.state() == CloudLibraryModel::LoadState::loaded; }));
    ASSERT_EQ(view.cloudGrid()->model()->rowCount(), 1);
    // One request shows the grid has drawn the tile and asked for its thumbnail once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return world.api.requestCount(thumbnailPath) == 1; }));

    // Twenty forced repaints about 50 ms apart span roughly a second; the bounds below allow the
    // first request and at most one retry, far fewer than one per repaint.
    for (int i = 0; i < 20; ++i) {
        view.cloudGrid()->viewport()->repaint();
        QTest::qWait(50);
    }
    EXPECT_GE(world.api.requestCount(thumbnailPath), 1);
    EXPECT_LE(world.api.requestCount(thumbnailPath), 2);
    EXPECT_TRUE(view.cloudGrid()->model()->index(0, 0).data(LibraryTiles::thumbnailRole).isNull());
}
