/*
 * Looks up the recognizer library's exported entry by name and returns the result typed as
 * TextRecognitionLibrary.
 */
#include "Platform/TextRecognitionLibrary.h"

#include "Platform/OptionalLibrary.h"

const TextRecognitionLibrary* TextRecognitionLibrary::load(QString* error)
{
    return static_cast<const TextRecognitionLibrary*>(
        OptionalLibrary::table("libquillshot-ocr.so", QUILLSHOT_OCR_LIBRARY_ENTRY, error));
}
