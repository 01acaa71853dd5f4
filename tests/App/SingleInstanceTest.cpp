#include "App/SingleInstance.h"
#include "Platform/FakeInstanceChannel.h"

#include <gtest/gtest.h>

namespace {

TEST(SingleInstanceTest, SecondStartForwardsWhatItsCommandLineAsks) {
    const QString program = QStringLiteral("quillshot");
    const struct {
        QStringList arguments;
        QStringList messages;
    } cases[] = {
        {{program}, {"reopen"}},
        {{program, "--unknown"}, {"reopen"}},
        {{program, "--show-settings"}, {"activate"}},
        // The welcome window's switches name their step, so the running instance shows it.
        {{program, "--show-demo", "--show-onboarding"}, {"show-step demo"}},
        {{program, "--show-permissions"}, {"show-step permissions"}},
        {{program, "--show-sign-in"}, {"show-step signIn"}},
        {{program, "--show-onboarding"}, {"show-step signIn"}},
        // A login launch while one already runs has nothing to say.
        {{program, "--background"}, {}},
        // URLs go through whole and in order, and nothing else with them.
        {{program, "quillshot://auth/callback?code=x&state=y"},
         {"open-url quillshot://auth/callback?code=x&state=y"}},
        {{program, "--background", "quillshot://signed-in", "quillshot://auth-callback?code=1"},
         {"open-url quillshot://signed-in", "open-url quillshot://auth-callback?code=1"}},
        // A line break inside an argument cannot split a message.
        {{program, "quillshot://auth/callback?code=a\nreopen"},
         {"open-url quillshot://auth/callback?code=a%0Areopen"}},
        // Not a URL: a plain word.
        {{program, "picture.png"}, {"reopen"}},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(SingleInstance::messagesFor(entry.arguments), entry.messages)
            << entry.arguments.join(QLatin1Char(' ')).toStdString();
    }
}

TEST(SingleInstanceTest, ForwardingExitsCleanlyOnlyWhenTheRunningInstanceTookIt) {
    FakeInstanceChannel channel;
    channel.anotherInstanceRuns = true;
    EXPECT_EQ(SingleInstance::forward(channel, {QStringLiteral("quillshot")}), 0);
    EXPECT_EQ(channel.sent, QStringList{QStringLiteral("reopen")});

    channel.anotherInstanceAnswers = false;
    EXPECT_EQ(SingleInstance::forward(channel, {QStringLiteral("quillshot")}), 1);
    // Nothing to say needs no answer.
    EXPECT_EQ(SingleInstance::forward(channel, {QStringLiteral("quillshot"), QStringLiteral("--background")}),
              0);
}

// A link the channel can't carry is refused by the start itself, with its own exit status; the
// running instance would otherwise cut the connection and the user would read that it hung.
TEST(SingleInstanceTest, ALinkTooLongForTheChannelIsRefusedAndTheOthersStillGo) {
    FakeInstanceChannel channel;
    channel.anotherInstanceRuns = true;
    const QString longLink =
        QStringLiteral("quillshot://auth/callback?code=") + QString(10 * 1024, QLatin1Char('x'));
    const QString link = QStringLiteral("quillshot://signed-in");
    EXPECT_EQ(SingleInstance::forward(channel, {QStringLiteral("quillshot"), longLink, link}), 2);
    EXPECT_EQ(channel.sent, QStringList{QStringLiteral("open-url quillshot://signed-in")});

    // The longest link that fits goes through.
    channel.sent.clear();
    const QString prefix = QStringLiteral("quillshot://a?");
    const QString fits =
        prefix + QString(InstanceChannel::maxMessageBytes - 9 - prefix.size(), QLatin1Char('x'));
    EXPECT_EQ(SingleInstance::forward(channel, {QStringLiteral("quillshot"), fits}), 0);
    ASSERT_EQ(channel.sent.size(), 1);
    EXPECT_EQ(channel.sent.first().toUtf8().size(), InstanceChannel::maxMessageBytes);
}

TEST(SingleInstanceTest, RelaunchLetsGoOfTheRunningChannel) {
    FakeInstanceChannel channel;
    ASSERT_TRUE(channel.claim());
    SingleInstance::setRunningChannel(&channel);
    SingleInstance::releaseForRelaunch();
    EXPECT_FALSE(channel.claimed);
    SingleInstance::setRunningChannel(nullptr);
}

} // namespace
