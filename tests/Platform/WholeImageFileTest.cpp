/*
 * WholeImageFile::check reads an image file from disk and gives one of three verdicts, and these
 * tests drive it through all three: whole, not whole and unreadable. Helpers build the inputs:
 * noise makes images that compress poorly, qtWritten and deflateWritten encode them with Qt's
 * writers and with the app's DeflatePngEncoder, chunk lifts a single PNG chunk out of a file, and
 * bytes builds raw byte strings. The fixture writes each input over one file in a temporary
 * folder, so every check sees a regular file holding exactly those bytes. The cases cut files at
 * many points, damage or reorder PNG chunks, malform JPEG segments, add data after the end, and
 * point at paths that cannot be read.
 */
#include "Platform/WholeImageFile.h"

#include "Platform/DeflatePngEncoder.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ostream>

#include <sys/stat.h>

namespace WholeImageFile {

// Lets googletest print a Verdict by name in failure messages; it lives in WholeImageFile's
// namespace so that argument-dependent lookup finds it.
void PrintTo(Verdict verdict, std::ostream* out)
{
    *out << (verdict == Verdict::whole ? "whole" : verdict == Verdict::notWhole ? "not whole" : "unreadable");
}

} // namespace WholeImageFile

namespace {

using Format = WholeImageFile::Format;
using Verdict = WholeImageFile::Verdict;

// Noise: it compresses badly, so a file of a few hundred pixels spans many reads.
QImage noise(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // A fixed seed gives the same pixels on every run, so file sizes and cut points repeat from
    // run to run.
    QRandomGenerator random(11);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Format_RGB32 needs the top byte set to 0xff, so each pixel is opaque with its low 24
            // bits random.
            row[x] = random.generate() | 0xff000000u;
        }
    }
    return image;
}

// Encodes into memory through QImageWriter; progressive is only a request passed on to the writer.
QByteArray qtWritten(const QImage& image, const char* format, bool progressive = false)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(95);
    writer.setProgressiveScanWrite(progressive);
    // A failed write is recorded as a test failure, and whatever reached the buffer is still
    // returned.
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    return buffer.data();
}

QByteArray deflateWritten(const QImage& image)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // Small bands: many IDAT chunks.
    DeflatePngEncoder encoder(
        DeflatePngEncoder::Options{.level = 5, .maxThreads = 2, .bandBytes = 16 * 1024});
    // A failed encode is recorded here, and the buffer is returned as it stands.
    EXPECT_TRUE(encoder.write(image, buffer));
    return buffer.data();
}

// A PNG chunk, whole (length, type, data, checksum), as a file holds it.
QByteArray chunk(const QByteArray& png, const char* type)
{
    // Walks the chunks after the 8-byte signature. Each chunk is a 4-byte big-endian length, a
    // 4-byte type, the data and a 4-byte CRC, so the next chunk starts 12 + length bytes on. The
    // walk stops once fewer than 12 bytes remain.
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const quint32 length = quint32(uchar(png[at])) << 24 | quint32(uchar(png[at + 1])) << 16 |
                               quint32(uchar(png[at + 2])) << 8 | quint32(uchar(png[at + 3]));
        if (png.mid(at + 4, 4) == type) {
            // Returns the first chunk of that type, with its header and CRC.
            return png.mid(at, 12 + qsizetype(length));
        }
        at += 12 + qsizetype(length);
    }
    // A missing chunk fails the test and gives an empty array, so the cases built from it no
    // longer test what they say.
    ADD_FAILURE() << "no " << type << " chunk";
    return {};
}

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int value : values) {
        // char keeps the low 8 bits, so 0xff becomes the byte 255.
        result.append(char(value));
    }
    return result;
}

class WholeImageFileTest : public testing::Test {
protected:
    Verdict check(const QByteArray& contents, Format format)
    {
        const QString path = m_dir.filePath(QStringLiteral("image"));
        QFile file(path);
        // Truncate matters here: a short input written after a longer one must not keep the old
        // file's tail.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
        file.close();
        return WholeImageFile::check(path, format);
    }

    QTemporaryDir m_dir;
};

// Every file the app's writers make, of a few pixels or spread over many reads, is whole to its
// last byte; cut anywhere, it is not.
TEST_F(WholeImageFileTest, AWrittenImageIsWholeOnlyToItsLastByte)
{
    const QImage small = noise(40, 30);
    // 700x500 of noise makes files large enough that the cuts at size - 70000 and size - 65536
    // fall inside them.
    const QImage large = noise(700, 500);
    const QByteArray progressive = qtWritten(large, "jpeg", true);
    ASSERT_GT(progressive.count(bytes({0xff, 0xda})), 1) << "scans follow one another";
    const struct {
        const char* name;
        QByteArray bytes;
        Format format;
    } images[] = {
        {"PNG by Qt", qtWritten(small, "png"), Format::png},
        {"PNG by Qt, large", qtWritten(large, "png"), Format::png},
        {"PNG by the app's encoder", deflateWritten(small), Format::png},
        {"PNG by the app's encoder, large", deflateWritten(large), Format::png},
        {"JPEG by Qt", qtWritten(small, "jpeg"), Format::jpeg},
        {"JPEG by Qt, large", qtWritten(large, "jpeg"), Format::jpeg},
        {"progressive JPEG by Qt", progressive, Format::jpeg},
    };
    for (const auto& image : images) {
        SCOPED_TRACE(image.name);
        // Over 100 bytes, so the cuts at 1, 8 and 40 always fall strictly inside the file.
        ASSERT_GT(image.bytes.size(), 100);
        EXPECT_EQ(check(image.bytes, image.format), Verdict::whole);
        const qsizetype size = image.bytes.size();
        // The cuts run from inside the signature and header, through the middle, to the very last
        // byte.
        for (const qsizetype cut : {qsizetype(1), qsizetype(8), qsizetype(40), size / 3, size / 2,
                                    size - 70000, size - 65536, size - 12, size - 2, size - 1}) {
            // Only cuts that leave between 1 and size - 1 bytes are checked; for a 3000-byte file,
            // for example, size - 70000 is negative and is skipped.
            if (cut > 0 && cut < size) {
                EXPECT_EQ(check(image.bytes.left(cut), image.format), Verdict::notWhole) << "cut at " << cut;
            }
        }
    }
}

TEST_F(WholeImageFileTest, APngWithAnythingWrongIsNotWhole)
{
    QImage image = noise(60, 40);
    // A text chunk: a valid chunk of another kind to put where it does not belong.
    image.setText(QStringLiteral("Title"), QStringLiteral("shot"));
    const QByteArray png = qtWritten(image, "png");
    const QByteArray signature = png.left(8);
    const QByteArray header = chunk(png, "IHDR");
    const QByteArray text = chunk(png, "tEXt");
    const QByteArray data = chunk(png, "IDAT");
    const QByteArray end = chunk(png, "IEND");
    ASSERT_TRUE(png.endsWith(end));
    // The file with its final IEND chunk removed.
    const QByteArray withoutEnd = png.chopped(end.size());

    QByteArray badData = png;
    // indexOf finds the IDAT chunk, + 8 skips its length and type, and half its size lands in its
    // data; flipping one bit there leaves the length intact, so only the CRC disagrees.
    const qsizetype inData = png.indexOf(data) + 8 + data.size() / 2;
    badData[inData] = char(badData[inData] ^ 0x01);
    QByteArray badEndChecksum = png;
    // The last byte of the file is the end of IEND's CRC, so only that checksum breaks.
    badEndChecksum[png.size() - 1] = char(badEndChecksum[png.size() - 1] ^ 0x80);
    QByteArray badSignature = png;
    // One byte of the 8-byte signature is changed.
    badSignature[1] = 'p';

    const struct {
        const char* name;
        QByteArray bytes;
        Verdict verdict;
    } cases[] = {
        {"as written", png, Verdict::whole},
        {"a checksum that does not match the data", badData, Verdict::notWhole},
        {"IEND's checksum wrong", badEndChecksum, Verdict::notWhole},
        {"no IEND", withoutEnd, Verdict::notWhole},
        {"a valid chunk last, but not IEND", withoutEnd + text, Verdict::notWhole},
        {"no IDAT", signature + header + end, Verdict::notWhole},
        {"a chunk before IHDR", signature + text + png.mid(8), Verdict::notWhole},
        {"IHDR twice", signature + header + png.mid(8), Verdict::notWhole},
        {"a wrong signature", badSignature, Verdict::notWhole},
        {"a byte after IEND", png + '\0', Verdict::notWhole},
        {"another image after IEND", png + png, Verdict::notWhole},
        {"a length past any chunk", signature + bytes({0xff, 0xff, 0xff, 0xff}) + "IHDR", Verdict::notWhole},
        {"empty", QByteArray(), Verdict::notWhole},
        {"text", "Screenshot 2025-03-07 at 9.05.03 PM", Verdict::notWhole},
        {"a JPEG", qtWritten(image, "jpeg"), Verdict::notWhole},
    };
    for (const auto& c : cases) {
        // Every case is checked as PNG, so a JPEG's bytes count as a PNG that is not whole.
        EXPECT_EQ(check(c.bytes, Format::png), c.verdict) << c.name;
    }
}

TEST_F(WholeImageFileTest, AJpegWithAnythingWrongIsNotWhole)
{
    const QByteArray jpeg = qtWritten(noise(60, 40), "jpeg");
    // The file ends in the two-byte end marker, so chopped(2) below removes exactly that marker.
    ASSERT_TRUE(jpeg.endsWith(bytes({0xff, 0xd9})));
    // Made by hand: a frame, a scan whose data holds a stuffed 0xFF and a restart marker, the end.
    const QByteArray start = bytes({0xff, 0xd8});
    const QByteArray frame = bytes({0xff, 0xc0, 0, 11, 8, 0, 1, 0, 1, 1, 1, 0x11, 0});
    const QByteArray scan = bytes({0xff, 0xda, 0, 8, 1, 1, 0, 0, 63, 0});
    const QByteArray data = bytes({0x12, 0xff, 0x00, 0x34, 0xff, 0xd0, 0x56});
    const QByteArray end = bytes({0xff, 0xd9});

    const struct {
        const char* name;
        QByteArray bytes;
        Verdict verdict;
    } cases[] = {
        {"as written", jpeg, Verdict::whole},
        {"made by hand", start + frame + scan + data + end, Verdict::whole},
        {"fill bytes before a marker", start + frame + bytes({0xff}) + scan + data + end, Verdict::whole},
        {"no EOI", jpeg.chopped(2), Verdict::notWhole},
        {"no EOI, a stuffed 0xFF before a 0xD9 in the data",
         start + frame + scan + bytes({0x12, 0xff, 0x00, 0xd9, 0x34}), Verdict::notWhole},
        {"no EOI, 0xFF 0xD9 inside a segment", start + bytes({0xff, 0xe0, 0, 4, 0xff, 0xd9}),
         Verdict::notWhole},
        {"no frame", start + scan + data + end, Verdict::notWhole},
        {"no scan", start + frame + end, Verdict::notWhole},
        {"a segment longer than the file", start + frame + bytes({0xff, 0xe1, 0x40, 0}) + end,
         Verdict::notWhole},
        {"a byte that is no marker between segments", start + frame + bytes({0x00}) + scan + data + end,
         Verdict::notWhole},
        {"a second SOI", start + start + frame + scan + data + end, Verdict::notWhole},
        {"a byte after EOI", jpeg + '\0', Verdict::notWhole},
        {"another image after EOI", jpeg + jpeg, Verdict::notWhole},
        {"empty", QByteArray(), Verdict::notWhole},
        {"text", "Screenshot 2025-03-07 at 9.05.03 PM", Verdict::notWhole},
        {"a PNG", qtWritten(noise(60, 40), "png"), Verdict::notWhole},
    };
    for (const auto& c : cases) {
        // Every case is checked as JPEG, so a PNG's bytes count as a JPEG that is not whole.
        EXPECT_EQ(check(c.bytes, Format::jpeg), c.verdict) << c.name;
    }
}

// What can't be read is not taken for a cut image: nothing is known of it.
TEST_F(WholeImageFileTest, WhatCantBeReadIsNeitherWholeNorCut)
{
    const QString pipe = m_dir.filePath(QStringLiteral("pipe.png"));
    // A FIFO: opening it for reading would wait for a writer, so check must report it as
    // unreadable rather than block.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // A folder bearing an image's name.
    ASSERT_TRUE(QDir().mkpath(m_dir.filePath(QStringLiteral("folder.png"))));
    for (const QString& path : {m_dir.filePath(QStringLiteral("missing.png")), pipe,
                                m_dir.filePath(QStringLiteral("folder.png"))}) {
        QString error;
        // Each of the three paths must come back unreadable with an error message filled in.
        EXPECT_EQ(WholeImageFile::check(path, Format::png, &error), Verdict::unreadable)
            << path.toStdString();
        EXPECT_FALSE(error.isEmpty()) << path.toStdString();
    }
}

} // namespace
