// The real app on the test display with a loopback analytics collector and a test key, driven
// through X like a user: a start, a full-screen capture from the shortcut, and a polite kill.
// The collector receives the lifecycle and usage events with their merged properties, and the
// identity service the mirrored funnel event; a user who opted out sends nothing at all.
#include "Platform/FileSecretStore.h"
#include "Platform/X11DisplayServer.h"
#include "fixtures/FakeAnalyticsCollector.h"
#include "fixtures/FakeIdentityService.h"
#include "support/AppFiles.h"
#include "support/AppProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QString kKey = QStringLiteral("phc_screen_test");
const QString kAppEvents = QStringLiteral("/api/app-events");

QString saveFolder()
{
    return QDir::homePath() + QStringLiteral("/Pictures/Quillshot");
}

qsizetype savedScreenshots()
{
    return QDir(saveFolder()).entryList({QStringLiteral("Screenshot *.png")}, QDir::Files).size();
}

bool isWindowVisible(const QString& title)
{
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                              QStringLiteral("--name"), title}) == 0;
}

// The device id the app keeps among its identifiers (the owner-only file when no keyring runs).
QString storedDeviceID()
{
    const auto stored = FileSecretStore().read(
        QStringLiteral("quillshot"), QStringLiteral("quillshot.deviceId"), SecretStore::Kind::identifier);
    return stored.found() ? QString::fromUtf8(stored.value) : QString();
}

class AnalyticsScreenTest : public testing::Test {
protected:
    // A returning user who wants nothing after a capture but the file.
    void prepare(const QJsonObject& extraSettings)
    {
        QJsonObject settings{{QStringLiteral("hasCompletedOnboardingV3"), true},
                             {QStringLiteral("openEditorAfterCapture"), false},
                             {QStringLiteral("showPreviewThumbnail"), false},
                             {QStringLiteral("copyToClipboard"), false},
                             {QStringLiteral("playSound"), false}};
        for (auto it = extraSettings.begin(); it != extraSettings.end(); ++it) {
            settings.insert(it.key(), it.value());
        }
        const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                               QStringLiteral("/Quillshot");
        ASSERT_TRUE(QDir().mkpath(config));
        QFile file(config + QStringLiteral("/Quillshot.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(settings).toJson());
        file.close();
        QDir(saveFolder()).removeRecursively();
    }

    void launch()
    {
        auto environment = AppProcess::environment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QUILLSHOT_IDENTITY_URL"), identity.baseUrl().toString());
        environment.insert(QStringLiteral("QUILLSHOT_ANALYTICS_HOST"), collector.baseUrl().toString());
        environment.insert(QStringLiteral("QUILLSHOT_ANALYTICS_KEY"), kKey);
        app.process().setProcessEnvironment(environment);
        ASSERT_TRUE(app.start());
        sinceStart.start();
        ASSERT_TRUE(app.waitForTrace(QStringLiteral("launch finished"), 20000));
        // A signed-out start shows the sign-in window; its taking the focus would close a mode
        // picker opened before it.
        ASSERT_TRUE(QTest::qWaitFor(
            [] { return AppFiles::isWindowVisible(QStringLiteral("^Sign in to Quillshot$")); }, 10000));
    }

    // The capture shortcut, then 4 (full screen), as a user types them.
    void captureFullScreen()
    {
        ASSERT_TRUE(QTest::qWaitFor([] { return X11DisplayServer::canAnotherClientGrabInput(); }, 5000));
        // A loaded machine may still be settling the shortcut's grab: a missed press is repeated.
        bool pickerShown = false;
        for (int attempt = 0; attempt < 3 && !pickerShown; ++attempt) {
            ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"),
                                        {QStringLiteral("key"), QStringLiteral("super+shift+1")}),
                      0);
            pickerShown = QTest::qWaitFor(
                [] { return isWindowVisible(QStringLiteral("Quillshot Mode Picker")); }, 4000);
        }
        ASSERT_TRUE(pickerShown) << "the mode picker never appeared";
        ASSERT_TRUE(QTest::qWaitFor([] { return !X11DisplayServer::canAnotherClientGrabInput(); }, 5000));
        ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("4")}),
                  0);
        ASSERT_TRUE(QTest::qWaitFor([] { return savedScreenshots() == 1; }, 15000))
            << "no screenshot was saved";
    }

    FakeAnalyticsCollector collector;
    FakeIdentityService identity;
    AppProcess app;
    QElapsedTimer sinceStart;
};

TEST_F(AnalyticsScreenTest, StartCaptureAndQuitReachTheCollectorAndTheFunnelMirror)
{
    ASSERT_NO_FATAL_FAILURE(prepare({}));
    ASSERT_NO_FATAL_FAILURE(launch());

    // The mirror goes out at once, signed out: the device id names the user, nothing authorizes.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const QJsonObject& body : identity.appEventBodies()) {
                if (body.value(QStringLiteral("event")).toString() == QLatin1String("app_relaunched")) {
                    return true;
                }
            }
            return false;
        },
        10000))
        << "no mirrored app_relaunched";
    FakeIdentityService::Request mirror;
    for (const auto& request : identity.requests(kAppEvents)) {
        if (request.json().value(QStringLiteral("event")).toString() == QLatin1String("app_relaunched")) {
            mirror = request;
        }
    }
    const QJsonObject body = mirror.json();
    const QString deviceID = storedDeviceID();
    ASSERT_FALSE(deviceID.isEmpty()) << "no device id among the identifiers";
    EXPECT_EQ(body.value(QStringLiteral("distinct_id")).toString(), deviceID);
    EXPECT_FALSE(mirror.header("Authorization").has_value());
    EXPECT_EQ(body.value(QStringLiteral("platform")).toString(), QStringLiteral("linux"));
    EXPECT_EQ(body.value(QStringLiteral("install_channel")).toString(), QStringLiteral("direct"));
    const QString installID = body.value(QStringLiteral("install_id")).toString();
    EXPECT_FALSE(installID.isEmpty());
    EXPECT_FALSE(
        body.value(QStringLiteral("properties")).toObject().contains(QStringLiteral("veldane_account_id")));

    ASSERT_NO_FATAL_FAILURE(captureFullScreen());
    // Batches wait for 30 s or 20 events; the quit sends them.
    if (sinceStart.elapsed() < 25000) {
        EXPECT_EQ(collector.requestCount(), 0);
    }
    ASSERT_TRUE(app.quit());

    const QStringList names = collector.acceptedEventNames();
    ASSERT_FALSE(names.isEmpty()) << "nothing reached the collector";
    EXPECT_EQ(names.first(), QStringLiteral("$app_opened"));
    EXPECT_EQ(names.last(), QStringLiteral("$app_closed"));
    EXPECT_EQ(names.count(QStringLiteral("quillshot_app_relaunched")), 1) << names.join(' ').toStdString();
    EXPECT_EQ(names.count(QStringLiteral("quillshot_screenshot_captured")), 1)
        << names.join(' ').toStdString();
    for (const auto& request : collector.requests()) {
        EXPECT_EQ(request.json().value(QStringLiteral("api_key")).toString(), kKey);
    }

    const QJsonObject relaunched = collector.acceptedEvents(QStringLiteral("quillshot_app_relaunched"))
                                       .first()
                                       .value(QStringLiteral("properties"))
                                       .toObject();
    EXPECT_EQ(relaunched,
              (QJsonObject{{QStringLiteral("app_slug"), QStringLiteral("quillshot")},
                           {QStringLiteral("platform"), QStringLiteral("linux")},
                           {QStringLiteral("version"), QStringLiteral(QUILLSHOT_TEST_APP_VERSION)},
                           {QStringLiteral("install_id"), installID}}));
    const QJsonObject captured = collector.acceptedEvents(QStringLiteral("quillshot_screenshot_captured"))
                                     .first()
                                     .value(QStringLiteral("properties"))
                                     .toObject();
    EXPECT_EQ(captured.value(QStringLiteral("install_id")).toString(), installID);
    EXPECT_EQ(captured.value(QStringLiteral("mode")).toString(), QStringLiteral("fullscreen"));
}

TEST_F(AnalyticsScreenTest, OptedOutUserSendsNothingThroughStartCaptureAndQuit)
{
    ASSERT_NO_FATAL_FAILURE(prepare({{QStringLiteral("analyticsOptOut"), true}}));
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_NO_FATAL_FAILURE(captureFullScreen());
    ASSERT_TRUE(app.quit());
    EXPECT_EQ(collector.requestCount(), 0);
    EXPECT_EQ(identity.requestCount(kAppEvents), 0);
}

} // namespace
