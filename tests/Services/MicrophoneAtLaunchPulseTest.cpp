// Right after launch, against the test sound server and its microphone: the permission service has
// only just asked the server, and a recording started now still finds the microphone.
#include "Services/PermissionService.h"
#include "Services/RecordingService.h"
#include "support/TaskWait.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace {

TEST(MicrophoneAtLaunchPulseTest, TheServersFirstAnswerComesWellWithinTheStartsWait)
{
    QElapsedTimer launched;
    launched.start();
    PermissionService permissions;
    const PermissionService::MicPermissionStatus status =
        TaskWait::run(permissions.settledMicrophoneStatus(RecordingService::microphoneAnswerWait));
    EXPECT_EQ(status, PermissionService::MicPermissionStatus::granted)
        << "after " << launched.elapsed() << " ms";
}

} // namespace
