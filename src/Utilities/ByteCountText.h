#pragma once

#include <QString>
#include <QtGlobal>

// Sizes of files as the desktop's file managers write them: decimal units (1 KB = 1000 bytes),
// kilobytes to gigabytes, whole kilobytes, megabytes to one decimal and gigabytes to two, without
// trailing zeros ("812 KB", "4.2 MB", "1.25 GB").
namespace ByteCountText {
// A positive count below a kilobyte reads "1 KB": something written never reads as nothing.
QString file(qint64 bytes);
} // namespace ByteCountText
