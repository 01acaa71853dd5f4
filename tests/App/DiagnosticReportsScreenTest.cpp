// The real app, signed in against the fake identity service, sends an automatic diagnostic report
// when captures keep failing, the way a user's copy would: the save folder has become a regular
// file, three full-screen captures in a row fail and their alerts are dismissed, and one report
// arrives with the failure lines in its archive and nothing secret anywhere in it. A fourth
// failure within the hour sends nothing more, and with automatic reports switched off in the
// settings file nothing is sent at all.
#include "Platform/SecretServiceStore.h"
#include "VeldaneAccount/KeychainStorage.h"
#include "VeldaneAccount/StoredSession.h"
#include "fixtures/FakeIdentityService.h"
#include "support/AppFiles.h"
#include "support/AppProcess.h"
#include "support/FailingCapture.h"
#include "support/PrivateKeyring.h"
#include "support/SignedInUser.h"
#include "support/ZipProbe.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QString kDiagnostics = QStringLiteral("/diagnostics");
const QString kHealth = QStringLiteral("/health");
const QString kFailureLine = QStringLiteral("[HotkeyService] capture.fullscreen failed");

class DiagnosticReportsScreenTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(keyring.isRunning());
        qputenv("DBUS_SESSION_BUS_ADDRESS", keyring.address().toUtf8());
        m_previousStore = SecretStore::setStandard(std::make_unique<SecretServiceStore>());
    }

    void TearDown() override
    {
        EXPECT_TRUE(app.quit());
        SecretStore::setStandard(std::move(m_previousStore));
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    // A returning user, signed in earlier (the session sits in the keyring), whose save folder
    // has become a regular file.
    void prepare(const QJsonObject& extraSettings)
    {
        session = identity.addSession();
        SignedInUser::storeSession(session);
        QJsonObject settings{{QStringLiteral("hasCompletedOnboardingV3"), true},
                             {QStringLiteral("openEditorAfterCapture"), false},
                             {QStringLiteral("playSound"), false}};
        for (auto it = extraSettings.begin(); it != extraSettings.end(); ++it) {
            settings.insert(it.key(), it.value());
        }
        ASSERT_TRUE(AppProcess::writeSettings(settings));
        ASSERT_NO_FATAL_FAILURE(FailingCapture::breakSaveFolder());
    }

    void launch() { SignedInUser::launch(app, SignedInUser::environment(keyring.address(), identity)); }

    void failCaptures(int count)
    {
        for (int index = 0; index < count; ++index) {
            SCOPED_TRACE(index + 1);
            ASSERT_NO_FATAL_FAILURE(FailingCapture::failFullScreenCaptureAndDismissTheAlert());
        }
    }

    PrivateKeyring keyring{PrivateKeyring::Collection::unlocked};
    FakeIdentityService identity;
    FakeIdentityService::Session session;
    AppProcess app;

private:
    std::unique_ptr<SecretStore> m_previousStore;
};

TEST_F(DiagnosticReportsScreenTest, ThreeFailedCapturesSendOneReportWithoutSecrets)
{
    ASSERT_NO_FATAL_FAILURE(prepare({}));
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_NO_FATAL_FAILURE(failCaptures(2));
    QTest::qWait(500);
    EXPECT_EQ(identity.requestCount(kDiagnostics), 0) << "two failures are no run yet";

    ASSERT_NO_FATAL_FAILURE(failCaptures(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return identity.requestCount(kDiagnostics) > 0; }, 15000))
        << "no report after the third failure";

    const FakeIdentityService::DiagnosticReport report = identity.diagnosticReports().first();
    ASSERT_TRUE(report.complete);
    EXPECT_EQ(report.request.bearer(), session.vas);
    const QJsonObject metadata = report.metadataJson();
    EXPECT_EQ(metadata.value(QStringLiteral("kind")), QJsonValue(QStringLiteral("auto")));
    EXPECT_EQ(metadata.value(QStringLiteral("terminate_reason")),
              QJsonValue(QStringLiteral("capture_pipeline_failed")));
    EXPECT_EQ(metadata.value(QStringLiteral("client_kind")), QJsonValue(QStringLiteral("quillshot-linux")));
    EXPECT_EQ(
        metadata.value(QStringLiteral("extra")).toObject().value(QStringLiteral("recent_failure_count")),
        QJsonValue(3));
    EXPECT_TRUE(report.blobFileName.value_or(QString()).startsWith(QStringLiteral("quillshot-linux-")));

    const ZipProbe::Result unzipped = ZipProbe::check(report.blob, QStringLiteral("diagnostic.json"));
    ASSERT_TRUE(unzipped.intact) << unzipped.testOutput.toStdString();
    int failureLines = 0;
    for (const QJsonValue& line :
         QJsonDocument::fromJson(unzipped.content).object().value(QStringLiteral("log_buffer")).toArray()) {
        const QJsonObject entry = line.toObject();
        if (entry.value(QStringLiteral("msg")).toString().startsWith(kFailureLine)) {
            EXPECT_EQ(entry.value(QStringLiteral("level")), QJsonValue(QStringLiteral("ERROR")));
            ++failureLines;
        }
    }
    EXPECT_EQ(failureLines, 3) << unzipped.content.toStdString();

    for (const QString& secret : {session.vas, session.refreshToken, session.email, QDir::homePath()}) {
        SCOPED_TRACE(secret.toStdString());
        EXPECT_FALSE(report.request.body.contains(secret.toUtf8()));
        EXPECT_FALSE(unzipped.content.contains(secret.toUtf8()));
    }

    // A fourth failure within the hour: the mark holds it back before the health check.
    ASSERT_NO_FATAL_FAILURE(failCaptures(1));
    QTest::qWait(2000);
    EXPECT_EQ(identity.requestCount(kDiagnostics), 1);
    EXPECT_EQ(identity.requestCount(kHealth), 1);
    EXPECT_TRUE(AppFiles::readSettings()
                    .value(QStringLiteral("veldane.diagnostic_throttle"))
                    .toObject()
                    .value(QStringLiteral("capture_pipeline_failed"))
                    .isDouble());
}

TEST_F(DiagnosticReportsScreenTest, WithAutomaticReportsOffThreeFailuresSendNothing)
{
    ASSERT_NO_FATAL_FAILURE(prepare({{QStringLiteral("quillshot.diagnosticsEnabled"), false}}));
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_NO_FATAL_FAILURE(failCaptures(3));
    QTest::qWait(2000);
    EXPECT_EQ(identity.requestCount(kHealth), 0);
    EXPECT_EQ(identity.requestCount(kDiagnostics), 0);
}

} // namespace
