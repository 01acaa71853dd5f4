/*
 * Tests a checker that downloads a JSON release feed over HTTP, finds the newest release newer
 * than the running version on the allowed channels, and reports through a Presenter of callbacks
 * plus a cycleFinished signal whose argument is an optional CycleError. The static helpers
 * compareVersions, parseFeed and newestOffer are called directly. The remaining tests serve a feed
 * from a local httplib server on its own thread, while QSignalSpy::wait runs the Qt event loop the
 * checker needs to finish a cycle. The cases cover user-started and scheduled checks, HTTP errors,
 * malformed feeds, the UpdaterService status line, and oversized or slow feeds.
 */
#include "Platform/FeedUpdateChecker.h"
#include "Platform/FakeAppChrome.h"
#include "Services/UpdaterService.h"
#include "support/PeakMemory.h"
#include "support/TestDefaults.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <httplib.h>

#include <QElapsedTimer>
#include <QFile>

#include <chrono>
#include <thread>

namespace {

using Release = FeedUpdateChecker::Release;

// compareVersions returns -1, 0 or 1. These cases expect a missing component to count as zero,
// components to compare as numbers (10 beats 9), a pre-release to sort below its release, a
// leading "v" to be accepted, and an unparseable version to sort below a real one.
TEST(FeedUpdateCheckerTest, VersionComparison)
{
    const struct {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"1.4.0", "1.4.0", 0},  {"1.4", "1.4.0", 0},           {"1.10.0", "1.9.9", 1},
        {"1.4.0", "1.4.1", -1}, {"2.0.0-beta.1", "2.0.0", -1}, {"2.0.0-beta.2", "2.0.0-beta.1", 1},
        {"v1.5", "1.4.9", 1},   {"garbage", "1.0", -1},
    };
    for (const auto& c : cases) {
        // The streamed pair names the failing case, because the loop alone reports only this one
        // line.
        EXPECT_EQ(FeedUpdateChecker::compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b)),
                  c.expected)
            << c.a << " vs " << c.b;
    }
}

// Five entries go in and three come back, so the plain-http entry and the "nonsense" version are
// dropped while parsing. An empty channel set hides the beta entry, and a release is offered only
// when it is strictly newer than the current version.
TEST(FeedUpdateCheckerTest, OffersTheNewestReleaseOnAllowedChannelsOnly)
{
    const QList<Release> releases = FeedUpdateChecker::parseFeed(R"({"releases": [
        {"version": "1.4.0", "url": "https://example.com/1.4.0"},
        {"version": "1.5.0", "url": "https://example.com/1.5.0", "notes": "Faster saves"},
        {"version": "1.6.0-beta.1", "channel": "beta", "url": "https://example.com/1.6b"},
        {"version": "9.9.9", "url": "http://example.com/insecure"},
        {"version": "nonsense", "url": "https://example.com/x"}
    ]})");
    // ASSERT rather than EXPECT, because the lookups below depend on exactly these three releases.
    ASSERT_EQ(releases.size(), 3);
    auto stable = FeedUpdateChecker::newestOffer(releases, QStringLiteral("1.4.0"), {});
    ASSERT_TRUE(stable);
    EXPECT_EQ(stable->version, QStringLiteral("1.5.0"));
    EXPECT_EQ(stable->notes, QStringLiteral("Faster saves"));
    // With "beta" allowed, 1.6.0-beta.1 wins over 1.5.0 because the minor parts already differ (6
    // > 5). The pre-release suffix only matters when the numbers are equal.
    auto beta = FeedUpdateChecker::newestOffer(releases, QStringLiteral("1.4.0"), {QStringLiteral("beta")});
    ASSERT_TRUE(beta);
    EXPECT_EQ(beta->version, QStringLiteral("1.6.0-beta.1"));
    // The current version 1.5.0 equals the newest stable release, so nothing is offered.
    EXPECT_FALSE(FeedUpdateChecker::newestOffer(releases, QStringLiteral("1.5.0"), {}));
}

TEST(FeedUpdateCheckerTest, UnreadableFeedIsAnError)
{
    // Text that is not JSON and JSON whose "releases" is not a list both raise std::runtime_error,
    // not an empty list.
    EXPECT_THROW(FeedUpdateChecker::parseFeed("<rss/>"), std::runtime_error);
    EXPECT_THROW(FeedUpdateChecker::parseFeed(R"({"releases": 3})"), std::runtime_error);
}

// A feed served on 127.0.0.1: a user-started check offers the update and opens its page when
// the user chooses to download; a scheduled one leaves a reminder instead.
class FeedServer {
public:
    // Delegates to the callback constructor. body and status are captured by value because the
    // handler runs later, on the server thread, after these arguments are gone.
    explicit FeedServer(std::string body, int status = 200)
        : FeedServer([body, status](httplib::Response& response) {
            response.status = status;
            response.set_content(body, "application/json");
        })
    {
    }
    // The handler is registered before binding. listen_after_bind blocks, so it runs on its own
    // thread and leaves the test thread free to run the Qt event loop.
    explicit FeedServer(std::function<void(httplib::Response&)> answer)
    {
        m_server.Get("/feed.json",
                     [answer](const httplib::Request&, httplib::Response& response) { answer(response); });
        // Binding to any free port on loopback lets tests run side by side without port clashes.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    // stop() must come before join(), since listen_after_bind does not return until the server is
    // stopped.
    ~FeedServer()
    {
        m_server.stop();
        m_thread.join();
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/feed.json").arg(m_port)); }

private:
    // Declared before m_thread, so the server exists before the thread that uses it starts, and is
    // destroyed only after the destructor has joined that thread.
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
};

// Records every presenter callback so tests can check what the user would have seen.
struct Seen {
    QStringList offered;
    QStringList opened;
    QStringList failures;
    int upToDate = 0;
};

// All four callbacks hold seen by reference, so Seen must outlive the checker. download is what
// offerUpdate returns. The tests expect openUrl to run only when that is true.
FeedUpdateChecker::Presenter recordingPresenter(Seen& seen, bool download)
{
    FeedUpdateChecker::Presenter presenter;
    presenter.offerUpdate = [&seen, download](const Release& release, const QString&) {
        seen.offered.append(release.version);
        return download;
    };
    presenter.showUpToDate = [&seen](const QString&) { ++seen.upToDate; };
    presenter.showFailure = [&seen](const QString& text) { seen.failures.append(text); };
    presenter.openUrl = [&seen](const QUrl& url) {
        seen.opened.append(url.toString());
        return true;
    };
    return presenter;
}

// A single release, 7.0.0, is newer than the 1.4.0 each checker reports, so every successful cycle
// finds an update.
const std::string kFeed = R"({"releases": [{"version": "7.0.0", "url": "https://example.com/get"}]})";

TEST(FeedUpdateCheckerTest, UserStartedCheckOffersAndOpensTheDownloadPage)
{
    FeedServer server(kFeed);
    Seen seen;
    FeedUpdateChecker checker(server.url(), QStringLiteral("1.4.0"), recordingPresenter(seen, true));
    QSignalSpy finished(&checker, &UpdateChecker::cycleFinished);
    checker.checkForUpdates();
    // Checked right after the call, before any event loop has run: a cycle in flight blocks a
    // second check until cycleFinished.
    EXPECT_FALSE(checker.canCheckForUpdates());
    // wait() runs the event loop for up to 10 s. The download and the presenter calls happen
    // inside it.
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_TRUE(checker.canCheckForUpdates());
    EXPECT_EQ(seen.offered, QStringList{QStringLiteral("7.0.0")});
    EXPECT_EQ(seen.opened, QStringList{QStringLiteral("https://example.com/get")});
    // The first emission's first argument is a QVariant holding the optional; an empty optional
    // means success.
    EXPECT_FALSE(finished.first().first().value<std::optional<UpdateChecker::CycleError>>().has_value());
}

TEST(FeedUpdateCheckerTest, ScheduledCheckLeavesAReminderAndShowsNothing)
{
    FeedServer server(kFeed);
    Seen seen;
    FeedUpdateChecker checker(server.url(), QStringLiteral("1.4.0"), recordingPresenter(seen, true));
    // An optional, so "never called" can be told apart from "called with false".
    std::optional<bool> pending;
    checker.onPendingUpdateChange = [&pending](bool value) { pending = value; };
    QSignalSpy finished(&checker, &UpdateChecker::cycleFinished);
    checker.checkInBackground();
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(pending, true);
    // A scheduled check never calls offerUpdate. It only raises the pending flag through
    // onPendingUpdateChange.
    EXPECT_TRUE(seen.offered.isEmpty());
}

TEST(FeedUpdateCheckerTest, ServerErrorEndsTheCycleWithItsReason)
{
    FeedServer server("{}", 503);
    Seen seen;
    FeedUpdateChecker checker(server.url(), QStringLiteral("1.4.0"), recordingPresenter(seen, false));
    QSignalSpy finished(&checker, &UpdateChecker::cycleFinished);
    checker.checkForUpdates();
    ASSERT_TRUE(finished.wait(10000));
    const auto error = finished.first().first().value<std::optional<UpdateChecker::CycleError>>();
    ASSERT_TRUE(error.has_value());
    // checkerDomain is false for an HTTP failure. The presenter gets the description with the
    // "Update check failed: " prefix.
    EXPECT_FALSE(error->checkerDomain);
    EXPECT_EQ(error->description, QStringLiteral("the update feed answered with HTTP 503"));
    EXPECT_EQ(seen.failures,
              QStringList{QStringLiteral("Update check failed: the update feed answered with HTTP 503")});
}

TEST(FeedUpdateCheckerTest, NoNewerReleaseSaysUpToDate)
{
    FeedServer server(R"({"releases": []})");
    Seen seen;
    FeedUpdateChecker checker(server.url(), QStringLiteral("1.4.0"), recordingPresenter(seen, false));
    QSignalSpy finished(&checker, &UpdateChecker::cycleFinished);
    checker.checkForUpdates();
    ASSERT_TRUE(finished.wait(10000));
    // An empty list gives exactly one showUpToDate call and no offer.
    EXPECT_EQ(seen.upToDate, 1);
}

// Feeds that are not what the checker reads: each ends the cycle with the same plain reason,
// shown once to a user who asked, and never offers or reminds of anything.
TEST(FeedUpdateCheckerTest, MalformedFeedsEndTheCycleWithAClearReason)
{
    const struct {
        const char* name;
        // std::string, so the binary case can pass an explicit length of 16 and keep its embedded
        // NUL bytes instead of stopping at the first one.
        std::string body;
    } cases[] = {
        {"truncated JSON", R"({"releases": [{"version": "7.0.0", "url": "https://exa)"},
        {"HTML error page", "<html><body>Service Unavailable</body></html>"},
        {"releases not a list", R"({"releases": {"version": "7.0.0"}})"},
        {"top level a list", R"([{"version": "7.0.0", "url": "https://example.com/get"}])"},
        {"empty body", ""},
        {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server and checker for each case, so one case's state cannot leak into the next.
        FeedServer server(c.body);
        Seen seen;
        FeedUpdateChecker checker(server.url(), QStringLiteral("1.4.0"), recordingPresenter(seen, true));
        std::optional<bool> pending;
        checker.onPendingUpdateChange = [&pending](bool value) { pending = value; };
        QSignalSpy finished(&checker, &UpdateChecker::cycleFinished);
        // A scheduled cycle first, then a user-started one. Both must fail, but only the
        // user-started one reaches showFailure, which is why failures holds exactly one line.
        checker.checkInBackground();
        ASSERT_TRUE(finished.wait(10000));
        checker.checkForUpdates();
        ASSERT_TRUE(finished.wait(10000));
        // Walks both recorded cycles, the scheduled and the user-started, and expects the same
        // error from each.
        for (const QList<QVariant>& cycle : finished) {
            const auto error = cycle.first().value<std::optional<UpdateChecker::CycleError>>();
            ASSERT_TRUE(error.has_value());
            EXPECT_FALSE(error->checkerDomain);
            EXPECT_EQ(error->description, QStringLiteral("the update feed could not be read"));
        }
        EXPECT_EQ(seen.failures,
                  QStringList{QStringLiteral("Update check failed: the update feed could not be read")});
        EXPECT_TRUE(seen.offered.isEmpty());
        EXPECT_TRUE(seen.opened.isEmpty());
        EXPECT_FALSE(pending.has_value());
        EXPECT_TRUE(checker.canCheckForUpdates());
    }
}

// The same through the service: the About pane's status line says what failed, a later good
// feed clears it, and the policy switched for the check is restored either way.
TEST(FeedUpdateCheckerTest, MalformedFeedSetsTheServiceStatusUntilAGoodCycle)
{
    ScopedMemoryDefaults defaults;
    FakeAppChrome chrome;
    // Captured by reference and reassigned later, so the first cycle gets truncated JSON and the
    // second a valid empty feed.
    std::string body = "{\"releases\": [";
    httplib::Server http;
    http.Get("/feed.json", [&body](const httplib::Request&, httplib::Response& response) {
        response.set_content(body, "application/json");
    });
    // One request per connection, so stopping never waits out a kept-alive connection.
    http.set_keep_alive_max_count(1);
    const int port = http.bind_to_any_port("127.0.0.1");
    std::thread serving([&http] { http.listen_after_bind(); });
    Seen seen;
    auto checker =
        std::make_unique<FeedUpdateChecker>(QUrl(QStringLiteral("http://127.0.0.1:%1/feed.json").arg(port)),
                                            QStringLiteral("1.4.0"), recordingPresenter(seen, false));
    // The service takes ownership of the checker. The fake chrome records the activation policy
    // the service sets.
    UpdaterService service(chrome, std::move(checker), [](const QString&, const QString&) {});
    // The service is not ready to check right after construction, so the test waits until it says
    // it can.
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.canCheckForUpdates(); }, 5000));

    QSignalSpy status(&service, &UpdaterService::statusMessageChanged);
    service.checkForUpdates();
    // Read right after the call, while the cycle is still in flight, to see the policy used during
    // the check.
    EXPECT_EQ(chrome.activationPolicy(), AppChrome::ActivationPolicy::regular);
    EXPECT_TRUE(status.wait(10000));
    EXPECT_EQ(service.statusMessage(),
              QStringLiteral("Update check failed: the update feed could not be read"));
    EXPECT_EQ(chrome.activationPolicy(), AppChrome::ActivationPolicy::accessory);

    // The next request reads the new body. A good empty feed ends that cycle up to date and resets
    // statusMessage to an empty optional.
    body = R"({"releases": []})";
    // Waits again, since the service may not take a new check at the moment the status changes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.canCheckForUpdates(); }, 5000));
    service.checkForUpdates();
    EXPECT_TRUE(status.wait(10000));
    EXPECT_FALSE(service.statusMessage().has_value());
    EXPECT_EQ(seen.upToDate, 1);
    http.stop();
    serving.join();
}

// Needs at least one recorded emission, because first() on an empty spy is not valid.
std::optional<UpdateChecker::CycleError> cycleError(const QSignalSpy& finished)
{
    return finished.first().first().value<std::optional<UpdateChecker::CycleError>>();
}

// A feed far past the size limit, whether it says so up front or just never ends, fails as too
// large as soon as it passes the limit: it never gathers in memory and never runs out the clock.
TEST(FeedUpdateCheckerTest, OversizedFeedsStopAtTheLimitWithoutGatheringInMemory)
{
    // One 64 KiB block of spaces, static so the capture-less provider lambdas can refer to it.
    static const std::string chunk(64 * 1024, ' ');
    const struct {
        const char* name;
        std::function<void(httplib::Response&)> answer;
    } cases[] = {
        {"endless chunked body",
         [](httplib::Response& response) {
             // Writes the same block on every call and never finishes, so the body has no end
             // until the client stops reading.
             response.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
                 return sink.write(chunk.data(), chunk.size());
             });
         }},
        {"600 MB declared",
         [](httplib::Response& response) {
             // Declares 600 MiB up front. Each call writes at most one block and never more than
             // the length asked for.
             response.set_content_provider(size_t(600) * 1024 * 1024, "application/json",
                                           [](size_t, size_t length, httplib::DataSink& sink) {
                                               return sink.write(chunk.data(),
                                                                 std::min(length, chunk.size()));
                                           });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FeedServer server(c.answer);
        Seen seen;
        FeedUpdateChecker checker(server.url(), QStringLiteral("1.4.0"), recordingPresenter(seen, true));
        QSignalSpy finished(&checker, &UpdateChecker::cycleFinished);
        // The peak of this process's memory from here on.
        (void)PeakMemory::reset();
        QElapsedTimer clock;
        clock.start();
        checker.checkForUpdates();
        // The 40 s wait is longer than the 30 s limit checked next, so a slow finish shows up as a
        // clear failure on elapsed time rather than as a wait timeout.
        ASSERT_TRUE(finished.wait(40000));
        EXPECT_LT(clock.elapsed(), 30000) << "within the check's time bound";
        // Peak memory must stay under 100 MiB, far below the 600 MiB declared, so the body was
        // never collected whole.
        EXPECT_LT(PeakMemory::bytes() / (1024 * 1024), 100);
        const auto error = cycleError(finished);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->description, QStringLiteral("the update feed is too large"));
        EXPECT_EQ(seen.failures,
                  QStringList{QStringLiteral("Update check failed: the update feed is too large")});
        // A cycle that failed this way still leaves the checker ready for the next check.
        EXPECT_TRUE(checker.canCheckForUpdates());
    }
}

// A server that sends a byte now and then keeps any idle timeout at bay; the whole check is
// bounded all the same.
TEST(FeedUpdateCheckerTest, ADrippingFeedEndsWithinTheCheckBound)
{
    // Sends one byte every 200 ms and never finishes.
    FeedServer server([](httplib::Response& response) {
        response.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return sink.write(" ", 1);
        });
    });
    Seen seen;
    FeedUpdateChecker checker(server.url(), QStringLiteral("1.4.0"), recordingPresenter(seen, true));
    // At 1 byte per 200 ms, about 10 bytes arrive in 2000 ms, far below the 1 MiB size limit, so
    // the time limit is what ends the check. The error text turns 2000 ms into "2 seconds".
    checker.setLimits({.maxFeedBytes = 1024 * 1024, .checkMilliseconds = 2000});
    QSignalSpy finished(&checker, &UpdateChecker::cycleFinished);
    QElapsedTimer clock;
    clock.start();
    checker.checkForUpdates();
    ASSERT_TRUE(finished.wait(10000));
    // The cycle must not end before about the 2 s limit (1900 ms leaves slack for timer jitter),
    // and well before the 10 s wait.
    EXPECT_GE(clock.elapsed(), 1900);
    EXPECT_LT(clock.elapsed(), 6000);
    const auto error = cycleError(finished);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->description, QStringLiteral("the update feed did not answer within 2 seconds"));
    EXPECT_TRUE(checker.canCheckForUpdates());
}

} // namespace
