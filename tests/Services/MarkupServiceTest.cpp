/*
 * Exercises the markup service end to end: flattening annotations onto a base image, cropping,
 * turning an image into a pixmap, saving PNG and JPEG files, and naming annotated copies beside a
 * source. Small helpers build the inputs. Solid grey images show stray paint, and "coordinates"
 * images encode each pixel's position in its colour, so a copied pixel shows where it came from.
 * `near` and `over` give the expected colours with a tolerance. One picture holding every kind is
 * checked at scales 1 and 2. The save tests work in a temporary folder and read failures from the
 * `FileError` code that is thrown.
 */
#include "Services/MarkupService.h"
#include "Services/AnnotationPainter.h"
#include "Services/FileError.h"
#include "Views/Markup/EditorPalette.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

using A = Annotation;

// Background colour for most tests; a probe that reads it back shows nothing was painted there.
const QColor kGrey(128, 128, 128);

// Uses premultiplied ARGB32, the same format as the reference layer drawn further down.
QImage solid(int width, int height, QColor color = kGrey) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

// Every pixel a colour of its own, so a copied pixel tells where it came from.
QImage coordinates(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Red holds x and green holds y, so a copied pixel tells its origin; `qRgb` keeps only
            // the low 8 bits, so this holds only below 256.
            image.setPixel(x, y, qRgb(x, y, 100));
        }
    }
    return image;
}

Annotation make(A::Kind kind, QColor color, double lineWidth) {
    return Annotation(std::move(kind), color, lineWidth);
}

::testing::AssertionResult near(QColor actual, QColor expected, int tolerance = 3) {
    // Largest difference over the four channels; for example (130,128,128,255) against grey
    // (128,128,128,255) gives 2 and passes the default 3.
    const int d =
        std::max({std::abs(actual.red() - expected.red()), std::abs(actual.green() - expected.green()),
                  std::abs(actual.blue() - expected.blue()), std::abs(actual.alpha() - expected.alpha())});
    if (d <= tolerance) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "got " << actual.name(QColor::HexArgb).toStdString() << ", want "
                                         << expected.name(QColor::HexArgb).toStdString();
}

QColor over(QColor base, QColor paint, double alpha) {
    auto mix = [alpha](int b, int p) { return static_cast<int>(std::lround(b * (1 - alpha) + p * alpha)); };
    return QColor(mix(base.red(), paint.red()), mix(base.green(), paint.green()),
                  mix(base.blue(), paint.blue()));
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    // Empty when the file cannot be opened, so comparing two missing files would pass.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray formatOf(const QString& path) {
    // Format the Qt image reader reports for the file, used to check what encoding was written.
    return QImageReader(path).format();
}

// ---------------------------------------------------------------------------------------------
// One picture holding every kind, at 1x and as a 2x capture (pixel coordinates doubled, device
// pixel ratio 2). Annotations are in pixels, so the same probes scaled by s must hold.

class MarkupServiceEveryKindTest : public testing::TestWithParam<int> {
protected:
    // 1 or 2. All geometry below is written at scale 1 and multiplied by it.
    int s = GetParam();

    QPointF p(double x, double y) const { return QPointF(x * s, y * s); }
    QRectF r(double x, double y, double w, double h) const { return QRectF(x * s, y * s, w * s, h * s); }
    // Truncates the scaled point to a whole pixel.
    QColor at(const QImage& image, double x, double y) const {
        return image.pixelColor(static_cast<int>(x * s), static_cast<int>(y * s));
    }

    // Grey, with a fine black-and-white checkerboard under the blur rectangle.
    QImage base() const {
        QImage image = solid(240 * s, 160 * s);
        for (int y = 50 * s; y < 110 * s; ++y) {
            for (int x = 150 * s; x < 220 * s; ++x) {
                // Cells of 2 units, that is 2·s pixels; at s = 1, (150,50) gives 75 + 25 = 100,
                // even, so black.
                const bool black = ((x / (2 * s)) + (y / (2 * s))) % 2 == 0;
                image.setPixel(x, y, black ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
            }
        }
        // Marks the image as a 2x capture at s = 2; the size check after flattening must still see
        // the full pixel size.
        image.setDevicePixelRatio(s);
        return image;
    }

    QList<Annotation> everyKind() const {
        return {
            make(A::Rectangle{r(10, 10, 60, 40)}, EditorPalette::red(), 4 * s),
            make(A::Ellipse{r(90, 10, 60, 40)}, EditorPalette::green(), 4 * s),
            make(A::Arrow{p(10, 80), p(100, 80)}, EditorPalette::blue(), 4 * s),
            make(A::Pen{{p(10, 120), p(100, 120)}}, EditorPalette::yellow(), 4 * s),
            // Crosses the pen stroke, then runs on over bare image.
            make(A::Eraser{{p(50, 105), p(50, 150)}}, QColor(), 4 * s),
            make(A::Highlighter{{p(130, 140), p(220, 140)}}, EditorPalette::purple(), 4 * s),
            make(A::Blur{r(160, 60, 48, 36)}, QColor(), 0),
            make(A::Text{p(170, 10), QStringLiteral("Hi"), 24.0 * s}, EditorPalette::white(), 4 * s),
        };
    }
};

TEST_P(MarkupServiceEveryKindTest, RendersWritesAndDecodesToTheProbedPixels) {
    const QImage source = base();
    const QImage flat = MarkupService::flatten(source, everyKind());
    ASSERT_FALSE(flat.isNull());
    EXPECT_EQ(flat.size(), QSize(240 * s, 160 * s)) << "the pixel size of the base, whatever its scale";

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString png = dir.filePath(QStringLiteral("every-kind.png"));
    const QString jpeg = dir.filePath(QStringLiteral("every-kind.jpeg"));
    // `save` returns the path it wrote, here the one it was given.
    ASSERT_EQ(MarkupService::save(flat, png, ImageFormat::png, 0.9), png);
    ASSERT_EQ(MarkupService::save(flat, jpeg, ImageFormat::jpeg, 0.9), jpeg);
    EXPECT_EQ(formatOf(png), QByteArray("png"));
    EXPECT_EQ(formatOf(jpeg), QByteArray("jpeg"));

    // Converted to plain ARGB32 so the probes read unpremultiplied colours.
    const QImage decoded = QImage(png).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(decoded.size(), flat.size());

    struct Probe {
        const char* what;
        double x;
        double y;
        QColor expected;
    };
    const QColor white(255, 255, 255);
    const Probe probes[] = {
        {"rectangle outline", 10, 30, EditorPalette::red()},
        {"inside the rectangle", 40, 30, kGrey},
        {"ellipse outline", 90, 30, EditorPalette::green()},
        {"ellipse's box corner", 91, 12, kGrey},
        {"arrow shaft", 40, 80, EditorPalette::blue()},
        {"arrow head", 95, 80, EditorPalette::blue()},
        {"beside the arrow head", 92, 86, kGrey},
        {"beyond the arrow tip", 103, 80, kGrey},
        {"pen stroke", 30, 120, EditorPalette::yellow()},
        {"pen stroke erased to the image", 50, 120, kGrey},
        {"eraser over bare image", 50, 140, kGrey},
        {"highlighter", 170, 140, over(kGrey, EditorPalette::purple(), 0.35)},
        {"text bubble margin", 166, 20, over(kGrey, QColor(0, 0, 0), 0.46)},
    };
    for (const Probe& probe : probes) {
        EXPECT_TRUE(near(at(decoded, probe.x, probe.y), probe.expected)) << probe.what << " at scale " << s;
    }
    // (155,55) is on the checkerboard but left of the blur, which starts at x = 160, so it must
    // match the source exactly.
    EXPECT_EQ(decoded.pixelColor(155 * s, 55 * s), source.pixelColor(155 * s, 55 * s))
        << "checkerboard beside the blur";

    // Pixelation: 4 x 3 blocks of 12 pixels; each block is one colour although the image beneath
    // alternates every 2 units.
    const int blockLeft = 160 * s;
    const int blockTop = 60 * s;
    // Reference colour read one pixel inside the first block's corner; the next two reads stay
    // within the same 12 pixels.
    const QColor block = decoded.pixelColor(blockLeft + 1, blockTop + 1);
    EXPECT_EQ(decoded.pixelColor(blockLeft + 10, blockTop + 1), block);
    EXPECT_EQ(decoded.pixelColor(blockLeft + 1, blockTop + 10), block);
    // Two units to the right the source changes colour, so equal block pixels show the blur
    // flattened that variation.
    EXPECT_NE(source.pixelColor(blockLeft + 1, blockTop + 1),
              source.pixelColor(blockLeft + 1 + 2 * s, blockTop + 1));
    EXPECT_TRUE(block == QColor(0, 0, 0) || block == white)
        << "a block takes one colour of the image beneath";

    // Some glyph pixel of the white text is white.
    const QSizeF textSize = Annotation::textSize(QStringLiteral("Hi"), 24.0 * s);
    // Brightest grey value in the text's measured box at its origin; anti-aliasing may dim edges,
    // but some glyph pixel must reach 250.
    int brightest = 0;
    for (int y = 10 * s; y < 10 * s + textSize.height(); ++y) {
        for (int x = 170 * s; x < 170 * s + textSize.width(); ++x) {
            brightest = std::max(brightest, qGray(decoded.pixel(x, y)));
        }
    }
    EXPECT_GE(brightest, 250);

    // The JPEG holds the same picture within its loss.
    const QImage lossy = QImage(jpeg);
    ASSERT_EQ(lossy.size(), flat.size());
    // Wider tolerances because JPEG is lossy, widest at the red outline, where colours meet along
    // an edge.
    EXPECT_TRUE(near(at(lossy, 10, 30), EditorPalette::red(), 40));
    EXPECT_TRUE(near(at(lossy, 40, 30), kGrey, 12));
    EXPECT_TRUE(near(at(lossy, 50, 120), kGrey, 12));
}

// Names the two instances Scale1 and Scale2.
INSTANTIATE_TEST_SUITE_P(Scales, MarkupServiceEveryKindTest, testing::Values(1, 2),
                         [](const auto& row) { return "Scale" + std::to_string(row.param); });

// ---------------------------------------------------------------------------------------------
// Flatten

TEST(MarkupServiceFlattenTest, NullBaseGivesNoImage) {
    EXPECT_TRUE(MarkupService::flatten(QImage(), {}).isNull());
}

TEST(MarkupServiceFlattenTest, NoAnnotationsReproducesTheBase) {
    const QImage source = coordinates(40, 30);
    const QImage flat = MarkupService::flatten(source, {});
    // Compared after conversion so a change of pixel format alone does not count as a difference.
    EXPECT_EQ(flat.convertToFormat(QImage::Format_ARGB32), source.convertToFormat(QImage::Format_ARGB32));
}

TEST(MarkupServiceFlattenTest, StrokesOfOnePointOrNoneDrawNothing) {
    const QImage source = solid(40, 40);
    const QImage flat = MarkupService::flatten(
        source, {make(A::Pen{{QPointF(20, 20)}}, QColor(255, 0, 0), 8), make(A::Pen{}, QColor(255, 0, 0), 8),
                 make(A::Highlighter{{QPointF(10, 10)}}, QColor(255, 0, 0), 8)});
    // One-point and empty pen and highlighter strokes leave every pixel as it was.
    EXPECT_EQ(flat, source);
}

TEST(MarkupServiceFlattenTest, AnEraserOnlyRemovesEarlierAnnotations) {
    const QImage source = coordinates(100, 60);
    const Annotation before = make(A::Pen{{QPointF(10, 30), QPointF(90, 30)}}, QColor(255, 0, 0), 6);
    const Annotation eraser = make(A::Eraser{{QPointF(50, 0), QPointF(50, 59)}}, QColor(), 4);
    const Annotation after = make(A::Pen{{QPointF(10, 50), QPointF(90, 50)}}, QColor(0, 0, 255), 6);
    // The eraser sits between two pens, so it can affect only the first; the second crosses the
    // erased column at y = 50.
    const QImage flat = MarkupService::flatten(source, {before, eraser, after});
    EXPECT_EQ(flat.pixelColor(50, 30), source.pixelColor(50, 30))
        << "the image shows where the stroke was erased";
    EXPECT_EQ(flat.pixelColor(50, 10), source.pixelColor(50, 10)) << "erasing bare image changes nothing";
    EXPECT_TRUE(near(flat.pixelColor(20, 30), QColor(255, 0, 0)));
    EXPECT_TRUE(near(flat.pixelColor(50, 50), QColor(0, 0, 255)))
        << "a later stroke is drawn over the erased area";
}

TEST(MarkupServiceFlattenTest, AnnotationsAfterABlurLieOnTopAndEarlierOnesUnder) {
    const QImage source = solid(80, 80);
    const Annotation hidden = make(A::Rectangle{QRectF(10, 10, 40, 40)}, QColor(255, 0, 0), 4);
    const Annotation blur = make(A::Blur{QRectF(0, 0, 60, 60)}, QColor(), 0);
    const Annotation shown = make(A::Rectangle{QRectF(20, 20, 20, 20)}, QColor(0, 255, 0), 4);
    const QImage flat = MarkupService::flatten(source, {hidden, blur, shown});
    // The hidden rectangle's outline at x = 10 lies under the blur, whose blocks take the plain
    // grey image, not the red drawn before it.
    EXPECT_TRUE(near(flat.pixelColor(10, 30), kGrey))
        << "pixels come from the image, not earlier annotations";
    EXPECT_TRUE(near(flat.pixelColor(20, 30), QColor(0, 255, 0)));
}

struct GridCase {
    QRectF rect;
    int columns;
    int rows;
};

TEST(MarkupServiceFlattenTest, PixelationGridIsAboutTwelvePixelsABlock) {
    // Block counts follow width or height over 12 with at least one block: 30 gives 2, 40 gives 3,
    // 48 gives 4, 10, 11 and 5 give 1.
    const GridCase cases[] = {{QRectF(0, 0, 30, 30), 2, 2},
                              {QRectF(0, 0, 10, 40), 1, 3},
                              {QRectF(0, 0, 11, 5), 1, 1},
                              {QRectF(0, 0, 48, 24), 4, 2}};
    const QImage source = coordinates(60, 60);
    for (const GridCase& c : cases) {
        const QImage flat = MarkupService::flatten(source, {make(A::Blur{c.rect}, QColor(), 0)});
        QSet<QRgb> columnColours;
        QSet<QRgb> rowColours;
        // Counts distinct colours along the top row and left column; in a coordinates image each
        // block's sample has its own colour.
        for (int x = 0; x < c.rect.width(); ++x) {
            columnColours.insert(flat.pixel(x, 0));
        }
        for (int y = 0; y < c.rect.height(); ++y) {
            rowColours.insert(flat.pixel(0, y));
        }
        EXPECT_EQ(columnColours.size(), c.columns) << c.rect.width() << "x" << c.rect.height();
        EXPECT_EQ(rowColours.size(), c.rows) << c.rect.width() << "x" << c.rect.height();
    }
}

TEST(MarkupServiceFlattenTest, PixelationTakesExactlyThePixelsItCovers) {
    // Only the device pixel ratio changes between rounds; the rectangle stays in pixels.
    for (int scale : {1, 2}) {
        QImage source = coordinates(120, 100);
        source.setDevicePixelRatio(scale);
        const QRectF rect(30, 20, 24, 24);
        const QImage flat = MarkupService::flatten(source, {make(A::Blur{rect}, QColor(), 0)});
        for (int block = 0; block < 4; ++block) {
            // A 24 by 24 rectangle makes 2 by 2 blocks of 12; block 3 has left 42 and top 32.
            const int left = 30 + (block % 2) * 12;
            const int top = 20 + (block / 2) * 12;
            const QRgb colour = flat.pixel(left + 6, top + 6);
            // Red and green of the block's colour are the source x and y it came from, so both
            // must lie inside the block.
            EXPECT_GE(qRed(colour), left) << "block " << block << " scale " << scale;
            EXPECT_LT(qRed(colour), left + 12) << "block " << block << " scale " << scale;
            EXPECT_GE(qGreen(colour), top) << "block " << block << " scale " << scale;
            EXPECT_LT(qGreen(colour), top + 12) << "block " << block << " scale " << scale;
            EXPECT_EQ(flat.pixel(left, top), colour);
            EXPECT_EQ(flat.pixel(left + 11, top + 11), colour);
        }
        // One pixel beyond each edge: left 29, right 30 + 24 = 54, top 19, bottom 20 + 24 = 44.
        for (QPoint outside : {QPoint(29, 30), QPoint(54, 30), QPoint(40, 19), QPoint(40, 44)}) {
            EXPECT_EQ(flat.pixel(outside), source.pixel(outside)) << outside.x() << "," << outside.y();
        }
    }
}

TEST(MarkupServiceFlattenTest, BlurOutsideTheImageDrawsNothing) {
    const QImage source = coordinates(50, 50);
    // One blur lies wholly outside the 50 by 50 image and the other has zero width; neither
    // changes a pixel.
    const QImage flat = MarkupService::flatten(source, {make(A::Blur{QRectF(60, 60, 20, 20)}, QColor(), 0),
                                                        make(A::Blur{QRectF(10, 10, 0, 20)}, QColor(), 0)});
    EXPECT_EQ(flat, source);
}

struct ArrowCase {
    const char* what;
    double lineWidth;
    QPointF from;
    QPointF to;
    QPointF probe;
    bool painted;
};

TEST(MarkupServiceFlattenTest, ArrowHeadGrowsWithWidthFromSixteenUnits) {
    // Head length max(2.6 w, 16): 16 at width 2, 20.8 at width 8; opening angle 2 pi / 7.
    const ArrowCase cases[] = {
        {"thin head inside", 2, QPointF(10, 50), QPointF(110, 50), QPointF(97, 54), true},
        {"thin head is only 16 long", 2, QPointF(10, 50), QPointF(110, 50), QPointF(93, 53), false},
        {"thick head inside", 8, QPointF(10, 50), QPointF(110, 50), QPointF(93, 56), true},
        {"thick head ends", 8, QPointF(10, 50), QPointF(110, 50), QPointF(89, 57), false},
        {"thick shaft", 8, QPointF(10, 50), QPointF(110, 50), QPointF(30, 53), true},
        // Shorter than 0.85 of its head: the shaft must not run back past the start.
        {"short arrow has no shaft behind it", 8, QPointF(50, 50), QPointF(55, 50), QPointF(35, 50), false},
        {"short arrow still has its head", 8, QPointF(50, 50), QPointF(55, 50), QPointF(45, 50), true},
        {"pointing up", 2, QPointF(50, 90), QPointF(50, 10), QPointF(50, 14), true},
    };
    const QImage source = solid(120, 100, QColor(255, 255, 255));
    for (const ArrowCase& c : cases) {
        const QImage flat =
            MarkupService::flatten(source, {make(A::Arrow{c.from, c.to}, QColor(0, 0, 255), c.lineWidth)});
        const QColor pixel = flat.pixelColor(c.probe.toPoint());
        EXPECT_TRUE(near(pixel, c.painted ? QColor(0, 0, 255) : QColor(255, 255, 255), 8)) << c.what;
    }
}

struct BubbleCase {
    const char* what;
    QColor text;
    std::optional<QColor> bubbleColor;
    std::optional<double> bubbleOpacity;
    QColor expected;
};

TEST(MarkupServiceFlattenTest, TextBubbleContrastsWithTheTextUnlessOverridden) {
    // The probe at (15,35) is left of the text origin at 20, inside the bubble; white text gets a
    // black bubble at 0.46 and black text a white one at 0.82.
    const BubbleCase cases[] = {
        {"white text, black bubble", QColor(255, 255, 255), {}, {}, over(kGrey, QColor(0, 0, 0), 0.46)},
        {"black text, white bubble", QColor(0, 0, 0), {}, {}, over(kGrey, QColor(255, 255, 255), 0.82)},
        // Luminance 0.456: just light enough for the dark bubble.
        {"preset red", EditorPalette::red(), {}, {}, over(kGrey, QColor(0, 0, 0), 0.46)},
        {"preset blue", EditorPalette::blue(), {}, {}, over(kGrey, QColor(255, 255, 255), 0.82)},
        {"own colour and opacity", QColor(0, 0, 0), QColor(0, 0, 255), 1.0, QColor(0, 0, 255)},
        {"own colour, automatic opacity",
         QColor(255, 255, 255),
         QColor(255, 0, 0),
         {},
         over(kGrey, QColor(255, 0, 0), 0.46)},
        {"own opacity, automatic colour", QColor(0, 0, 0), {}, 0.5, over(kGrey, QColor(255, 255, 255), 0.5)},
        {"opacity zero hides it", QColor(255, 255, 255), QColor(0, 0, 255), 0.0, kGrey},
        {"opacity 0.001 hides it", QColor(255, 255, 255), {}, 0.001, kGrey},
    };
    const QImage source = solid(200, 80);
    for (const BubbleCase& c : cases) {
        Annotation text = make(A::Text{QPointF(20, 20), QStringLiteral("Ab"), 32}, c.text, 4);
        text.bubbleColor = c.bubbleColor;
        text.bubbleOpacity = c.bubbleOpacity;
        const QImage flat = MarkupService::flatten(source, {text});
        EXPECT_TRUE(near(flat.pixelColor(15, 35), c.expected)) << c.what;

        // The glyphs are drawn in every case.
        const QSizeF size = Annotation::textSize(QStringLiteral("Ab"), 32);
        // Looks for a pixel within 2 of the text colour inside the measured text box.
        bool found = false;
        for (int y = 20; y < 20 + size.height() && !found; ++y) {
            for (int x = 20; x < 20 + size.width() && !found; ++x) {
                found = near(flat.pixelColor(x, y), c.text, 2);
            }
        }
        EXPECT_TRUE(found) << c.what;
    }
}

// What the saved copy must show: every annotation drawn on a transparent layer the size of the
// image, then that layer over the image.
QImage drawnOnAWholeLayer(const QImage& base, const QList<Annotation>& annotations)
{
    QImage layer(base.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter painter(&layer);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        for (const Annotation& annotation : annotations) {
            // The last argument is passed unchanged to the painter, as it is for every annotation
            // here.
            AnnotationPainter::draw(painter, annotation, base, 12);
        }
    }
    // Layer composited over a premultiplied copy of the base with the default source-over mode.
    QImage result = base.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter(&result).drawImage(0, 0, layer);
    return result;
}

// Where two images of one size differ; empty when they are the same.
QRect differences(const QImage& actual, const QImage& expected)
{
    QRect found;
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            if (actual.pixel(x, y) != expected.pixel(x, y)) {
                // Unites single-pixel rects, so the result is the bounding box of every mismatch.
                found |= QRect(x, y, 1, 1);
            }
        }
    }
    return found;
}

// Each letter followed by the marks, which the font stacks on it one above the other.
QString stacked(const QString& letters, const QString& marks)
{
    QString text;
    for (const QChar letter : letters) {
        // Each letter is followed by the whole run of marks.
        text += letter + marks;
    }
    return text;
}

struct InkCase {
    const char* what;
    QString content;
    double fontSize;
    QPointF origin;
};

// Accents stacked on a letter reach far past the text's lines and bubble, and however far they
// reach, the saved copy shows them as the canvas does.
TEST(MarkupServiceFlattenTest, StackedAccentsAreNeverCutOff)
{
    // Marks the font stacks one on top of the other rather than on the same spot.
    const QString above = QString::fromUtf8("\u0300\u0301\u0302\u0303\u0304\u0306\u0307\u0308"
                                            "\u0309\u030a\u030c\u030f\u0311\u0340\u0341\u0344");
    const QString below = QString::fromUtf8("\u0323\u0325").repeated(10);
    const QString zalgo = stacked(QStringLiteral("Zalgo"), above + below);
    // Cases vary mark direction, line count, text direction, font size and position, including
    // near both corners of the 480 by 640 image.
    const InkCase cases[] = {
        {"marks above", stacked(QStringLiteral("Zalgo"), above), 24, QPointF(150, 300)},
        {"marks below", stacked(QStringLiteral("Zalgo"), below), 24, QPointF(150, 300)},
        {"marks above and below", zalgo, 24, QPointF(150, 300)},
        {"several lines", "plain\n" + zalgo + "\nplain again\n" + stacked(QStringLiteral("end"), below), 24,
         QPointF(150, 200)},
        {"right-to-left words first",
         QString::fromUtf8("\u0645\u064e\u0631\u0652\u062d\u064e\u0628\u064b\u0627 ") + zalgo, 24,
         QPointF(150, 300)},
        {"large font", stacked(QStringLiteral("Za"), above + below), 96, QPointF(100, 300)},
        {"small font", zalgo, 8, QPointF(200, 300)},
        {"near the top left corner", zalgo, 24, QPointF(2, 2)},
        {"near the bottom right corner", zalgo, 24, QPointF(400, 610)},
    };
    const QImage source = coordinates(480, 640);
    for (const InkCase& c : cases) {
        const QList<Annotation> annotations{
            make(A::Text{c.origin, c.content, c.fontSize}, EditorPalette::red(), 4)};
        // Any pixel that `flatten` clipped or drew differently shows up in this rectangle.
        const QRect cut =
            differences(MarkupService::flatten(source, annotations), drawnOnAWholeLayer(source, annotations));
        EXPECT_TRUE(cut.isEmpty()) << c.what << ": differs in " << cut.x() << "," << cut.y() << " "
                                   << cut.width() << "x" << cut.height();
    }
}

// ---------------------------------------------------------------------------------------------
// Crop and the platform wrapper

TEST(MarkupServiceCropTest, CutsTheOutwardRoundedRectangleWithinTheImage) {
    const QImage source = coordinates(100, 80);
    struct Case {
        QRectF rect;
        QRect expected; // in source pixels; empty for no image
    };
    // Crops round outward and clip to the image: 10.5 to 30.5 becomes 10 to 41, width 21; (90,-10)
    // is clipped to 10 by 10; a rectangle outside the image or with no size gives a null image.
    const Case cases[] = {
        {QRectF(10, 20, 30, 40), QRect(10, 20, 30, 40)},
        {QRectF(10.5, 20.5, 20, 20), QRect(10, 20, 21, 21)},
        {QRectF(90, -10, 20, 20), QRect(90, 0, 10, 10)},
        {QRectF(100, 0, 20, 20), QRect()},
        {QRectF(-30, -30, 10, 10), QRect()},
        {QRectF(10, 10, 0, 0), QRect()},
    };
    for (const Case& c : cases) {
        const QImage cropped = MarkupService::crop(source, c.rect);
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(cropped.isNull()) << c.rect.x() << "," << c.rect.y();
            continue;
        }
        ASSERT_EQ(cropped.size(), c.expected.size()) << c.rect.x() << "," << c.rect.y();
        EXPECT_EQ(cropped.pixel(0, 0), source.pixel(c.expected.topLeft()));
        EXPECT_EQ(cropped.pixel(cropped.width() - 1, cropped.height() - 1),
                  source.pixel(c.expected.bottomRight()));
    }
    EXPECT_TRUE(MarkupService::crop(QImage(), QRectF(0, 0, 5, 5)).isNull());

    QImage retina = coordinates(100, 80);
    retina.setDevicePixelRatio(2);
    // Cropping works in pixels: 50 by 50 at a device pixel ratio of 2 is still 50 by 50 pixels.
    EXPECT_EQ(MarkupService::crop(retina, QRectF(10, 10, 50, 50)).size(), QSize(50, 50));
}

TEST(MarkupServiceCropTest, PixmapHasOneLogicalPixelPerImagePixel) {
    QImage retina = coordinates(64, 32);
    retina.setDevicePixelRatio(2);
    const QPixmap pixmap = MarkupService::pixmap(retina);
    EXPECT_EQ(pixmap.size(), QSize(64, 32));
    // Equal sizes in pixels and device-independent units mean the pixmap's ratio is 1, whatever
    // the image's ratio.
    EXPECT_EQ(pixmap.deviceIndependentSize(), QSizeF(64, 32));
}

// ---------------------------------------------------------------------------------------------
// Save

class MarkupServiceSaveTest : public testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
    // Lists hidden entries as well, so a leftover temporary file would show.
    QStringList entries(const QString& folder = {}) const {
        return QDir(folder.isEmpty() ? dir.path() : folder)
            .entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    void write(const QString& file, const QByteArray& bytes) const {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }
    // Returns the thrown code; when nothing is thrown it records a failure and returns
    // `writeFailed` only because a value must be returned.
    static FileError::Code errorOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const FileError& error) {
            return error.code();
        }
        ADD_FAILURE() << "no FileError thrown";
        return FileError::Code::writeFailed;
    }
};

TEST_F(MarkupServiceSaveTest, PngIsLosslessAndCreatesMissingFolders) {
    const QImage image = coordinates(40, 30);
    const QString target = path(QStringLiteral("a/b/c/shot.png"));
    // Three missing folder levels are created before writing.
    EXPECT_EQ(MarkupService::save(image, target, ImageFormat::png, 0.9), target);
    const QImage decoded(target);
    EXPECT_EQ(decoded.convertToFormat(QImage::Format_ARGB32), image.convertToFormat(QImage::Format_ARGB32));
    EXPECT_EQ(entries(path(QStringLiteral("a/b/c"))), QStringList{QStringLiteral("shot.png")})
        << "no temporary file left behind";
}

TEST_F(MarkupServiceSaveTest, JpegFollowsTheQualityAndPngIgnoresIt) {
    QImage noisy(120, 120, QImage::Format_ARGB32_Premultiplied);
    // Fixed-seed noise that JPEG cannot compress well, so quality changes the file size and reruns
    // give the same sizes.
    quint32 seed = 12345;
    for (int y = 0; y < noisy.height(); ++y) {
        for (int x = 0; x < noisy.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            noisy.setPixel(x, y, qRgb(seed >> 24, (seed >> 16) & 0xff, (seed >> 8) & 0xff));
        }
    }
    const QString low = MarkupService::save(noisy, path(QStringLiteral("low.jpeg")), ImageFormat::jpeg, 0.5);
    const QString high =
        MarkupService::save(noisy, path(QStringLiteral("high.jpeg")), ImageFormat::jpeg, 0.95);
    EXPECT_EQ(formatOf(low), QByteArray("jpeg"));
    // The 0.95 file must be more than 1.3 times the size of the 0.5 file.
    EXPECT_LT(QFileInfo(low).size() * 1.3, QFileInfo(high).size());

    const QString pngLow = MarkupService::save(noisy, path(QStringLiteral("low.png")), ImageFormat::png, 0.1);
    const QString pngHigh =
        MarkupService::save(noisy, path(QStringLiteral("high.png")), ImageFormat::png, 1.0);
    // PNG ignores quality, so both files must be byte for byte equal.
    EXPECT_EQ(readAll(pngLow), readAll(pngHigh));
}

TEST_F(MarkupServiceSaveTest, ReplacesAnExistingFileWhole) {
    const QString target = path(QStringLiteral("shot.png"));
    write(target, QByteArray(100000, 'x'));
    MarkupService::save(solid(8, 8), target, ImageFormat::png, 0.9);
    EXPECT_EQ(QImage(target).size(), QSize(8, 8));
    // Smaller than the old 100000 bytes shows the old file was replaced, not overwritten from the
    // start.
    EXPECT_LT(QFileInfo(target).size(), 100000);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("shot.png")});
}

TEST_F(MarkupServiceSaveTest, AReplacedFileKeepsItsPermissionsAndALinkIsWrittenThrough) {
    const QString target = path(QStringLiteral("private.png"));
    write(target, "old");
    const auto ownerAndGroup = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                               QFileDevice::WriteUser | QFileDevice::ReadGroup;
    // Owner and group read, owner write, no access for others.
    ASSERT_TRUE(QFile::setPermissions(target, ownerAndGroup));
    MarkupService::save(solid(8, 8), target, ImageFormat::png, 0.9);
    EXPECT_EQ(QImage(target).size(), QSize(8, 8));
    // Replacing the file kept its permissions.
    EXPECT_EQ(QFile::permissions(target), ownerAndGroup);

    const QString real = path(QStringLiteral("real.png"));
    const QString link = path(QStringLiteral("link.png"));
    write(real, "old");
    ASSERT_TRUE(QFile::link(real, link));
    MarkupService::save(solid(6, 6), link, ImageFormat::png, 0.9);
    // The link is still a link and its target holds the new 6 by 6 image.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(QImage(real).size(), QSize(6, 6));
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("link.png"), QStringLiteral("private.png"),
                                      QStringLiteral("real.png")}));
}

TEST_F(MarkupServiceSaveTest, FailuresThrowTheirErrorAndKeepWhatWasThere) {
    const QString existing = path(QStringLiteral("keep.png"));
    write(existing, "original bytes");

    // Nothing to encode.
    EXPECT_EQ(errorOf([&] { MarkupService::save(QImage(), existing, ImageFormat::png, 0.9); }),
              FileError::Code::writeFailed);
    EXPECT_EQ(readAll(existing), QByteArray("original bytes"));

    // The address is a folder.
    const QString folder = path(QStringLiteral("folder.png"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // A folder at the target throws `couldNotCreateDestination` and is left as a folder.
    EXPECT_EQ(errorOf([&] { MarkupService::save(solid(4, 4), folder, ImageFormat::png, 0.9); }),
              FileError::Code::couldNotCreateDestination);
    EXPECT_TRUE(QFileInfo(folder).isDir());

    // A file stands where a folder is needed.
    EXPECT_EQ(errorOf([&] {
                  // The parent would have to be a folder inside `keep.png`, which is a file, so
                  // this fails before anything is written.
                  MarkupService::save(solid(4, 4), existing + QStringLiteral("/inner/x.png"),
                                      ImageFormat::png, 0.9);
              }),
              FileError::Code::couldNotCreateDestination);
    EXPECT_EQ(readAll(existing), QByteArray("original bytes"));

    EXPECT_EQ(FileError(FileError::Code::couldNotCreateDestination).description(),
              QStringLiteral("Could not create image file."));
    EXPECT_EQ(FileError(FileError::Code::writeFailed).description(),
              QStringLiteral("Failed to write image to disk."));
    // Failed saves left no temporary or partial files.
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("folder.png"), QStringLiteral("keep.png")}));
}

// ---------------------------------------------------------------------------------------------
// Annotated copies

TEST(MarkupServiceNamingTest, EncodingFollowsTheExtension) {
    // `.jpg` and `.jpeg` in any case give JPEG; all other names give PNG, including a last suffix
    // of `.png` and a name that is only `.jpg`.
    const struct {
        const char* path;
        ImageFormat format;
    } cases[] = {
        {"/x/a.jpg", ImageFormat::jpeg},    {"/x/a.JPEG", ImageFormat::jpeg},
        {"/x/a.Jpg", ImageFormat::jpeg},    {"/x/a.png", ImageFormat::png},
        {"/x/scan.tiff", ImageFormat::png}, {"/x/notes", ImageFormat::png},
        {"/x/a.jpg.png", ImageFormat::png}, {"/x/.jpg", ImageFormat::png},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MarkupService::formatForPath(QLatin1String(c.path)), c.format) << c.path;
    }
}

class MarkupServiceAnnotatedCopyTest : public MarkupServiceSaveTest {};

// Names the first free copy: `-annotated`, then `-2`, `-3` and so on. A free slot ahead of a taken
// later number is used first. The source suffix is kept as written, and a name without one takes
// the fallback format's extension.
TEST_F(MarkupServiceAnnotatedCopyTest, NamesTheFirstFreeCopyBesideTheSource) {
    const struct {
        const char* source;
        ImageFormat fallback;
        QStringList present;
        const char* expected;
    } cases[] = {
        {"shot.png", ImageFormat::png, {}, "shot-annotated.png"},
        {"shot.png",
         ImageFormat::png,
         {"shot-annotated.png", "shot-annotated-2.png"},
         "shot-annotated-3.png"},
        {"shot.png", ImageFormat::png, {"shot-annotated-2.png"}, "shot-annotated.png"},
        {"Photo.JPG", ImageFormat::png, {}, "Photo-annotated.JPG"},
        {"notes", ImageFormat::jpeg, {}, "notes-annotated.jpeg"},
        {"notes", ImageFormat::png, {}, "notes-annotated.png"},
        {"scan.tiff", ImageFormat::png, {}, "scan-annotated.tiff"},
        {"archive.tar.gz", ImageFormat::png, {}, "archive.tar-annotated.gz"},
        {".hidden", ImageFormat::png, {}, ".hidden-annotated.png"},
        {"Screenshot 2025-03-04 at 9.05.07 PM.png",
         ImageFormat::png,
         {},
         "Screenshot 2025-03-04 at 9.05.07 PM-annotated.png"},
    };
    // Each case gets its own numbered folder so earlier files do not count as taken.
    int round = 0;
    for (const auto& c : cases) {
        const QString folder = path(QString::number(++round));
        ASSERT_TRUE(QDir().mkpath(folder));
        for (const QString& name : c.present) {
            write(folder + QLatin1Char('/') + name, "taken");
        }
        const QString source = folder + QLatin1Char('/') + QLatin1String(c.source);
        EXPECT_EQ(MarkupService::annotatedCopyPath(source, c.fallback),
                  folder + QLatin1Char('/') + QLatin1String(c.expected))
            << c.source;
    }
}

TEST_F(MarkupServiceAnnotatedCopyTest, FoldersAndDanglingLinksCountAsTaken) {
    const QString source = path(QStringLiteral("shot.png"));
    // A folder and a link to a missing file occupy the first two names, so the copy gets `-3`.
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("shot-annotated.png"))));
    ASSERT_TRUE(
        QFile::link(path(QStringLiteral("nowhere/else.png")), path(QStringLiteral("shot-annotated-2.png"))));
    EXPECT_EQ(MarkupService::annotatedCopyPath(source, ImageFormat::png),
              path(QStringLiteral("shot-annotated-3.png")));

    const QString written = MarkupService::saveAnnotatedCopy(solid(4, 4), source, ImageFormat::png, 0.9);
    EXPECT_EQ(written, path(QStringLiteral("shot-annotated-3.png")));
    // The dangling link was not followed, so its missing target was never created.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("nowhere/else.png"))))
        << "never written through the link";
}

TEST_F(MarkupServiceAnnotatedCopyTest, EachSaveMakesAFurtherCopyAndLeavesTheRestAlone) {
    const QString source = path(QStringLiteral("Photo.JPG"));
    write(source, "the source");
    const QString first = MarkupService::saveAnnotatedCopy(solid(30, 20), source, ImageFormat::png, 0.9);
    const QString second = MarkupService::saveAnnotatedCopy(solid(30, 20), source, ImageFormat::png, 0.9);
    // The second save found the first copy and moved on to `-2`.
    EXPECT_EQ(first, path(QStringLiteral("Photo-annotated.JPG")));
    EXPECT_EQ(second, path(QStringLiteral("Photo-annotated-2.JPG")));
    // The `.JPG` suffix made the copy JPEG even though the fallback is PNG.
    EXPECT_EQ(formatOf(first), QByteArray("jpeg"));
    EXPECT_EQ(QImage(second).size(), QSize(30, 20));
    EXPECT_EQ(readAll(source), QByteArray("the source"));
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("Photo-annotated-2.JPG"),
                                      QStringLiteral("Photo-annotated.JPG"), QStringLiteral("Photo.JPG")}))
        << "no temporary file left behind";
    // A saved picture is readable by others like any document, not owner-only like a temporary file.
    EXPECT_TRUE(QFileInfo(first).permissions() & QFileDevice::ReadOther);

    const QString png = MarkupService::saveAnnotatedCopy(solid(4, 4), path(QStringLiteral("scan.tiff")),
                                                         ImageFormat::jpeg, 0.9);
    // A `.tiff` source keeps its suffix in the copy's name but is written as PNG, even with a JPEG
    // fallback.
    EXPECT_EQ(formatOf(png), QByteArray("png"));
}

TEST_F(MarkupServiceAnnotatedCopyTest, AFailedCopyLeavesNothingBehind) {
    const QString source = path(QStringLiteral("shot.png"));
    write(source, "the source");
    try {
        // A null image throws `writeFailed`, and the folder afterwards holds only the source.
        MarkupService::saveAnnotatedCopy(QImage(), source, ImageFormat::png, 0.9);
        ADD_FAILURE() << "no error";
    } catch (const FileError& error) {
        EXPECT_EQ(error.code(), FileError::Code::writeFailed);
        EXPECT_EQ(error.description(), QStringLiteral("Failed to write image to disk."));
    }
    EXPECT_EQ(entries(), QStringList{QStringLiteral("shot.png")});
}

} // namespace
