/*
 * Tests conversion of 32-bit pixels in Qt's RGB32 layout into I420, with a full-size luma plane
 * and quarter-size U and V planes, each with its own stride. Known colours must give their BT.709
 * limited-range values, and chroma must be the mean of each 2×2 block. bgrxToI420Changed compares
 * against the previous frame, converts only the row pairs that differ, and returns how many it
 * converted. Its output must equal a full conversion of the new frame.
 */
#include "Platform/PixelConversion.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

TEST(PixelConversionTest, KnownColoursGiveTheirBt709LimitedRangeValues) {
    const struct {
        QRgb colour;
        int y, u, v;
    } cases[] = {
        {qRgb(255, 255, 255), 235, 128, 128}, {qRgb(0, 0, 0), 16, 128, 128},
        {qRgb(128, 128, 128), 126, 128, 128}, {qRgb(255, 0, 0), 63, 102, 240},
        {qRgb(0, 255, 0), 173, 42, 26},       {qRgb(0, 0, 255), 32, 240, 118},
    };
    for (const auto& c : cases) {
        // A 6×4 image gives 24 luma bytes and 3×2 = 6 bytes per chroma plane.
        QImage image(6, 4, QImage::Format_RGB32);
        image.fill(c.colour);
        uint8_t y[24], u[6], v[6];
        uint8_t* planes[3] = {y, u, v};
        const int strides[3] = {6, 3, 3};
        PixelConversion::bgrxToI420(image.constBits(), int(image.bytesPerLine()), 6, 4, planes, strides);
        // The last sample of each plane is checked, so the conversion must reach the end of every
        // plane. For example, white gives 235 and black 16, the ends of limited range.
        EXPECT_NEAR(y[23], c.y, 1) << std::hex << c.colour;
        EXPECT_NEAR(u[5], c.u, 1) << std::hex << c.colour;
        EXPECT_NEAR(v[5], c.v, 1) << std::hex << c.colour;
    }
}

TEST(PixelConversionTest, ChromaIsTheAverageOfEachTwoByTwoBlock) {
    QImage image(2, 2, QImage::Format_RGB32);
    // Two red and two black pixels in one 2×2 block.
    image.fill(qRgb(0, 0, 0));
    image.setPixel(0, 0, qRgb(255, 0, 0));
    image.setPixel(1, 1, qRgb(255, 0, 0));
    uint8_t y[4], u[1], v[1];
    uint8_t* planes[3] = {y, u, v};
    const int strides[3] = {2, 1, 1};
    PixelConversion::bgrxToI420(image.constBits(), int(image.bytesPerLine()), 2, 2, planes, strides);
    EXPECT_NEAR(y[0], 63, 1);
    // Black luma is exactly 16, with no rounding slack.
    EXPECT_EQ(y[1], 16);
    // V for red is 240 and neutral is 128; their mean is 184.
    EXPECT_NEAR(v[0], 184, 1); // half-way between neutral and red
}

} // namespace

namespace {

TEST(PixelConversionTest, ChangedRowsAloneAreConvertedAndTheResultIsTheSame)
{
    QImage before(64, 40, QImage::Format_RGB32);
    for (int y = 0; y < before.height(); ++y) {
        for (int x = 0; x < before.width(); ++x) {
            before.setPixel(x, y, qRgb(x * 4, y * 6, (x + y) * 2));
        }
    }
    // copy() makes a deep copy, so editing `after` leaves `before` as the previous frame.
    QImage after = before.copy();
    // A caret blinks in rows 11 to 14: row pairs 10-11, 12-13 and 14-15 change.
    for (int y = 11; y <= 14; ++y) {
        after.setPixel(30, y, qRgb(255, 255, 255));
    }
    const int size = 64 * 40;
    std::vector<uint8_t> y(size), u(size / 4), v(size / 4), fy(size), fu(size / 4), fv(size / 4);
    uint8_t* planes[3] = {y.data(), u.data(), v.data()};
    uint8_t* fresh[3] = {fy.data(), fu.data(), fv.data()};
    const int strides[3] = {64, 32, 32};
    // The planes start as the full conversion of `before`, which the incremental call then
    // updates.
    PixelConversion::bgrxToI420(before.constBits(), int(before.bytesPerLine()), 64, 40, planes, strides);
    EXPECT_EQ(PixelConversion::bgrxToI420Changed(after.constBits(), int(after.bytesPerLine()),
                                                 before.constBits(), int(before.bytesPerLine()), 64, 40,
                                                 planes, strides),
              3);
    PixelConversion::bgrxToI420(after.constBits(), int(after.bytesPerLine()), 64, 40, fresh, strides);
    EXPECT_EQ(y, fy);
    EXPECT_EQ(u, fu);
    // A fresh full conversion of `after` must match the updated planes byte for byte.
    EXPECT_EQ(v, fv);
    EXPECT_EQ(PixelConversion::bgrxToI420Changed(after.constBits(), int(after.bytesPerLine()),
                                                 after.constBits(), int(after.bytesPerLine()), 64, 40, planes,
                                                 strides),
              0);
}

} // namespace
