// The real app pushes a fresh capture to the cloud clipboard, as a user's copy does: the user
// signed in earlier (the session sits in a real keyring on a private session bus and the launch
// restores it), switched sync on, and takes a full-screen capture with the shortcut; the product
// API receives one clipboard push whose image is the saved file, byte for byte.
#include "Platform/FileSecretStore.h"
#include "Platform/SecretServiceStore.h"
#include "Platform/X11DisplayServer.h"
#include "Services/DeviceService.h"
#include "Services/DiagnosticLog.h"
#include "Utilities/KeychainHelper.h"
#include "VeldaneAccount/KeychainStorage.h"
#include "VeldaneAccount/StoredSession.h"
#include "fixtures/FakeProductApi.h"
#include "support/AppProcess.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const QString kClipboard = QStringLiteral("/api/quillshot/clipboard");
const QString kHarness = QStringLiteral(QUILLSHOT_TEST_FIXTURES "/../harness");

void xdotool(const QStringList& arguments)
{
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0)
        << arguments.join(' ').toStdString();
}

bool isWindowVisible(const QString& title)
{
    QProcess search;
    search.start(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                  QLatin1Char('^') + title + QLatin1Char('$')});
    search.waitForFinished(5000);
    return !search.readAllStandardOutput().trimmed().isEmpty();
}

QString logText()
{
    QFile file(DiagnosticLog::defaultLogDirectory() + QLatin1Char('/') + DiagnosticLog::logFileName());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

class CloudClipboardScreenTest : public testing::Test {
protected:
    // A keyring of this test's own, started and stopped by the keyring harness scripts.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(keyringState.isValid());
        ASSERT_EQ(QProcess::execute(kHarness + QStringLiteral("/keyring-start"), {keyringState.path()}), 0);
        QFile address(keyringState.filePath(QStringLiteral("address")));
        ASSERT_TRUE(address.open(QIODevice::ReadOnly));
        busAddress = address.readAll().trimmed();
    }
    static void TearDownTestSuite()
    {
        QProcess::execute(kHarness + QStringLiteral("/keyring-stop"), {keyringState.path()});
    }

    void SetUp() override
    {
        ASSERT_FALSE(busAddress.isEmpty());
        qputenv("DBUS_SESSION_BUS_ADDRESS", busAddress);
        m_previousStore = SecretStore::setStandard(std::make_unique<SecretServiceStore>());
    }
    void TearDown() override
    {
        EXPECT_TRUE(app.quit());
        KeychainStorage(QStringLiteral("quillshot")).deleteData(KeychainStorage::Keys::session());
        SecretStore::setStandard(std::move(m_previousStore));
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    // What a signed-in user with sync on has on disk: the session in the keyring, the switch in
    // the settings file.
    void prepareSignedInUser()
    {
        session = identity.addSession();
        const VeldaneAccount account(VeldaneAccountID(session.accountId), session.email);
        KeychainStorage(QStringLiteral("quillshot"))
            .setJSON(StoredSession(session.vas, session.refreshToken, session.expiresAt, account,
                                   QStringLiteral("quillshot"), QDateTime::currentDateTimeUtc()),
                     KeychainStorage::Keys::session());
        const QString settingsPath = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                                     QStringLiteral("/Quillshot/Quillshot.json");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(settingsPath).path()));
        QFile settings(settingsPath);
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
        settings.write(QJsonDocument(QJsonObject{{QStringLiteral("hasCompletedOnboardingV3"), true},
                                                 {QStringLiteral("syncEnabled"), true},
                                                 {QStringLiteral("openEditorAfterCapture"), false},
                                                 {QStringLiteral("playSound"), false}})
                           .toJson());
    }

    void launch()
    {
        auto environment = AppProcess::environment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLatin1(busAddress));
        environment.insert(QStringLiteral("QUILLSHOT_IDENTITY_URL"), identity.baseUrl().toString());
        environment.insert(QStringLiteral("QUILLSHOT_OIDC_ISSUER"), identity.baseUrl().toString());
        environment.insert(QStringLiteral("QUILLSHOT_API_URL"), api.baseUrl().toString());
        app.process().setProcessEnvironment(environment);
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(app.waitForTrace(QStringLiteral("launch routed to tray"), 30000));
        ASSERT_TRUE(QTest::qWaitFor(
            [] { return logText().contains(QStringLiteral("launch.route signedIn=true")); }, 5000))
            << "the launch did not restore the stored session";
    }

    // The capture shortcut, then 4 for full screen.
    void captureFullScreen()
    {
        ASSERT_TRUE(QTest::qWaitFor([] { return X11DisplayServer::canAnotherClientGrabInput(); }, 5000));
        xdotool({QStringLiteral("key"), QStringLiteral("super+shift+1")});
        ASSERT_TRUE(
            QTest::qWaitFor([] { return isWindowVisible(QStringLiteral("Quillshot Mode Picker")); }, 5000))
            << "the mode picker never appeared";
        ASSERT_TRUE(QTest::qWaitFor([] { return !X11DisplayServer::canAnotherClientGrabInput(); }, 5000));
        xdotool({QStringLiteral("key"), QStringLiteral("4")});
    }

    static inline QTemporaryDir keyringState;
    static inline QByteArray busAddress;
    FakeIdentityService identity;
    FakeProductApi api{identity};
    FakeIdentityService::Session session;
    AppProcess app;

private:
    std::unique_ptr<SecretStore> m_previousStore;
};

TEST_F(CloudClipboardScreenTest, AFullScreenCaptureReachesTheCloudClipboardAsSaved)
{
    ASSERT_NO_FATAL_FAILURE(prepareSignedInUser());
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_NO_FATAL_FAILURE(captureFullScreen());

    ASSERT_TRUE(app.waitForTrace(QStringLiteral("capture completed"), 15000));
    const QString completed = app.traceLines().filter(QStringLiteral("capture completed")).first();
    const QString fileName =
        QRegularExpression(QStringLiteral("capture completed \\d+x\\d+ (.+)$")).match(completed).captured(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return api.requestCount(kClipboard) > 0; }, 15000))
        << "no clipboard push arrived";
    QTest::qWait(1500);
    ASSERT_EQ(api.requestCount(kClipboard), 1);

    const FakeProductApi::Request push = api.requests(kClipboard).first();
    EXPECT_EQ(push.method, QStringLiteral("PUT"));
    EXPECT_EQ(push.bearer(), session.vas);
    QFile saved(QDir::homePath() + QStringLiteral("/Pictures/Quillshot/") + fileName);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly)) << saved.fileName().toStdString();
    const QByteArray savedBytes = saved.readAll();
    const QImage savedImage = QImage::fromData(savedBytes);
    const QList<FakeProductApi::Part> parts = push.parts();
    ASSERT_EQ(parts.size(), 9);
    EXPECT_EQ(parts.last().name, QStringLiteral("image"));
    EXPECT_EQ(parts.last().fileName, fileName);
    EXPECT_EQ(parts.last().contentType, "image/png");
    EXPECT_TRUE(parts.last().data == savedBytes) << "the pushed image differs from the saved file";

    // The app keeps its device id with its other identifiers, in its owner-only file.
    const auto storedId = FileSecretStore().read(KeychainHelper::service, DeviceService::deviceIDKey,
                                                 SecretStore::Kind::identifier);
    ASSERT_TRUE(storedId.found());
    const std::optional<QString> deviceId = QString::fromUtf8(storedId.value);
    const QList<QPair<QString, QString>> expected{
        {QStringLiteral("deviceId"), *deviceId},
        {QStringLiteral("deviceName"), DeviceService::deviceNameFromHostName(QSysInfo::machineHostName())},
        {QStringLiteral("appSlug"), QStringLiteral("quillshot")},
        {QStringLiteral("platform"), QStringLiteral("linux")},
        {QStringLiteral("fileName"), fileName},
        {QStringLiteral("width"), QString::number(savedImage.width())},
        {QStringLiteral("height"), QString::number(savedImage.height())},
        {QStringLiteral("format"), QStringLiteral("png")},
    };
    QList<QPair<QString, QString>> fields;
    for (const FakeProductApi::Part& part : parts.first(8)) {
        fields.append({part.name, QString::fromUtf8(part.data)});
    }
    EXPECT_EQ(fields, expected);
    EXPECT_EQ(push.header("X-Device-Id"), deviceId->toUtf8());
    EXPECT_EQ(savedImage.size(), QSize(1920, 1080));
}

} // namespace
