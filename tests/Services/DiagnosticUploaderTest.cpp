#include "Services/DiagnosticUploader.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

namespace {

void runFailure()
{
    QCoro::waitFor(DiagnosticUploader::fireAutoIfRunOfThree());
}

TEST(DiagnosticUploaderTest, FailuresCountUpAndASuccessEndsTheRun)
{
    auto& uploader = DiagnosticUploader::shared();
    uploader.lastRecordingCodec = QStringLiteral("h264/mp4");

    runFailure();
    runFailure();
    runFailure();
    EXPECT_EQ(uploader.consecutiveFailures, 3);
    EXPECT_EQ(uploader.recentFailures, 3);
    EXPECT_EQ(uploader.recentCaptures, 3);

    uploader.recordCaptureSuccess();
    EXPECT_EQ(uploader.consecutiveFailures, 0);
    EXPECT_EQ(uploader.recentFailures, 3);
    EXPECT_EQ(uploader.recentCaptures, 4);
    EXPECT_FALSE(uploader.lastRecordingCodec.has_value());
}

} // namespace
