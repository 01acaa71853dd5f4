#pragma once

#include "Models/ImageFormat.h"
#include "Services/FileError.h"
#include "Services/ImageFileName.h"

#include <QImage>
#include <QList>
#include <QStringList>

#include <chrono>
#include <memory>

#include <functional>

class PngEncoder;

// Writes an image once nobody can answer: at a quit, or with the display gone. Whatever the disk
// does, the process must end soon after; and while one folder can take the image, it is not lost.
//
// The image is encoded once, on a thread of its own. That takes what it takes (a 1600 x 76,000 page,
// seconds on a machine busy with a logout) and is never taken for a disk that hangs. The bytes then
// go to each folder in turn, each on a thread of its own, until one takes them: a folder that fails
// gives way to the next at once, and one whose disk takes nothing for the silence bound (a network
// share or a USB stick gone away) is left to its thread, and the next is tried, all within the disk
// bound. Nothing is ever replaced: the file takes the first free name at the moment of its rename.
class QuitImageSave {
public:
    struct Bounds {
        // A disk that takes no data this long has stopped answering. A slow one takes a piece of
        // the file well within it.
        std::chrono::milliseconds silence;
        // For all the folders together, from the start of the first.
        std::chrono::milliseconds disk;
        // Only a machine starved of time comes near it.
        std::chrono::milliseconds encoding;
    };
    static constexpr Bounds quitBounds{std::chrono::milliseconds(2000), std::chrono::milliseconds(5000),
                                       std::chrono::milliseconds(20000)};
    struct Request {
        QImage image;
        ImageFormat format = ImageFormat::png;
        double jpegQuality = 0.9;
        std::shared_ptr<PngEncoder> pngEncoder;
        // In order: the first is where the user looks for it.
        QStringList folders;
        ImageFileName name;
    };
    struct Outcome {
        // Where the image is; empty when it could be written nowhere.
        QString path;
        // Why each folder before that one, or every folder, did not take it, in order.
        QList<FileError> failures;
        // The hidden files left where a disk stopped answering: they may yet hold the whole image.
        QStringList abandonedParts;

        // Saved, but not in the first folder.
        bool elsewhere() const { return !path.isEmpty() && !failures.isEmpty(); }
        // The failures' descriptions in one line.
        QString failureText() const;
    };

    // Writes the image on threads of its own; the wait for them runs as PendingSaves::waitUntil
    // does. `settle` gets the outcome on the main thread exactly once: before run returns, or, when
    // the display goes away meanwhile, from the rescue that then ends the process (run never
    // returns then). What must happen to the outcome belongs in it; the caller's code after run
    // may never run.
    static Outcome run(const Request& request, const Bounds& bounds,
                       const std::function<void(const Outcome&)>& settle = {});
};
