/*
 * Tests a channel through which one running instance, owning a local socket in a temporary folder,
 * receives batches of text messages that later instances send. The fixture's `running` channel
 * only listens once a test calls claim(), and it reports each batch it takes in through
 * messagesReceived. Senders block until they get an answer, so sendFromAnotherThread runs them on
 * a worker thread while this thread turns the event loop. sendRaw writes hand-made bytes so tests
 * can check how the running side frames and bounds its input. A well-formed batch is lines ending
 * in '\n' with an empty line after them, and the answer to it is "ok\n".
 */
#include "Platform/LocalInstanceChannel.h"

#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class LocalInstanceChannelTest : public testing::Test {
protected:
    // A sender blocks until the running instance answers, and the running instance answers from
    // the event loop: the sender runs on a worker thread while this one turns the loop.
    bool sendFromAnotherThread(const QStringList& messages, int timeoutMilliseconds = 3000) {
        // The lambda copies the messages and the timeout so the worker does not depend on this
        // frame. It reads only `directory` through `this`.
        QFuture<bool> sent = QtConcurrent::run([this, messages, timeoutMilliseconds] {
            LocalInstanceChannel sender(directory.path(), timeoutMilliseconds);
            return sender.send(messages);
        });
        // Waiting with qWaitFor keeps events moving, so the running instance can read and answer.
        // The 10 s bound is well beyond the sender's own timeout.
        EXPECT_TRUE(QTest::qWaitFor([&] { return sent.isFinished(); }, 10000));
        // If the wait above gave up, result() blocks until the worker ends, so a hung sender
        // stalls here instead of yielding a made-up value.
        return sent.result();
    }

    // Writes raw bytes as a peer would and reports whether the running instance acknowledged.
    bool sendRaw(const QByteArray& bytes) {
        QLocalSocket socket;
        // Before claim() nothing listens on this path, so the connect fails and the helper returns
        // false.
        socket.connectToServer(running.socketPath());
        if (!socket.waitForConnected(2000)) {
            return false;
        }
        socket.write(bytes);
        socket.flush();
        QByteArray answer;
        // A refused peer is cut off without an answer; both ends the wait.
        (void)QTest::qWaitFor(
            [&] {
                // Answers may come in pieces, so they are collected until a newline appears or the
                // peer hangs up.
                answer += socket.readAll();
                return answer.contains('\n') || socket.state() == QLocalSocket::UnconnectedState;
            },
            3000);
        // Only the exact answer counts: a partial, longer or empty reply is false.
        return answer == "ok\n";
    }

    // Declared before `running` because members are built in declaration order and `running` needs
    // this path. They are destroyed in reverse, so the channel goes before its folder.
    QTemporaryDir directory;
    LocalInstanceChannel running{directory.path(), 1000};
};

TEST_F(LocalInstanceChannelTest, OnlyOneClaimsTheChannelUntilItLetsGo) {
    ASSERT_TRUE(running.claim());
    LocalInstanceChannel second(directory.path());
    // A second channel on the same folder cannot claim while the first holds it.
    EXPECT_FALSE(second.claim());

    running.release();
    // release() removes the socket file, which leaves the path free for the next claim.
    EXPECT_FALSE(QFile::exists(running.socketPath()));
    EXPECT_TRUE(second.claim());
}

TEST_F(LocalInstanceChannelTest, MessagesReachTheRunningInstanceInOrder) {
    ASSERT_TRUE(running.claim());
    QSignalSpy received(&running, &InstanceChannel::messagesReceived);
    const QStringList messages = {QStringLiteral("open-url quillshot://auth/callback?code=x&state=y"),
                                  QStringLiteral("reopen")};

    EXPECT_TRUE(sendFromAnotherThread(messages));

    // A batch that fits one connection comes as a single emission whose first argument is the
    // whole list.
    ASSERT_EQ(received.count(), 1);
    EXPECT_EQ(received.at(0).at(0).toStringList(), messages);
}

TEST_F(LocalInstanceChannelTest, ABatchPastOneConnectionArrivesInPartsInOrder) {
    ASSERT_TRUE(running.claim());
    QSignalSpy received(&running, &InstanceChannel::messagesReceived);
    QStringList messages;
    for (char letter : {'a', 'b', 'c', 'd', 'e'}) {
        // Five messages of over 7000 characters each, about 35 000 bytes, which the test expects
        // the sender to split over several connections.
        messages.append(QStringLiteral("open-url quillshot://x?") + QString(7000, QLatin1Char(letter)));
    }

    EXPECT_TRUE(sendFromAnotherThread(messages));

    QStringList arrived;
    for (const QList<QVariant>& part : received) {
        arrived += part.first().toStringList();
    }
    EXPECT_EQ(arrived, messages);
    // Parts are concatenated above to check order across connections; at least three emissions
    // show the batch was split.
    EXPECT_GE(received.count(), 3);
}

TEST_F(LocalInstanceChannelTest, SendingWithNobodyRunningFailsWithinItsTimeout) {
    // Nothing has claimed the channel, so the send must fail once its 300 ms timeout runs out.
    EXPECT_FALSE(sendFromAnotherThread({QStringLiteral("reopen")}, 300));
}

TEST_F(LocalInstanceChannelTest, SenderRefusesMessagesThatAreNotOneBoundedLine) {
    ASSERT_TRUE(running.claim());
    QSignalSpy received(&running, &InstanceChannel::messagesReceived);
    // ASCII 'a' is one UTF-8 byte, so this is exactly one byte over the per-message bound.
    const QString tooLong(LocalInstanceChannel::maxMessageBytes + 1, QLatin1Char('a'));
    LocalInstanceChannel sender(directory.path(), 300);

    // An embedded newline, an over-long message and an empty one are each refused by the sender
    // itself.
    EXPECT_FALSE(sender.send({QStringLiteral("reopen\nactivate")}));
    EXPECT_FALSE(sender.send({tooLong}));
    EXPECT_FALSE(sender.send({QString()}));
    // The short wait lets any stray delivery through the event loop before the count is checked.
    QTest::qWait(50);
    EXPECT_EQ(received.count(), 0);
}

TEST_F(LocalInstanceChannelTest, RunningInstanceDropsOversizedOrMalformedInput) {
    ASSERT_TRUE(running.claim());
    QSignalSpy received(&running, &InstanceChannel::messagesReceived);

    // No end marker within the bound.
    EXPECT_FALSE(sendRaw(QByteArray(LocalInstanceChannel::maxConnectionBytes + 10, 'a')));
    // One line above the per-message bound, though the whole fits the connection bound.
    EXPECT_FALSE(sendRaw(QByteArray(LocalInstanceChannel::maxMessageBytes + 1, 'a') + "\n\n"));
    // Not UTF-8.
    EXPECT_FALSE(sendRaw(QByteArray("open-url \xff\xfe\n\n")));
    // None of the three bad inputs produced a batch.
    EXPECT_EQ(received.count(), 0);

    // And it still serves well-formed peers afterwards.
    EXPECT_TRUE(sendRaw("reopen\n\n"));
    EXPECT_EQ(received.count(), 1);
}

TEST_F(LocalInstanceChannelTest, PeerThatNeverFinishesIsCutOff) {
    ASSERT_TRUE(running.claim());
    QLocalSocket socket;
    socket.connectToServer(running.socketPath());
    ASSERT_TRUE(socket.waitForConnected(2000));
    socket.write("reopen\n");
    socket.flush();
    // Only one newline is sent, so the batch never ends and the running side must drop the peer.
    // The 5 s wait is well beyond the fixture's 1000 ms timeout.
    EXPECT_TRUE(QTest::qWaitFor([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 5000));
}

TEST_F(LocalInstanceChannelTest, PeerOfAnotherUserIsRefused) {
    // Switching to another user with setuid needs root.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to connect as another user";
    }
    // The runtime folder normally keeps other users out; open it so that only the peer check
    // stands between them and the app.
    QFile::setPermissions(directory.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner | QFileDevice::ExeOther |
                                                QFileDevice::ReadOther | QFileDevice::WriteOther);
    // A separate channel, claimed after the folder is opened up; the fixture's `running` stays
    // unclaimed in this test.
    LocalInstanceChannel open(directory.path());
    ASSERT_TRUE(open.claim());
    // The socket file is made writable by others, so that file permissions do not turn the other
    // user away before the channel's own check does.
    QFile::setPermissions(open.socketPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ReadOther | QFileDevice::WriteOther);
    QSignalSpy received(&open, &InstanceChannel::messagesReceived);

    // The path is converted before fork so the child has nothing to allocate.
    const QByteArray path = open.socketPath().toLocal8Bit();
    const pid_t child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls in the child of a threaded process.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(3);
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        ::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::_exit(4);
        }
        const char message[] = "reopen\n\n";
        [[maybe_unused]] const ssize_t written = ::write(fd, message, sizeof message - 1);
        char answer[8] = {};
        // A refused peer reads 0 (closed) or -1, and exits 0; any answer bytes give exit 1.
        const ssize_t got = ::read(fd, answer, sizeof answer);
        ::_exit(got > 0 ? 1 : 0);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    // Polling waitpid with WNOHANG inside qWaitFor keeps the event loop running, so the server
    // side can deal with the child's connection. A blocking waitpid would hold the loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 5000));
    // The child exits with 3 if it could not change user, 4 if connect failed, 1 if it was
    // answered and 0 if it was refused.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's peer connected and was answered";
    QTest::qWait(50);
    // The wait above gives a late delivery time to show up before this count.
    EXPECT_EQ(received.count(), 0);
}

} // namespace
