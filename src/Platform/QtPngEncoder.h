#pragma once

#include "Platform/PngEncoder.h"

// Qt's own PNG writer (libpng and zlib at their default level).
class QtPngEncoder final : public PngEncoder {
public:
    bool write(const QImage& image, QIODevice& device) override;
};
