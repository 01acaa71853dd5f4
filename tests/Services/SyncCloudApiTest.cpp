// The product API client against a fake product API that keeps what it receives: every form byte
// for byte, the headers in the order they were sent, and what each answer makes of a request.
#include "Models/AppSettings.h"
#include "Platform/FakeSoundPlayer.h"
#include "Platform/MemorySettingsStore.h"
#include "Platform/PngEncoder.h"
#include "Platform/SecretStore.h"
#include "Services/CloudDecodingError.h"
#include "Services/CloudLibraryError.h"
#include "Services/FileService.h"
#include "Services/SyncTransferError.h"
#include "Utilities/KeychainHelper.h"
#include "support/SyncApiSetup.h"
#include "support/TaskWait.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace std::chrono_literals;

namespace {

using Answer = FakeProductApi::Answer;
using Part = FakeProductApi::Part;
using Fields = QList<QPair<QString, QString>>;

// Runs the sync service's cloud requests against the fixture's fake API and checks two things:
// what reached the wire, and what each answer became. The requests covered are uploads, clipboard
// pushes, replacements, library pages, image and thumbnail fetches, and storage figures. Every
// test starts from SetUp, with an account signed in, sync on, and the device registration cleared
// from the log, so request counts start at zero. Helpers build the exact multipart body expected,
// write outbox records into a temporary folder, and run a service task to its end. Failures come
// from queued answers, a transport whose replies carry no HTTP status, an API URL aimed at a port
// with no listener, stalled bodies and aborted replies.
const QString kUploads = QStringLiteral("/api/quillshot/screenshots");
const QString kClipboard = QStringLiteral("/api/quillshot/clipboard");
const QString kStorage = QStringLiteral("/api/quillshot/storage");
// These status texts are compared whole against the service's status, so any change in the
// service's wording has to be mirrored here.
const QString kOffline = QStringLiteral("You're offline. Sync will resume when you're back online.");
const QString kSignIn = QStringLiteral("Sign in to sync screenshots to the cloud.");

QByteArray imageBytes(int width, int height, const char* format = "PNG")
{
    QImage image(width, height, QImage::Format_RGB32);
    // Each channel stays within 0 to 255 through the modulo, and the pattern differs across both
    // axes. For example, pixel (40, 3) gets red 280 % 256 = 24, green 9 and blue 40 ^ 3 = 43.
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.setPixel(x, y, qRgb(x * 7 % 256, y * 3 % 256, (x ^ y) % 256));
        }
    }
    QByteArray bytes;
    // The buffer writes into bytes, so the encoded file ends up in the returned array rather than
    // on disk.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The form as the API's layout has it, with the request's own boundary.
QByteArray expectedForm(const QByteArray& boundary, const Fields& fields, const QString& fileName,
                        const QByteArray& mimeType, const QByteArray& image)
{
    // Each text field becomes one part with only a Content-Disposition header, in list order. The
    // comparison is byte for byte, so a field out of order or an extra header in the request fails
    // the test.
    QByteArray body;
    for (const auto& [name, value] : fields) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name.toUtf8() +
                "\"\r\n\r\n" + value.toUtf8() + "\r\n";
    }
    // The image part comes after every text field, named "image", with the file name and the mime
    // type. It ends with the closing boundary followed by "--" and CRLF.
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"image\"; filename=\"" +
            fileName.toUtf8() + "\"\r\nContent-Type: " + mimeType + "\r\n\r\n" + image + "\r\n";
    return body + "--" + boundary + "--\r\n";
}

// The names in the order given, as they appear among the request's headers.
QStringList inWireOrder(const FakeProductApi::Request& request, const QStringList& names)
{
    // Walks the request's headers in the order they were sent and keeps those whose names appear
    // in names, ignoring case. The result keeps the spelling that was sent, and a header sent
    // twice appears twice, so comparing it with names checks presence, count and order at once.
    QStringList found;
    for (const QString& name : request.headerNames()) {
        if (names.contains(name, Qt::CaseInsensitive)) {
            found.append(name);
        }
    }
    return found;
}

// A reply that is no HTTP response at all, for the branches Qt's HTTP stack never reaches.
class NotHttpTransport {
public:
    // Replaces the shared session's transport with one that answers every request by fetching a
    // data: URL, so the reply has no HTTP status. The transport it replaces is kept for the
    // destructor, so a block or an std::optional limits the swap to its own scope.
    NotHttpTransport()
    {
        m_previous = SyncURLSession::shared().setTransport(
            [](QNetworkAccessManager& network, const QNetworkRequest&, const QByteArray&, QIODevice*) {
                // The reply is still a QNetworkReply made on the session's own manager, so the
                // service waits on it as usual and finds no HTTP attributes when it finishes.
                return network.get(QNetworkRequest(QUrl(QStringLiteral("data:application/json,{}"))));
            });
    }
    // Puts the saved transport back, so later requests in the same test reach the fake API again.
    ~NotHttpTransport() { SyncURLSession::shared().setTransport(m_previous); }

private:
    SyncURLSession::Transport m_previous;
};

// Each test gets a fresh SyncApiSetup world and a fresh temporary folder. Members are built before
// SetUp runs, so world is ready when SetUp signs in.
class SyncCloudApiTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Records write their image files into this folder, so if the folder could not be made,
        // every upload would look like a missing file.
        ASSERT_TRUE(files.isValid());
        world.signIn();
        world.sync.setSyncEnabled(true);
        // Turning sync on registers the device; the requests of each test start after that.
        ASSERT_TRUE(QTest::qWaitFor([&] { return api().devices().size() == 1; }, 10000));
        // The log is cleared only after the registration has arrived, so a later check such as
        // requestCount(kUploads) == 1 counts the test's own requests only.
        api().clearLog();
    }

    SyncService& sync() { return world.sync; }
    FakeProductApi& api() { return world.api; }

    // Writes bytes to "<captureId>.image" in the temporary folder and returns a record that points
    // there. Width 40 and height 30 are fixed whatever the bytes hold, which is why the first
    // upload test uses a 40 by 30 image so that the form agrees with it.
    OutboxRecord record(const QString& captureId, const QByteArray& bytes,
                        const QString& format = QStringLiteral("png"))
    {
        OutboxRecord made;
        made.captureId = captureId;
        // The file name ends in the format in lower case, so format "PNG" gives a ".png" name
        // while the record's format field keeps "PNG".
        made.fileName = QStringLiteral("Screenshot 2025-03-07 at 9.05.03 PM.") + format.toLower();
        made.filePath = files.filePath(captureId + QStringLiteral(".image"));
        made.format = format;
        made.width = 40;
        made.height = 30;
        made.capturedAt = 1741381503123;
        made.deviceId = QStringLiteral("DEVICE-OF-RECORD");
        made.captureMode = QStringLiteral("capture");
        // The QFile closes when the function returns, so the bytes are on disk before the record
        // is uploaded.
        QFile file(made.filePath);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return made;
    }

    // upload, replace and push run the service's task on this thread until it ends. An exception
    // thrown by the task reaches the caller, as the library tests rely on.
    UploadOutcome upload(const OutboxRecord& made) { return TaskWait::run(sync().uploadRecord(made)); }
    // The width and height fields stay at 8 even when a larger image is passed in, as the stall
    // tests do, because only the bytes are meant to differ.
    bool replace(const QString& id, const QByteArray& image = imageBytes(8, 8))
    {
        return TaskWait::run(
            sync().replaceScreenshot(id, image, QStringLiteral("Edited.png"), 8, 8, QStringLiteral("png")));
    }
    // The push's result is discarded, so a test judges a push only by the requests, the log lines
    // and the analytics events.
    void push(const QByteArray& image = imageBytes(8, 8))
    {
        TaskWait::run(sync().pushToClipboard(image, QStringLiteral("png"), 8, 8, QStringLiteral("Shot.png")));
    }

    // The stored session is gone and the session service knows no account.
    void signOut()
    {
        KeychainStorage(QStringLiteral("quillshot")).deleteData(KeychainStorage::Keys::session());
        world.session.applyManagerState(VeldaneAccountManager::State::signedOut());
    }

    // Returns the eight capture fields in the order the form must carry them, with this device's
    // id and name. Clipboard and replace forms use this list as it is. The upload test puts an id
    // field in front, swaps in the record's device id, and appends two more fields.
    Fields captureFields(const QString& fileName, const QString& width, const QString& height,
                         const QString& format) const
    {
        return {{QStringLiteral("deviceId"), DeviceService::currentDeviceID()},
                {QStringLiteral("deviceName"), world.device.currentDeviceName()},
                {QStringLiteral("appSlug"), QStringLiteral("quillshot")},
                {QStringLiteral("platform"), QStringLiteral("linux")},
                {QStringLiteral("fileName"), fileName},
                {QStringLiteral("width"), width},
                {QStringLiteral("height"), height},
                {QStringLiteral("format"), format}};
    }

    // Keeps the recorded analytics events with the given name, in the order they were recorded, so
    // size() counts how often that event fired.
    QList<RecordingAnalyticsClient::Event> events(const QString& name) const
    {
        QList<RecordingAnalyticsClient::Event> found;
        for (const auto& event : world.analytics.client->events()) {
            if (event.name == name) {
                found.append(event);
            }
        }
        return found;
    }

    SyncApiSetup world;
    QTemporaryDir files;
};

// ---- Upload ----

TEST_F(SyncCloudApiTest, UploadStreamsTheFormOfTheLayoutWithTheHeadersInOrder)
{
    // The 40 by 30 size matches what record() writes, so the width and height fields in the
    // expected form agree with the image.
    const QByteArray image = imageBytes(40, 30);
    const OutboxRecord made = record(QStringLiteral("C0FFEE00-0000-4000-8000-000000000001"), image);
    // A successful upload's outcome carries the id from the answer, here "ss_" followed by the
    // capture id.
    EXPECT_EQ(upload(made), UploadOutcome::uploaded(QStringLiteral("ss_") + made.captureId));

    ASSERT_EQ(api().requestCount(kUploads), 1);
    const FakeProductApi::Request request = api().requests(kUploads).first();
    EXPECT_EQ(request.method, QStringLiteral("POST"));
    const QByteArray boundary = request.boundary();
    // The boundary must look like an upper-case UUID, that is hex groups of 8, 4, 4, 4 and 12
    // characters. The boundary is printed if the match fails.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
            .match(QString::fromLatin1(boundary))
            .hasMatch())
        << boundary.toStdString();
    EXPECT_EQ(request.header("Content-Type"), "multipart/form-data; boundary=" + boundary);
    // The upload form starts with the capture's id, then the eight capture fields, then
    // captureMode and capturedAt.
    Fields fields{{QStringLiteral("id"), made.captureId}};
    fields += captureFields(made.fileName, QStringLiteral("40"), QStringLiteral("30"), QStringLiteral("png"));
    // Index 1 is deviceId once id sits in front. Uploads send the record's device id rather than
    // this device's.
    fields[1].second = QStringLiteral("DEVICE-OF-RECORD");
    fields += {{QStringLiteral("captureMode"), QStringLiteral("capture")},
               {QStringLiteral("capturedAt"), QStringLiteral("1741381503123")}};
    EXPECT_EQ(request.body, expectedForm(boundary, fields, made.fileName, "image/png", image));

    // All eight headers must be present, and in exactly this order relative to one another.
    const QStringList order{QStringLiteral("Content-Type"),         QStringLiteral("Authorization"),
                            QStringLiteral("X-Veldane-Account-Id"), QStringLiteral("X-Veldane-App"),
                            QStringLiteral("X-Veldane-Platform"),   QStringLiteral("X-Device-Id"),
                            QStringLiteral("X-Device-Name"),        QStringLiteral("X-Client-Platform")};
    EXPECT_EQ(inWireOrder(request, order), order);
    EXPECT_EQ(request.header("Authorization"), "Bearer " + world.account.vas.toUtf8());
    EXPECT_EQ(request.header("X-Veldane-Account-Id"), world.account.accountId.toUtf8());
    EXPECT_EQ(request.header("X-Veldane-App"), "quillshot");
    EXPECT_EQ(request.header("X-Veldane-Platform"), "linux");
    EXPECT_EQ(request.header("X-Device-Id"), DeviceService::currentDeviceID().toUtf8());
    EXPECT_EQ(request.header("X-Device-Name"), world.device.currentDeviceName().toUtf8());
    EXPECT_EQ(request.header("X-Client-Platform"), "linux");
    // Uploads send no Accept header, whereas list and storage requests ask for JSON.
    EXPECT_FALSE(request.header("Accept"));

    // Sent again, the capture stays one item of the library, and the boundary is new.
    EXPECT_EQ(upload(made), UploadOutcome::uploaded(QStringLiteral("ss_") + made.captureId));
    ASSERT_EQ(api().requestCount(kUploads), 2);
    // Each request gets its own boundary, so reusing the first one would fail here.
    EXPECT_NE(api().requests(kUploads).last().boundary(), boundary);
    // Uploading the same capture id twice leaves one library entry holding the image, so a retry
    // after a lost answer does not duplicate the capture.
    const auto library = api().screenshots(world.account.accountId);
    ASSERT_EQ(library.size(), 1);
    EXPECT_EQ(library.first().image.data, image);
}

TEST_F(SyncCloudApiTest, UploadOutcomeFollowsTheAnswer)
{
    // Says what the log must hold for each capture: nothing, a line saying the upload was
    // rejected, or a line saying a result was missing.
    enum class Logged { nothing, rejected, noResult };
    // This is the retry used when a status arrives without a usable id. For example, 201 with "{}"
    // gives "HTTP 201 without an upload result".
    const auto noResult = [](int status) {
        return UploadOutcome::retry(QStringLiteral("HTTP %1 without an upload result").arg(status));
    };
    // Each row queues one answer and expects one outcome. Below 200 and from 300 to 499 the upload
    // is permanent, except 401 (unauthorized), 408 and 429 (retry), and 413 (storageFull). Every
    // status of 500 or more is a retry. A 200 or 201 whose body is not JSON, or whose id is empty
    // or a number, retries.
    const struct {
        int status;
        QByteArray body;
        QByteArray contentType;
        UploadOutcome outcome;
        Logged logged;
    } cases[] = {
        {200, R"({"id":"cloud-7"})", "application/json", UploadOutcome::uploaded(QStringLiteral("cloud-7")),
         Logged::nothing},
        // Only the API's own result with its id says the capture arrived.
        {201, "{}", "application/json", noResult(201), Logged::noResult},
        {201, "not json", "application/json", noResult(201), Logged::noResult},
        {200, R"({"id":""})", "application/json", noResult(200), Logged::noResult},
        {200, R"({"id":7})", "application/json", noResult(200), Logged::noResult},
        {200, "", "application/json", noResult(200), Logged::noResult},
        {200, "<html><body>Sign in to the hotel network</body></html>", "text/html", noResult(200),
         Logged::noResult},
        {204, "", "application/json", UploadOutcome::permanent(QStringLiteral("HTTP 204")), Logged::rejected},
        {302, "", "application/json", UploadOutcome::permanent(QStringLiteral("HTTP 302")), Logged::rejected},
        {400, "{}", "application/json", UploadOutcome::permanent(QStringLiteral("HTTP 400")),
         Logged::rejected},
        {401, "{}", "application/json", UploadOutcome::unauthorized(), Logged::nothing},
        {404, "{}", "application/json", UploadOutcome::permanent(QStringLiteral("HTTP 404")),
         Logged::rejected},
        {408, "{}", "application/json", UploadOutcome::retry(QStringLiteral("HTTP 408")), Logged::nothing},
        {409, "{}", "application/json", UploadOutcome::permanent(QStringLiteral("HTTP 409")),
         Logged::rejected},
        {413, "{}", "application/json", UploadOutcome::storageFull(), Logged::nothing},
        {429, "{}", "application/json", UploadOutcome::retry(QStringLiteral("HTTP 429")), Logged::nothing},
        {500, "{}", "application/json", UploadOutcome::retry(QStringLiteral("HTTP 500")), Logged::nothing},
        {503, "{}", "application/json", UploadOutcome::retry(QStringLiteral("HTTP 503")), Logged::nothing},
        {599, "{}", "application/json", UploadOutcome::retry(QStringLiteral("HTTP 599")), Logged::nothing},
    };
    // Each row gets a new capture id, which keeps its log lines apart, since loggedLines is
    // filtered by "for capture <id>".
    int n = 0;
    for (const auto& c : cases) {
        const QString captureId = QStringLiteral("capture-%1").arg(++n);
        SCOPED_TRACE(captureId.toStdString() + " " + c.body.toStdString());
        Answer answer = Answer::text(c.status, c.body, c.contentType);
        if (c.status == 302) {
            // Not followed: an authenticated request goes only where it was addressed.
            answer.withHeader("Location", world.identity.url(QStringLiteral("/elsewhere")).toEncoded());
        }
        // A queued answer serves one request to its path. The storage test queues four answers for
        // four refreshes in the same way.
        api().enqueue(kUploads, answer);
        EXPECT_EQ(upload(record(captureId, imageBytes(4, 4))), c.outcome) << c.status;
        // Only lines naming this capture count, so a line that appears twice or belongs to another
        // capture would fail the list comparison.
        const QStringList logged = SyncApiSetup::loggedLines(QStringLiteral("for capture ") + captureId);
        switch (c.logged) {
        case Logged::nothing:
            EXPECT_TRUE(logged.isEmpty()) << c.status;
            break;
        case Logged::rejected:
            EXPECT_EQ(logged,
                      QStringList{QStringLiteral("WARN [SyncService] upload rejected (HTTP %1) for capture ")
                                      .arg(c.status) +
                                  captureId})
                << c.status;
            break;
        case Logged::noResult:
            EXPECT_EQ(logged,
                      QStringList{QStringLiteral("WARN [SyncService] upload answered HTTP %1 without an "
                                                 "upload result for capture ")
                                      .arg(c.status) +
                                  captureId})
                << c.status;
            break;
        }
    }
    EXPECT_EQ(world.identity.requestCount(QStringLiteral("/elsewhere")), 0);
}

TEST_F(SyncCloudApiTest, TheImagePartIsPngOnlyForPngInAnyCase)
{
    // Only "png", in any case, gives image/png. Every other format, heic included, is sent as
    // image/jpeg, while the format field keeps the text exactly as given.
    const struct {
        const char* format;
        const char* mimeType;
    } cases[] = {{"png", "image/png"},  {"PNG", "image/png"},   {"jpeg", "image/jpeg"},
                 {"jpg", "image/jpeg"}, {"heic", "image/jpeg"}, {"JPEG", "image/jpeg"}};
    for (const auto& c : cases) {
        // The log is cleared for each row, so first() is this row's upload and the count of 1
        // holds.
        api().clearLog();
        upload(record(QStringLiteral("format-") + QLatin1String(c.format), imageBytes(3, 3),
                      QLatin1String(c.format)));
        ASSERT_EQ(api().requestCount(kUploads), 1);
        const auto parts = api().requests(kUploads).first().parts();
        ASSERT_FALSE(parts.isEmpty());
        // The image part is always the last part of the form.
        EXPECT_EQ(parts.last().contentType, QByteArray(c.mimeType)) << c.format;
        EXPECT_EQ(api().requests(kUploads).first().field(QStringLiteral("format")), QLatin1String(c.format));
    }
}

TEST_F(SyncCloudApiTest, ARecordWithoutDeviceIdIsSentWithThisDevicesId)
{
    OutboxRecord made = record(QStringLiteral("no-device"), imageBytes(3, 3));
    // With an empty deviceId on the record, the form falls back to this device's id.
    made.deviceId.clear();
    upload(made);
    ASSERT_EQ(api().requestCount(kUploads), 1);
    EXPECT_EQ(api().requests(kUploads).first().field(QStringLiteral("deviceId")),
              DeviceService::currentDeviceID());
}

TEST_F(SyncCloudApiTest, AnUnreadableFileIsMissingBeforeAnythingElse)
{
    OutboxRecord made = record(QStringLiteral("gone"), imageBytes(3, 3));
    // A removed file, a folder and a missing file while signed out all give fileMissing without
    // any request. The file is therefore read before the session is looked at.
    QFile::remove(made.filePath);
    EXPECT_EQ(upload(made), UploadOutcome::fileMissing());
    made.filePath = files.path(); // a folder
    EXPECT_EQ(upload(made), UploadOutcome::fileMissing());
    signOut();
    made.filePath = files.filePath(QStringLiteral("still-gone.png"));
    EXPECT_EQ(upload(made), UploadOutcome::fileMissing());
    EXPECT_TRUE(api().requests().isEmpty());
}

TEST_F(SyncCloudApiTest, WithoutAStoredSessionNothingIsSent)
{
    // Only the stored session is deleted, and the session service still knows the account. Even
    // so, all three calls stop before sending anything, and the status asks the user to sign in.
    KeychainStorage(QStringLiteral("quillshot")).deleteData(KeychainStorage::Keys::session());
    EXPECT_EQ(upload(record(QStringLiteral("nobody"), imageBytes(3, 3))), UploadOutcome::unauthorized());
    push();
    EXPECT_FALSE(replace(QStringLiteral("ss_x")));
    EXPECT_EQ(sync().syncStatus(), SyncStatus::error(kSignIn));
    EXPECT_TRUE(api().requests().isEmpty());
}

TEST_F(SyncCloudApiTest, UploadRetriesWhatGotNoAnswer)
{
    {
        // Inside this block every reply is not HTTP, and the upload is a retry whose reason is "no
        // response".
        const NotHttpTransport notHttp;
        EXPECT_EQ(upload(record(QStringLiteral("not-http"), imageBytes(3, 3))),
                  UploadOutcome::retry(QStringLiteral("no response")));
    }
    // From here on, requests go to a port with no listener. The refusal is a retry whose reason is
    // the network's error text, so only its presence is checked.
    qputenv("QUILLSHOT_API_URL", "http://127.0.0.1:9");
    const UploadOutcome refused = upload(record(QStringLiteral("refused"), imageBytes(3, 3)));
    EXPECT_EQ(refused.kind, UploadOutcome::Kind::retry);
    EXPECT_FALSE(refused.reason.isEmpty());
    // Neither attempt reached the fake API, since both went elsewhere.
    EXPECT_TRUE(api().requests().isEmpty());
}

// ---- Clipboard ----

TEST_F(SyncCloudApiTest, ClipboardPushPutsTheEightFieldsAndTheImage)
{
    const QByteArray image = imageBytes(12, 9);
    TaskWait::run(sync().pushToClipboard(image, QStringLiteral("png"), 12, 9, QStringLiteral("Shot.png")));
    ASSERT_EQ(api().requestCount(kClipboard), 1);
    const auto request = api().requests(kClipboard).first();
    // Clipboard pushes use PUT and carry the eight capture fields with no id, and the image keeps
    // the name it was given.
    EXPECT_EQ(request.method, QStringLiteral("PUT"));
    EXPECT_EQ(request.body, expectedForm(request.boundary(),
                                         captureFields(QStringLiteral("Shot.png"), QStringLiteral("12"),
                                                       QStringLiteral("9"), QStringLiteral("png")),
                                         QStringLiteral("Shot.png"), "image/png", image));
    ASSERT_EQ(api().clipboardPushes().size(), 1);
    // A successful push fires no error event.
    EXPECT_TRUE(events(QStringLiteral("quillshot_error_sync_clipboard_push")).isEmpty());
}

TEST_F(SyncCloudApiTest, ClipboardPushNeedsSyncOnAndSomeoneSignedIn)
{
    // Sync turned off, and then a sign-out, each block the push on their own, and neither writes a
    // line about it.
    sync().setSyncEnabled(false);
    push();
    sync().setSyncEnabled(true);
    signOut();
    push();
    EXPECT_TRUE(api().requests().isEmpty());
    EXPECT_TRUE(SyncApiSetup::loggedLines(QStringLiteral("Clipboard push")).isEmpty());
}

TEST_F(SyncCloudApiTest, ClipboardPushReportsFailuresOnce)
{
    // A 500 gives one warning line and one analytics event, whose only property is the status
    // code.
    api().enqueue(kClipboard, Answer::json(500, {}));
    push();
    EXPECT_EQ(SyncApiSetup::loggedLines(QStringLiteral("Clipboard push")),
              QStringList{QStringLiteral("WARN [SyncService] Clipboard push failed (HTTP 500)")});
    auto pushed = events(QStringLiteral("quillshot_error_sync_clipboard_push"));
    ASSERT_EQ(pushed.size(), 1);
    EXPECT_EQ(pushed.first().properties, (QVariantMap{{QStringLiteral("status_code"), 500}}));

    // Other successes and a non-HTTP answer say nothing.
    api().enqueue(kClipboard, Answer::text(204, ""));
    push();
    {
        const NotHttpTransport notHttp;
        push();
    }
    // There is still one event, because neither the 204 nor the non-HTTP reply counted as a
    // failure. Only two pushes reached the fake, because the non-HTTP transport never touches it.
    EXPECT_EQ(events(QStringLiteral("quillshot_error_sync_clipboard_push")).size(), 1);
    EXPECT_EQ(api().requestCount(kClipboard), 2);

    // A refused connection is logged at ERROR level with the network's error text. The same text
    // becomes the event's only property, "error".
    qputenv("QUILLSHOT_API_URL", "http://127.0.0.1:9");
    push();
    const QStringList errors = SyncApiSetup::loggedLines(QStringLiteral("Clipboard push error: "));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.first().startsWith(QStringLiteral("ERROR [SyncService] Clipboard push error: ")));
    pushed = events(QStringLiteral("quillshot_error_sync_clipboard_push"));
    ASSERT_EQ(pushed.size(), 2);
    EXPECT_EQ(pushed.last().properties.keys(), QStringList{QStringLiteral("error")});
    // The log line ends with exactly the text the event carries, so the two report the same
    // failure.
    EXPECT_TRUE(errors.first().endsWith(pushed.last().properties.value(QStringLiteral("error")).toString()));
}

// ---- Replace ----

TEST_F(SyncCloudApiTest, ReplaceDrivesTheStatusByTheAnswer)
{
    const QString path = kUploads + QStringLiteral("/ss_item");
    // A 200 or 204 is accepted and returns the status to idle. A 401 and a 503 map to their own
    // texts, a 404 quotes its status, and a reply with no HTTP status shows as HTTP -1.
    const struct {
        std::optional<int> status; // none: not an HTTP response
        bool accepted;
        SyncStatus after;
    } cases[] = {
        {200, true, SyncStatus::idle()},
        {204, true, SyncStatus::idle()},
        {404, false, SyncStatus::error(QStringLiteral("Replace failed (HTTP 404)"))},
        {503, false,
         SyncStatus::error(
             QStringLiteral("Sync is temporarily unavailable. It will retry on your next capture."))},
        {401, false,
         SyncStatus::error(QStringLiteral("Your sign-in expired. Sign in again to keep syncing."))},
        {std::nullopt, false, SyncStatus::error(QStringLiteral("Replace failed (HTTP -1)"))},
    };
    for (const auto& c : cases) {
        // The date is cleared on each row, so a date that is present after the call comes only
        // from this row's success.
        sync().setLastSyncDate(std::nullopt);
        // The non-HTTP transport exists only for the row without a status. It is destroyed at the
        // end of the iteration, which restores the real transport for the next row.
        std::optional<NotHttpTransport> notHttp;
        if (c.status) {
            api().enqueue(path, Answer::json(*c.status, {}));
        } else {
            notHttp.emplace();
        }
        QList<SyncStatus> seen;
        // Records each status as it changes. The first one must be syncing, so the service
        // announces the work before any answer arrives.
        const auto connection = QObject::connect(&sync(), &SyncService::syncStatusChanged,
                                                 [&] { seen.append(sync().syncStatus()); });
        EXPECT_EQ(replace(QStringLiteral("ss_item")), c.accepted) << c.status.value_or(-1);
        // The connection is dropped before seen goes out of scope. If it stayed, the next row's
        // status changes would append to a list that no longer exists.
        QObject::disconnect(connection);
        EXPECT_EQ(seen.value(0), SyncStatus::syncing()) << c.status.value_or(-1);
        EXPECT_EQ(sync().syncStatus(), c.after) << c.status.value_or(-1);
        EXPECT_EQ(sync().lastSyncDate().has_value(), c.accepted) << c.status.value_or(-1);
        if (c.accepted) {
            // A success stamps the date from the current UTC time, within five seconds of the
            // check.
            EXPECT_LE(sync().lastSyncDate()->secsTo(QDateTime::currentDateTimeUtc()), 5);
        }
    }
    // Five rows reached the fake, because the row without a status never left the client.
    EXPECT_EQ(api().requestCount(path), 5);
    // Each of the four failing rows logged exactly one line.
    EXPECT_EQ(SyncApiSetup::loggedLines(QStringLiteral("replaceScreenshot failed")).size(), 4);
}

TEST_F(SyncCloudApiTest, ReplaceSwapsTheStoredImageAndNeedsSyncOn)
{
    const OutboxRecord made = record(QStringLiteral("to-edit"), imageBytes(40, 30));
    // The capture must exist in the library first, so that the replace has a stored image to swap.
    ASSERT_EQ(upload(made).kind, UploadOutcome::Kind::uploaded);
    const QString cloudId = QStringLiteral("ss_to-edit");
    const QByteArray edited = imageBytes(8, 8);
    EXPECT_TRUE(replace(cloudId, edited));
    // The replace goes as a PUT to the item's own path, kUploads followed by "/" and the cloud id,
    // with the capture fields and no id field.
    const auto request = api().requests(kUploads + QLatin1Char('/') + cloudId).first();
    EXPECT_EQ(request.method, QStringLiteral("PUT"));
    EXPECT_EQ(request.body, expectedForm(request.boundary(),
                                         captureFields(QStringLiteral("Edited.png"), QStringLiteral("8"),
                                                       QStringLiteral("8"), QStringLiteral("png")),
                                         QStringLiteral("Edited.png"), "image/png", edited));
    EXPECT_EQ(api().screenshots(world.account.accountId).first().image.data, edited);

    // With sync off, replace refuses and leaves the status as it was, "before" included.
    sync().setSyncEnabled(false);
    sync().setSyncStatus(SyncStatus::error(QStringLiteral("before")));
    EXPECT_FALSE(replace(cloudId));
    EXPECT_EQ(sync().syncStatus(), SyncStatus::error(QStringLiteral("before")));
    sync().setSyncEnabled(true);
    // Signed out, replace refuses and sets the sign-in text. Only the first replace was ever sent.
    signOut();
    EXPECT_FALSE(replace(cloudId));
    EXPECT_EQ(sync().syncStatus(), SyncStatus::error(kSignIn));
    EXPECT_EQ(api().requestCount(kUploads + QLatin1Char('/') + cloudId), 1);
}

// ---- Library pages, images, storage ----

TEST_F(SyncCloudApiTest, TheLibraryPagesNewestFirstWithTheServersCursor)
{
    // Three captures get rising capturedAt values and widths 5, 6 and 7. Newest first, a page of
    // two holds page-3 (width 7) and then page-2.
    for (int i = 1; i <= 3; ++i) {
        OutboxRecord made = record(QStringLiteral("page-%1").arg(i), imageBytes(4 + i, 4));
        made.width = 4 + i;
        made.capturedAt = 1741381500000 + i;
        ASSERT_EQ(upload(made).kind, UploadOutcome::Kind::uploaded);
    }
    // std::nullopt asks for the first page, and the second argument is the page size sent as
    // limit.
    const CloudScreenshotPage first = TaskWait::run(sync().listCloudScreenshots(std::nullopt, 2));
    ASSERT_EQ(first.screenshots.size(), 2);
    EXPECT_EQ(first.screenshots[0].id, QStringLiteral("ss_page-3"));
    EXPECT_EQ(first.screenshots[0].width, 7);
    EXPECT_EQ(first.screenshots[0].capturedAt, 1741381500003);
    EXPECT_EQ(first.screenshots[1].id, QStringLiteral("ss_page-2"));
    ASSERT_TRUE(first.cursor);
    // The cursor carries "+", "&" and "=", which must reach the server as themselves.
    const CloudScreenshotPage second = TaskWait::run(sync().listCloudScreenshots(first.cursor, 2));
    ASSERT_EQ(second.screenshots.size(), 1);
    EXPECT_EQ(second.screenshots[0].id, QStringLiteral("ss_page-1"));
    // The last page, here holding a single item, carries no cursor.
    EXPECT_FALSE(second.cursor);

    const auto lists = api().requests(kUploads);
    QList<FakeProductApi::Request> gets;
    // Keeps only the GETs among the requests to kUploads, since the uploads were POSTs to the same
    // path.
    std::copy_if(lists.begin(), lists.end(), std::back_inserter(gets),
                 [](const auto& request) { return request.method == QLatin1String("GET"); });
    ASSERT_EQ(gets.size(), 2);
    // The first GET carries only limit. The second adds the cursor after it, and the fake decodes
    // it back to exactly the server's text.
    EXPECT_EQ(gets[0].query,
              (QList<QPair<QString, QString>>{{QStringLiteral("limit"), QStringLiteral("2")}}));
    EXPECT_EQ(gets[1].query, (QList<QPair<QString, QString>>{{QStringLiteral("limit"), QStringLiteral("2")},
                                                             {QStringLiteral("cursor"), *first.cursor}}));
    // Listing asks for JSON, unlike uploads and thumbnail fetches.
    EXPECT_EQ(gets[1].header("Accept"), "application/json");

    // An empty cursor is no cursor.
    TaskWait::run(sync().listCloudScreenshots(QString(), 50));
    EXPECT_EQ(api().requests(kUploads).last().query,
              (QList<QPair<QString, QString>>{{QStringLiteral("limit"), QStringLiteral("50")}}));
}

TEST_F(SyncCloudApiTest, ListAndFetchFailuresThrowTheLibrarysErrors)
{
    const QString image = kUploads + QStringLiteral("/ss_x/image");
    // Queues one answer for the list and returns the CloudLibraryError the call throws, or nothing
    // if it succeeds. Any other exception type passes straight through to the test.
    const auto listError = [&](Answer answer) -> std::optional<CloudLibraryError> {
        api().enqueue(kUploads, std::move(answer));
        try {
            TaskWait::run(sync().listCloudScreenshots(std::nullopt, 50));
        } catch (const CloudLibraryError& error) {
            return error;
        }
        return std::nullopt;
    };
    // Does the same for the image path, with the answer size capped at
    // SyncService::imageAnswerCeiling.
    const auto fetchError = [&](Answer answer) -> std::optional<CloudLibraryError> {
        api().enqueue(image, std::move(answer));
        try {
            TaskWait::run(sync().fetchCloudImage(QStringLiteral("ss_x"), SyncService::imageAnswerCeiling));
        } catch (const CloudLibraryError& error) {
            return error;
        }
        return std::nullopt;
    };
    // A 401 maps to signedOut. Every other status, 302 included, becomes server(status) for both
    // the list and the image fetch.
    const struct {
        int status;
        CloudLibraryError error;
    } cases[] = {
        {401, CloudLibraryError::signedOut()}, {403, CloudLibraryError::server(403)},
        {404, CloudLibraryError::server(404)}, {500, CloudLibraryError::server(500)},
        {302, CloudLibraryError::server(302)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(listError(Answer::json(c.status, {})), c.error) << c.status;
        EXPECT_EQ(fetchError(Answer::json(c.status, {})), c.error) << c.status;
    }
    {
        // A reply with no HTTP status is a transport error for both calls.
        const NotHttpTransport notHttp;
        EXPECT_EQ(listError(Answer::json(200, {})), CloudLibraryError::transport());
        EXPECT_EQ(fetchError(Answer::json(200, {})), CloudLibraryError::transport());
    }
    // Server and transport errors share one text, so the user sees the same message either way.
    EXPECT_EQ(CloudLibraryError::signedOut().description(),
              QStringLiteral("Sign in to see your cloud library."));
    EXPECT_EQ(CloudLibraryError::server(500).description(),
              QStringLiteral("Couldn't reach your cloud library right now."));
    EXPECT_EQ(CloudLibraryError::transport().description(),
              QStringLiteral("Couldn't reach your cloud library right now."));

    // A record without an id fails the whole page; the decoding error comes through as it is.
    api().enqueue(kUploads, Answer::text(200, R"({"screenshots":[{"id":"a"},{"fileName":"b.png"}]})"));
    // The error keeps its type, CloudDecodingError rather than CloudLibraryError, so a caller that
    // catches only library errors lets it through.
    EXPECT_THROW(TaskWait::run(sync().listCloudScreenshots(std::nullopt, 50)), CloudDecodingError);

    // A transfer that fails comes through as it is too.
    qputenv("QUILLSHOT_API_URL", "http://127.0.0.1:9");
    // A refused connection throws SyncTransferError from the list and from the thumbnail fetch
    // alike.
    EXPECT_THROW(TaskWait::run(sync().listCloudScreenshots(std::nullopt, 50)), SyncTransferError);
    EXPECT_THROW(TaskWait::run(sync().fetchCloudThumbnail(QStringLiteral("ss_x"))), SyncTransferError);
    // The URL points back at the fake, so the sign-out checks below count against its log.
    qputenv("QUILLSHOT_API_URL", api().baseUrl().toEncoded());

    // Requests are counted before signing out, and neither signed-out call may add to that count.
    const qsizetype sent = api().requests().size();
    signOut();
    // The inner catch checks the error's code and then rethrows, so EXPECT_THROW still sees the
    // type.
    EXPECT_THROW(
        {
            try {
                TaskWait::run(sync().listCloudScreenshots(std::nullopt, 50));
            } catch (const CloudLibraryError& error) {
                EXPECT_EQ(error, CloudLibraryError::signedOut());
                throw;
            }
        },
        CloudLibraryError);
    EXPECT_THROW(
        TaskWait::run(sync().fetchCloudImage(QStringLiteral("ss_x"), SyncService::imageAnswerCeiling)),
        CloudLibraryError);
    EXPECT_EQ(api().requests().size(), sent);
}

TEST_F(SyncCloudApiTest, ImagesAndThumbnailsComeAsStored)
{
    // An 800 by 400 image gives a 320 by 160 thumbnail, keeping its two-to-one shape.
    const QByteArray image = imageBytes(800, 400);
    ASSERT_EQ(upload(record(QStringLiteral("big"), image)).kind, UploadOutcome::Kind::uploaded);
    // The full image arrives in a temporary file held by the shared pointer, byte for byte the
    // upload.
    const std::shared_ptr<QTemporaryFile> file =
        TaskWait::run(sync().fetchCloudImage(QStringLiteral("ss_big"), SyncService::imageAnswerCeiling));
    ASSERT_TRUE(file);
    QFile stored(file->fileName());
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), image);
    const QImage thumbnail =
        QImage::fromData(TaskWait::run(sync().fetchCloudThumbnail(QStringLiteral("ss_big"))));
    EXPECT_EQ(thumbnail.size(), QSize(320, 160));
    const auto fetched = api().requests(kUploads + QStringLiteral("/ss_big/thumbnail"));
    ASSERT_EQ(fetched.size(), 1);
    // Thumbnail fetches send neither an Accept nor a Content-Type header.
    EXPECT_FALSE(fetched.first().header("Accept"));
    EXPECT_FALSE(fetched.first().header("Content-Type"));
}

TEST_F(SyncCloudApiTest, StorageFiguresComeOnlyFromACompleteAnswer)
{
    // 3000 plus 5000 bytes gives used 8000 and a screenshot count of 2.
    ASSERT_EQ(upload(record(QStringLiteral("one"), QByteArray(3000, 'x'))).kind,
              UploadOutcome::Kind::uploaded);
    ASSERT_EQ(upload(record(QStringLiteral("two"), QByteArray(5000, 'y'))).kind,
              UploadOutcome::Kind::uploaded);
    api().setStorageLimit(1073741824);
    sync().setSyncEnabled(false); // not needed for the figures
    // Counts storageUsedChanged signals. A refresh that changes used from its earlier value must
    // emit exactly once.
    QSignalSpy used(&sync(), &SyncService::storageUsedChanged);
    TaskWait::run(sync().refreshStorageUsage());
    EXPECT_EQ(sync().storageUsed(), 8000);
    EXPECT_EQ(sync().storageLimit(), 1073741824);
    EXPECT_EQ(sync().screenshotCount(), 2);
    // 8000 bytes shows as "8 KB", and the limit set above as "1.0 GB".
    EXPECT_EQ(sync().storageUsedFormatted(), QStringLiteral("8 KB of 1.0 GB"));
    EXPECT_EQ(used.count(), 1);
    const auto request = api().requests(kStorage).first();
    EXPECT_EQ(request.queryValue(QStringLiteral("deviceId")), DeviceService::currentDeviceID());
    EXPECT_EQ(request.header("Accept"), "application/json");

    // Four answers are queued: a 201, a body without screenshotCount, a fractional used and a 500.
    // None of them may change the figures set by the first refresh.
    const QByteArray complete = R"({"used":1,"limit":2,"screenshotCount":3})";
    api().enqueue(kStorage, Answer::text(201, complete, "application/json"));
    api().enqueue(kStorage, Answer::text(200, R"({"used":1,"limit":2})", "application/json"));
    api().enqueue(kStorage,
                  Answer::text(200, R"({"used":1.5,"limit":2,"screenshotCount":3})", "application/json"));
    api().enqueue(kStorage, Answer::text(500, complete, "application/json"));
    for (int i = 0; i < 4; ++i) {
        TaskWait::run(sync().refreshStorageUsage());
    }
    EXPECT_EQ(sync().storageUsed(), 8000);
    EXPECT_EQ(sync().screenshotCount(), 2);
    // Only the two bodies that could not be decoded log a line containing "refreshStorageUsage
    // failed". The 201 and the 500 leave no such line.
    EXPECT_EQ(
        SyncApiSetup::loggedLines(QStringLiteral("refreshStorageUsage failed")),
        (QStringList{
            QStringLiteral("WARN [SyncService] refreshStorageUsage failed: The server's answer couldn't "
                           "be read: \"screenshotCount\" is missing or not a whole number."),
            QStringLiteral("WARN [SyncService] refreshStorageUsage failed: The server's answer couldn't "
                           "be read: \"used\" is missing or not a whole number.")}));

    // Signed out, the refresh sends nothing, which makes five storage requests in all: one earlier
    // plus the four queued.
    signOut();
    TaskWait::run(sync().refreshStorageUsage());
    EXPECT_EQ(api().requestCount(kStorage), 5);
}

// ---- What a cloud id, a file name or a device id can carry ----

TEST_F(SyncCloudApiTest, TextsFromOutsideStayInTheirPlace)
{
    using Requests = QList<FakeProductApi::Request>;
    // Each case holds a label for the trace, the steps that run it, and the checks on the requests
    // those steps sent.
    struct Mend {
        QString what;
        std::function<void()> act;
        std::function<void(const Requests&)> expect;
    };
    // A cloud id comes from the server or the mapping file: it is replaced and its thumbnail
    // fetched; null segment: refused before anything is sent.
    bool replaced = false;
    std::optional<CloudLibraryError> fetchError;
    // Builds a case that replaces the id and then fetches its thumbnail. segment is the path part
    // expected on the wire, or null when the id must be refused before sending.
    const auto cloudId = [&](const char* text, const char* segment) {
        const QString id = QString::fromUtf8(text);
        return Mend{QStringLiteral("the cloud id \"%1\"").arg(id),
                    [&, id] {
                        replaced = replace(id);
                        fetchError.reset();
                        try {
                            TaskWait::run(sync().fetchCloudThumbnail(id));
                        } catch (const CloudLibraryError& error) {
                            fetchError = error;
                        }
                    },
                    [&, segment](const Requests& sent) {
                        // A refused id fails the replace with its own status text, reports
                        // transport from the thumbnail fetch, and sends nothing.
                        if (!segment) {
                            EXPECT_FALSE(replaced);
                            EXPECT_EQ(sync().syncStatus(), SyncStatus::error(QStringLiteral(
                                                               "Replace failed (invalid screenshot id)")));
                            EXPECT_EQ(fetchError, CloudLibraryError::transport());
                            EXPECT_TRUE(sent.isEmpty());
                            return;
                        }
                        const QString path = kUploads + QLatin1Char('/') + QLatin1String(segment);
                        // Two requests are sent: the replace to the segment's path, then the
                        // thumbnail path under it.
                        ASSERT_EQ(sent.size(), 2);
                        EXPECT_EQ(sent[0].path, path);
                        EXPECT_EQ(sent[1].path, path + QStringLiteral("/thumbnail"));
                        // The fake reads the segment back as one id, which it does not know.
                        EXPECT_EQ(fetchError, CloudLibraryError::server(404));
                    }};
    };
    OutboxRecord named = record(QStringLiteral("named"), imageBytes(3, 3));
    // Quotes and CR LF in the name would break the part's header if they were written raw.
    named.fileName = QStringLiteral("My \"best\"\r\nContent-Type: text/html\r\n.png");

    // Each id is percent-encoded as one path segment: "/" becomes %2F, "?" %3F, "#" %23, "%" %25,
    // a space %20, and é its UTF-8 bytes %C3%A9, while ":" and "@" stay as they are. The empty id,
    // "." and ".." are refused.
    const QList<Mend> mends{
        cloudId("a/b", "a%2Fb"),
        cloudId("a?b", "a%3Fb"),
        cloudId("a#b", "a%23b"),
        cloudId("50%", "50%25"),
        cloudId("../../devices", "..%2F..%2Fdevices"),
        cloudId("x y", "x%20y"),
        cloudId("é", "%C3%A9"),
        cloudId("ss_1:2@3", "ss_1:2@3"),
        cloudId("", nullptr),
        cloudId(".", nullptr),
        cloudId("..", nullptr),
        {QStringLiteral("a file name with quotes and line breaks"), [&] { upload(named); },
         [&](const Requests& sent) {
             ASSERT_EQ(sent.size(), 1);
             const auto parts = sent.first().parts();
             // Twelve parts are expected: id, the eight capture fields, captureMode, capturedAt
             // and the image.
             ASSERT_EQ(parts.size(), 12);
             // In the filename parameter, quotes and CR LF are percent-encoded. The part keeps
             // just two headers, so the Content-Type hidden in the name never became a header.
             EXPECT_EQ(parts.last().fileName,
                       QStringLiteral("My %22best%22%0D%0AContent-Type: text/html%0D%0A.png"));
             EXPECT_EQ(parts.last().contentType, "image/png");
             EXPECT_EQ(parts.last().headers.size(), 2);
             // The text field carries the name as it is.
             EXPECT_EQ(sent.first().field(QStringLiteral("fileName")), named.fileName);
         }},
        {QStringLiteral("a device id with a line break"),
         [&] {
             // A device id holding CR LF is stored for this one upload and then removed.
             // DeviceService's memory is reset so the stored value is not kept for later requests.
             ASSERT_TRUE(
                 KeychainHelper::save(QStringLiteral("ABCD\r\nX-Injected: 1"), DeviceService::deviceIDKey));
             upload(record(QStringLiteral("device"), imageBytes(3, 3)));
             SecretStore::standard().remove(KeychainHelper::service, DeviceService::deviceIDKey,
                                            SecretStore::Kind::identifier);
             DeviceService::resetMemoryForTesting();
         },
         [&](const Requests& sent) {
             ASSERT_EQ(sent.size(), 1);
             // The line break is dropped from the header's value, so no X-Injected header reaches
             // the server.
             EXPECT_EQ(sent.first().header("X-Device-Id"), "ABCDX-Injected: 1");
             EXPECT_FALSE(sent.first().header("X-Injected"));
         }},
    };
    // Each case starts with an empty log and an idle status, so a refused id is judged by its own
    // status text.
    for (const Mend& mend : mends) {
        SCOPED_TRACE(mend.what.toStdString());
        api().clearLog();
        sync().setSyncStatus(SyncStatus::idle());
        mend.act();
        mend.expect(api().requests());
    }
    // Only the registration of turning sync on reached the devices.
    EXPECT_EQ(api().devices().size(), 1);
}

// ---- Failures provoked for real ----

TEST_F(SyncCloudApiTest, FailedTransfersGiveTheirStatusTexts)
{
    const QString path = kUploads + QStringLiteral("/ss_item");
    // Nothing listens on the discard port.
    qputenv("QUILLSHOT_API_URL", "http://127.0.0.1:9");
    EXPECT_FALSE(replace(QStringLiteral("ss_item")));
    // A refused connection reads as offline.
    EXPECT_EQ(sync().syncStatus(), SyncStatus::error(kOffline));

    // TLS spoken to a plain HTTP server.
    qputenv("QUILLSHOT_API_URL", "https://127.0.0.1:" + QByteArray::number(api().baseUrl().port()));
    EXPECT_FALSE(replace(QStringLiteral("ss_item")));
    // A TLS handshake against a plain HTTP port fails with the secure-connection text.
    EXPECT_EQ(sync().syncStatus(),
              SyncStatus::error(QStringLiteral(
                  "Couldn't make a secure connection. Sync will retry on your next capture.")));
    // The URL points back at the fake, whose stall is needed next.
    qputenv("QUILLSHOT_API_URL", api().baseUrl().toEncoded());

    // The server stops reading the body: no progress until the timeout.
    api().stallAfter(path, 16);
    {
        // The fake stops reading after 16 bytes, so the 200 by 200 image cannot finish within the
        // 500 ms given to this block.
        const ScopedTimeout timeout(500ms);
        EXPECT_FALSE(replace(QStringLiteral("ss_item"), imageBytes(200, 200)));
    }
    // A timeout also reads as offline, and the last error line names the timeout.
    EXPECT_EQ(sync().syncStatus(), SyncStatus::error(kOffline));
    EXPECT_EQ(SyncApiSetup::loggedLines(QStringLiteral("replaceScreenshot error")).last(),
              QStringLiteral("ERROR [SyncService] replaceScreenshot error: The request timed out."));

    // A request cancelled while it waits.
    auto replacing = sync().replaceScreenshot(QStringLiteral("ss_item"), imageBytes(200, 200),
                                              QStringLiteral("E.png"), 200, 200, QStringLiteral("png"));
    // Waits until the fake has stalled a second request, the first being the one that timed out,
    // so the reply is in flight when it is aborted.
    ASSERT_TRUE(QTest::qWaitFor([&] { return api().stallsBegun() == 2; }, 10000));
    // Aborting every reply under the shared manager cancels the replace that is waiting.
    for (QNetworkReply* reply : SyncURLSession::shared().network().findChildren<QNetworkReply*>()) {
        reply->abort();
    }
    // The aborted replace fails and sets the interrupted text, not the offline one.
    EXPECT_FALSE(TaskWait::run(std::move(replacing)));
    EXPECT_EQ(sync().syncStatus(),
              SyncStatus::error(QStringLiteral("Sync was interrupted. It will retry on your next capture.")));
    // Releasing the stall lets the fake's held connections go, so nothing is left waiting after
    // the test.
    api().releaseStall();
}

// A server that sends a whole status line and headers, then hangs up before the body it promised:
// the status was read, but no answer arrived.
TEST_F(SyncCloudApiTest, AnAnswerCutShortAfterItsStatusIsAFailedTransfer)
{
    // A bare TCP server listening on a free local port, so the answer can be cut short in ways an
    // HTTP server would not allow.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QObject::connect(&server, &QTcpServer::newConnection, [&server] {
        QTcpSocket* socket = server.nextPendingConnection();
        auto received = std::make_shared<QByteArray>();
        // Bytes are gathered until the request is whole: a GET ends at the blank line, and
        // anything else ends with the closing boundary "--\r\n".
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, received] {
            *received += socket->readAll();
            const bool whole =
                received->startsWith("GET ") ? received->contains("\r\n\r\n") : received->endsWith("--\r\n");
            if (!whole) {
                return;
            }
            // Promises 400 bytes of body, sends a few, then hangs up.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 400\r\n"
                          "\r\n{\"id\":\"cut-");
            socket->disconnectFromHost();
        });
        // Each socket deletes itself once it disconnects.
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    });
    qputenv("QUILLSHOT_API_URL", "http://127.0.0.1:" + QByteArray::number(server.serverPort()));

    // The upload saw status 200 but no whole answer, so it retries with the network's error text
    // rather than "no response".
    const UploadOutcome cut = upload(record(QStringLiteral("cut"), imageBytes(3, 3)));
    EXPECT_EQ(cut.kind, UploadOutcome::Kind::retry);
    EXPECT_FALSE(cut.reason.isEmpty());
    EXPECT_NE(cut.reason, QStringLiteral("no response"));
    // Listing must throw SyncTransferError with the offline text. Reading the cut page as data
    // would reach ADD_FAILURE.
    try {
        TaskWait::run(sync().listCloudScreenshots(std::nullopt, 50));
        ADD_FAILURE() << "a page cut short was read";
    } catch (const SyncTransferError& error) {
        EXPECT_EQ(SyncService::statusMessage(error), kOffline) << error.description().toStdString();
    }
}

TEST_F(SyncCloudApiTest, AStalledUploadTimesOutAsARetry)
{
    // The upload stalls from the first byte of its body until released.
    api().stallAfter(kUploads, 0);
    const ScopedTimeout timeout(300ms);
    // A timeout during upload is a retry whose reason is the timeout text.
    EXPECT_EQ(upload(record(QStringLiteral("stalled"), imageBytes(64, 64))),
              UploadOutcome::retry(QStringLiteral("The request timed out.")));
    api().releaseStall();
}

// ---- Threads ----

TEST_F(SyncCloudApiTest, RequestsMayBeAwaitedFromAnyThread)
{
    const OutboxRecord made = record(QStringLiteral("from-a-pool-thread"), imageBytes(5, 5));
    // Set by the pool thread and read only after isFinished, so the main thread sees the final
    // values.
    QThread* resumedOn = nullptr;
    QThread* poolThread = nullptr;
    // Runs the upload from a pool thread. After the co_await, the coroutine must resume on that
    // same thread, not on the main thread.
    auto outcome = QtConcurrent::run([&] {
        poolThread = QThread::currentThread();
        auto upload = [&]() -> QCoro::Task<UploadOutcome> {
            auto sending = sync().uploadRecord(made);
            UploadOutcome result = co_await std::move(sending);
            resumedOn = QThread::currentThread();
            co_return result;
        };
        return TaskWait::run(upload());
    });
    // qWaitFor keeps the main thread's event loop turning while the pool thread waits for its
    // answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.isFinished(); }, 20000));
    EXPECT_EQ(outcome.result(), UploadOutcome::uploaded(QStringLiteral("ss_from-a-pool-thread")));
    EXPECT_EQ(resumedOn, poolThread);
    EXPECT_NE(resumedOn, qApp->thread());

    // A failure thrown on the main thread reaches the awaiting thread.
    signOut();
    // The signed-out error raised by the service reaches the catch on the pool thread, and the
    // lambda returns whether its code is signedOut.
    auto listing = QtConcurrent::run([&] {
        try {
            TaskWait::run(sync().listCloudScreenshots(std::nullopt, 50));
        } catch (const CloudLibraryError& error) {
            return error.code() == CloudLibraryError::Code::signedOut;
        }
        return false;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return listing.isFinished(); }, 20000));
    EXPECT_TRUE(listing.result());
}

TEST_F(SyncCloudApiTest, SavesWithTheClipboardStalledLeaveThePoolFree)
{
    QTemporaryDir saveFolder;
    MemorySettingsStore store;
    AppSettings settings(&store);
    settings.setSavePath(saveFolder.path());
    settings.setPlaySound(false);
    // Within this test, files is this FileService, which hides the fixture's folder. Its saves
    // pass images to the sync service, which pushes them to the clipboard.
    FileService files(PngEncoder::createDefault(), std::make_unique<FakeSoundPlayer>());
    files.syncService = &sync();
    // Clipboard pushes stall from the first byte of their body until released.
    api().stallAfter(kClipboard, 0);

    // A hand-off that waited for the push would hold one of these threads each.
    QThreadPool& pool = *QThreadPool::globalInstance();
    // The pool's size is kept so it can be restored. With four threads, holding one per save would
    // exhaust the pool after four saves.
    const int threads = pool.maxThreadCount();
    pool.setMaxThreadCount(4);
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    // Ten saves are made, more than the four pool threads.
    for (int i = 0; i < 10; ++i) {
        files.save(image, settings);
    }
    // Held pool threads would also starve the pushes themselves, which read the keyring there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return api().stallsBegun() >= 4; }, 20000))
        << "the pushes never reached the server";
    // A trivial pool task must finish within a second while every push is stalled, which shows no
    // pool thread is held.
    QElapsedTimer started;
    started.start();
    auto probe = QtConcurrent::run([] { return 42; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return probe.isFinished(); }, 1000));
    EXPECT_LT(started.elapsed(), 1000);

    api().releaseStall();
    // Once released, all ten pushes arrive.
    EXPECT_TRUE(QTest::qWaitFor([&] { return api().clipboardPushes().size() == 10; }, 30000));
    pool.setMaxThreadCount(threads);
}

} // namespace
