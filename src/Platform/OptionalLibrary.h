#pragma once

#include <QString>

// Recording's FFmpeg code and text recognition's Tesseract code bring over a hundred shared
// libraries of their own; loading them at every start doubled the time to the tray icon and added
// a third to the memory of an idle app. They are built as libraries of their own, installed in
// ../lib/quillshot beside the binary's folder, and loaded the first time they are needed. What
// they use of the platform layer they find in the binary, which exports it.
namespace OptionalLibrary {
// The table the library's entry function hands out, loading the library on the first call (from
// any thread; later calls return the same table). Null with *error set when the library can't be
// loaded; the failure is logged once.
const void* table(const char* fileName, const char* entryFunction, QString* error);
} // namespace OptionalLibrary
