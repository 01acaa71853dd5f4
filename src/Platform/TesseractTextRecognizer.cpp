#include "Platform/TesseractTextRecognizer.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <memory>

namespace {

// Tesseract reads best at an x-height around 20–30 px; on-screen text is usually 6–10 px.
int scaleFor(const QImage& image)
{
    const int longest = std::max(image.width(), image.height());
    if (longest <= 1500) {
        return 3;
    }
    if (longest <= 3000) {
        return 2;
    }
    return 1;
}

bool hasDarkBackground(const QImage& grey)
{
    qint64 sum = 0;
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* line = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x) {
            sum += line[x];
        }
    }
    return sum < qint64(grey.width()) * grey.height() * 128;
}

} // namespace

std::shared_ptr<TextRecognizer> TextRecognizer::createDefault()
{
    return std::make_shared<TesseractTextRecognizer>();
}

QImage TesseractTextRecognizer::prepare(const QImage& image)
{
    QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    if (hasDarkBackground(grey)) {
        grey.invertPixels();
    }
    const int scale = scaleFor(grey);
    if (scale > 1) {
        grey = grey.scaled(grey.width() * scale, grey.height() * scale, Qt::IgnoreAspectRatio,
                           Qt::SmoothTransformation);
    }
    return grey;
}

TextRecognizer::Result TesseractTextRecognizer::recognize(const QImage& image)
{
    const QImage prepared = prepare(image);
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    if (api->Init(nullptr, "eng") != 0) {
        return {false, {}, QStringLiteral("the English text model could not be loaded")};
    }
    api->SetPageSegMode(tesseract::PSM_AUTO);
    api->SetImage(prepared.constBits(), prepared.width(), prepared.height(), 1,
                  static_cast<int>(prepared.bytesPerLine()));
    // Tesseract guesses the resolution from the image and warns when it can't; say what it is.
    api->SetSourceResolution(70 * scaleFor(image));
    if (api->Recognize(nullptr) != 0) {
        api->End();
        return {false, {}, QStringLiteral("the recognizer could not process the image")};
    }
    Result result{true, {}, {}};
    std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
    if (it) {
        do {
            std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            if (!text) {
                continue;
            }
            const QString line = QString::fromUtf8(text.get()).trimmed();
            if (!line.isEmpty()) {
                result.lines.append(line);
            }
        } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    api->End();
    return result;
}
