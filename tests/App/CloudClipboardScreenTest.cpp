// The real app pushes a fresh capture to the cloud clipboard, as a user's copy does: the user
// signed in earlier (the session sits in a real keyring on a private session bus and the launch
// restores it), switched sync on, and takes a full-screen capture with the shortcut; the product
// API receives one clipboard push whose image is the saved file, byte for byte.
#include "Platform/FileSecretStore.h"
#include "Services/DeviceService.h"
#include "Utilities/KeychainHelper.h"
#include "support/SignedInAppTest.h"

#include <QImage>
#include <QRegularExpression>
#include <QSysInfo>

#include <gtest/gtest.h>

namespace {

const QString kClipboard = QStringLiteral("/api/quillshot/clipboard");

class CloudClipboardScreenTest : public SignedInAppTest {
protected:
    void TearDown() override
    {
        EXPECT_TRUE(app.quit());
        SignedInAppTest::TearDown();
    }

    AppProcess app;
};

TEST_F(CloudClipboardScreenTest, AFullScreenCaptureReachesTheCloudClipboardAsSaved)
{
    ASSERT_NO_FATAL_FAILURE(prepareSignedInUser());
    ASSERT_NO_FATAL_FAILURE(launch(app));
    ASSERT_NO_FATAL_FAILURE(captureFullScreen());

    ASSERT_TRUE(app.waitForTrace(QStringLiteral("capture completed"), 15000));
    const QString completed = app.traceLines().filter(QStringLiteral("capture completed")).first();
    const QString fileName =
        QRegularExpression(QStringLiteral("capture completed \\d+x\\d+ (.+)$")).match(completed).captured(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return api.requestCount(kClipboard) > 0; }, 15000))
        << "no clipboard push arrived";
    QTest::qWait(1500);
    ASSERT_EQ(api.requestCount(kClipboard), 1);

    const FakeProductApi::Request push = api.requests(kClipboard).first();
    EXPECT_EQ(push.method, QStringLiteral("PUT"));
    EXPECT_EQ(push.bearer(), session.vas);
    QFile saved(QDir::homePath() + QStringLiteral("/Pictures/Quillshot/") + fileName);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly)) << saved.fileName().toStdString();
    const QByteArray savedBytes = saved.readAll();
    const QImage savedImage = QImage::fromData(savedBytes);
    const QList<FakeProductApi::Part> parts = push.parts();
    ASSERT_EQ(parts.size(), 9);
    EXPECT_EQ(parts.last().name, QStringLiteral("image"));
    EXPECT_EQ(parts.last().fileName, fileName);
    EXPECT_EQ(parts.last().contentType, "image/png");
    EXPECT_TRUE(parts.last().data == savedBytes) << "the pushed image differs from the saved file";

    // The app keeps its device id with its other identifiers, in its owner-only file.
    const auto storedId = FileSecretStore().read(KeychainHelper::service, DeviceService::deviceIDKey,
                                                 SecretStore::Kind::identifier);
    ASSERT_TRUE(storedId.found());
    const std::optional<QString> deviceId = QString::fromUtf8(storedId.value);
    const QList<QPair<QString, QString>> expected{
        {QStringLiteral("deviceId"), *deviceId},
        {QStringLiteral("deviceName"), DeviceService::deviceNameFromHostName(QSysInfo::machineHostName())},
        {QStringLiteral("appSlug"), QStringLiteral("quillshot")},
        {QStringLiteral("platform"), QStringLiteral("linux")},
        {QStringLiteral("fileName"), fileName},
        {QStringLiteral("width"), QString::number(savedImage.width())},
        {QStringLiteral("height"), QString::number(savedImage.height())},
        {QStringLiteral("format"), QStringLiteral("png")},
    };
    QList<QPair<QString, QString>> fields;
    for (const FakeProductApi::Part& part : parts.first(8)) {
        fields.append({part.name, QString::fromUtf8(part.data)});
    }
    EXPECT_EQ(fields, expected);
    EXPECT_EQ(push.header("X-Device-Id"), deviceId->toUtf8());
    EXPECT_EQ(savedImage.size(), QSize(1920, 1080));
}

} // namespace
