#pragma once

#include "Platform/TextRecognizer.h"

// Tesseract with its English model. Screenshots carry small, often light-on-dark text, which
// Tesseract reads poorly as it is: the image is turned grey, inverted when its background is dark,
// and enlarged before recognition.
class TesseractTextRecognizer final : public TextRecognizer {
public:
    Result recognize(const QImage& image) override;

    // The grey, dark-text-on-light, enlarged image handed to the engine.
    static QImage prepare(const QImage& image);
};
