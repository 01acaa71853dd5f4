// Diagnostic reports against the fake identity service, with a fixed clock and user defaults of
// the test's own: when an automatic report goes out and when it stays home, what a manual report
// returns or throws, the two parts of the form byte for byte, the archive as unzip reads it, and
// that nothing secret the app logged reaches the service.
#include "Services/DiagnosticUploader.h"

#include "Platform/SystemLog.h"
#include "Services/AccountSessionService.h"
#include "Services/DeviceService.h"
#include "Services/DiagnosticError.h"
#include "Services/DiagnosticLog.h"
#include "Services/SyncService.h"
#include "Services/SyncTransferError.h"
#include "Services/SyncURLSession.h"
#include "Services/VeldaneAccountBridge.h"
#include "Utilities/Constants.h"
#include "Utilities/PlatformInfo.h"
#include "VeldaneAccount/KeychainStorage.h"
#include "VeldaneAccount/StoredSession.h"
#include "support/FakeAccountSetup.h"
#include "support/TaskWait.h"
#include "support/TestDefaults.h"
#include "support/ZipProbe.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

using Answer = FakeIdentityService::Answer;

const QString kDiagnostics = QStringLiteral("/diagnostics");
const QString kHealth = QStringLiteral("/health");
const QString kReason = QStringLiteral("capture_pipeline_failed");
// 2026-01-01 12:00:00.123 UTC.
constexpr qint64 kStartMs = 1767268800123;

QString repeated(const char* text, int count)
{
    return QString::fromUtf8(text).repeated(count);
}

class DiagnosticUploaderTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The log's lines stay in the process: some tests log megabytes.
        m_systemLog = DiagnosticLog::shared().setSystemLog(nullptr);
        uploader.consecutiveFailures = 0;
        uploader.recentCaptures = 0;
        uploader.recentFailures = 0;
        uploader.lastRecordingCodec.reset();
        uploader.setClock([this] { return now; });
        ASSERT_NO_FATAL_FAILURE(signIn());
        uploader.configure(bridge.get(), nullptr);
    }

    void TearDown() override
    {
        uploader.configure(nullptr, nullptr);
        uploader.setClock({});
        // Closed here, the kept-alive connections do not hold the fake service's stop for a second.
        SyncURLSession::shared().network().clearConnectionCache();
        bridge.reset();
        KeychainStorage(QStringLiteral("quillshot")).deleteData(KeychainStorage::Keys::session());
        DiagnosticLog::shared().setSystemLog(std::move(m_systemLog));
    }

    // A bridge signed in with a session the fake service knows.
    void signIn()
    {
        session = setup.service.addSession();
        KeychainStorage(QStringLiteral("quillshot"))
            .setJSON(StoredSession(session.vas, session.refreshToken, session.expiresAt,
                                   VeldaneAccount(VeldaneAccountID(session.accountId), session.email),
                                   QStringLiteral("quillshot"), QDateTime::currentDateTimeUtc()),
                     KeychainStorage::Keys::session());
        VeldaneAccountBridge::Dependencies dependencies;
        dependencies.network = &setup.network;
        bridge = std::make_unique<VeldaneAccountBridge>(std::move(dependencies));
        ASSERT_TRUE(TaskWait::run(bridge->restore()));
        ASSERT_TRUE(bridge->currentSession());
    }

    void runAuto(const QString& reason = kReason) { TaskWait::run(uploader.uploadAuto(reason)); }

    // The short code, or the description of what was thrown.
    QString runManual()
    {
        try {
            return QStringLiteral("code ") + TaskWait::run(uploader.uploadManual());
        } catch (const AppError& error) {
            return error.description();
        }
    }

    int sent() const { return setup.service.requestCount(kDiagnostics); }

    std::optional<double> mark(const QString& reason) const
    {
        const QVariantMap marks = defaults.store().value(DiagnosticUploader::throttleKey).toMap();
        return marks.contains(reason) ? std::optional(marks.value(reason).toDouble()) : std::nullopt;
    }

    double nowSeconds() const { return static_cast<double>(now.toMSecsSinceEpoch()) / 1000.0; }

    ScopedMemoryDefaults defaults;
    FakeAccountSetup setup;
    std::unique_ptr<VeldaneAccountBridge> bridge;
    FakeIdentityService::Session session;
    DiagnosticUploader& uploader = DiagnosticUploader::shared();
    QDateTime now = QDateTime::fromMSecsSinceEpoch(kStartMs, Qt::UTC);

private:
    std::unique_ptr<SystemLog> m_systemLog;
};

// ---- Automatic reports: the four gates and the hourly mark ----

struct AutoCase {
    const char* name;
    // Stored before the trigger; an invalid value leaves the key absent.
    QVariant enabled;
    QVariant marks;
    std::optional<Answer> health;
    bool signedIn = true;
    std::optional<Answer> upload;
    bool expectPosted = false;
    bool expectMarked = false;
};

const char* const kReasonText = "capture_pipeline_failed";

QVariantMap marksAgo(const char* reason, double secondsAgo)
{
    return {{QString::fromLatin1(reason), static_cast<double>(kStartMs) / 1000.0 - secondsAgo}};
}

const AutoCase autoCases[] = {
    {.name = "flagAbsentSends", .expectPosted = true, .expectMarked = true},
    {.name = "flagTrueSends", .enabled = true, .expectPosted = true, .expectMarked = true},
    {.name = "flagFalseSendsNothing", .enabled = false},
    {.name = "markWithinTheHourHolds", .marks = marksAgo(kReasonText, 3599), .expectMarked = true},
    {.name = "markAnHourOldLetsThrough",
     .marks = marksAgo(kReasonText, 3600),
     .expectPosted = true,
     .expectMarked = true},
    {.name = "markOfAnotherReasonLetsThrough",
     .marks = marksAgo("recording_finalize_failed", 10),
     .expectPosted = true,
     .expectMarked = true},
    {.name = "unreadableMarksCountAsNone",
     .marks = QStringLiteral("garbage"),
     .expectPosted = true,
     .expectMarked = true},
    {.name = "marksWithATextEntryCountAsNone",
     .marks = QVariantMap{{QString::fromLatin1(kReasonText), QStringLiteral("recent")}},
     .expectPosted = true,
     .expectMarked = true},
    {.name = "health404IsReachable",
     .health = Answer::json(404, {}),
     .expectPosted = true,
     .expectMarked = true},
    {.name = "health499IsReachable",
     .health = Answer::json(499, {}),
     .expectPosted = true,
     .expectMarked = true},
    {.name = "health503IsNot", .health = Answer::json(503, {})},
    {.name = "healthSlowButInTimeIsReachable",
     .health = Answer::json(200, {}).withDelay(2s),
     .expectPosted = true,
     .expectMarked = true},
    {.name = "healthStalledPastThreeSecondsIsNot", .health = Answer::json(200, {}).withDelay(4s)},
    {.name = "signedOutSendsNothing", .signedIn = false},
    {.name = "serverErrorLeavesNoMark",
     .upload = Answer::json(500, {{QStringLiteral("error"), QStringLiteral("x")}}),
     .expectPosted = true},
    {.name = "okWithoutShortCodeCountsAsSent",
     .upload = Answer::text(200, "thanks"),
     .expectPosted = true,
     .expectMarked = true},
};

void PrintTo(const AutoCase& c, std::ostream* out)
{
    *out << c.name;
}

class DiagnosticUploaderAutoTest : public DiagnosticUploaderTest,
                                   public testing::WithParamInterface<AutoCase> {};

TEST_P(DiagnosticUploaderAutoTest, SendsOnlyWhenEveryGateAllows)
{
    const AutoCase& c = GetParam();
    if (c.enabled.isValid()) {
        defaults.store().setValue(DiagnosticUploader::enabledKey, c.enabled);
    }
    if (c.marks.isValid()) {
        defaults.store().setValue(DiagnosticUploader::throttleKey, c.marks);
    }
    if (c.health) {
        setup.service.setAnswer(kHealth, *c.health);
    }
    if (c.upload) {
        setup.service.setAnswer(kDiagnostics, *c.upload);
    }
    if (!c.signedIn) {
        bridge.reset();
    }

    runAuto();

    EXPECT_EQ(sent(), c.expectPosted ? 1 : 0);
    const std::optional<double> stored = mark(kReason);
    if (!c.expectMarked) {
        EXPECT_FALSE(stored);
    } else if (c.expectPosted) {
        EXPECT_EQ(stored, nowSeconds()) << "the mark is the time of the report, to the millisecond";
    } else {
        EXPECT_TRUE(stored) << "an earlier mark is kept";
    }
    // Marks of other reasons are never removed.
    if (c.marks.typeId() == QMetaType::QVariantMap) {
        for (const QString& reason : c.marks.toMap().keys()) {
            if (reason != kReason && c.marks.toMap().value(reason).typeId() == QMetaType::Double) {
                EXPECT_TRUE(mark(reason)) << reason.toStdString();
            }
        }
    }
    // Reports only go out once the service answered its health check.
    if (c.expectPosted) {
        EXPECT_EQ(setup.service.requests().first().path, kHealth);
    }
}

INSTANTIATE_TEST_SUITE_P(Gates, DiagnosticUploaderAutoTest, testing::ValuesIn(autoCases),
                         [](const testing::TestParamInfo<AutoCase>& param) {
                             return std::string(param.param.name);
                         });

TEST_F(DiagnosticUploaderTest, TheHourlyMarkHoldsPerReasonAndExpires)
{
    runAuto(kReason);
    runAuto(kReason);
    EXPECT_EQ(sent(), 1) << "a second report for one reason within the hour";
    runAuto(QStringLiteral("recording_finalize_failed"));
    EXPECT_EQ(sent(), 2) << "another reason has a mark of its own";

    now = now.addSecs(3599);
    runAuto(kReason);
    EXPECT_EQ(sent(), 2);
    now = now.addSecs(1);
    runAuto(kReason);
    EXPECT_EQ(sent(), 3);

    const QVariantMap marks = defaults.store().value(DiagnosticUploader::throttleKey).toMap();
    EXPECT_EQ(marks.keys(), (QStringList{QStringLiteral("capture_pipeline_failed"),
                                         QStringLiteral("recording_finalize_failed")}));
}

TEST_F(DiagnosticUploaderTest, TheThirdFailureInARowAsksForAReportAndASuccessResetsTheRun)
{
    const auto fail = [] { TaskWait::run(DiagnosticUploader::fireAutoIfRunOfThree()); };
    fail();
    fail();
    EXPECT_EQ(sent(), 0);
    uploader.recordCaptureSuccess();
    fail();
    fail();
    EXPECT_EQ(sent(), 0) << "a success in between starts the run again";
    EXPECT_EQ(uploader.recentCaptures, 5);
    EXPECT_EQ(uploader.recentFailures, 4);

    fail();
    ASSERT_EQ(sent(), 1);
    const QJsonObject metadata = setup.service.diagnosticReports().first().metadataJson();
    EXPECT_EQ(metadata.value(QStringLiteral("terminate_reason")), QJsonValue(kReason));
    EXPECT_EQ(metadata.value(QStringLiteral("extra")),
              QJsonValue(QJsonObject{{QStringLiteral("recent_capture_count"), 6},
                                     {QStringLiteral("cloud_sync_enabled"), false},
                                     {QStringLiteral("recent_failure_count"), 5}}));

    fail();
    EXPECT_EQ(sent(), 1) << "a fourth failure within the hour";
    now = now.addSecs(3600);
    fail();
    EXPECT_EQ(sent(), 2) << "every failure after the third asks again";
    EXPECT_EQ(uploader.consecutiveFailures, 5);
}

// ---- Manual reports and the service's answers ----

struct AnswerCase {
    const char* name;
    Answer upload;
    // What the settings window shows: "code …" or the error's text.
    const char* manual;
    bool autoCountsAsSent;
};

const AnswerCase answerCases[] = {
    {"shortCode", Answer::json(200, {{QStringLiteral("short_code"), QStringLiteral("QS-7K2P")}}),
     "code QS-7K2P", true},
    {"createdWithShortCode", Answer::json(201, {{QStringLiteral("short_code"), QStringLiteral("A1")}}),
     "code A1", true},
    {"okNotJson", Answer::text(200, "<html>ok</html>", "text/html"),
     "The diagnostics server returned an unexpected response.", true},
    {"okWithoutShortCode", Answer::json(200, {{QStringLiteral("ok"), true}}),
     "The diagnostics server returned an unexpected response.", true},
    {"okEmptyShortCode", Answer::json(200, {{QStringLiteral("short_code"), QString()}}),
     "The diagnostics server returned an unexpected response.", true},
    {"okNumericShortCode", Answer::json(200, {{QStringLiteral("short_code"), 42}}),
     "The diagnostics server returned an unexpected response.", true},
    {"errorWinsOverMessage",
     Answer::json(400, {{QStringLiteral("error"), QStringLiteral("invalid_report")},
                        {QStringLiteral("message"), QStringLiteral("Report rejected")}}),
     "invalid_report", false},
    {"messageAlone",
     Answer::json(429, {{QStringLiteral("message"), QStringLiteral("Too many reports today")}}),
     "Too many reports today", false},
    {"errorNotTextFallsToMessage",
     Answer::json(500,
                  {{QStringLiteral("error"), 7}, {QStringLiteral("message"), QStringLiteral("Try later")}}),
     "Try later", false},
    {"neitherGivesTheStatus", Answer::text(413, "Payload Too Large"), "Diagnostics upload returned HTTP 413.",
     false},
    {"jsonWithoutTextsGivesTheStatus", Answer::json(503, {{QStringLiteral("retry"), true}}),
     "Diagnostics upload returned HTTP 503.", false},
    // A redirect is not followed: the session token stays with the address it was meant for.
    {"redirectIsNotFollowed", Answer::text(307, "").withHeader("Location", "http://127.0.0.1:9/diagnostics"),
     "Diagnostics upload returned HTTP 307.", false},
};

void PrintTo(const AnswerCase& c, std::ostream* out)
{
    *out << c.name;
}

class DiagnosticUploaderAnswerTest : public DiagnosticUploaderTest,
                                     public testing::WithParamInterface<AnswerCase> {};

TEST_P(DiagnosticUploaderAnswerTest, ManualShowsTheCodeOrTheTextAndAutoCountsAnyTwoHundred)
{
    const AnswerCase& c = GetParam();
    setup.service.setAnswer(kDiagnostics, c.upload);

    EXPECT_EQ(runManual(), QString::fromUtf8(c.manual));
    EXPECT_FALSE(uploader.isManualInFlight());
    EXPECT_FALSE(mark(kReason)) << "a manual report leaves no mark";

    runAuto();
    EXPECT_EQ(mark(kReason).has_value(), c.autoCountsAsSent);
    EXPECT_EQ(sent(), 2);
}

INSTANTIATE_TEST_SUITE_P(Answers, DiagnosticUploaderAnswerTest, testing::ValuesIn(answerCases),
                         [](const testing::TestParamInfo<AnswerCase>& param) {
                             return std::string(param.param.name);
                         });

TEST_F(DiagnosticUploaderTest, AManualReportIgnoresTheSwitchTheMarkAndTheHealthCheck)
{
    defaults.store().setValue(DiagnosticUploader::enabledKey, false);
    defaults.store().setValue(DiagnosticUploader::throttleKey, marksAgo(kReasonText, 1));
    setup.service.setAnswer(kHealth, Answer::json(503, {}));

    const QString shown = runManual();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("code "))) << shown.toStdString();
    EXPECT_EQ(sent(), 1);
    EXPECT_EQ(setup.service.requestCount(kHealth), 0);
    EXPECT_EQ(setup.service.diagnosticReports().first().metadataJson().value(QStringLiteral("kind")),
              QJsonValue(QStringLiteral("manual")));
}

TEST_F(DiagnosticUploaderTest, AManualReportNeedsASignedInSession)
{
    bridge.reset();
    EXPECT_EQ(runManual(), QStringLiteral("Sign in to Quillshot before sending a report."));
    uploader.configure(nullptr, nullptr);
    EXPECT_EQ(runManual(), QStringLiteral("Sign in to Quillshot before sending a report."));
    EXPECT_EQ(setup.service.requests().size(), 0);
    EXPECT_FALSE(uploader.isManualInFlight());
}

TEST_F(DiagnosticUploaderTest, ASecondManualReportWhileOneRunsFailsAtOnce)
{
    setup.service.setAnswer(
        kDiagnostics,
        Answer::json(200, {{QStringLiteral("short_code"), QStringLiteral("FIRST")}}).withDelay(500ms));
    QCoro::Task<QString> first = uploader.uploadManual();
    EXPECT_TRUE(uploader.isManualInFlight());

    EXPECT_EQ(runManual(), QStringLiteral("A diagnostic report is already being sent."));
    EXPECT_TRUE(uploader.isManualInFlight());
    // An automatic report neither waits for it nor is held back by it.
    runAuto();
    EXPECT_TRUE(mark(kReason));

    EXPECT_EQ(TaskWait::run(std::move(first)), QStringLiteral("FIRST"));
    EXPECT_FALSE(uploader.isManualInFlight());
    EXPECT_EQ(sent(), 2);
}

TEST_F(DiagnosticUploaderTest, AnUnreachableServiceThrowsTheNetworksOwnError)
{
    qputenv("QUILLSHOT_IDENTITY_URL", "http://127.0.0.1:9/");
    try {
        TaskWait::run(uploader.uploadManual());
        ADD_FAILURE() << "no error";
    } catch (const SyncTransferError& error) {
        EXPECT_EQ(error.kind(), SyncTransferError::Kind::offline);
        EXPECT_FALSE(error.description().isEmpty());
    }
    EXPECT_FALSE(uploader.isManualInFlight());
    qputenv("QUILLSHOT_IDENTITY_URL", setup.service.baseUrl().toEncoded());
}

// ---- What is sent ----

TEST_F(DiagnosticUploaderTest, TheFormIsSentByteForByteWithTheTokenOnlyOnTheUpload)
{
    runAuto();
    ASSERT_EQ(sent(), 1);
    const FakeIdentityService::DiagnosticReport report = setup.service.diagnosticReports().first();
    const FakeIdentityService::Request& request = report.request;

    const QByteArray contentType = request.header("Content-Type").value_or(QByteArray());
    const QRegularExpressionMatch boundary =
        QRegularExpression(QStringLiteral("^multipart/form-data; boundary=(Boundary-[0-9A-F]{8}-[0-9A-F]{4}-"
                                          "[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})$"))
            .match(QString::fromLatin1(contentType));
    ASSERT_TRUE(boundary.hasMatch()) << contentType.toStdString();
    EXPECT_EQ(request.method, QStringLiteral("POST"));
    EXPECT_EQ(request.header("Authorization"), "Bearer " + session.vas.toUtf8());
    for (const auto& other : setup.service.requests(kHealth)) {
        EXPECT_EQ(other.method, QStringLiteral("HEAD"));
        EXPECT_FALSE(other.header("Authorization")) << "the health check carries no token";
    }

    // The metadata is what the uploader builds for this report; the file name has the clock's
    // whole seconds.
    const QByteArray metadata = uploader.buildMetadata(QStringLiteral("auto"), kReason);
    EXPECT_EQ(report.metadata, metadata);
    const QByteArray delimiter = "--" + boundary.captured(1).toLatin1();
    const QByteArray expected = delimiter +
                                "\r\n"
                                "Content-Disposition: form-data; name=\"metadata\"\r\n"
                                "Content-Type: text/plain; charset=utf-8\r\n\r\n" +
                                metadata + "\r\n" + delimiter + "\r\n" +
                                "Content-Disposition: form-data; name=\"blob\"; "
                                "filename=\"quillshot-linux-1767268800.zip\"\r\n"
                                "Content-Type: application/zip\r\n\r\n" +
                                report.blob + "\r\n" + delimiter + "--\r\n";
    EXPECT_EQ(request.body, expected);
    EXPECT_EQ(request.header("Content-Length"), QByteArray::number(expected.size()));
}

TEST_F(DiagnosticUploaderTest, TheMetadataDescribesTheClientAndItsCounters)
{
    AccountSessionService accountSession;
    DeviceService device;
    defaults.store().setValue(SyncService::syncEnabledKey, true);
    auto sync = std::make_unique<SyncService>(accountSession, device);
    ASSERT_TRUE(sync->isSyncEnabled());
    uploader.configure(bridge.get(), sync.get());
    uploader.recordCaptureSuccess();
    uploader.recordCaptureFailure();
    uploader.noteRecordingCodec(QStringLiteral("h264/mp4"));

    const QString version =
        Constants::version() + QStringLiteral(" (build ") + Constants::build() + QLatin1Char(')');
    const QJsonObject expected{
        {QStringLiteral("kind"), QStringLiteral("auto")},
        {QStringLiteral("session_id"), QJsonValue::Null},
        {QStringLiteral("client_kind"), QStringLiteral("quillshot-linux")},
        {QStringLiteral("client_version"), version},
        {QStringLiteral("client_role"), QJsonValue::Null},
        {QStringLiteral("os_version"), QStringLiteral("Linux ") + PlatformInfo::operatingSystemVersion()},
        {QStringLiteral("terminate_reason"), QStringLiteral("recording_finalize_failed")},
        {QStringLiteral("codec"), QStringLiteral("h264/mp4")},
        {QStringLiteral("extra"), QJsonObject{{QStringLiteral("recent_capture_count"), 2},
                                              {QStringLiteral("cloud_sync_enabled"), true},
                                              {QStringLiteral("recent_failure_count"), 1}}},
    };
    const QByteArray encoded =
        uploader.buildMetadata(QStringLiteral("auto"), QStringLiteral("recording_finalize_failed"));
    EXPECT_FALSE(encoded.contains('\n')) << "compact JSON";
    EXPECT_EQ(QJsonDocument::fromJson(encoded).object(), expected);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Linux \\d+\\.\\d+\\.\\d+$"))
                    .match(DiagnosticUploader::osVersionString())
                    .hasMatch());

    // A manual report has no reason; a success clears the codec; a sync service that is gone
    // reads as sync off.
    uploader.recordCaptureSuccess();
    sync.reset();
    const QJsonObject manual =
        QJsonDocument::fromJson(uploader.buildMetadata(QStringLiteral("manual"), std::nullopt)).object();
    EXPECT_EQ(manual.value(QStringLiteral("kind")), QJsonValue(QStringLiteral("manual")));
    EXPECT_EQ(manual.value(QStringLiteral("terminate_reason")), QJsonValue(QJsonValue::Null));
    EXPECT_EQ(manual.value(QStringLiteral("codec")), QJsonValue(QJsonValue::Null));
    EXPECT_EQ(manual.value(QStringLiteral("extra")).toObject().value(QStringLiteral("cloud_sync_enabled")),
              QJsonValue(false));
}

TEST_F(DiagnosticUploaderTest, ALongReasonIsCutInTheMetadataButWholeInTheArchive)
{
    // The cut falls inside the two-byte "é": it goes whole.
    const QString reason = repeated("a", 60) + QStringLiteral("\u00e9tail");
    runAuto(reason);
    ASSERT_EQ(sent(), 1);
    const FakeIdentityService::DiagnosticReport report = setup.service.diagnosticReports().first();
    const QString cut = report.metadataJson().value(QStringLiteral("terminate_reason")).toString();
    EXPECT_EQ(cut, repeated("a", 60) + QStringLiteral("..."));

    const ZipProbe::Result unzipped = ZipProbe::check(report.blob, QStringLiteral("diagnostic.json"));
    ASSERT_TRUE(unzipped.intact) << unzipped.testOutput.toStdString();
    const QJsonObject extra = QJsonDocument::fromJson(unzipped.content)
                                  .object()
                                  .value(QStringLiteral("stats"))
                                  .toObject()
                                  .value(QStringLiteral("extra"))
                                  .toObject();
    EXPECT_EQ(extra.value(QStringLiteral("terminate_reason")), QJsonValue(reason));
    EXPECT_TRUE(mark(reason)) << "the mark is kept under the whole reason";
}

TEST_F(DiagnosticUploaderTest, TheArchiveHoldsOneFileWithTheLatestLogLinesOldestFirst)
{
    for (int index = 0; index < 250; ++index) {
        DiagnosticLog::shared().log(DiagnosticLog::Level::info, QStringLiteral("[Test] line %1").arg(index));
    }
    DiagnosticLog::shared().log(DiagnosticLog::Level::error, QStringLiteral("[Test] the last one"));
    uploader.recordCaptureFailure();
    ASSERT_FALSE(TaskWait::run(uploader.uploadManual()).isEmpty());
    ASSERT_EQ(sent(), 1);
    const FakeIdentityService::DiagnosticReport report = setup.service.diagnosticReports().first();
    EXPECT_EQ(report.blobContentType, "application/zip");
    EXPECT_EQ(report.metadataContentType, "text/plain; charset=utf-8");

    const ZipProbe::Result unzipped = ZipProbe::check(report.blob, QStringLiteral("diagnostic.json"));
    ASSERT_TRUE(unzipped.intact) << unzipped.testOutput.toStdString();
    EXPECT_EQ(unzipped.names, QStringList{QStringLiteral("diagnostic.json")});
    QJsonParseError parseError;
    const QJsonObject content = QJsonDocument::fromJson(unzipped.content, &parseError).object();
    ASSERT_EQ(parseError.error, QJsonParseError::NoError);
    EXPECT_FALSE(unzipped.content.contains('\n')) << "compact JSON";
    EXPECT_EQ(QStringList(content.keys()),
              (QStringList{QStringLiteral("captured_at"), QStringLiteral("log_buffer"),
                           QStringLiteral("schema_version"), QStringLiteral("stats")}));
    EXPECT_EQ(content.value(QStringLiteral("schema_version")), QJsonValue(1));
    EXPECT_EQ(content.value(QStringLiteral("captured_at")),
              QJsonValue(QStringLiteral("2026-01-01T12:00:00.123Z")));

    const QJsonArray lines = content.value(QStringLiteral("log_buffer")).toArray();
    ASSERT_EQ(lines.size(), 200);
    const QJsonObject last = lines.last().toObject();
    EXPECT_EQ(last.value(QStringLiteral("msg")), QJsonValue(QStringLiteral("[Test] the last one")));
    EXPECT_EQ(last.value(QStringLiteral("level")), QJsonValue(QStringLiteral("ERROR")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"))
                    .match(last.value(QStringLiteral("ts")).toString())
                    .hasMatch())
        << last.value(QStringLiteral("ts")).toString().toStdString();
    EXPECT_EQ(lines.first().toObject().value(QStringLiteral("msg")),
              QJsonValue(QStringLiteral("[Test] line 51")));
    EXPECT_EQ(lines.first().toObject().value(QStringLiteral("level")), QJsonValue(QStringLiteral("INFO")));

    const QJsonObject stats{
        {QStringLiteral("app"), QJsonObject{{QStringLiteral("version"), Constants::version()},
                                            {QStringLiteral("platform"), QStringLiteral("linux")},
                                            {QStringLiteral("session_id"), QJsonValue::Null}}},
        {QStringLiteral("extra"), QJsonObject{{QStringLiteral("kind"), QStringLiteral("manual")},
                                              {QStringLiteral("terminate_reason"), QJsonValue::Null},
                                              {QStringLiteral("recent_capture_count"), 1},
                                              {QStringLiteral("recent_failure_count"), 1},
                                              {QStringLiteral("cloud_sync_enabled"), false}}},
    };
    EXPECT_EQ(content.value(QStringLiteral("stats")), QJsonValue(stats));
}

TEST_F(DiagnosticUploaderTest, AnArchiveOverFiveMebibytesIsNeverSent)
{
    // Plain words survive redaction, so the ring keeps them at full length: 200 × 27 KB.
    const QString filler = QStringLiteral("lorem ipsum dolor ").repeated(1500);
    for (int index = 0; index < DiagnosticLog::ringCapacity; ++index) {
        DiagnosticLog::shared().log(DiagnosticLog::Level::info, filler);
    }
    EXPECT_EQ(runManual(), QStringLiteral("Diagnostic bundle is too large to send."));
    runAuto();
    EXPECT_EQ(sent(), 0);
    EXPECT_FALSE(mark(kReason));
    EXPECT_FALSE(uploader.isManualInFlight());

    // A ring of ordinary lines again, for the tests after this one.
    for (int index = 0; index < DiagnosticLog::ringCapacity; ++index) {
        DiagnosticLog::shared().log(DiagnosticLog::Level::info, QStringLiteral("[Test] small"));
    }
    EXPECT_TRUE(runManual().startsWith(QStringLiteral("code ")));
}

TEST(DiagnosticUploaderMetadataTest, MetadataOverTheLimitLosesItsExtra)
{
    const QJsonObject extra{{QStringLiteral("note"), QStringLiteral("x").repeated(20000)}};
    const QJsonObject table{{QStringLiteral("kind"), QStringLiteral("auto")},
                            {QStringLiteral("extra"), extra}};
    const QJsonObject sent = QJsonDocument::fromJson(DiagnosticUploader::encodeMetadata(table)).object();
    EXPECT_EQ(sent.value(QStringLiteral("extra")), QJsonValue(QJsonObject()));
    EXPECT_EQ(sent.value(QStringLiteral("kind")), QJsonValue(QStringLiteral("auto")));

    // At the limit exactly, nothing changes; the second encoding is used whatever its size.
    const QByteArray atLimit = DiagnosticUploader::encodeMetadata(table, 1 << 20);
    EXPECT_EQ(DiagnosticUploader::encodeMetadata(table, atLimit.size()), atLimit);
    const QJsonObject stillLarge{{QStringLiteral("kind"), QStringLiteral("y").repeated(20000)},
                                 {QStringLiteral("extra"), extra}};
    const QByteArray second = DiagnosticUploader::encodeMetadata(stillLarge);
    EXPECT_GT(second.size(), DiagnosticUploader::metadataLimit);
    EXPECT_EQ(QJsonDocument::fromJson(second).object().value(QStringLiteral("extra")),
              QJsonValue(QJsonObject()));
}

// ---- Cutting texts by UTF-8 bytes ----

struct CutCase {
    const char* name;
    QString text;
    qsizetype limit;
    QString expected;
};

const CutCase cutCases[] = {
    {"empty", QString(), 64, QString()},
    {"fitsExactly", repeated("a", 64), 64, repeated("a", 64)},
    {"oneByteOver", repeated("a", 65), 64, repeated("a", 61) + QStringLiteral("...")},
    {"twoByteCharacterAcrossTheEdge", repeated("a", 60) + QStringLiteral("\u00e9bcd"), 64,
     repeated("a", 60) + QStringLiteral("...")},
    {"twoByteCharacterJustFits", repeated("a", 59) + QStringLiteral("\u00e9bcde"), 64,
     repeated("a", 59) + QStringLiteral("\u00e9...")},
    // A letter and its combining accent are one character.
    {"combiningAccentStaysWithItsLetter", repeated("a", 60) + QStringLiteral("e\u0301zz"), 64,
     repeated("a", 60) + QStringLiteral("...")},
    {"zwjFamilyGoesWhole", repeated("a", 50) + QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467zz"),
     64, repeated("a", 50) + QStringLiteral("...")},
    {"flagGoesWhole", repeated("a", 57) + QStringLiteral("\U0001F1EB\U0001F1F7b"), 64,
     repeated("a", 57) + QStringLiteral("...")},
    {"threeByteCharacters", repeated("\u20ac", 30), 64, repeated("\u20ac", 20) + QStringLiteral("...")},
    {"osVersionLimit", repeated("9", 200), 128, repeated("9", 125) + QStringLiteral("...")},
};

void PrintTo(const CutCase& c, std::ostream* out)
{
    *out << c.name;
}

class DiagnosticUploaderCutTest : public testing::TestWithParam<CutCase> {};

TEST_P(DiagnosticUploaderCutTest, CutsWholeCharactersToTheByteLimit)
{
    const CutCase& c = GetParam();
    const QString cut = DiagnosticUploader::truncate(c.text, c.limit);
    EXPECT_EQ(cut, c.expected);
    EXPECT_LE(cut.toUtf8().size(), c.limit);
}

INSTANTIATE_TEST_SUITE_P(Texts, DiagnosticUploaderCutTest, testing::ValuesIn(cutCases),
                         [](const testing::TestParamInfo<CutCase>& param) {
                             return std::string(param.param.name);
                         });

// ---- No secrets in reports ----

TEST_F(DiagnosticUploaderTest, NothingSecretTheAppLoggedReachesTheService)
{
    const QString jwt =
        QStringLiteral("eyJhbGciOiJSUzI1NiIsImtpZCI6ImsxIn0.eyJzdWIiOiJ2YV8xMjMiLCJleHAiOjE3NjcyNjg4MDB9."
                       "c2lnbmF0dXJlLWJ5dGVzLWhlcmUtMTIzNDU2Nzg5MA");
    const QString proof =
        QStringLiteral("eyJ0eXAiOiJkcG9wK2p3dCIsImFsZyI6IkVTMjU2In0.eyJodG0iOiJQT1NUIiwianRpIjoiYSJ9."
                       "MEUCIQCv3kLm9PqRsT7uVwXyZ0a1B2c3D4e5F6g7H8i9J0");
    const QString clientSecret = QStringLiteral("cs_live_Zx81kQ");
    const QString urlPassword = QStringLiteral("Tr0ub4dor&3");
    const QString home = QDir::homePath();
    const QString ipv6 = QStringLiteral("2a02:8071::7c4e");
    const QString linkLocal = QStringLiteral("fe80::1c2b:3dff:fe4e:5f60");
    struct Secret {
        QString line;
        QString secret;
    };
    const QList<Secret> corpus{
        {QStringLiteral("[Account] restored session ") + session.vas, session.vas},
        {QStringLiteral("[Account] vas=") + session.vas + QStringLiteral(" expires soon"), session.vas},
        {QStringLiteral("[Account] refresh with ") + session.refreshToken, session.refreshToken},
        {QStringLiteral("{\"refresh_token\":\"") + session.refreshToken + QStringLiteral("\"}"),
         session.refreshToken},
        {QStringLiteral("[OIDC] id token ") + jwt, jwt},
        {QStringLiteral("[OIDC] id token ") + jwt, jwt.section(QLatin1Char('.'), 1, 1)},
        {QStringLiteral("[Sync] DPoP: ") + proof, proof.section(QLatin1Char('.'), 2, 2)},
        {QStringLiteral("[Sync] Authorization: Bearer ") + session.vas, session.vas},
        {QStringLiteral("[OIDC] token request client_secret=") + clientSecret + QStringLiteral("&code=1"),
         clientSecret},
        {QStringLiteral("[Updater] feed https://sam:") + urlPassword + QStringLiteral("@feeds.example.com/x"),
         urlPassword},
        {QStringLiteral("[Account] signed in as ") + session.email, session.email},
        {QStringLiteral("[FileService] saved ") + home + QStringLiteral("/Pictures/Quillshot/Shot.png"),
         home},
        {QStringLiteral("[Reachability] peer ") + ipv6 + QStringLiteral(" up"), QStringLiteral("8071")},
        {QStringLiteral("[Reachability] peer [") + linkLocal + QStringLiteral("]:443 up"),
         QStringLiteral("1c2b:3dff")},
    };
    for (const Secret& entry : corpus) {
        DiagnosticLog::shared().log(DiagnosticLog::Level::error, entry.line);
    }

    runAuto();
    const QString code = runManual();
    ASSERT_TRUE(code.startsWith(QStringLiteral("code "))) << code.toStdString();
    ASSERT_EQ(sent(), 2);

    for (const FakeIdentityService::DiagnosticReport& report : setup.service.diagnosticReports()) {
        const ZipProbe::Result unzipped = ZipProbe::check(report.blob, QStringLiteral("diagnostic.json"));
        ASSERT_TRUE(unzipped.intact) << unzipped.testOutput.toStdString();
        QStringList messages;
        for (const QJsonValue& line : QJsonDocument::fromJson(unzipped.content)
                                          .object()
                                          .value(QStringLiteral("log_buffer"))
                                          .toArray()) {
            messages.append(line.toObject().value(QStringLiteral("msg")).toString());
        }
        const QString logged = messages.join(QLatin1Char('\n'));
        ASSERT_TRUE(logged.contains(QStringLiteral("[Account] restored session"))) << "the corpus was logged";
        for (const Secret& entry : corpus) {
            SCOPED_TRACE(entry.line.toStdString());
            EXPECT_FALSE(report.request.body.contains(entry.secret.toUtf8()));
            EXPECT_FALSE(unzipped.content.contains(entry.secret.toUtf8()));
            EXPECT_FALSE(logged.contains(entry.secret)) << logged.toStdString();
        }
    }
}

} // namespace
