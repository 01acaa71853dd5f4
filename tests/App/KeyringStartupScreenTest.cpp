// The real executable starting on the test display (openbox, trayer) with a desktop keyring that
// is locked, or that has no collection at all: start-up finishes, the icon docks, and nothing asks
// the user for a keyring password. The identifiers live in the owner-only file.
#include "support/AppProcess.h"
#include "support/PrivateKeyring.h"
#include "support/TestEnvironment.h"
#include "support/TrayWindows.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>

namespace {

TEST(KeyringStartupScreenTest, LockedOrMissingKeyringAsksNothingAtStart)
{
    const QString config =
        qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Quillshot/Quillshot.json");
    QDir().mkpath(QFileInfo(config).absolutePath());
    QFile settings(config);
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write(R"({"hasCompletedOnboardingV3": true})");
    settings.close();
    const QString identifiers =
        qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Quillshot/identifiers");

    for (const auto collection : {PrivateKeyring::Collection::locked, PrivateKeyring::Collection::none}) {
        SCOPED_TRACE(collection == PrivateKeyring::Collection::locked ? "locked" : "no collection");
        QDir(identifiers).removeRecursively();
        PrivateKeyring keyring(collection);
        ASSERT_TRUE(keyring.isRunning());

        QProcess app;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), keyring.address());
        environment.insert(QStringLiteral("QUILLSHOT_LAUNCH_TRACE"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QUILLSHOT_FAIL_MAIN_THREAD_KEYRING"), QStringLiteral("1"));
        app.setProcessEnvironment(environment);
        app.start(QStringLiteral(QUILLSHOT_BINARY_DIR "/src/quillshot"));
        ASSERT_TRUE(app.waitForStarted(10000));
        QByteArray trace;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                trace += app.readAllStandardOutput();
                return trace.contains("launch finished");
            },
            10000));
        EXPECT_TRUE(
            QTest::qWaitFor([] { return TrayWindows::appIconDocked(TestEnvironment::x11Display()); }, 10000));
        // The launch's own tasks (restore wait, routing) have had their time.
        QTest::qWait(1000);

        const QStringList methods = keyring.calledMethods();
        for (const char* prompt : {"Unlock", "CreateCollection", "Prompt"}) {
            EXPECT_FALSE(methods.contains(QLatin1String(prompt)))
                << prompt << ": " << methods.join(' ').toStdString();
        }
        EXPECT_EQ(keyring.itemCount(QStringLiteral("quillshot")), 0);
        EXPECT_EQ(keyring.itemCount(QStringLiteral("com.veldane.account.quillshot")), 0);
        // Install id and device id.
        EXPECT_GE(QDir(identifiers).entryList(QDir::Files).size(), 2);
        EXPECT_EQ(QFileInfo(identifiers).permissions() & 0x0077, 0) << "owner-only folder";

        ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
        EXPECT_TRUE(app.waitForFinished(10000));
        EXPECT_EQ(app.exitCode(), 0);
        EXPECT_FALSE(app.readAllStandardError().contains("keyring call on the main thread"));
    }
}

} // namespace
