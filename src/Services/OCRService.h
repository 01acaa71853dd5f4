#pragma once

#include "Services/OCRError.h"

#include <QImage>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>

class TextRecognizer;

// Turns an image into plain text: the recognized lines joined by line feeds. Recognition runs on
// a worker thread; the caller is suspended, not blocked.
class OCRService {
public:
    // Throws OCRError.
    static QCoro::Task<QString> extractText(QImage image);

    // Replaces the recognizer (tests); returns the previous one.
    static std::shared_ptr<TextRecognizer> setRecognizer(std::shared_ptr<TextRecognizer> recognizer);

    // User-perceived characters, not bytes or UTF-16 units.
    static int characterCount(const QString& text);
};
