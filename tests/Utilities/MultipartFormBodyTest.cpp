#include "Utilities/MultipartFormBody.h"

#include <QBuffer>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = char((i * 31 + i / 251) % 256);
    }
    return bytes;
}

const QByteArray kExpected = "--B\r\n"
                             "Content-Disposition: form-data; name=\"id\"\r\n\r\n"
                             "42\r\n"
                             "--B\r\n"
                             "Content-Disposition: form-data; name=\"image\"; filename=\"a.png\"\r\n"
                             "Content-Type: image/png\r\n\r\n"
                             "PIXELS\r\n"
                             "--B--\r\n";

TEST(MultipartFormBodyTest, LaysOutFieldsThenTheFileThenTheClosingLine)
{
    MultipartFormBody fromBytes(QStringLiteral("B"));
    fromBytes.appendField(QStringLiteral("id"), QStringLiteral("42"));
    fromBytes.appendFile(QStringLiteral("image"), QStringLiteral("a.png"), QStringLiteral("image/png"),
                         "PIXELS");
    ASSERT_TRUE(fromBytes.finish());
    EXPECT_EQ(fromBytes.readAll(), kExpected);
    EXPECT_EQ(fromBytes.size(), kExpected.size());
    EXPECT_EQ(fromBytes.contentType(), "multipart/form-data; boundary=B");

    // A file is read from its device, from where the device stands.
    auto device = std::make_unique<QBuffer>();
    device->setData("skipPIXELS");
    device->open(QIODevice::ReadOnly);
    device->seek(4);
    MultipartFormBody fromDevice(QStringLiteral("B"));
    fromDevice.appendField(QStringLiteral("id"), QStringLiteral("42"));
    fromDevice.appendFile(QStringLiteral("image"), QStringLiteral("a.png"), QStringLiteral("image/png"),
                          std::move(device));
    ASSERT_TRUE(fromDevice.finish());
    EXPECT_FALSE(fromDevice.isSequential());
    EXPECT_EQ(fromDevice.size(), kExpected.size());
    EXPECT_EQ(fromDevice.readAll(), kExpected);
}

TEST(MultipartFormBodyTest, ReadsTheSameBytesInAnyPiecesAndAfterSeeking)
{
    QTemporaryDir folder;
    QFile written(folder.filePath(QStringLiteral("image.png")));
    ASSERT_TRUE(written.open(QIODevice::WriteOnly));
    const QByteArray image = pattern(300001);
    written.write(image);
    written.close();

    auto makeBody = [&] {
        auto file = std::make_unique<QFile>(written.fileName());
        EXPECT_TRUE(file->open(QIODevice::ReadOnly));
        auto body = std::make_unique<MultipartFormBody>(QStringLiteral("XYZ"));
        body->appendField(QStringLiteral("a"), QStringLiteral("1"));
        body->appendField(QStringLiteral("b"), QString());
        body->appendFile(QStringLiteral("image"), QStringLiteral("image.png"), QStringLiteral("image/png"),
                         std::move(file));
        body->finish();
        return body;
    };
    const QByteArray whole = makeBody()->readAll();
    EXPECT_TRUE(whole.contains(image));
    EXPECT_TRUE(whole.endsWith("\r\n--XYZ--\r\n"));

    for (const qint64 piece : {1, 7, 4096, 65536, 1000000}) {
        const auto body = makeBody();
        QByteArray read;
        while (!body->atEnd()) {
            const QByteArray chunk = body->read(piece);
            ASSERT_FALSE(chunk.isEmpty()) << piece;
            read += chunk;
        }
        EXPECT_EQ(read, whole) << piece;
    }

    const auto body = makeBody();
    for (const qint64 at : {whole.size() - 10, qint64(0), qint64(123456), qint64(40)}) {
        ASSERT_TRUE(body->seek(at));
        EXPECT_EQ(body->read(5000), whole.mid(at, 5000)) << at;
    }
    EXPECT_FALSE(body->seek(whole.size() + 1));
}

TEST(MultipartFormBodyTest, AFileThatShrinksFailsTheReadInsteadOfEndingEarly)
{
    QTemporaryDir folder;
    QFile written(folder.filePath(QStringLiteral("image.png")));
    ASSERT_TRUE(written.open(QIODevice::WriteOnly));
    written.write(pattern(1000));
    written.close();
    auto file = std::make_unique<QFile>(written.fileName());
    ASSERT_TRUE(file->open(QIODevice::ReadOnly));
    MultipartFormBody body(QStringLiteral("B"));
    body.appendFile(QStringLiteral("image"), QStringLiteral("x"), QStringLiteral("image/png"),
                    std::move(file));
    ASSERT_TRUE(body.finish());
    ASSERT_TRUE(written.resize(10));

    QByteArray buffer(4096, '\0');
    qint64 total = 0;
    qint64 got = 0;
    while ((got = body.read(buffer.data(), buffer.size())) > 0) {
        total += got;
    }
    EXPECT_EQ(got, -1);
    EXPECT_LT(total, body.size());
}

TEST(MultipartFormBodyTest, BoundariesAreNewUpperCaseUuids)
{
    const QRegularExpression uuid(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"));
    QSet<QString> seen;
    for (int i = 0; i < 100; ++i) {
        const QString boundary = MultipartFormBody().boundary();
        EXPECT_TRUE(uuid.match(boundary).hasMatch()) << boundary.toStdString();
        seen.insert(boundary);
    }
    EXPECT_EQ(seen.size(), 100);
}

TEST(MultipartFormBodyTest, FileNamesEscapeQuotesAndLineBreaksOnly)
{
    const struct {
        const char* name;
        const char* escaped;
    } cases[] = {
        {"Screenshot 2025-03-07 at 9.05.03 PM.png", "Screenshot 2025-03-07 at 9.05.03 PM.png"},
        {"say \"cheese\".png", "say %22cheese%22.png"},
        {"two\r\nlines.png", "two%0D%0Alines.png"},
        {"lone\rcr\nlf.png", "lone%0Dcr%0Alf.png"},
        {"100% ü;=.png", "100% ü;=.png"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MultipartFormBody::escapedFileName(QString::fromUtf8(c.name)), QString::fromUtf8(c.escaped))
            << c.name;
    }
}

} // namespace
