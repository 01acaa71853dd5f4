// The microphone watch against real sound servers: the test server, a private one without any
// microphone started here, and a socket that takes the connection and never answers.
#include "Platform/LinuxPermissionProbe.h"
#include "Platform/PulseMicrophoneMonitor.h"
#include "support/PrivateSoundServer.h"
#include "support/PulseServer.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

bool lists(const PulseMicrophoneMonitor& monitor, const QString& id)
{
    for (const MicrophoneList::Microphone& microphone : monitor.snapshot().microphones) {
        if (microphone.id == id) {
            return true;
        }
    }
    return false;
}

TEST(PulseMicrophoneMonitorPulseTest, ASourceThatComesAndGoesIsSeenWithoutAsking)
{
    PulseMicrophoneMonitor monitor;
    std::atomic<int> changes{0};
    monitor.setOnChanged([&] { ++changes; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return monitor.snapshot().answered; }, 10000));
    EXPECT_TRUE(lists(monitor, QStringLiteral("microphone")));
    EXPECT_FALSE(lists(monitor, QStringLiteral("speakers.monitor"))) << "a monitor is no microphone";

    const QString module = PulseServer::addSource(QStringLiteral("watched_mic"));
    ASSERT_FALSE(module.isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return lists(monitor, QStringLiteral("watched_mic")); }, 10000));
    const int afterAdding = changes;
    EXPECT_GE(afterAdding, 1);
    ASSERT_TRUE(PulseServer::removeModule(module));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !lists(monitor, QStringLiteral("watched_mic")); }, 10000));
    EXPECT_GT(changes, afterAdding);
}

TEST(PulseMicrophoneMonitorPulseTest, WithoutAMicrophoneThereIsNothingToAskAndOneThatComesIsGranted)
{
    PrivateSoundServer server;
    ASSERT_TRUE(server.waitUntilReady());
    // The probe asks the session's server, which is this one here.
    const QByteArray previous = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", server.address.toUtf8());
    LinuxPermissionProbe probe;
    qputenv("PULSE_SERVER", previous);
    std::atomic<int> changes{0};
    probe.setMicrophoneAccessObserver([&] { ++changes; });
    using Access = PermissionProbe::MicrophoneAccess;

    EXPECT_EQ(probe.microphoneAccess(), Access::unavailable);
    // The first answer (no microphone) changes nothing the probe says, but it is news.
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes > 0; }, 10000));
    EXPECT_EQ(probe.microphoneAccess(), Access::unavailable);

    const QString sink = server.pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                       QStringLiteral("sink_name=feed")});
    ASSERT_FALSE(sink.isEmpty());
    const QString source =
        server.pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                      QStringLiteral("source_name=late_mic"), QStringLiteral("master=feed.monitor")});
    ASSERT_FALSE(source.isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return probe.microphoneAccess() == Access::granted; }, 10000));
    server.pactl({QStringLiteral("unload-module"), source});
    EXPECT_TRUE(QTest::qWaitFor([&] { return probe.microphoneAccess() == Access::unavailable; }, 10000));

    // A server that goes away takes its microphones with it.
    server.pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                  QStringLiteral("source_name=late_mic"), QStringLiteral("master=feed.monitor")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return probe.microphoneAccess() == Access::granted; }, 10000));
    server.stop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return probe.microphoneAccess() == Access::unavailable; }, 10000));
}

TEST(PulseMicrophoneMonitorPulseTest, TheFirstAnswerIsKnownAlsoWhenItIsThatThereIsNoServer)
{
    QTemporaryDir dir;
    const struct {
        const char* name;
        QByteArray server;
        PermissionProbe::MicrophoneAccess access;
    } rows[] = {
        {"the test server", qgetenv("PULSE_SERVER"), PermissionProbe::MicrophoneAccess::granted},
        {"nobody at the address", "unix:" + dir.filePath(QStringLiteral("none")).toUtf8(),
         PermissionProbe::MicrophoneAccess::unavailable},
    };
    const QByteArray previous = qgetenv("PULSE_SERVER");
    for (const auto& row : rows) {
        qputenv("PULSE_SERVER", row.server);
        LinuxPermissionProbe probe;
        qputenv("PULSE_SERVER", previous);
        EXPECT_TRUE(QTest::qWaitFor([&] { return probe.microphoneAccessKnown(); }, 10000)) << row.name;
        EXPECT_EQ(probe.microphoneAccess(), row.access) << row.name;
    }
}

TEST(PulseMicrophoneMonitorPulseTest, AServerThatNeverAnswersHoldsNoReaderUp)
{
    QTemporaryDir dir;
    const QByteArray path = dir.filePath(QStringLiteral("stuck")).toUtf8();
    // Takes connections into its backlog and never says a word.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(size_t(path.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 8), 0);

    {
        PulseMicrophoneMonitor monitor(QStringLiteral("unix:") + QString::fromUtf8(path));
        // Reads return at once, time after time, while the server keeps silent (a blocking query
        // gave up only after 1.5 s per question). Dropping the watch does not wait for it either.
        QElapsedTimer reading;
        for (int i = 0; i < 20; ++i) {
            reading.start();
            const PulseMicrophoneMonitor::Snapshot snapshot = monitor.snapshot();
            EXPECT_LT(reading.elapsed(), 500);
            EXPECT_FALSE(snapshot.answered);
            EXPECT_TRUE(snapshot.microphones.isEmpty());
            QTest::qWait(100);
        }
    }
    // The same for the permission probe the UI thread asks before a recording.
    const QByteArray previous = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", QByteArray("unix:") + path);
    {
        LinuxPermissionProbe probe;
        QElapsedTimer asking;
        asking.start();
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(probe.microphoneAccess(), PermissionProbe::MicrophoneAccess::unavailable);
        }
        EXPECT_LT(asking.elapsed(), 500);
        EXPECT_FALSE(probe.microphoneAccessKnown()) << "no answer yet";
    }
    qputenv("PULSE_SERVER", previous);
    ::close(listener);
}

} // namespace
