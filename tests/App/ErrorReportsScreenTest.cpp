// The real app reports its failures to the identity service the way a user's copy would: a
// capture that cannot be saved (the save folder is a regular file) shows its alert, the user
// dismisses it, and the next flush tick posts the failure as an anonymous error event. In the EU,
// with no choice made, nothing leaves at all, not even what was collected before the region was
// known.
#include "Services/DiagnosticLog.h"
#include "Utilities/PlatformInfo.h"
#include "fixtures/FakeIdentityService.h"
#include "support/AppFiles.h"
#include "support/AppProcess.h"
#include "support/FailingCapture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

const QString kEvents = QStringLiteral("/api/error-events");
// One flush tick (60 s) after launch, with room for a slow start.
constexpr int kReportWindowMs = 75000;

QString settingsPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Quillshot/Quillshot.json");
}

QString logText()
{
    QFile file(DiagnosticLog::defaultLogDirectory() + QLatin1Char('/') + DiagnosticLog::logFileName());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

class ErrorReportsScreenTest : public testing::Test {
protected:
    // A returning user whose save folder has become a regular file.
    void prepare(const QJsonObject& extraSettings)
    {
        QJsonObject settings{{QStringLiteral("hasCompletedOnboardingV3"), true},
                             {QStringLiteral("openEditorAfterCapture"), false},
                             {QStringLiteral("playSound"), false}};
        for (auto it = extraSettings.begin(); it != extraSettings.end(); ++it) {
            settings.insert(it.key(), it.value());
        }
        ASSERT_TRUE(QDir().mkpath(QFileInfo(settingsPath()).path()));
        QFile file(settingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(settings).toJson());
        file.close();

        ASSERT_NO_FATAL_FAILURE(FailingCapture::breakSaveFolder());
    }

    void launch()
    {
        auto environment = AppProcess::environment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QUILLSHOT_IDENTITY_URL"), service.baseUrl().toString());
        app.process().setProcessEnvironment(environment);
        sinceLaunch.start();
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(app.waitForTrace(QStringLiteral("launch finished"), 20000));
        // A signed-out start shows the sign-in window; its taking the focus would close a mode
        // picker opened before it.
        ASSERT_TRUE(QTest::qWaitFor(
            [] { return AppFiles::isWindowVisible(QStringLiteral("^Sign in to Quillshot$")); }, 10000));
    }

    void TearDown() override
    {
        EXPECT_TRUE(app.quit());
        for (const auto& request : service.requests()) {
            EXPECT_FALSE(request.header("Authorization")) << request.path.toStdString();
        }
    }

    FakeIdentityService service;
    AppProcess app;
    QElapsedTimer sinceLaunch;
};

TEST_F(ErrorReportsScreenTest, AFailedCaptureReachesTheServiceAtTheNextFlush)
{
    ASSERT_NO_FATAL_FAILURE(prepare({}));
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_NO_FATAL_FAILURE(FailingCapture::failFullScreenCaptureAndDismissTheAlert());

    ASSERT_TRUE(QTest::qWaitFor([&] { return service.requestCount(kEvents) > 0; },
                                static_cast<int>(kReportWindowMs - sinceLaunch.elapsed())))
        << "no error report within 75 s of launch";
    QTest::qWait(2000);
    ASSERT_EQ(service.requestCount(kEvents), 1);
    EXPECT_EQ(service.requestCount(QStringLiteral("/api/geo")), 1);

    const QJsonObject batch = service.errorEventBodies().first();
    EXPECT_EQ(batch.value(QStringLiteral("schema_version")), QJsonValue(1));
    EXPECT_EQ(batch.value(QStringLiteral("app_slug")), QJsonValue(QStringLiteral("quillshot")));
    EXPECT_EQ(batch.value(QStringLiteral("platform")), QJsonValue(QStringLiteral("linux")));
    EXPECT_EQ(batch.value(QStringLiteral("app_version")),
              QJsonValue(QStringLiteral(QUILLSHOT_TEST_APP_VERSION)));
    EXPECT_EQ(batch.value(QStringLiteral("os_version")), QJsonValue(PlatformInfo::operatingSystemVersion()));

    static const QRegularExpression path(QStringLiteral(R"((?:[A-Za-z]:[\\/]|\\\\|/)[^\s,;"'<>]+)"));
    static const QRegularExpression longNumber(QStringLiteral(R"(\d{4,})"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    bool reported = false;
    for (const QJsonValue& value : batch.value(QStringLiteral("events")).toArray()) {
        const QJsonObject event = value.toObject();
        const QString text = event.value(QStringLiteral("message_template")).toString();
        SCOPED_TRACE(text.toStdString());
        EXPECT_FALSE(path.match(text).hasMatch());
        EXPECT_FALSE(longNumber.match(text).hasMatch());
        EXPECT_FALSE(text.contains(QDir::homePath()));
        if (event.value(QStringLiteral("severity")) == QJsonValue(QStringLiteral("error")) &&
            event.value(QStringLiteral("category")) == QJsonValue(QStringLiteral("diagnostics")) &&
            text.contains(QStringLiteral("capture.fullscreen failed"))) {
            reported = true;
        }
    }
    EXPECT_TRUE(reported) << QJsonDocument(batch).toJson().toStdString();
}

TEST_F(ErrorReportsScreenTest, InTheEUWithoutAChoiceNothingIsSent)
{
    // An earlier launch found the device outside the EU, so what this one logs before the probe
    // answers is collected; the answer, kept back a few seconds, now says EU.
    ASSERT_NO_FATAL_FAILURE(prepare({{QStringLiteral("veldane.error_telemetry_eu_region"), false}}));
    service.setAnswer(QStringLiteral("/api/geo"),
                      FakeIdentityService::Answer::json(200, {{QStringLiteral("eu"), true}}).withDelay(3s));
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return service.requestCount(QStringLiteral("/api/geo")) == 1; }, 10000));
    ASSERT_NO_FATAL_FAILURE(FailingCapture::failFullScreenCaptureAndDismissTheAlert());
    // The failure is an error line, the kind that would be reported anywhere else.
    EXPECT_TRUE(logText().contains(QStringLiteral("[ERROR]")));

    QTest::qWait(static_cast<int>(std::max<qint64>(0, kReportWindowMs - sinceLaunch.elapsed())));
    EXPECT_EQ(service.requestCount(kEvents), 0);

    QFile settings(settingsPath());
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    const QJsonObject stored = QJsonDocument::fromJson(settings.readAll()).object();
    EXPECT_EQ(stored.value(QStringLiteral("veldane.error_telemetry_eu_region")), QJsonValue(true));
    EXPECT_FALSE(stored.contains(QStringLiteral("veldane.error_telemetry_enabled")));
}

} // namespace
