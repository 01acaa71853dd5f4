#pragma once

#include "Extensions/ScrollStitchEngine.h"

#include <QImage>
#include <QList>

#include <cstddef>
#include <functional>
#include <optional>

// Joins frames into one tall image as they arrive, by the rules of ScrollStitchEngine::stitch
// (which is built on it), holding only what the next join needs: the last joined frame, its grey
// plane and the image so far. A capture of a hundred screens thus never keeps a hundred frames,
// and the image grows in place instead of being composed from them at the end.
//
// Not thread-safe: one thread at a time, which may change between calls.
class ScrollStitchBuilder {
public:
    // The first frame fixes the geometry; the bands, template height, acceptance limit and
    // nominal advance are those of ScrollStitchEngine::stitch.
    ScrollStitchBuilder(const QImage& first, int topBand, int bottomBand, int templateHeight,
                        float acceptanceLimit, std::optional<int> nominalAdvance = std::nullopt);
    ~ScrollStitchBuilder();
    ScrollStitchBuilder(const ScrollStitchBuilder&) = delete;
    ScrollStitchBuilder& operator=(const ScrollStitchBuilder&) = delete;

    // The next frame in capture order, with the advance recorded for it when there is one.
    void add(const QImage& frame, std::optional<int> recordedAdvance = std::nullopt);
    // The same, for a frame whose row fingerprints are at hand already.
    void add(const ScrollStitchEngine::HashedFrame& frame, std::optional<int> recordedAdvance);

    // Frames given so far, the first included.
    int frameCount() const { return m_frames; }
    // The image could not be made larger for a frame: that frame and every later one is left
    // out, and finish gives the image joined up to there.
    bool outOfRoom() const { return m_outOfRoom; }

    // How the image's block is grown: std::realloc's contract (a null block starts one; none back
    // means no room, and the old block stays). Tests make it fail without using the memory.
    using Grow = std::function<void*(void* block, std::size_t bytes)>;
    void setGrow(Grow grow) { m_grow = std::move(grow); }

    // The joined image and its counters; the builder is spent afterwards. Throws
    // ScrollStitchEngine::StitchError where stitch would.
    ScrollStitchEngine::StitchResult finish();

private:
    void addFrame(const QImage& frame, const ScrollStitchEngine::HashedFrame* hashed,
                  std::optional<int> recordedAdvance);
    bool start();
    // Appends rows [firstRow, endRow) of the frame below what is there; false, with nothing
    // appended, when there is no room for them.
    bool append(const QImage& frame, int firstRow, int endRow);
    bool reserveRows(qsizetype rows);
    const ScrollStitchEngine::HashedFrame& lastHashed();

    int m_width = 0;
    int m_height = 0;
    int m_top = 0;
    int m_bottom = 0;
    int m_bodyEnd = 0;
    int m_body = 0;
    int m_templateRows = 0;
    float m_acceptanceLimit = 0;
    std::optional<int> m_nominalAdvance;

    int m_frames = 1;
    bool m_started = false;
    bool m_failed = false;
    bool m_outOfRoom = false;
    bool m_finished = false;
    // The last joined frame (the first until another joins), its plane and, once asked for, its
    // row fingerprints.
    QImage m_last;
    std::optional<ScrollStitchEngine::GrayPlane> m_lastPlane;
    std::optional<ScrollStitchEngine::HashedFrame> m_lastHashed;
    QList<int> m_measured;
    ScrollStitchEngine::StitchResult m_result;

    // The image so far: rows of m_bytesPerLine bytes in one block that grows with realloc. The
    // C library moves the pages of a large block rather than copying them, so the image never
    // exists twice while it grows; untouched room costs no memory.
    QImage::Format m_format = QImage::Format_ARGB32_Premultiplied;
    uchar* m_data = nullptr;
    qsizetype m_bytesPerLine = 0;
    qsizetype m_rows = 0;
    qsizetype m_capacityRows = 0;
    Grow m_grow;
};
