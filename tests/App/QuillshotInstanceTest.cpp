// Two real processes in one user session: the second hands its reopen, review switch or URL to
// the first and exits before any start-up of its own.
#include "support/AppProcess.h"

#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>

namespace {

// The trace each start waits for before the test goes on.
const QString launched = QStringLiteral("launch finished");

TEST(QuillshotInstanceTest, SecondStartForwardsReopenAndURLsToTheRunningInstanceAndExits) {
    AppProcess first;
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.waitForTrace(launched));

    QByteArray output;
    // Exit code 0 with no arguments means the second process handed its reopen over and quit.
    EXPECT_EQ(AppProcess::runToEnd({}, &output), 0);
    EXPECT_TRUE(first.waitForTrace(QStringLiteral("instance: reopen")));
    // The second process never launched: no start-up, no routing of its own.
    EXPECT_FALSE(output.contains("launch")) << output.toStdString();

    // The scheme and host are given in mixed case, yet the trace shows host=auth, so routing does
    // not depend on their case.
    EXPECT_EQ(AppProcess::runToEnd({QStringLiteral("QuillShot://Auth/callback?code=x&state=y")}), 0);
    EXPECT_TRUE(first.waitForTrace(QStringLiteral("sign-in return host=auth resumed=false")));

    // A review switch only brings the running instance forward; it opens nothing there.
    EXPECT_EQ(AppProcess::runToEnd({QStringLiteral("--show-settings")}), 0);
    EXPECT_TRUE(first.waitForTrace(QStringLiteral("instance: activate")));
    // The running instance is only brought forward; no settings window opens there.
    EXPECT_FALSE(first.hasTrace(QStringLiteral("settings window")));

    // A launch at login while one runs says nothing at all.
    const int before = int(first.traceLines().size());
    EXPECT_EQ(AppProcess::runToEnd({QStringLiteral("--background")}), 0);
    QTest::qWait(200);
    // After 200 ms the trace count is unchanged, so the first instance logged nothing for it.
    EXPECT_EQ(first.traceLines().size(), before);

    EXPECT_TRUE(first.quit());
}

TEST(QuillshotInstanceTest, ALinkLongerThanTheChannelTakesIsRefusedWithItsOwnMessage) {
    AppProcess first;
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.waitForTrace(launched));

    QProcess second;
    second.setProcessEnvironment(AppProcess::environment());
    // 10 × 1024 = 10240 'x' characters plus the prefix exceed the 8183 bytes named in the message.
    second.start(AppProcess::executable(),
                 {QStringLiteral("quillshot://auth/callback?code=") + QString(10 * 1024, QLatin1Char('x'))});
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitCode(), 2);
    const QByteArray said = second.readAllStandardError();
    EXPECT_TRUE(said.contains("longer than 8183 bytes")) << said.toStdString();
    // Refused before any hand-off is tried, so the message is not the one for an instance that did
    // not answer.
    EXPECT_FALSE(said.contains("did not answer")) << said.toStdString();

    // Links that fit but not all in one connection all arrive.
    QStringList links;
    // Each link is 26 + 7000 = 7026 characters, under the limit alone, but 21078 together.
    for (char letter : {'a', 'b', 'c'}) {
        links.append(QStringLiteral("quillshot://signed-in?pad=") + QString(7000, QLatin1Char(letter)));
    }
    EXPECT_EQ(AppProcess::runToEnd(links), 0);
    // All three links must arrive; only counting the traces shows that none was dropped.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return first.traceLines().filter(QStringLiteral("sign-in return host=signed-in")).size() == 3;
        },
        10000));
    EXPECT_TRUE(first.quit());
}

// SIGKILL gives the instance no chance to clean up. The next start must still launch as the first
// instance and later accept a hand-off.
TEST(QuillshotInstanceTest, ACrashedInstanceDoesNotBlockTheNextStart) {
    AppProcess crashed;
    ASSERT_TRUE(crashed.start());
    ASSERT_TRUE(crashed.waitForTrace(launched));
    ::kill(static_cast<pid_t>(crashed.process().processId()), SIGKILL);
    ASSERT_TRUE(crashed.process().waitForFinished(5000));

    AppProcess next;
    ASSERT_TRUE(next.start());
    ASSERT_TRUE(next.waitForTrace(launched));
    EXPECT_EQ(AppProcess::runToEnd({}), 0);
    EXPECT_TRUE(next.waitForTrace(QStringLiteral("instance: reopen")));
    EXPECT_TRUE(next.quit());
}

TEST(QuillshotInstanceTest, AStartWithAURLLaunchesAndThenHandsTheURLToTheRouter) {
    AppProcess first;
    // With no other instance running, the URL start launches itself and then routes the link.
    ASSERT_TRUE(first.start({QStringLiteral("quillshot://signed-in")}));
    ASSERT_TRUE(first.waitForTrace(QStringLiteral("sign-in return host=signed-in resumed=false")));
    EXPECT_TRUE(first.hasTrace(launched));
    EXPECT_TRUE(first.quit());
}

TEST(QuillshotInstanceTest, ReviewSwitchesOpenTheirScreenInsteadOfRouting) {
    const struct {
        const char* argument;
        const char* trace;
    } cases[] = {
        {"--show-settings", "settings window"},
        {"--show-demo", "onboarding window at demo"},
        {"--show-permissions", "onboarding window at permissions"},
    };
    // Each case quits before the next starts, so every review switch starts a fresh first instance
    // with no instance to forward to.
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.argument);
        AppProcess app;
        ASSERT_TRUE(app.start({QString::fromLatin1(entry.argument)}));
        EXPECT_TRUE(app.waitForTrace(QString::fromLatin1(entry.trace)));
        EXPECT_FALSE(app.hasTrace(QStringLiteral("launch routed")));
        EXPECT_TRUE(app.quit());
    }
}

} // namespace
