#pragma once

#include <QImage>
#include <QStringList>

#include <memory>

// Reads the lines of text in an image. Called off the main thread; each call stands alone.
class TextRecognizer {
public:
    struct Result {
        bool ok = false;
        // Recognized lines in reading order; valid when ok.
        QStringList lines;
        // What went wrong, in the engine's words; valid when !ok.
        QString error;
    };

    virtual ~TextRecognizer() = default;
    virtual Result recognize(const QImage& image) = 0;

    // The Tesseract-backed recognizer. Its library is loaded at the first recognition; when it
    // can't be, every recognition fails with the loader's reason.
    static std::shared_ptr<TextRecognizer> createDefault();
};
