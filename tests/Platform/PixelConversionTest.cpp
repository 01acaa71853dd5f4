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
        QImage image(6, 4, QImage::Format_RGB32);
        image.fill(c.colour);
        uint8_t y[24], u[6], v[6];
        uint8_t* planes[3] = {y, u, v};
        const int strides[3] = {6, 3, 3};
        PixelConversion::bgrxToI420(image.constBits(), int(image.bytesPerLine()), 6, 4, planes, strides);
        EXPECT_NEAR(y[23], c.y, 1) << std::hex << c.colour;
        EXPECT_NEAR(u[5], c.u, 1) << std::hex << c.colour;
        EXPECT_NEAR(v[5], c.v, 1) << std::hex << c.colour;
    }
}

TEST(PixelConversionTest, ChromaIsTheAverageOfEachTwoByTwoBlock) {
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(qRgb(0, 0, 0));
    image.setPixel(0, 0, qRgb(255, 0, 0));
    image.setPixel(1, 1, qRgb(255, 0, 0));
    uint8_t y[4], u[1], v[1];
    uint8_t* planes[3] = {y, u, v};
    const int strides[3] = {2, 1, 1};
    PixelConversion::bgrxToI420(image.constBits(), int(image.bytesPerLine()), 2, 2, planes, strides);
    EXPECT_NEAR(y[0], 63, 1);
    EXPECT_EQ(y[1], 16);
    EXPECT_NEAR(v[0], 184, 1); // half-way between neutral and red
}

} // namespace
