/*
 * Exports a C entry point returning one static library record whose factory makes a new Tesseract
 * recognizer on each call.
 */
#include "Platform/TesseractTextRecognizer.h"
#include "Platform/TextRecognitionLibrary.h"

namespace {

std::shared_ptr<TextRecognizer> createRecognizer()
{
    return std::make_shared<TesseractTextRecognizer>();
}

} // namespace

extern "C" __attribute__((visibility("default"))) const void* quillshot_ocr_library()
{
    // Built once on the first call, so every caller gets the same address.
    static const TextRecognitionLibrary library{&createRecognizer};
    return &library;
}
