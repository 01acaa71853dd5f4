// The cloud library's list: the page-full rule, the next page asked for near the end, its load
// states, and a page answered after a reload kept out of the new list. Scripted against a fake
// engine, then against the fake product API over HTTP.
#include "Models/CloudLibraryModel.h"
#include "Models/CloudThumbnails.h"
#include "Models/ThumbnailCache.h"
#include "Services/CloudDecodingError.h"
#include "Services/CloudLibraryError.h"
#include "Services/SyncTransferError.h"
#include "support/FakeCloudLibrary.h"
#include "support/SyncApiSetup.h"
#include "support/TaskWait.h"

#include <QBuffer>
#include <QImage>
#include <QTcpServer>
#include <QTemporaryFile>
#include <QTest>

#include <gtest/gtest.h>

#include <limits>

namespace {

using State = CloudLibraryModel::LoadState;

// What a fetched image file holds; none when there is no file.
std::optional<QByteArray> contents(const std::shared_ptr<QTemporaryFile>& file)
{
    // A null pointer stands for a fetch that produced no file, so callers compare against nullopt
    // rather than an empty array.
    if (!file) {
        return std::nullopt;
    }
    QFile reading(file->fileName());
    // A failed open is recorded as a test failure but does not stop the test.
    EXPECT_TRUE(reading.open(QIODevice::ReadOnly));
    return reading.readAll();
}

// Each test gets a fresh session, device, fake cloud and model, built in declaration order so the
// cloud exists before the model made from it.
class CloudLibraryModelTest : public testing::Test {
protected:
    ScopedMemoryDefaults defaults;
    AccountSessionService session;
    DeviceService device;
    FakeCloudLibrary cloud{session, device};
    CloudLibraryModel model{cloud};

    // A first page of 50 with a cursor: paging goes on.
    void loadFullFirstPage()
    {
        // Fifty is the page size the model asks for (the limit checked below), so a full page of
        // 50 with cursor c1 leaves paging open.
        cloud.answer(FakeCloudLibrary::page(50, QStringLiteral("c1")));
        TaskWait::run(model.reload());
        // A fatal failure here only leaves this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test too.
        ASSERT_TRUE(model.canLoadMore());
    }
};

TEST_F(CloudLibraryModelTest, StartsIdleAndEmpty)
{
    EXPECT_EQ(model.state(), State::idle);
    EXPECT_TRUE(model.items().isEmpty());
    EXPECT_FALSE(model.canLoadMore());
    // No request is made until reload is called.
    EXPECT_TRUE(cloud.listCalls.isEmpty());
}

TEST_F(CloudLibraryModelTest, APageIsFollowedByAnotherOnlyWhenFullAndWithACursor)
{
    // Each row is one reload: paging stays open only when the page holds at least 50 items and has
    // a non-empty cursor. So 49 items, a missing cursor or an empty string each end it, while 51
    // items keep it.
    const struct {
        int count;
        std::optional<QString> cursor;
        bool canLoadMore;
    } cases[] = {
        {49, QStringLiteral("c1"), false}, {50, QStringLiteral("c1"), true},
        {50, std::nullopt, false},         {50, QString(), false},
        {51, QStringLiteral("c1"), true},  {0, QStringLiteral("c1"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.count << " items, cursor " << c.cursor.value_or("none").toStdString());
        cloud.answer(FakeCloudLibrary::page(c.count, c.cursor));
        TaskWait::run(model.reload());
        EXPECT_EQ(model.state(), State::loaded);
        EXPECT_EQ(model.items(), FakeCloudLibrary::items(c.count));
        EXPECT_EQ(model.canLoadMore(), c.canLoadMore);
        // A reload always starts from the beginning, with no cursor and a limit of 50.
        EXPECT_EQ(cloud.listCalls.last().cursor, std::nullopt);
        EXPECT_EQ(cloud.listCalls.last().limit, 50);
    }
}

TEST_F(CloudLibraryModelTest, TheNextPageIsAskedForFromTheLastFiveItems)
{
    ASSERT_NO_FATAL_FAILURE(loadFullFirstPage());
    // Numbered from 99, this item lies outside the first page's 0 to 49, so it is not in the list.
    CloudScreenshot stranger = FakeCloudLibrary::items(1, 99).first();
    // Rows run in order and only the last may ask, because a granted ask appends a ten-item page
    // and that short page ends paging.
    const struct {
        const char* what;
        CloudScreenshot item;
        bool asks;
    } cases[] = {
        {"index count - 6", model.items().at(44), false},
        {"an item not in the list", stranger, false},
        {"an item differing in one field",
         [&] {
             // A copy of the last item with a newer updatedAt must not count as in the list, so
             // the lookup compares whole items and not just ids.
             CloudScreenshot changed = model.items().at(49);
             changed.updatedAt += 1;
             return changed;
         }(),
         false},
        {"index count - 5", model.items().at(45), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A ten-item answer numbered from 50 is queued for every row, so an asking row has
        // something to receive.
        cloud.answer(FakeCloudLibrary::page(10, std::nullopt, 50));
        const qsizetype before = cloud.listCalls.size();
        TaskWait::run(model.loadMoreIfNeeded(c.item));
        EXPECT_EQ(cloud.listCalls.size() - before, c.asks ? 1 : 0);
        if (!c.asks) {
            // An answer no request took is dropped, so it cannot be handed to a later request.
            cloud.answers.clear();
        }
    }
    EXPECT_EQ(cloud.listCalls.last().cursor, QStringLiteral("c1"));
    EXPECT_EQ(cloud.listCalls.last().limit, 50);
    // 50 from the first page plus the 10 appended make 60.
    EXPECT_EQ(model.items().size(), 60) << "appended after the first page";
    EXPECT_EQ(model.items().mid(50), FakeCloudLibrary::items(10, 50));
    EXPECT_FALSE(model.canLoadMore()) << "a short page ends paging";
    EXPECT_EQ(model.state(), State::loaded);
}

TEST_F(CloudLibraryModelTest, OneNextPageAtATimeAndAFailedOneEndsPaging)
{
    ASSERT_NO_FATAL_FAILURE(loadFullFirstPage());
    // The held request fails with a 503 once its gate opens, and stays pending until then.
    auto gate = cloud.hold(std::nullopt, std::make_exception_ptr(CloudLibraryError::server(503)));
    // The task is kept rather than awaited, so the next two calls arrive while a next page is in
    // flight.
    auto first = model.loadMoreIfNeeded(model.items().last());
    TaskWait::run(model.loadMoreIfNeeded(model.items().last()));
    // Index 47 is also within the last five, yet it is refused while a page is pending.
    TaskWait::run(model.loadMoreIfNeeded(model.items().at(47)));
    EXPECT_EQ(cloud.listCalls.size(), 2) << "the first page and one next page";

    gate->start(0);
    TaskWait::run(std::move(first));
    // The 503 closes paging but keeps the 50 items already shown.
    EXPECT_FALSE(model.canLoadMore());
    EXPECT_EQ(model.items().size(), 50) << "what was shown stays";
    EXPECT_EQ(model.state(), State::loaded) << "a next page never changes the state";
    TaskWait::run(model.loadMoreIfNeeded(model.items().last()));
    EXPECT_EQ(cloud.listCalls.size(), 2) << "no further page until the next reload";

    // A fresh reload reopens paging that a failed next page had closed.
    ASSERT_NO_FATAL_FAILURE(loadFullFirstPage());
    // Another full page with cursor c2 brings the list to 100 items and keeps paging open.
    cloud.answer(FakeCloudLibrary::page(50, QStringLiteral("c2"), 50));
    TaskWait::run(model.loadMoreIfNeeded(model.items().last()));
    EXPECT_EQ(model.items().size(), 100);
    EXPECT_TRUE(model.canLoadMore());
}

TEST_F(CloudLibraryModelTest, APageAnsweredAfterAReloadIsDropped)
{
    ASSERT_NO_FATAL_FAILURE(loadFullFirstPage());
    // The held next page carries cursor stale and items numbered from 50, and it is only answered
    // after the reload below.
    auto gate = cloud.hold(FakeCloudLibrary::page(50, QStringLiteral("stale"), 50));
    auto late = model.loadMoreIfNeeded(model.items().last());

    // Numbering from 1000 keeps the reloaded items apart from those of the late page.
    cloud.answer(FakeCloudLibrary::page(50, QStringLiteral("fresh"), 1000));
    TaskWait::run(model.reload());
    const QList<CloudScreenshot> reloaded = FakeCloudLibrary::items(50, 1000);
    ASSERT_EQ(model.items(), reloaded);

    gate->start(0);
    // The late page is ignored when it finally arrives, so neither the items nor the cursor
    // change.
    TaskWait::run(std::move(late));
    EXPECT_EQ(model.items(), reloaded) << "the late page belongs to the old list";
    EXPECT_TRUE(model.canLoadMore());

    // Paging of the new list goes on from its own cursor.
    cloud.answer(FakeCloudLibrary::page(3, std::nullopt, 1050));
    TaskWait::run(model.loadMoreIfNeeded(model.items().last()));
    // The request uses fresh and not stale, which shows the late page did not overwrite the
    // cursor.
    EXPECT_EQ(cloud.listCalls.last().cursor, QStringLiteral("fresh"));
    // 50 reloaded items plus the 3 appended make 53.
    EXPECT_EQ(model.items().size(), 53);
}

TEST_F(CloudLibraryModelTest, AReloadWhileLoadingKeepsLoadingAndEmptiesTheListAgain)
{
    ASSERT_NO_FATAL_FAILURE(loadFullFirstPage());
    QList<State> states;
    // Records each announced state, to count how often loading is announced.
    QObject::connect(&model, &CloudLibraryModel::stateChanged, [&] { states.append(model.state()); });
    auto firstGate = cloud.hold(FakeCloudLibrary::page(2, std::nullopt));
    // Reload empties the list and turns paging off at once, before its answer arrives.
    auto first = model.reload();
    EXPECT_EQ(model.state(), State::loading);
    EXPECT_TRUE(model.items().isEmpty());
    EXPECT_FALSE(model.canLoadMore());

    auto secondGate = cloud.hold(FakeCloudLibrary::page(3, std::nullopt, 10));
    auto second = model.reload();
    EXPECT_EQ(model.state(), State::loading);
    EXPECT_TRUE(model.items().isEmpty());
    // The first reload moved loaded to loading, and the second found loading already set.
    EXPECT_EQ(states, QList<State>{State::loading}) << "an equal state is not announced again";

    // Whichever answers last writes its page.
    secondGate->start(0);
    TaskWait::run(std::move(second));
    EXPECT_EQ(model.items(), FakeCloudLibrary::items(3, 10));
    // The first reload answers after the second, so its two items replace the three.
    firstGate->start(0);
    TaskWait::run(std::move(first));
    EXPECT_EQ(model.items(), FakeCloudLibrary::items(2));
    // With both reloads finished, the state settles on loaded.
    EXPECT_EQ(model.state(), State::loaded);
}

TEST_F(CloudLibraryModelTest, AFirstPageThatFailsSaysWhetherToSignIn)
{
    // Only a signed-out error leads to the signedOut state. Every other error, including a plain
    // runtime_error, becomes failed, and the list stays empty and unpaged either way.
    const struct {
        const char* what;
        std::exception_ptr error;
        State state;
    } cases[] = {
        {"signed out", std::make_exception_ptr(CloudLibraryError::signedOut()), State::signedOut},
        {"server error", std::make_exception_ptr(CloudLibraryError::server(500)), State::failed},
        {"no HTTP answer", std::make_exception_ptr(CloudLibraryError::transport()), State::failed},
        {"unreadable answer", std::make_exception_ptr(CloudDecodingError(QStringLiteral("no list"))),
         State::failed},
        {"anything else", std::make_exception_ptr(std::runtime_error("boom")), State::failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cloud.fail(c.error);
        TaskWait::run(model.reload());
        EXPECT_EQ(model.state(), c.state);
        EXPECT_TRUE(model.items().isEmpty());
        EXPECT_FALSE(model.canLoadMore());
    }
}

TEST_F(CloudLibraryModelTest, ObserversHearOnlyOfChanges)
{
    int itemChanges = 0;
    QObject::connect(&model, &CloudLibraryModel::itemsChanged, [&] { ++itemChanges; });
    cloud.answer(FakeCloudLibrary::page(3, std::nullopt));
    TaskWait::run(model.reload());
    // The reload clears a list that is already empty without announcing it, then the page adds one
    // announcement.
    EXPECT_EQ(itemChanges, 1) << "empty stayed empty, then the page";
    cloud.answer(FakeCloudLibrary::page(3, std::nullopt));
    TaskWait::run(model.reload());
    // The second reload empties the three items (one) and refills them (one), even though the new
    // page equals the old one.
    EXPECT_EQ(itemChanges, 3) << "emptied, then filled again";
}

TEST_F(CloudLibraryModelTest, TheFullImageIsTheStoredBytesOrNothing)
{
    cloud.images.insert(QStringLiteral("ss_1"), QByteArray("png bytes"));
    QList<CloudScreenshot> items = FakeCloudLibrary::items(2);
    // Only the second item gets a pixel size, so the two fetch limits checked below differ.
    items[1].width = 100;
    items[1].height = 50;
    EXPECT_EQ(contents(TaskWait::run(model.imageData(items.at(1)))), QByteArray("png bytes"));
    // ss_0 has no stored bytes, so its fetch yields no file at all rather than an empty one.
    EXPECT_EQ(contents(TaskWait::run(model.imageData(items.at(0)))), std::nullopt);
    EXPECT_EQ(cloud.imageFetches, (QStringList{QStringLiteral("ss_1"), QStringLiteral("ss_0")}));
    // Taken by the item's size; without one, up to the ceiling.
    EXPECT_EQ(cloud.imageLimits,
              (QList<qint64>{100 * 50 * 8 + 1024 * 1024, SyncService::imageAnswerCeiling}));
}

TEST(CloudImageLimitTest, FollowsThePixelSizeWithinTheCeiling)
{
    // The limit is width × height × 8 bytes plus 1 MiB. For example, 3840 × 2160 × 8 = 66,355,200,
    // plus 1,048,576 gives 67,403,776. A zero or negative side, a result above the ceiling, or a
    // product too large for qint64 each give the ceiling.
    const struct {
        qint64 width;
        qint64 height;
        qint64 limit;
    } cases[] = {
        {1, 1, 8 + 1024 * 1024},
        {3840, 2160, 3840 * 2160 * 8 + 1024 * 1024},
        {0, 2160, SyncService::imageAnswerCeiling},
        {-5, 10, SyncService::imageAnswerCeiling},
        {100000, 100000, SyncService::imageAnswerCeiling},
        {std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max(),
         SyncService::imageAnswerCeiling},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SyncService::imageAnswerLimit(c.width, c.height), c.limit) << c.width << "x" << c.height;
    }
}

// Declared here and defined with the HTTP tests, so the thumbnail test can use real PNG bytes.
QByteArray pngBytes(const QSize& size, QRgb colour);

TEST_F(CloudLibraryModelTest, ThumbnailsAreKeptPerItemVersionAndBadAnswersAreNot)
{
    // Items are numbered from 500.
    const QList<CloudScreenshot> items = FakeCloudLibrary::items(3, 500);
    cloud.thumbnails.insert(items.at(0).id, pngBytes(QSize(32, 18), qRgb(0, 200, 0)));
    // The second item's thumbnail is HTML rather than an image, and the third has no thumbnail
    // stored at all.
    cloud.thumbnails.insert(items.at(1).id, QByteArray("<html>not an image</html>"));

    const QImage first = TaskWait::run(model.thumbnail(items.at(0)));
    EXPECT_EQ(first.size(), QSize(32, 18));
    // The decoded image is kept under the item's cacheKey, which joins the id and updatedAt.
    EXPECT_TRUE(CloudThumbnails::cache().contains(items.at(0).cacheKey()));
    EXPECT_EQ(TaskWait::run(model.thumbnail(items.at(0))), first);
    EXPECT_EQ(cloud.thumbnailFetches.count(items.at(0).id), 1) << "the second came from the cache";

    CloudScreenshot replaced = items.at(0);
    replaced.updatedAt += 1;
    // Bumping updatedAt changes the cache key, so the same id is fetched a second time.
    EXPECT_FALSE(TaskWait::run(model.thumbnail(replaced)).isNull());
    EXPECT_EQ(cloud.thumbnailFetches.count(items.at(0).id), 2) << "a replaced image is fetched again";

    // Neither an undecodable answer nor a missing one is kept in the cache, so asking twice
    // fetches twice.
    for (const CloudScreenshot& bad : {items.at(1), items.at(2)}) {
        EXPECT_TRUE(TaskWait::run(model.thumbnail(bad)).isNull());
        EXPECT_TRUE(TaskWait::run(model.thumbnail(bad)).isNull());
        EXPECT_FALSE(CloudThumbnails::cache().contains(bad.cacheKey()));
        EXPECT_EQ(cloud.thumbnailFetches.count(bad.id), 2) << "nothing remembered, so tried again";
    }
}

// ---------------------------------------------------------------------------------------------
// Over HTTP, against the fake product API

QByteArray pngBytes(const QSize& size, QRgb colour)
{
    // A solid image of one colour, encoded as PNG in memory.
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Runs the real sync service against the fake product API that SyncApiSetup provides.
class CloudLibraryModelApiTest : public testing::Test {
protected:
    // Stores count 8-by-8 PNG screenshots from ss_0 upward, each captured one millisecond after
    // the one before, so the highest index is the newest.
    void store(int count)
    {
        for (int i = 0; i < count; ++i) {
            FakeProductApi::Item item;
            item.cloudId = QStringLiteral("ss_%1").arg(i);
            item.fields = {{QStringLiteral("fileName"), QStringLiteral("Shot %1.png").arg(i)},
                           {QStringLiteral("width"), QStringLiteral("8")},
                           {QStringLiteral("height"), QStringLiteral("8")},
                           {QStringLiteral("format"), QStringLiteral("png")}};
            item.image.name = QStringLiteral("image");
            item.image.fileName = QStringLiteral("Shot %1.png").arg(i);
            item.image.contentType = "image/png";
            // The red channel carries the index, so ss_0 is pure black.
            item.image.data = pngBytes(QSize(8, 8), qRgb(i, 0, 0));
            item.capturedAt = 1765000000000 + i;
            item.updatedAt = item.capturedAt;
            w.api.addScreenshot(w.account.accountId, item);
        }
    }

    // Declared before the model, because the model is built from w.sync.
    SyncApiSetup w;
    CloudLibraryModel model{w.sync};
};

TEST_F(CloudLibraryModelApiTest, NobodySignedInEndsSignedOut)
{
    // With no signIn call, the listing is refused as signed out.
    TaskWait::run(model.reload());
    EXPECT_EQ(model.state(), State::signedOut);
}

TEST_F(CloudLibraryModelApiTest, PagesFollowTheServersCursorToTheEnd)
{
    w.signIn();
    // The 120 stored items arrive as pages of 50, 50 and 20, and only the short last page ends
    // paging.
    store(120);
    TaskWait::run(model.reload());
    ASSERT_EQ(model.state(), State::loaded);
    EXPECT_EQ(model.items().size(), 50);
    EXPECT_EQ(model.items().first().id, QStringLiteral("ss_119")) << "newest capture first";
    EXPECT_EQ(model.items().first().fileName, QStringLiteral("Shot 119.png"));
    EXPECT_TRUE(model.canLoadMore());
    // Index 45 is the first of the first page's last five items.
    TaskWait::run(model.loadMoreIfNeeded(model.items().at(45)));
    EXPECT_EQ(model.items().size(), 100);
    TaskWait::run(model.loadMoreIfNeeded(model.items().last()));
    EXPECT_EQ(model.items().size(), 120);
    EXPECT_EQ(model.items().last().id, QStringLiteral("ss_0"));
    EXPECT_FALSE(model.canLoadMore());

    // ss_0 was drawn black, so its bytes must equal a freshly encoded black 8-by-8 PNG.
    const std::optional<QByteArray> image = contents(TaskWait::run(model.imageData(model.items().last())));
    ASSERT_TRUE(image);
    EXPECT_EQ(*image, pngBytes(QSize(8, 8), qRgb(0, 0, 0)));
}

TEST_F(CloudLibraryModelApiTest, AServerErrorOrALostConnectionEndsOutOfReach)
{
    w.signIn();
    store(1);
    // One queued 500 answer fails the first listing, and the next reload gets the normal listing.
    w.api.enqueue(QStringLiteral("/api/quillshot/screenshots"), FakeProductApi::Answer::json(500, {}));
    TaskWait::run(model.reload());
    EXPECT_EQ(model.state(), State::failed);

    TaskWait::run(model.reload());
    EXPECT_EQ(model.state(), State::loaded) << "Try Again reaches the library";

    // Nothing listens on the port a closed server had.
    QTcpServer closed;
    // Listening without a port lets the system choose a free one, and closing it leaves that port
    // with nobody listening.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    // The API address is pointed at the closed port, so the next reload gets no HTTP answer.
    qputenv("QUILLSHOT_API_URL", QByteArray("http://127.0.0.1:") + QByteArray::number(port));
    TaskWait::run(model.reload());
    EXPECT_EQ(model.state(), State::failed);
    // The failed reload leaves the list empty, even though the reload before it had loaded an
    // item.
    EXPECT_TRUE(model.items().isEmpty());
}

} // namespace
