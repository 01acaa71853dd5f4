// The real executable on a desktop as a new user meets it: the panel's tray comes up after the
// app (the login race) and restarts, there may be no session bus, and the process keeps its
// name. The tray tests run on a display of their own, so the shared one keeps its tray.
#include "support/AppProcess.h"
#include "support/TrayWindows.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>

namespace {

QString executable()
{
    return QStringLiteral(QUILLSHOT_BINARY_DIR "/src/quillshot");
}

// An Xvfb of its own, with a tray host (trayer) started and stopped at will.
class PrivateDisplay {
public:
    ~PrivateDisplay()
    {
        stopTrayer();
        m_xvfb.terminate();
        m_xvfb.waitForFinished(5000);
    }

    bool start()
    {
        m_xvfb.start(QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                      QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                      QStringLiteral("tcp")});
        if (!m_xvfb.waitForStarted(5000) || !m_xvfb.waitForReadyRead(10000)) {
            return false;
        }
        m_name = QLatin1Char(':') + QString::fromLatin1(m_xvfb.readAllStandardOutput().trimmed());
        return true;
    }

    const QString& name() const { return m_name; }

    // Returns once the panel's window is on screen.
    bool startTrayer()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_name);
        m_trayer.setProcessEnvironment(environment);
        m_trayer.start(QStringLiteral("trayer"),
                       {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                        QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                        QStringLiteral("--height"), QStringLiteral("24"), QStringLiteral("--transparent"),
                        QStringLiteral("false")});
        return m_trayer.waitForStarted(5000) && QTest::qWaitFor([this] { return hasPanel(); }, 10000);
    }

    void stopTrayer()
    {
        if (m_trayer.state() != QProcess::NotRunning) {
            m_trayer.terminate();
            m_trayer.waitForFinished(5000);
        }
    }

    bool hasPanel() const { return TrayWindows::hasPanel(m_name); }
    bool iconDocked() const { return TrayWindows::appIconDocked(m_name); }
    bool standInShown() const { return TrayWindows::standInWindowShown(m_name); }

private:
    QProcess m_xvfb;
    QProcess m_trayer;
    QString m_name;
};

class App {
public:
    explicit App(const QString& display, bool keepBusAddress = true)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        if (!keepBusAddress) {
            environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        }
        m_process.setProcessEnvironment(environment);
    }
    ~App()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    bool start(const QStringList& arguments = {})
    {
        m_process.start(executable(), arguments);
        return m_process.waitForStarted(10000);
    }
    bool quit()
    {
        ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
        return m_process.waitForFinished(10000) && m_process.exitCode() == 0;
    }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
};

class FirstUseScreenTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Onboarding done: a start shows nothing but the tray item (or its stand-in).
        ASSERT_TRUE(AppProcess::writeSettings(R"({"hasCompletedOnboardingV3": true})"));
        ASSERT_TRUE(display.start()) << "no private Xvfb";
    }
    PrivateDisplay display;
};

TEST_F(FirstUseScreenTest, TrayThatComesUpLateTakesTheIconAndTheStandInWindowCloses)
{
    App app(display.name());
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return display.standInShown(); }, 10000))
        << "without a tray the menu's window shows";

    // The process shows under its own name, not "exe".
    QFile comm(QStringLiteral("/proc/%1/comm").arg(app.pid()));
    ASSERT_TRUE(comm.open(QIODevice::ReadOnly));
    EXPECT_EQ(comm.readAll().trimmed(), QByteArray("quillshot"));

    ASSERT_TRUE(display.startTrayer());
    QElapsedTimer sinceTrayer;
    sinceTrayer.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return display.iconDocked(); }, 5000));
    EXPECT_LE(sinceTrayer.elapsed(), 1000);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !display.standInShown(); }, 1000));

    // The panel restarts: the icon comes back, and no window pops up meanwhile.
    display.stopTrayer();
    QTest::qWait(500);
    EXPECT_FALSE(display.standInShown());
    ASSERT_TRUE(display.startTrayer());
    sinceTrayer.restart();
    ASSERT_TRUE(QTest::qWaitFor([&] { return display.iconDocked(); }, 5000));
    EXPECT_LE(sinceTrayer.elapsed(), 1000);
    EXPECT_TRUE(app.quit());
}

TEST_F(FirstUseScreenTest, LaunchAtLoginWaitsForTheTrayWithoutAWindow)
{
    App app(display.name());
    ASSERT_TRUE(app.start({QStringLiteral("--background")}));
    QTest::qWait(2000);
    EXPECT_FALSE(display.standInShown());

    ASSERT_TRUE(display.startTrayer());
    EXPECT_TRUE(QTest::qWaitFor([&] { return display.iconDocked(); }, 5000));
    EXPECT_TRUE(app.quit());
}

// Without an address libdbus would start a bus through dbus-launch, a child of the app that is
// left running after it quits. Only the app's own children count: the machine may run others.
TEST(FirstUseBusScreenTest, WithoutASessionBusAddressNoBusIsStarted)
{
    ASSERT_TRUE(AppProcess::writeSettings(R"({"hasCompletedOnboardingV3": true})"));
    App app(qEnvironmentVariable("DISPLAY"), false);
    ASSERT_TRUE(app.start());
    const auto busChildren = [&] {
        QStringList found;
        for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile status(QStringLiteral("/proc/%1/status").arg(pid));
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (!status.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly)) {
                continue;
            }
            const bool child = status.readAll().contains("\nPPid:\t" + QByteArray::number(app.pid()) + "\n");
            if (child && cmdline.readAll().startsWith("dbus-")) {
                found.append(pid);
            }
        }
        return found;
    };
    QTest::qWait(2000);
    EXPECT_EQ(busChildren(), QStringList());
    EXPECT_TRUE(app.quit());
}

} // namespace
