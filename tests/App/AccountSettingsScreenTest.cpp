// The Account and About panes of the real app on the test display, driven through X like a user
// who signed in earlier (the session sits in a real keyring on a private session bus): the pane
// shows the account's e-mail, sync switched on shows the product API's storage figures, usage
// analytics switched off sends nothing through the quit, and "Reset & clear local data" revokes
// the session, ends the process and starts a new one at the sign-in, with the keyring cleared and
// nothing of the account's sync left for the next one, while the screenshots and preferences stay.
#include "Platform/SecretServiceStore.h"
#include "Platform/TextRecognizer.h"
#include "Platform/X11DisplayServer.h"
#include "VeldaneAccount/KeychainStorage.h"
#include "VeldaneAccount/StoredSession.h"
#include "fixtures/FakeAnalyticsCollector.h"
#include "fixtures/FakeProductApi.h"
#include "support/AppFiles.h"
#include "support/AppProcess.h"
#include "support/SettingsWindowDriver.h"
#include "support/SignedInUser.h"
#include "support/Xdotool.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

namespace {

const QString kHarness = QStringLiteral(QUILLSHOT_TEST_FIXTURES "/../harness");
const QString kAccountService = QStringLiteral("com.veldane.account.quillshot");

// The text a user reads in the visible window of that title, through the app's own recognizer.
QString readWindow(const QString& title)
{
    const QRect area = Xdotool::visibleWindowGeometry(QLatin1Char('^') + title + QLatin1Char('$'));
    if (area.isEmpty()) {
        return {};
    }
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("window.png"));
    QProcess::execute(
        QStringLiteral("import"),
        {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
         QStringLiteral("%1x%2+%3+%4").arg(area.width()).arg(area.height()).arg(area.x()).arg(area.y()),
         file});
    const TextRecognizer::Result read = TextRecognizer::createDefault()->recognize(QImage(file));
    return read.ok ? read.lines.join(QLatin1Char('\n')) : QString();
}

bool readsInWindow(const QString& title, const QString& text, int timeoutMs = 10000)
{
    QString last;
    // The recognizer may drop a space ("1.0GB"): spaces do not count.
    const auto squeezed = [](QString value) { return value.remove(QLatin1Char(' ')); };
    const bool found = QTest::qWaitFor(
        [&] { return squeezed(last = readWindow(title)).contains(squeezed(text)); }, timeoutMs);
    if (!found) {
        ADD_FAILURE() << "\"" << text.toStdString() << "\" not read in " << title.toStdString() << ":\n"
                      << last.toStdString();
    }
    return found;
}

QJsonObject readDataFile(const QString& name)
{
    QFile file(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Quillshot/") + name);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

// The id of the process that shows a visible window of that title, or 0.
qint64 windowPid(const QString& title)
{
    QProcess search;
    search.start(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), title,
                  QStringLiteral("getwindowpid")});
    search.waitForFinished(5000);
    return search.readAllStandardOutput().trimmed().split('\n').first().toLongLong();
}

class AccountSettingsScreenTest : public testing::Test {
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
    }
    void TearDown() override
    {
        if (app.process().state() != QProcess::NotRunning) {
            EXPECT_TRUE(app.quit());
        }
        // The instance the reset started is this test's too, also when the test stopped before it
        // looked for it.
        if (relaunched == 0 && app.process().state() == QProcess::NotRunning &&
            identity.requestCount(QStringLiteral("/api/sessions/revoke")) > 0) {
            (void)QTest::qWaitFor(
                [&] { return (relaunched = windowPid(QStringLiteral("^Sign in to Quillshot$"))) > 0; },
                15000);
        }
        if (relaunched > 0) {
            ::kill(pid_t(relaunched), SIGTERM);
            EXPECT_TRUE(QTest::qWaitFor([&] { return ::kill(pid_t(relaunched), 0) != 0; }, 10000));
        }
        keyring.remove(kAccountService, KeychainStorage::Keys::session(), SecretStore::Kind::secret);
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    // A user who signed in earlier and finished onboarding; sync is off. The fake account holds
    // two screenshots of 4 KB against a 1 GiB quota.
    void prepareSignedInUser()
    {
        session = identity.addSession();
        SignedInUser::storeSession(session, &keyring);
        for (const char* id : {"ss_one", "ss_two"}) {
            FakeProductApi::Item item;
            item.cloudId = QString::fromLatin1(id);
            item.image.data = QByteArray(4096, 'x');
            api.addScreenshot(session.accountId, item);
        }
        api.setStorageLimit(qint64(1) << 30);
        ASSERT_TRUE(AppProcess::writeSettings({{QStringLiteral("hasCompletedOnboardingV3"), true},
                                               {QStringLiteral("openEditorAfterCapture"), false},
                                               {QStringLiteral("playSound"), false}}));
    }

    void launch()
    {
        auto environment = SignedInUser::environment(QString::fromLatin1(busAddress), identity, &api);
        environment.insert(QStringLiteral("QUILLSHOT_ANALYTICS_HOST"), collector.baseUrl().toString());
        environment.insert(QStringLiteral("QUILLSHOT_ANALYTICS_KEY"), QStringLiteral("phc_settings_test"));
        SignedInUser::launch(app, environment);
    }

    // Tray → "Settings…" → the Account tab.
    void openAccount()
    {
        SettingsWindowDriver driver(app);
        ASSERT_NO_FATAL_FAILURE(driver.openSettings());
        ASSERT_NO_FATAL_FAILURE(SettingsWindowDriver::switchTab(3, QStringLiteral("Account")));
    }
    // Tab `presses` times from where the focus is, then Space on the control reached.
    static void pressControl(int presses)
    {
        for (int press = 0; press < presses; ++press) {
            ASSERT_TRUE(SettingsWindowDriver::key(QStringLiteral("Tab")));
        }
        ASSERT_TRUE(SettingsWindowDriver::key(QStringLiteral("space")));
    }

    static inline QTemporaryDir keyringState;
    static inline QByteArray busAddress;
    SecretServiceStore keyring;
    FakeIdentityService identity;
    FakeProductApi api{identity};
    FakeAnalyticsCollector collector;
    FakeIdentityService::Session session;
    AppProcess app;
    qint64 relaunched = 0;
};

TEST_F(AccountSettingsScreenTest, AccountAndAboutWorkAndTheResetStartsOverAtSignIn)
{
    ASSERT_NO_FATAL_FAILURE(prepareSignedInUser());
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_NO_FATAL_FAILURE(openAccount());
    EXPECT_TRUE(readsInWindow(QStringLiteral("Account"), session.email));
    const QString devices = QStringLiteral("/api/quillshot/devices");
    EXPECT_TRUE(QTest::qWaitFor([&] { return api.requestCount(devices) > 0; }, 10000))
        << "the launch did not register the device";

    // Sign out, the three account links, the reset, then the sync switch.
    const int registrationsBefore = api.requestCount(devices);
    ASSERT_NO_FATAL_FAILURE(pressControl(6));
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return AppFiles::readSettings().value(QStringLiteral("syncEnabled")).toBool(); }, 5000))
        << "sync was not switched on";
    // Switching sync on registers the device again, inside the launch's throttle.
    EXPECT_TRUE(QTest::qWaitFor([&] { return api.requestCount(devices) > registrationsBefore; }, 10000))
        << "no device registration after the switch";
    EXPECT_TRUE(readsInWindow(QStringLiteral("Account"), QStringLiteral("2 screenshots")));
    EXPECT_TRUE(readsInWindow(QStringLiteral("Account"), QStringLiteral("8 KB of 1.0 GB")));

    // A tab switch from inside a pane focuses the new pane's first control: in About, the
    // analytics switch.
    ASSERT_NO_FATAL_FAILURE(SettingsWindowDriver::switchTab(1, QStringLiteral("About")));
    ASSERT_NO_FATAL_FAILURE(pressControl(0));
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return AppFiles::readSettings().value(QStringLiteral("analyticsOptOut")).toBool(); }, 5000))
        << "analytics was not switched off";

    // Back in Account the sync switch has the focus again; the reset button is the one before it.
    ASSERT_NO_FATAL_FAILURE(SettingsWindowDriver::switchTab(-1, QStringLiteral("Account")));
    ASSERT_TRUE(SettingsWindowDriver::key(QStringLiteral("shift+Tab")));
    ASSERT_TRUE(SettingsWindowDriver::key(QStringLiteral("space")));
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return AppFiles::isWindowVisible(QStringLiteral("^Reset & clear local data$")); }, 5000))
        << "no confirmation";
    // Cancel is the default; the reset button is the next one.
    ASSERT_TRUE(SettingsWindowDriver::key(QStringLiteral("Tab")));
    ASSERT_TRUE(SettingsWindowDriver::key(QStringLiteral("space")));

    const qint64 firstPid = app.process().processId();
    ASSERT_TRUE(app.process().waitForFinished(15000)) << "the app did not end after the reset";
    EXPECT_EQ(app.process().exitCode(), 0);
    EXPECT_EQ(identity.requestCount(QStringLiteral("/api/sessions/revoke")), 1);
    EXPECT_FALSE(identity.isLive(session.vas));
    EXPECT_FALSE(
        keyring.read(kAccountService, KeychainStorage::Keys::session(), SecretStore::Kind::secret).found());

    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            relaunched = windowPid(QStringLiteral("^Sign in to Quillshot$"));
            return relaunched > 0;
        },
        30000))
        << "the new instance shows no sign-in";
    EXPECT_NE(relaunched, firstPid);
    EXPECT_FALSE(AppFiles::readSettings().contains(QStringLiteral("hasCompletedOnboardingV3")));
    // Switched off before anything was due: nothing went out, the quit's delivery included.
    EXPECT_EQ(collector.requestCount(), 0);
}

TEST_F(AccountSettingsScreenTest, TheResetLeavesNothingOfTheAccountsSyncAndKeepsTheUsersOwn)
{
    ASSERT_NO_FATAL_FAILURE(prepareSignedInUser());
    const QJsonObject preferences{{QStringLiteral("imageFormat"), QStringLiteral("jpeg")},
                                  {QStringLiteral("recordingFrameRate"), 60},
                                  {QStringLiteral("openEditorAfterCapture"), false},
                                  {QStringLiteral("playSound"), false}};
    QJsonObject settings = preferences;
    settings.insert(QStringLiteral("hasCompletedOnboardingV3"), true);
    settings.insert(QStringLiteral("syncEnabled"), true);
    ASSERT_TRUE(AppProcess::writeSettings(settings));
    // A screenshot in the save folder: the launch's sweep uploads it.
    const QString folder = QDir::homePath() + QStringLiteral("/Pictures/Quillshot");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString shot = folder + QStringLiteral("/Before reset.png");
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(shot, "PNG"));

    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return readDataFile(QStringLiteral("cloud-mapping.json")).contains(shot); }, 20000))
        << "the screenshot was not uploaded";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return readDataFile(QStringLiteral("sync-outbox.json"))
                .value(QLatin1String("syncedPaths"))
                .toArray()
                .contains(shot);
        },
        5000));
    ASSERT_TRUE(AppFiles::readSettings().contains(QStringLiteral("lastSyncDate")));
    const QString accountAnalyticsId = session.accountId.toLower();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return AppFiles::readSettings()
                       .value(QStringLiteral("quillshot.analytics.distinctId"))
                       .toString() == accountAnalyticsId;
        },
        5000))
        << "usage analytics never took the account's id";

    ASSERT_NO_FATAL_FAILURE(openAccount());
    // Sign out, the three account links, then the reset.
    ASSERT_NO_FATAL_FAILURE(pressControl(5));
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return AppFiles::isWindowVisible(QStringLiteral("^Reset & clear local data$")); }, 5000))
        << "no confirmation";
    // Cancel is the default; the reset button is the next one.
    ASSERT_TRUE(SettingsWindowDriver::key(QStringLiteral("Tab")));
    ASSERT_TRUE(SettingsWindowDriver::key(QStringLiteral("space")));
    ASSERT_TRUE(app.process().waitForFinished(15000)) << "the app did not end after the reset";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (relaunched = windowPid(QStringLiteral("^Sign in to Quillshot$"))) > 0; }, 30000))
        << "the new instance shows no sign-in";

    // Nothing of the old account: no cloud ids, no uploaded paths, nothing counted against it in the
    // queue (the new instance's sweep may have found the screenshot again, as on a first launch).
    EXPECT_EQ(readDataFile(QStringLiteral("cloud-mapping.json")), QJsonObject());
    const QJsonObject queue = readDataFile(QStringLiteral("sync-outbox.json"));
    EXPECT_TRUE(queue.value(QLatin1String("syncedPaths")).toArray().isEmpty());
    for (const QJsonValue& record : queue.value(QLatin1String("records")).toArray()) {
        EXPECT_EQ(record.toObject().value(QLatin1String("state")).toString(), QStringLiteral("pending"));
        EXPECT_EQ(record.toObject().value(QLatin1String("attempts")).toInteger(), 0);
    }
    const QJsonObject after = AppFiles::readSettings();
    for (const char* key : {"syncEnabled", "lastSyncDate", "hasCompletedOnboardingV3"}) {
        EXPECT_FALSE(after.contains(QLatin1String(key))) << key;
    }
    EXPECT_NE(after.value(QStringLiteral("quillshot.analytics.distinctId")).toString(), accountAnalyticsId);
    for (auto it = preferences.begin(); it != preferences.end(); ++it) {
        EXPECT_EQ(after.value(it.key()), it.value()) << it.key().toStdString();
    }
    EXPECT_TRUE(QFile::exists(shot));
}

TEST_F(AccountSettingsScreenTest, AboutSendsADiagnosticReportAndCopiesItsCode)
{
    ASSERT_NO_FATAL_FAILURE(prepareSignedInUser());
    // A code the recognizer reads without doubt (no 0/O or 8/B).
    const QString issued = QStringLiteral("QUILL427");
    identity.setAnswer(QStringLiteral("/diagnostics"),
                       FakeIdentityService::Answer::json(200, {{QStringLiteral("short_code"), issued}}));
    ASSERT_NO_FATAL_FAILURE(launch());
    SettingsWindowDriver driver(app);
    ASSERT_NO_FATAL_FAILURE(driver.openSettings());
    ASSERT_NO_FATAL_FAILURE(SettingsWindowDriver::switchTab(4, QStringLiteral("About")));
    // The analytics switch, then the report button.
    ASSERT_NO_FATAL_FAILURE(pressControl(2));
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return AppFiles::isWindowVisible(QStringLiteral("^Diagnostic report sent$")); }, 20000))
        << "no success sheet";
    EXPECT_EQ(identity.requestCount(QStringLiteral("/diagnostics")), 1);
    // "Copy code" is the default button.
    ASSERT_TRUE(SettingsWindowDriver::activate(QStringLiteral("^Diagnostic report sent$")));
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    ASSERT_TRUE(SettingsWindowDriver::key(QStringLiteral("Return")));
    QString code;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            code = QGuiApplication::clipboard()->text();
            return !code.isEmpty() && code != QLatin1String("before");
        },
        5000))
        << "the code never reached the clipboard";
    EXPECT_EQ(code, issued);
    EXPECT_TRUE(readsInWindow(QStringLiteral("Diagnostic report sent"), issued));
}

} // namespace
