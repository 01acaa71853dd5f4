// The product API's answers within their bounds, against a fake product API that streams without
// end, drips a byte at a time or sends a compressed answer that inflates past its kind's size: each
// kind of answer (a page of the list, a thumbnail, a full image bound for its file) ends with a
// clear error, in bounded memory, before its deadline, and the main thread keeps turning
// meanwhile. Requests with a body get the time their size needs; a HEAD's length is no body.
#include "Services/CloudLibraryError.h"
#include "Services/SyncTransferError.h"
#include "support/PeakMemory.h"
#include "support/SyncApiSetup.h"
#include "support/TaskWait.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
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

// The gzip stream of what the shell command writes, as a server sends it compressed. (Sent as a
// type the fake's server does not compress again.)
QByteArray gzipOf(const QString& command)
{
    QProcess shell;
    shell.start(QStringLiteral("sh"), {QStringLiteral("-c"), command + QStringLiteral(" | gzip -c")});
    shell.waitForFinished(60000);
    return shell.readAllStandardOutput();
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

// A compressed answer is measured by what it inflates to: a bomb (200 MiB of zeros in 200 KiB)
// and an answer of an honest ratio that inflates past the size of its kind both end at once, long
// before the idle timeout, in bounded memory; one that inflates within it arrives whole.
TEST_F(SyncAnswerLimitsTest, ACompressedAnswerEndsWhenItInflatesPastItsKindsSize)
{
    const QByteArray bomb = gzipOf(QStringLiteral("head -c 209715200 /dev/zero"));
    const QByteArray large = gzipOf(QStringLiteral("head -c 2000000 /dev/urandom | od -An -tx1"));
    ASSERT_LT(bomb.size(), 1024 * 1024);
    ASSERT_GT(large.size(), 1024 * 1024);
    const struct {
        const char* name;
        QByteArray body;
    } answers[] = {{"a bomb", bomb}, {"an honest ratio", large}};
    for (const Kind& kind : kinds()) {
        if (kind.large) {
            continue;
        }
        for (const auto& answer : answers) {
            SCOPED_TRACE(std::string(kind.name) + ", " + answer.name);
            world.api.enqueue(kind.path, Answer::text(200, answer.body, "application/octet-stream")
                                             .withHeader("Content-Encoding", "gzip"));
            const Outcome outcome = run([&] { kind.request(*this); });
            EXPECT_TRUE(outcome.tooLarge) << outcome.error.toStdString();
            EXPECT_LT(outcome.elapsedMs, 10000) << "not the idle timeout";
            EXPECT_LT(outcome.peakGrowth, kMemoryBound);
            SyncURLSession::shared().network().clearConnectionCache();
        }
    }
    EXPECT_TRUE(QDir(downloadsFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty());

    const QByteArray page = R"({"screenshots":[{"id":"packed"}],"cursor":null})";
    world.api.enqueue(kList, Answer::text(200,
                                          gzipOf(QStringLiteral("printf '%s' '") + QString::fromLatin1(page) +
                                                 QStringLiteral("'")),
                                          "application/octet-stream")
                                 .withHeader("Content-Encoding", "gzip"));
    const CloudScreenshotPage packed = TaskWait::run(world.sync.listCloudScreenshots(std::nullopt, 50));
    ASSERT_EQ(packed.screenshots.size(), 1);
    EXPECT_EQ(packed.screenshots.first().id, QStringLiteral("packed"));
}

TEST_F(SyncAnswerLimitsTest, AnUploadGetsTheTimeItsSizeNeedsAndAStallStillEnds)
{
    using namespace std::chrono_literals;
    // 75 MB at the floor of 32 KiB/s: 2289 s more than a request without a body gets.
    EXPECT_EQ(SyncURLSession::exchangeDeadline(SyncURLSession::defaultDeadline, 0),
              SyncURLSession::defaultDeadline);
    EXPECT_EQ(SyncURLSession::exchangeDeadline(SyncURLSession::defaultDeadline, 75000000),
              SyncURLSession::defaultDeadline + 2288818ms);

    const auto post = [&](qint64 bytes) {
        auto body = std::make_unique<QBuffer>();
        body->setData(QByteArray(bytes, 'u'));
        body->open(QIODevice::ReadOnly);
        QNetworkRequest request = SyncURLSession::request(world.api.url(kList));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/octet-stream"));
        return TaskWait::run(SyncURLSession::shared().send(request, "POST", std::move(body)));
    };
    // Half a second for the exchange; 64 KiB of body adds two seconds, and the answer takes one.
    const ScopedDeadline deadline(500ms);
    world.api.enqueue(kList,
                      Answer::json(201, {{QStringLiteral("id"), QStringLiteral("ss_up")}}).withDelay(1000ms));
    const Outcome slow = run([&] { EXPECT_EQ(post(64 * 1024).status, 201); });
    EXPECT_TRUE(slow.error.isEmpty()) << slow.error.toStdString();

    // A body the server stops taking ends at the idle timeout, whatever its size allows.
    const ScopedTimeout timeout(1000ms);
    world.api.stallAfter(kList, 0);
    const Outcome stalled = run([&] { post(8 * 1024 * 1024); });
    world.api.releaseStall();
    EXPECT_TRUE(stalled.timedOut) << stalled.error.toStdString();
    EXPECT_LT(stalled.elapsedMs, 15000);
}

// The length a HEAD answer declares is the size of the body a GET would get; it is not refused.
TEST_F(SyncAnswerLimitsTest, AHeadAnswersLengthIsNoBody)
{
    world.api.enqueue(kList, Answer::text(200, {}).streamed(Stream{kEndless, true}));
    const Outcome outcome = run([&] {
        const SyncURLSession::Answer answer = TaskWait::run(
            SyncURLSession::shared().send(SyncURLSession::request(world.api.url(kList)), "HEAD"));
        EXPECT_EQ(answer.status, 200);
    });
    EXPECT_TRUE(outcome.error.isEmpty()) << outcome.error.toStdString();
    ASSERT_EQ(world.api.requestCount(kList), 1);
}
