// The real app uploads what the user saves, as a signed-in user with sync on sees it: a capture
// taken with the shortcut becomes one cloud screenshot whose bytes are the file's, an upload cut
// off by the end of the process is sent again under the same id and stored once, and a full cloud
// shows one desktop notice and the tray menu's storage-full line.
#include "support/SignedInAppTest.h"
#include "support/TrayMenu.h"

#include <QImage>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The fake API logs requests by path, so every upload counts under this one, including a stalled
// send and a resend.
const QString kUploads = QStringLiteral("/api/quillshot/screenshots");
const QString kDevices = QStringLiteral("/api/quillshot/devices");

QString saveFolder()
{
    // The first test rebuilds each capture's full path from this folder, so it must match where
    // the app saves captures.
    return QDir::homePath() + QStringLiteral("/Pictures/Quillshot");
}

QString dataFile(const QString& name)
{
    // qEnvironmentVariable returns an empty string when the variable is unset, so the path then
    // starts with "/Quillshot/".
    return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Quillshot/") + name;
}

QJsonObject readJson(const QString& path)
{
    QFile file(path);
    // A missing file, an unreadable file or a file without an object at the top gives an empty
    // object, so outboxRecords then sees an empty array and does not fail.
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    // A missing file gives empty bytes, so a byte comparison with it fails instead of throwing.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A picture of noise, so its PNG is some hundreds of kilobytes, put in the save folder by hand.
QString putInSaveFolder(const QString& name)
{
    // mkpath also succeeds when the folder already exists, so the calls in each loop run don't
    // fail.
    QDir().mkpath(saveFolder());
    QImage image(400, 300, QImage::Format_RGB32);
    // Seeding from the name's hash gives the same name the same pixels on every call.
    QRandomGenerator random(qHash(name));
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Format_RGB32 wants the top byte at 0xff, so the alpha bits are set. The random low
            // 24 bits make the PNG hard to compress, which keeps it large.
            line[x] = random.generate() | 0xff000000u;
        }
    }
    const QString path = saveFolder() + QLatin1Char('/') + name;
    // This uses EXPECT because gtest's ASSERT macros only work in void functions. A failed save
    // still returns the path.
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

class CloudSyncScreenTest : public SignedInAppTest {
protected:
    // This keeps every logged upload request with that fileName field, so a stalled or unanswered
    // request counts alongside a completed one.
    QList<FakeProductApi::Request> uploadsOf(const QString& fileName) const
    {
        QList<FakeProductApi::Request> found;
        for (const FakeProductApi::Request& request : api.requests(kUploads)) {
            if (request.field(QStringLiteral("fileName")) == fileName) {
                found.append(request);
            }
        }
        return found;
    }
    // These are the items the fake cloud holds for the signed-in account. Unlike uploadsOf, a
    // resend under the same id should still leave one item here.
    QList<FakeProductApi::Item> storedAs(const QString& fileName) const
    {
        QList<FakeProductApi::Item> found;
        for (const FakeProductApi::Item& item : api.screenshots(session.accountId)) {
            if (item.field(QStringLiteral("fileName")) == fileName) {
                found.append(item);
            }
        }
        return found;
    }
    // A missing file, a missing records key and a drained queue all give an empty array, so
    // waiting on isEmpty can't tell them apart.
    static QJsonArray outboxRecords()
    {
        return readJson(dataFile(QStringLiteral("sync-outbox.json")))
            .value(QLatin1String("records"))
            .toArray();
    }
};

TEST_F(CloudSyncScreenTest, ACaptureBecomesOneCloudScreenshotAsSaved)
{
    ASSERT_NO_FATAL_FAILURE(prepareSignedInUser());
    AppProcess app;
    ASSERT_NO_FATAL_FAILURE(launch(app));
    // The device must be registered before the capture, or the later platform check on the first
    // device has nothing to read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return api.devices().size() == 1; }, 10000))
        << "the launch did not register the device";
    ASSERT_NO_FATAL_FAILURE(captureFullScreen());

    ASSERT_TRUE(app.waitForTrace(QStringLiteral("capture completed"), 15000));
    const QString completed = app.traceLines().filter(QStringLiteral("capture completed")).first();
    // The group after the size is the file name: "capture completed 1920x1080 Shot.png" gives
    // "Shot.png".
    const QString fileName =
        QRegularExpression(QStringLiteral("capture completed \\d+x\\d+ (.+)$")).match(completed).captured(1);
    const QString path = saveFolder() + QLatin1Char('/') + fileName;
    ASSERT_TRUE(QTest::qWaitFor([&] { return storedAs(fileName).size() == 1; }, 15000))
        << "nothing was uploaded";
    ASSERT_TRUE(QTest::qWaitFor([&] { return outboxRecords().isEmpty(); }, 5000));
    // The extra second gives a late duplicate upload time to appear in the counts below.
    QTest::qWait(1000);

    const QList<FakeProductApi::Item> stored = storedAs(fileName);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(uploadsOf(fileName).size(), 1);
    EXPECT_TRUE(stored.first().image.data == fileBytes(path)) << "the cloud's bytes differ from the file";
    EXPECT_EQ(stored.first().field(QStringLiteral("captureMode")), QStringLiteral("capture"));
    EXPECT_EQ(stored.first().field(QStringLiteral("platform")), QStringLiteral("linux"));
    // The mapping must hold exactly one entry, the saved path to the cloud id; any other key makes
    // the objects unequal.
    EXPECT_EQ(readJson(dataFile(QStringLiteral("cloud-mapping.json"))),
              (QJsonObject{{path, stored.first().cloudId}}));
    EXPECT_TRUE(readJson(dataFile(QStringLiteral("sync-outbox.json")))
                    .value(QLatin1String("syncedPaths"))
                    .toArray()
                    .contains(path));
    EXPECT_EQ(api.devices().first().value(QLatin1String("platform")).toString(), QStringLiteral("linux"));
    EXPECT_TRUE(app.quit());
}

TEST_F(CloudSyncScreenTest, AnUploadCutOffByAKillIsSentAgainUnderItsIdAndStoredOnce)
{
    ASSERT_NO_FATAL_FAILURE(prepareSignedInUser());
    enum class Cut { halfTheBodySent, storedButUnanswered };
    for (const Cut cut : {Cut::halfTheBodySent, Cut::storedButUnanswered}) {
        SCOPED_TRACE(int(cut));
        // Distinct file names keep the second cut's requests and items apart from the first's,
        // since the api keeps both.
        const QString fileName =
            cut == Cut::halfTheBodySent ? QStringLiteral("Half.png") : QStringLiteral("Stored.png");
        const QString path = putInSaveFolder(fileName);
        if (cut == Cut::halfTheBodySent) {
            // One cut stalls the request partway through its body. The other cut holds the answer
            // for two minutes, far longer than the wait before the kill.
            api.stallAfter(kUploads, QFileInfo(path).size() / 2);
        } else {
            api.delayAnswers(kUploads, 120s);
        }
        {
            AppProcess killed;
            ASSERT_NO_FATAL_FAILURE(launch(killed));
            // The launch's sweep queues the file and the upload starts.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    // For a stall, a begun stall shows the upload started; for a held answer, the
                    // item already being stored does.
                    return cut == Cut::halfTheBodySent ? api.stallsBegun() > 0
                                                       : storedAs(fileName).size() == 1;
                },
                15000))
                << "the upload never started";
            // QProcess::kill sends SIGKILL, so the app can't finish or clear its queue. Waiting
            // for the end makes sure the outbox is no longer written when it is read.
            killed.process().kill();
            ASSERT_TRUE(killed.process().waitForFinished(5000));
        }
        // Both holds are lifted before the restart, or the resend would stall or hang in the same
        // way.
        api.releaseStall();
        api.delayAnswers(kUploads, 0ms);
        // The queue kept the record of the upload that was going on, with its id.
        const QJsonArray left = outboxRecords();
        ASSERT_EQ(left.size(), 1);
        EXPECT_EQ(left.first().toObject().value(QLatin1String("state")).toString(),
                  QStringLiteral("uploading"));
        // The id is read before the restart, which removes the record once the resend succeeds.
        const QString id = left.first().toObject().value(QLatin1String("captureId")).toString();

        AppProcess restarted;
        ASSERT_NO_FATAL_FAILURE(launch(restarted));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return storedAs(fileName).size() == 1 && outboxRecords().isEmpty(); }, 15000))
            << "the cut-off upload was not sent again";
        QTest::qWait(500);
        // The cut-off request (logged with half its body, or stored) and the one after the restart.
        const QList<FakeProductApi::Request> sent = uploadsOf(fileName);
        // Exactly two requests: the cut-off one and the resend. A third would mean the restart
        // sent the file twice.
        EXPECT_EQ(sent.size(), 2);
        for (const FakeProductApi::Request& request : sent) {
            EXPECT_EQ(request.field(QStringLiteral("id")), id);
        }
        const QList<FakeProductApi::Item> stored = storedAs(fileName);
        ASSERT_EQ(stored.size(), 1);
        EXPECT_TRUE(stored.first().image.data == fileBytes(path));
        EXPECT_TRUE(restarted.quit());
    }

    // A third start finds everything uploaded.
    const qsizetype uploadsBefore = api.requests(kUploads).size();
    AppProcess third;
    ASSERT_NO_FATAL_FAILURE(launch(third));
    // There is no event to wait for when nothing should happen, so a fixed wait gives the launch's
    // sweep time to send anything it would.
    QTest::qWait(2500);
    EXPECT_EQ(api.requests(kUploads).size(), uploadsBefore);
    EXPECT_TRUE(third.quit());
}

TEST_F(CloudSyncScreenTest, AFullCloudShowsOneNoticeAndTheTrayMenusStorageLine)
{
    // The desktop's notification service: the tests' own, on the suite's bus.
    QProcess notifications;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLatin1(busAddress));
    notifications.setProcessEnvironment(environment);
    notifications.start(QStringLiteral(QUILLSHOT_BINARY_DIR "/tests/fake_notification_server"), {});
    // Waiting for the server's "ready" line before launching ensures it listens before any notice
    // can be sent.
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifications.readLine().startsWith("ready"); }, 5000));
    QByteArray notified;
    const auto notices = [&] {
        // readAllStandardOutput drains what it returns, so the output is accumulated and earlier
        // notices stay counted.
        notified += notifications.readAllStandardOutput();
        return notified.count("NOTIFY ");
    };

    ASSERT_NO_FATAL_FAILURE(prepareSignedInUser());
    // This 1000-byte limit is far below the noise PNG, so the launch's upload of Big.png is
    // refused.
    api.setStorageLimit(1000);
    putInSaveFolder(QStringLiteral("Big.png"));
    AppProcess app;
    ASSERT_NO_FATAL_FAILURE(launch(app));
    ASSERT_TRUE(QTest::qWaitFor([&] { return notices() == 1; }, 15000)) << "no notice was shown";
    EXPECT_TRUE(notified.contains(
        "\"body\":\"Cloud storage is full. Open your account to manage and free up space.\""))
        << notified.toStdString();
    EXPECT_TRUE(notified.contains("\"summary\":\"Quillshot\""));

    // The tray menu says so.
    const TrayMenu::Opening menu = TrayMenu::open(app);
    ASSERT_TRUE(menu.docked);
    ASSERT_TRUE(menu.opened()) << "the tray menu never opened";
    EXPECT_TRUE(menu.line.contains(QStringLiteral("Storage full \u2014 free up cloud space")))
        << menu.line.toStdString();
    // Escape closes the tray menu so it doesn't stay open during the remaining steps.
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});

    // The retry 5 s later is refused again: the episode goes on without a second notice.
    ASSERT_TRUE(QTest::qWaitFor([&] { return api.requests(kUploads).size() >= 2; }, 10000));
    QTest::qWait(500);
    EXPECT_EQ(notices(), 1);
    EXPECT_TRUE(app.quit());
    // The notification server is stopped only after the count, since its output is the evidence.
    notifications.terminate();
    notifications.waitForFinished(3000);
}

} // namespace
