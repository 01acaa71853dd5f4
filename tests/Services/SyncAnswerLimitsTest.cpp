// The product API's answers within their bounds, against a fake product API that streams without
// end or drips a byte at a time: each kind of answer (a page of the list, a thumbnail, a full
// image bound for its file) ends with a clear error, in bounded memory, before its deadline, and
// the main thread keeps turning meanwhile.
#include "Services/CloudLibraryError.h"
#include "Services/SyncTransferError.h"
#include "support/PeakMemory.h"
#include "support/SyncApiSetup.h"
#include "support/TaskWait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace std::chrono_literals;

namespace {

using Answer = FakeProductApi::Answer;
using Stream = Answer::Stream;

const QString kList = QStringLiteral("/api/quillshot/screenshots");
const QString kThumbnail = QStringLiteral("/api/quillshot/screenshots/ss_a/thumbnail");
const QString kImage = QStringLiteral("/api/quillshot/screenshots/ss_a/image");
constexpr qint64 kEndless = qint64(1) << 40;
constexpr qint64 kMemoryBound = 64 * 1024 * 1024;

QString downloadsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/Quillshot/downloads");
}

// The longest the main thread went without running a 10 ms timer while it was watched.
class MainThreadGaps {
public:
    MainThreadGaps()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this] { m_longest = std::max(m_longest, m_sinceLast.restart()); });
        m_sinceLast.start();
        m_timer.start();
    }
    qint64 longestMs() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceLast;
    qint64 m_longest = 0;
};

struct Outcome {
    // The error's description; empty when the request succeeded.
    QString error;
    bool timedOut = false;
    bool tooLarge = false;
    qint64 peakGrowth = 0;
    qint64 elapsedMs = 0;
    qint64 longestStallMs = 0;
};

class SyncAnswerLimitsTest : public testing::Test {
protected:
    void SetUp() override
    {
        world.signIn();
        QDir(downloadsFolder()).removeRecursively();
    }
    void TearDown() override { SyncURLSession::shared().network().clearConnectionCache(); }

    // Runs one request of the kind and sees how it ends.
    Outcome run(const std::function<void()>& request)
    {
        Outcome outcome;
        PeakMemory::reset();
        const qint64 before = PeakMemory::bytes();
        QElapsedTimer clock;
        clock.start();
        const MainThreadGaps gaps;
        try {
            request();
        } catch (const SyncTransferError& error) {
            outcome.error = error.description();
            outcome.timedOut = error.isTimeout();
            outcome.tooLarge = error.isTooLarge();
        } catch (const AppError& error) {
            outcome.error = error.description();
        }
        outcome.elapsedMs = clock.elapsed();
        outcome.longestStallMs = gaps.longestMs();
        outcome.peakGrowth = PeakMemory::bytes() - before;
        return outcome;
    }

public:
    void list() { TaskWait::run(world.sync.listCloudScreenshots(std::nullopt, 50)); }
    void thumbnail() { TaskWait::run(world.sync.fetchCloudThumbnail(QStringLiteral("ss_a"))); }
    void image(qint64 limit) { TaskWait::run(world.sync.fetchCloudImage(QStringLiteral("ss_a"), limit)); }

protected:
    SyncApiSetup world;
};

struct Kind {
    const char* name;
    QString path;
    std::function<void(SyncAnswerLimitsTest&)> request;
    // Its limit is large enough that only an announced size is worth trying.
    bool large = false;
};

QList<Kind> kinds()
{
    return {
        {"a page of the list", kList, [](SyncAnswerLimitsTest& test) { test.list(); }},
        {"a thumbnail", kThumbnail, [](SyncAnswerLimitsTest& test) { test.thumbnail(); }},
        {"an image of 800 x 600", kImage,
         [](SyncAnswerLimitsTest& test) { test.image(SyncService::imageAnswerLimit(800, 600)); }},
        {"an image of no known size", kImage,
         [](SyncAnswerLimitsTest& test) { test.image(SyncService::imageAnswerCeiling); }, true},
    };
}

} // namespace

TEST_F(SyncAnswerLimitsTest, AnEndlessAnswerIsRefusedOnceItPassesItsKindsSize)
{
    const struct {
        const char* name;
        Stream stream;
    } streams[] = {
        {"endless, chunked", Stream{kEndless, false}},
        {"announced at a terabyte", Stream{kEndless, true}},
    };
    for (const Kind& kind : kinds()) {
        for (const auto& stream : streams) {
            if (kind.large && !stream.stream.declared) {
                continue;
            }
            SCOPED_TRACE(std::string(kind.name) + ", " + stream.name);
            world.api.enqueue(kind.path, Answer::text(200, {}).streamed(stream.stream));
            const Outcome outcome = run([&] { kind.request(*this); });
            EXPECT_TRUE(outcome.tooLarge) << outcome.error.toStdString();
            EXPECT_EQ(outcome.error, QStringLiteral("The server's answer was too large."));
            EXPECT_LT(outcome.peakGrowth, kMemoryBound);
            EXPECT_LT(outcome.longestStallMs, 2000) << "the main thread kept turning";
            SyncURLSession::shared().network().clearConnectionCache();
        }
    }
    EXPECT_TRUE(QDir(downloadsFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty())
        << "a refused image leaves no file";
}

TEST_F(SyncAnswerLimitsTest, ADrippingAnswerEndsAtItsDeadline)
{
    // A byte every 100 ms never lets the idle timeout of a minute run out.
    const ScopedDeadline deadline(1500ms);
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        world.api.enqueue(kind.path, Answer::text(200, {}).streamed(Stream{kEndless, false, 100ms, 1}));
        const Outcome outcome = run([&] { kind.request(*this); });
        EXPECT_TRUE(outcome.timedOut) << outcome.error.toStdString();
        EXPECT_EQ(outcome.error, QStringLiteral("The request timed out."));
        EXPECT_GE(outcome.elapsedMs, 1400);
        // Loaded machines are slow; an answer kept pending for ever is not.
        EXPECT_LT(outcome.elapsedMs, 15000);
        EXPECT_LT(outcome.peakGrowth, kMemoryBound);
        SyncURLSession::shared().network().clearConnectionCache();
    }
    EXPECT_TRUE(QDir(downloadsFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(SyncAnswerLimitsTest, AnswersWithinTheirBoundsArriveWhole)
{
    // Right at each limit, and slowly but steadily: the idle timeout waits for progress.
    const QByteArray thumbnail(SyncService::thumbnailAnswerBytes, 't');
    world.api.enqueue(kThumbnail, Answer::text(200, thumbnail));
    EXPECT_EQ(TaskWait::run(world.sync.fetchCloudThumbnail(QStringLiteral("ss_a"))), thumbnail);

    const qint64 limit = SyncService::imageAnswerLimit(64, 64);
    const QByteArray stored(limit, 'i');
    world.api.enqueue(kImage, Answer::text(200, stored).streamed(Stream{0, false, 0ms, 7000}));
    const std::shared_ptr<QTemporaryFile> file =
        TaskWait::run(world.sync.fetchCloudImage(QStringLiteral("ss_a"), limit));
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->fileName().startsWith(downloadsFolder())) << "in the cache folder, not in memory";
    QFile written(file->fileName());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), stored);
    EXPECT_FALSE(written.permissions().testAnyFlags(QFile::ReadOther | QFile::ReadGroup));

    // One byte more than the image's size allows is refused, and its file goes.
    world.api.enqueue(kImage, Answer::text(200, stored + "!"));
    const Outcome over = run([&] { image(limit); });
    EXPECT_TRUE(over.tooLarge);

    const ScopedTimeout timeout(1500ms);
    const QByteArray page = R"({"screenshots":[{"id":"slow"}],"cursor":null})";
    world.api.enqueue(kList, Answer::text(200, page, "application/json").streamed(Stream{0, true, 300ms, 8}));
    const CloudScreenshotPage slow = TaskWait::run(world.sync.listCloudScreenshots(std::nullopt, 50));
    ASSERT_EQ(slow.screenshots.size(), 1);
    EXPECT_EQ(slow.screenshots.first().id, QStringLiteral("slow"));
}

TEST_F(SyncAnswerLimitsTest, AnErrorStatusIsStillReadAsOne)
{
    world.api.enqueue(kThumbnail, Answer::json(503, {{QStringLiteral("error"), QStringLiteral("busy")}}));
    EXPECT_EQ(run([&] { thumbnail(); }).error, CloudLibraryError::server(503).description());
    world.api.enqueue(kImage, Answer::json(404, {}));
    EXPECT_EQ(run([&] { image(SyncService::imageAnswerCeiling); }).error,
              CloudLibraryError::server(404).description());
    EXPECT_TRUE(QDir(downloadsFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}
