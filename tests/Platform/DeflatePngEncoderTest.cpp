/*
 * Round-trips images of several formats and sizes through DeflatePngEncoder under different
 * levels, thread caps and band sizes, decoding with QImageReader and requiring the same pixels and
 * no decoder warnings. It also requires byte-identical output however many worker threads could
 * start, keeps 16-bit precision, and rejects null images and unwritable devices. Last, it checks
 * DeflateStreamScanner, which reports the final-block header bit and the end bit of a raw deflate
 * stream, against streams from zlib through qCompress and against broken input.
 */
#include "Platform/DeflatePngEncoder.h"
#include "Platform/DeflateStreamScanner.h"
#include "Platform/QtPngEncoder.h"
#include "support/RefusedThreads.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

// Text, flat areas and a noisy region: every kind of deflate block (stored, fixed, dynamic)
// shows up once the image is cut into bands.
QImage mixedImage(int width, int height, QImage::Format format)
{
    // Drawing happens in ARGB32 and is converted at the end, so every requested format gets the
    // same content.
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(QColor(236, 236, 236));
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, width, std::min(height, 24)), QColor(60, 60, 70));
    QFont font;
    font.setPixelSize(12);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (int y = 30; y < height; y += 16) {
        painter.drawText(8, y, QStringLiteral("The quick brown fox %1 jumps over the lazy dog").arg(y));
    }
    painter.end();
    // The fixed seed makes the noise, and so each test image, the same on every run.
    QRandomGenerator random(7);
    // The noise fills the bottom-right quarter; for a 1x1 image both halves are 0, so its single
    // pixel is noise.
    for (int y = height / 2; y < height; ++y) {
        for (int x = width / 2; x < width; ++x) {
            const quint32 v = random.generate();
            // The top byte maps to alpha 128..255: a top byte of 0x00 gives 128 and 0xff gives
            // 255.
            image.setPixel(x, y,
                           qRgba(v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff, 128 + ((v >> 24) & 0x7f)));
        }
    }
    return image.convertToFormat(format);
}

// Encodes into memory, then decodes the bytes and appends any Qt messages the decoder logs to
// warnings, if given.
QImage roundTrip(PngEncoder& encoder, const QImage& image, QString* warnings = nullptr)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(encoder.write(image, buffer));
    // A static pointer carries the target string because the handler must be a captureless lambda
    // convertible to a plain function pointer.
    static QString* sink = nullptr;
    sink = warnings;
    const auto previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            if (sink) {
                sink->append(text);
            }
        });
    QImageReader reader(&buffer);
    // Reopening read-only keeps the written data and starts reading from its beginning.
    buffer.close();
    buffer.open(QIODevice::ReadOnly);
    const QImage decoded = reader.read();
    // The previous handler comes back right after the read, so only decoder messages are
    // collected.
    qInstallMessageHandler(previous);
    sink = nullptr;
    return decoded;
}

TEST(DeflatePngEncoderTest, DecodesToTheSamePixelsWhateverTheBanding)
{
    const struct {
        const char* name;
        QSize size;
        QImage::Format format;
    } images[] = {
        {"screen grab", {333, 257}, QImage::Format_RGB32},
        {"with alpha", {200, 150}, QImage::Format_ARGB32},
        {"premultiplied", {120, 90}, QImage::Format_ARGB32_Premultiplied},
        {"packed rgb", {99, 71}, QImage::Format_RGB888},
        {"rgbx", {64, 64}, QImage::Format_RGBX8888},
        {"rgba", {64, 48}, QImage::Format_RGBA8888},
        {"grayscale", {80, 60}, QImage::Format_Grayscale8},
        {"one pixel", {1, 1}, QImage::Format_RGB32},
        {"one column", {1, 300}, QImage::Format_RGB32},
    };
    const struct {
        const char* name;
        DeflatePngEncoder::Options options;
    } setups[] = {
        {"defaults", {}},
        {"a band per row", {.level = 6, .maxThreads = 64, .bandBytes = 1}},
        {"fastest level", {.level = 1, .maxThreads = 3, .bandBytes = 1}},
        {"strongest level", {.level = 12, .maxThreads = 5, .bandBytes = 1}},
    };
    for (const auto& image : images) {
        const QImage original = mixedImage(image.size.width(), image.size.height(), image.format);
        // Images with alpha are compared as ARGB32 and the rest, grayscale included, as RGB32; the
        // decoded image is converted to the same format, so whatever format the decoder returns
        // does not matter.
        const QImage expected = original.convertToFormat(original.hasAlphaChannel() ? QImage::Format_ARGB32
                                                                                    : QImage::Format_RGB32);
        for (const auto& setup : setups) {
            // A fresh encoder for each image and setup keeps one run's state out of the next.
            DeflatePngEncoder encoder(setup.options);
            QString warnings;
            const QImage decoded = roundTrip(encoder, original, &warnings);
            SCOPED_TRACE(std::string(image.name) + ", " + setup.name);
            ASSERT_FALSE(decoded.isNull());
            EXPECT_EQ(decoded.convertToFormat(expected.format()), expected);
            // A warning can flag a problem such as a bad checksum even when the pixels decode, so
            // none is allowed.
            EXPECT_TRUE(warnings.isEmpty()) << warnings.toStdString();
        }
    }
}

TEST(DeflatePngEncoderTest, NoiseThatDeflateStoresUncompressedSplicesToo)
{
    QImage noise(256, 256, QImage::Format_RGB32);
    QRandomGenerator random(11);
    for (int y = 0; y < noise.height(); ++y) {
        for (int x = 0; x < noise.width(); ++x) {
            // Forcing the alpha byte to 0xff keeps every pixel opaque, so the RGB32 comparison is
            // exact.
            noise.setPixel(x, y, random.generate() | 0xff000000u);
        }
    }
    DeflatePngEncoder encoder({.level = 6, .maxThreads = 8, .bandBytes = 1});
    EXPECT_EQ(roundTrip(encoder, noise).convertToFormat(QImage::Format_RGB32), noise);
}

// A process at its limit of threads (a quit on a machine that has run out of them) still gets its
// picture encoded, the same bytes whichever worker could not be started.
TEST(DeflatePngEncoderTest, BandsWhoseThreadCannotStartAreEncodedAllTheSame)
{
    const QImage original = mixedImage(300, 200, QImage::Format_RGB32);
    DeflatePngEncoder encoder({.level = 1, .maxThreads = 4, .bandBytes = 1});
    QBuffer expected;
    expected.open(QIODevice::WriteOnly);
    // The reference bytes come from a run with no limit on thread starts.
    ASSERT_TRUE(encoder.write(original, expected));
    for (const int allowed : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << allowed << " worker(s) started");
        QBuffer written;
        written.open(QIODevice::WriteOnly);
        {
            // The limit lives only in this scope, so it is lifted before the next run.
            const RefusedThreads limit(allowed);
            EXPECT_TRUE(encoder.write(original, written));
            // The test expects three start attempts with these options, so refused is 3 - allowed:
            // allowing 1 gives 2 refusals.
            EXPECT_EQ(limit.refused(), 3 - allowed);
        }
        EXPECT_EQ(written.data(), expected.data());
    }
}

TEST(DeflatePngEncoderTest, DeepColourKeepsItsPrecision)
{
    QImage deep(16, 16, QImage::Format_RGBA64);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Channels reach 15 * 4097 + 1 = 61456 and 15 * 4000 + 3 = 60003, with varied low
            // bytes, so any cut to 8 bits would show in the comparison.
            deep.setPixelColor(
                x, y, QColor::fromRgba64(quint16(x * 4097 + 1), quint16(y * 4000 + 3), 12345, 65535));
        }
    }
    DeflatePngEncoder encoder;
    EXPECT_EQ(roundTrip(encoder, deep).convertToFormat(QImage::Format_RGBA64), deep);
}

TEST(DeflatePngEncoderTest, RefusesNullImagesAndFailingDevices)
{
    DeflatePngEncoder encoder;
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_FALSE(encoder.write(QImage(), buffer));
    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    // A read-only buffer cannot be written, so write must return false.
    EXPECT_FALSE(encoder.write(mixedImage(32, 32, QImage::Format_RGB32), readOnly));
}

// Raw deflate out of zlib's own encoder, by way of Qt's qCompress (4-byte size, 2-byte zlib
// header, Adler-32 trailer).
QByteArray rawDeflate(const QByteArray& data, int level)
{
    const QByteArray wrapped = qCompress(data, level);
    // Six leading and four trailing bytes go: a 20-byte wrapped result leaves bytes 6 to 15.
    return wrapped.mid(6, wrapped.size() - 10);
}

TEST(DeflateStreamScannerTest, FindsTheFinalBlockAndTheEnd)
{
    QByteArray text;
    for (int i = 0; i < 20000; ++i) {
        text += QByteArray::number(i * 7919 % 1000) + (i % 3 ? " fox " : " dog\n");
    }
    QByteArray noise(300000, 0);
    QRandomGenerator random(3);
    for (char& c : noise) {
        c = char(random.generate());
    }
    const struct {
        const char* name;
        QByteArray stream;
        bool multipleBlocks;
    } cases[] = {
        {"fixed codes", rawDeflate("a", 9), false},
        {"stored", rawDeflate(noise.left(1000), 0), false},
        {"dynamic, many blocks", rawDeflate(text + noise + text, 6), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.stream.constData());
        const auto layout = DeflateStreamScanner::scan(bytes, std::size_t(c.stream.size()));
        ASSERT_TRUE(layout.has_value());
        // A lone block's header starts at bit 0, so a positive finalBlockBit is expected only when
        // there are several blocks.
        EXPECT_EQ(layout->finalBlockBit > 0, c.multipleBlocks);
        // The end lies in the last byte: for a 10-byte stream, endBit is 73 to 80.
        EXPECT_GT(layout->endBit, std::size_t(c.stream.size() - 1) * 8);
        EXPECT_LE(layout->endBit, std::size_t(c.stream.size()) * 8);
        // Deflate packs bits from the least significant end of each byte, so this reads the
        // final-block flag itself.
        EXPECT_TRUE(bytes[layout->finalBlockBit / 8] & (1u << (layout->finalBlockBit % 8)))
            << "final bit set";
    }
}

TEST(DeflateStreamScannerTest, RejectsBrokenStreams)
{
    const QByteArray good = rawDeflate(QByteArray(5000, 'x') + "tail", 6);
    const std::uint8_t reserved[] = {0x07};                          // final block of the reserved type 3
    // A length of 5 needs 0xFFFA beside it; 0x0000 is given.
    const std::uint8_t badStored[] = {0x01, 0x05, 0x00, 0x00, 0x00}; // length and complement disagree
    EXPECT_FALSE(DeflateStreamScanner::scan(reserved, sizeof reserved));
    EXPECT_FALSE(DeflateStreamScanner::scan(badStored, sizeof badStored));
    // Only the first byte of a valid stream is given, so the stream is cut off.
    EXPECT_FALSE(DeflateStreamScanner::scan(reinterpret_cast<const std::uint8_t*>(good.constData()), 1));
    EXPECT_FALSE(DeflateStreamScanner::scan(nullptr, 0));
}

} // namespace
