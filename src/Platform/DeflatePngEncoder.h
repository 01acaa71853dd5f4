#pragma once

#include "Platform/PngEncoder.h"

#include <QtGlobal>

// A PNG writer built for the save path: libdeflate instead of zlib, and the image cut into row
// bands that are filtered and compressed on several threads, then spliced into the one zlib
// stream a PNG holds. Rows are filtered the way libpng does by default (per row, the filter
// with the smallest sum of absolute differences), so files stay as small as Qt's.
class DeflatePngEncoder final : public PngEncoder {
public:
    struct Options {
        // libdeflate level. Measured on desktop-like screenshots: 5 makes files 8-14 % smaller
        // than zlib's default level for about a third of the work; higher levels gain little more.
        int level = 5;
        // 0: one thread per core, at most 8.
        int maxThreads = 0;
        // Raw bytes per band. Bands are compressed independently, so smaller ones lose a little
        // compression at each seam; larger ones touch more fresh memory and share work less evenly.
        qsizetype bandBytes = 256 * 1024;
    };

    DeflatePngEncoder() = default;
    explicit DeflatePngEncoder(Options options)
        : m_options(options)
    {
    }

    bool write(const QImage& image, QIODevice& device) override;

private:
    Options m_options;
};
