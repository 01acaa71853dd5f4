#pragma once

#include "Platform/TextRecognizer.h"

#include <memory>

// Tesseract's recognizer, as its library (libquillshot-ocr.so) hands it out.
// TextRecognizer::createDefault loads it on first use.
struct TextRecognitionLibrary {
    std::shared_ptr<TextRecognizer> (*createRecognizer)();

    // Null with *error set when the library can't be loaded.
    static const TextRecognitionLibrary* load(QString* error = nullptr);
};

// The library's entry function: its one exported name.
#define QUILLSHOT_OCR_LIBRARY_ENTRY "quillshot_ocr_library"
