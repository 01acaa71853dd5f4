#pragma once

#include <memory>

class QImage;
class QIODevice;

// Turns an image into a complete PNG file. Saving a screenshot waits for this, and PNG encoding
// is the bulk of a full-screen save, so the app's own encoder is built for speed; Qt's writer is
// the plain alternative.
class PngEncoder {
public:
    virtual ~PngEncoder() = default;

    // Writes the whole file to the device, which is open for writing. False when the image
    // cannot be encoded or the device refused bytes; the device may then hold part of a file.
    virtual bool write(const QImage& image, QIODevice& device) = 0;

    // The encoder saves use.
    static std::unique_ptr<PngEncoder> createDefault();
    // The encoder of a save at a quit, which must be over in seconds on a machine busy with a logout:
    // the fastest compression, for files a little larger at most.
    static std::unique_ptr<PngEncoder> createForQuit();
};
