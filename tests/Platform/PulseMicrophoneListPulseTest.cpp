// The microphone list against the test sound server: its remapped source is offered under its
// description, and no monitor of an output is.
#include "Platform/PulseMicrophoneList.h"
#include "support/PulseServer.h"

#include <gtest/gtest.h>

namespace {

TEST(PulseMicrophoneListPulseTest, ListsRealSourcesByDescriptionAndNoMonitor)
{
    const QList<MicrophoneList::Microphone> microphones = PulseMicrophoneList().microphones();
    ASSERT_FALSE(microphones.isEmpty());
    EXPECT_TRUE(microphones.contains(
        MicrophoneList::Microphone{QStringLiteral("microphone"), QStringLiteral("Microphone")}));
    for (const MicrophoneList::Microphone& microphone : microphones) {
        EXPECT_FALSE(microphone.id.endsWith(QStringLiteral(".monitor"))) << microphone.id.toStdString();
    }

    // A source added while the app runs is there on the next listing, and gone once removed.
    const QString module = PulseServer::addSource(QStringLiteral("usb_headset"));
    ASSERT_FALSE(module.isEmpty());
    const auto withHeadset = PulseMicrophoneList().microphones();
    PulseServer::removeModule(module);
    const auto ids = [](const QList<MicrophoneList::Microphone>& list) {
        QStringList result;
        for (const auto& microphone : list) {
            result.append(microphone.id);
        }
        return result;
    };
    EXPECT_TRUE(ids(withHeadset).contains(QStringLiteral("usb_headset")));
    EXPECT_FALSE(ids(PulseMicrophoneList().microphones()).contains(QStringLiteral("usb_headset")));
}

TEST(PulseMicrophoneListPulseTest, NoServerMeansNoMicrophones)
{
    const QByteArray saved = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/quillshot-test-socket");
    EXPECT_TRUE(PulseMicrophoneList().microphones().isEmpty());
    qputenv("PULSE_SERVER", saved);
}

} // namespace
