/*
 * Pins down the byte layout of the archives ZipWriter::makeArchive builds and the CRC-32 it
 * computes. Little-endian helpers read fields at fixed offsets, so each test can check the header
 * record, central entry and end record by position. The expected sizes follow from fixed record
 * lengths plus the name and data bytes. A final test writes an archive to a temporary directory
 * and runs the external unzip tool to test, list and extract it, so unzip has to be on the PATH.
 */
#include "Utilities/ZipWriter.h"
#include "Utilities/ZipWriterError.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Reads four bytes as little-endian by folding from the highest address down: bytes 01 02 03 04
// give 0x04030201. The offset must leave four bytes in the array.
std::uint32_t le32(const QByteArray& bytes, qsizetype at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | std::uint8_t(bytes.at(at + i));
    }
    return value;
}

std::uint16_t le16(const QByteArray& bytes, qsizetype at)
{
    // Low byte first, the same order as le32.
    return std::uint16_t(std::uint8_t(bytes.at(at)) | (std::uint8_t(bytes.at(at + 1)) << 8));
}

struct CrcCase {
    const char* label;
    QByteArray data;
    std::uint32_t crc;
};

class ZipWriterCrcTest : public testing::TestWithParam<CrcCase> {};

TEST_P(ZipWriterCrcTest, MatchesTheZipAndZlibCrc)
{
    EXPECT_EQ(ZipWriter::crc32(GetParam().data), GetParam().crc);
}

// The last argument names each instance by its label, so a failing vector shows up by name in the
// test output.
INSTANTIATE_TEST_SUITE_P(
    Vectors, ZipWriterCrcTest,
    testing::Values(CrcCase{"Empty", QByteArray(), 0},
                    CrcCase{"CheckValue", QByteArray("123456789"), 0xCBF43926u},
                    CrcCase{"OneZeroByte", QByteArray(1, '\0'), 0xD202EF8Du},
                    CrcCase{"HighBytes", QByteArray(4, char(0xff)), 0xFFFFFFFFu},
                    CrcCase{"Fox", QByteArray("The quick brown fox jumps over the lazy dog"), 0x414FA339u}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

TEST(ZipWriterTest, OneDiagnosticEntryHasTheDocumentedLayout)
{
    const QByteArray data = QByteArrayLiteral("{\"ok\":true}");
    const qsizetype n = data.size();
    const QByteArray zip = ZipWriter::makeArchive({{QStringLiteral("diagnostic.json"), data}});

    // A 30-byte header, the 15-byte name, n data bytes, a 61-byte central entry and a 22-byte end
    // record give 45 + n + 61 + 22 = 128 + n. With the 11-byte JSON here the archive is 139 bytes.
    ASSERT_EQ(zip.size(), 128 + n);
    // Local record: 30-byte header, the 15-byte name, the data.
    EXPECT_EQ(le32(zip, 0), 0x04034b50u);
    EXPECT_EQ(le16(zip, 4), 20);
    EXPECT_EQ(le16(zip, 6), 0);   // flags: no UTF-8 bit
    EXPECT_EQ(le16(zip, 8), 0);   // stored
    EXPECT_EQ(le32(zip, 10), 0u); // time and date
    EXPECT_EQ(le32(zip, 14), ZipWriter::crc32(data));
    // Compressed and uncompressed sizes are both n, since the data is stored unchanged.
    EXPECT_EQ(le32(zip, 18), std::uint32_t(n));
    EXPECT_EQ(le32(zip, 22), std::uint32_t(n));
    // The name length, 15 for "diagnostic.json"; the zero after it means no extra field follows.
    EXPECT_EQ(le16(zip, 26), 15);
    EXPECT_EQ(le16(zip, 28), 0);
    EXPECT_EQ(zip.mid(30, 15), QByteArray("diagnostic.json"));
    EXPECT_EQ(zip.mid(45, n), data);

    // Central entry of 61 bytes right after it.
    const qsizetype central = 45 + n;
    // The central entry starts right where the local data ends, at 45 + n.
    EXPECT_EQ(le32(zip, central), 0x02014b50u);
    EXPECT_EQ(le16(zip, central + 4), 20);
    EXPECT_EQ(le16(zip, central + 6), 20);
    EXPECT_EQ(le32(zip, central + 16), ZipWriter::crc32(data));
    EXPECT_EQ(le16(zip, central + 28), 15);
    EXPECT_EQ(le32(zip, central + 38), 0u); // external attributes
    // Zero because the only local record opens the archive.
    EXPECT_EQ(le32(zip, central + 42), 0u); // local record offset
    EXPECT_EQ(zip.mid(central + 46, 15), QByteArray("diagnostic.json"));

    const qsizetype end = central + 61;
    EXPECT_EQ(le32(zip, end), 0x06054b50u);
    EXPECT_EQ(le16(zip, end + 8), 1);
    EXPECT_EQ(le16(zip, end + 10), 1);
    // The central directory's size is 61. The next field holds its start at 45 + n, which is how
    // the end record points back to it.
    EXPECT_EQ(le32(zip, end + 12), 61u);
    EXPECT_EQ(le32(zip, end + 16), std::uint32_t(45 + n));
    // No archive comment follows the end record.
    EXPECT_EQ(le16(zip, end + 20), 0);
}

TEST(ZipWriterTest, EmptyListIsOnlyTheEndRecord)
{
    // With no entries the archive is only the 22-byte end record, with zero counts, size and
    // offset.
    const QByteArray zip = ZipWriter::makeArchive({});
    ASSERT_EQ(zip.size(), 22);
    EXPECT_EQ(le32(zip, 0), 0x06054b50u);
    EXPECT_EQ(le16(zip, 8), 0);
    EXPECT_EQ(le16(zip, 10), 0);
    EXPECT_EQ(le32(zip, 12), 0u);
    EXPECT_EQ(le32(zip, 16), 0u);
}

TEST(ZipWriterTest, EmptyDataHasCrcAndSizesZero)
{
    const QByteArray zip = ZipWriter::makeArchive({{QStringLiteral("empty"), QByteArray()}});
    // The CRC of empty input is 0, matching the Empty vector, and both sizes are 0.
    EXPECT_EQ(le32(zip, 14), 0u);
    EXPECT_EQ(le32(zip, 18), 0u);
    EXPECT_EQ(le32(zip, 22), 0u);
}

TEST(ZipWriterTest, NamesAreUtf8AndOffsetsFollowTheRecords)
{
    const QString second = QStringLiteral("b\u00e9.txt"); // 7 UTF-8 bytes
    const QByteArray zip = ZipWriter::makeArchive(
        {{QStringLiteral("a.txt"), QByteArray("alpha")}, {second, QByteArray("beta!")}});

    // The first record is 30 header bytes, the 5-byte name "a.txt" and 5 data bytes, so the second
    // record starts at 40.
    const qsizetype firstRecord = 30 + 5 + 5;
    EXPECT_EQ(le32(zip, firstRecord), 0x04034b50u);
    EXPECT_EQ(le16(zip, firstRecord + 26), 7);
    EXPECT_EQ(zip.mid(firstRecord + 30, 7), second.toUtf8());

    // central = 40 + 30 + 7 + 5 = 82. Each central entry is 46 bytes plus its name, so the second
    // one is at 82 + 46 + 5 = 133 and the end record at 133 + 46 + 7 = 186, giving a 208-byte
    // archive.
    const qsizetype central = firstRecord + 30 + 7 + 5;
    const qsizetype secondCentral = central + 46 + 5;
    EXPECT_EQ(le32(zip, central + 42), 0u);
    EXPECT_EQ(le32(zip, secondCentral), 0x02014b50u);
    // The second central entry points back to its local record at offset 40.
    EXPECT_EQ(le32(zip, secondCentral + 42), std::uint32_t(firstRecord));
    const qsizetype end = secondCentral + 46 + 7;
    EXPECT_EQ(zip.size(), end + 22);
    EXPECT_EQ(le32(zip, end + 16), std::uint32_t(central));
    EXPECT_EQ(le32(zip, end + 12), std::uint32_t(end - central));
}

TEST(ZipWriterTest, RefusesNamesPastTheFormat)
{
    try {
        // 65536 one-byte characters are one more than the 16-bit name length field can hold. FAIL
        // runs only if no exception was thrown.
        ZipWriter::makeArchive({{QString(65536, QLatin1Char('n')), QByteArray("x")}});
        FAIL() << "a 65536-byte name was accepted";
    } catch (const ZipWriterError& error) {
        EXPECT_EQ(error.code(), ZipWriterError::Code::nameTooLong);
    }
    // The largest name that fits, 65535 bytes, is still accepted.
    EXPECT_NO_THROW(ZipWriter::makeArchive({{QString(65535, QLatin1Char('n')), QByteArray("x")}}));
}

// The archive must open in a standard tool, which checks every CRC, and give back the bytes.
TEST(ZipWriterTest, UnzipVerifiesAndExtractsTheArchive)
{
    QByteArray binary;
    // 70000 bytes of a repeating pattern, more than 65535, so the size fields need more than their
    // low 16 bits.
    for (int i = 0; i < 70000; ++i) {
        binary.append(char((i * 31 + 7) & 0xff));
    }
    const QList<ZipWriter::Entry> entries = {{QStringLiteral("diagnostic.json"), QByteArray("{\"log\":[]}")},
                                             {QStringLiteral("empty.txt"), QByteArray()},
                                             {QStringLiteral("blob.bin"), binary}};
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("report.zip"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(ZipWriter::makeArchive(entries));
    file.close();

    QProcess test;
    test.start(QStringLiteral("unzip"), {QStringLiteral("-t"), path});
    // waitForFinished returns false both when the process cannot start and when it runs past 30 s.
    ASSERT_TRUE(test.waitForFinished(30000)) << "unzip is missing or hung";
    const QString report = QString::fromUtf8(test.readAllStandardOutput());
    EXPECT_EQ(test.exitCode(), 0) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("No errors detected"))) << report.toStdString();

    // -v lists method and CRC of every entry as the archive states them.
    QProcess list;
    list.start(QStringLiteral("unzip"), {QStringLiteral("-v"), path});
    ASSERT_TRUE(list.waitForFinished(30000));
    const QString listing = QString::fromUtf8(list.readAllStandardOutput());
    for (const auto& entry : entries) {
        // Formats each CRC as eight lowercase hex digits, zero padded, the form unzip -v prints.
        const QString crc = QStringLiteral("%1").arg(ZipWriter::crc32(entry.data), 8, 16, QLatin1Char('0'));
        EXPECT_TRUE(listing.contains(crc)) << crc.toStdString() << "\n" << listing.toStdString();
    }
    // One "Stored" per entry: none of the three is compressed.
    EXPECT_EQ(listing.count(QStringLiteral("Stored")), 3) << listing.toStdString();

    const QString out = dir.filePath(QStringLiteral("out"));
    QProcess extract;
    extract.start(QStringLiteral("unzip"), {QStringLiteral("-q"), path, QStringLiteral("-d"), out});
    ASSERT_TRUE(extract.waitForFinished(30000));
    ASSERT_EQ(extract.exitCode(), 0);
    for (const auto& entry : entries) {
        // Entry names become file names under out, and the empty entry still has to produce a
        // file.
        QFile extracted(QDir(out).filePath(entry.name));
        ASSERT_TRUE(extracted.open(QIODevice::ReadOnly)) << entry.name.toStdString();
        EXPECT_EQ(extracted.readAll(), entry.data) << entry.name.toStdString();
    }
}

} // namespace
