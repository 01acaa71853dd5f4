#include "Extensions/ScrollStitchBuilder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

using Engine = ScrollStitchEngine;

ScrollStitchBuilder::ScrollStitchBuilder(const QImage& first, int topBand, int bottomBand, int templateHeight,
                                         float acceptanceLimit, std::optional<int> nominalAdvance)
    : m_width(first.width())
    , m_height(first.height())
    , m_acceptanceLimit(acceptanceLimit)
    , m_nominalAdvance(nominalAdvance)
    , m_last(first)
    , m_grow([](void* block, std::size_t bytes) { return std::realloc(block, bytes); })
{
    const int cap = m_height / 3;
    m_top = std::max(0, std::min(topBand, cap));
    m_bottom = std::max(0, std::min(bottomBand, cap));
    m_bodyEnd = m_height - m_bottom;
    m_body = m_bodyEnd - m_top;
    m_templateRows = m_body <= 7 ? std::min(templateHeight, 4) : std::min(templateHeight, m_body / 2);
}

ScrollStitchBuilder::~ScrollStitchBuilder()
{
    std::free(m_data);
}

void ScrollStitchBuilder::add(const QImage& frame, std::optional<int> recordedAdvance)
{
    addFrame(frame, nullptr, recordedAdvance);
}

void ScrollStitchBuilder::add(const ScrollStitchEngine::HashedFrame& frame,
                              std::optional<int> recordedAdvance)
{
    addFrame(frame.image, &frame, recordedAdvance);
}

bool ScrollStitchBuilder::start()
{
    if (m_body < 1) {
        return false;
    }
    m_lastPlane = Engine::grayPlane(m_last, Engine::targetColumns);
    if (!m_lastPlane) {
        return false;
    }
    // Opaque frames (every X grab) stay opaque: the saved file then needs no converted copy of
    // the whole image, and has no alpha channel that says nothing.
    m_format =
        m_last.format() == QImage::Format_RGB32 ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
    m_bytesPerLine = qsizetype(m_width) * 4;
    // The top band and the first frame's body; with no room for them, the first frame alone is
    // the image (finish).
    append(m_last, 0, m_bodyEnd);
    return true;
}

void ScrollStitchBuilder::addFrame(const QImage& frame, const ScrollStitchEngine::HashedFrame* hashed,
                                   std::optional<int> recordedAdvance)
{
    ++m_frames;
    if (m_finished) {
        return;
    }
    if (!m_started) {
        m_started = true;
        m_failed = !start();
    }
    if (m_failed || m_outOfRoom) {
        return;
    }
    std::optional<Engine::GrayPlane> plane;
    if (frame.width() == m_width && frame.height() == m_height) {
        plane = Engine::grayPlane(frame, Engine::targetColumns);
    }
    if (!plane) {
        ++m_result.skippedFrames;
        return;
    }

    // A recorded advance at which the overlap is pixel-identical joins the frame there.
    std::optional<Engine::HashedFrame> current;
    if (recordedAdvance) {
        current = hashed ? *hashed : Engine::hashedFrame(frame);
        if (Engine::overlapIdentical(lastHashed(), *current, m_top, m_bodyEnd, *recordedAdvance)) {
            if (*recordedAdvance > 0) {
                if (!append(frame, m_bodyEnd - *recordedAdvance, m_bodyEnd)) {
                    return;
                }
                m_measured.append(*recordedAdvance);
            }
            ++m_result.stitchedPairs;
            m_last = frame;
            m_lastPlane = std::move(plane);
            m_lastHashed = std::move(current);
            return;
        }
    }

    const int t = m_templateRows;
    const int templateStart = m_bodyEnd - t;
    std::optional<Engine::Match> match;
    if (m_lastPlane->width == plane->width && t >= 1 && templateStart >= 0 && templateStart >= m_top &&
        m_lastPlane->height >= m_bodyEnd && plane->height >= m_bodyEnd) {
        match = Engine::matchTemplate(*m_lastPlane, templateStart, t, *plane, m_top, templateStart + 1);
    }
    if (match && match->quality <= m_acceptanceLimit) {
        const int firstNewRow = match->offset + t;
        if (firstNewRow < m_bodyEnd) {
            if (!append(frame, firstNewRow, m_bodyEnd)) {
                return;
            }
            m_measured.append(m_bodyEnd - firstNewRow);
        }
        ++m_result.stitchedPairs;
    } else {
        int advance = m_body;
        if (recordedAdvance) {
            advance = *recordedAdvance;
        } else if (!m_measured.isEmpty()) {
            advance = Engine::median(m_measured);
        } else if (m_nominalAdvance) {
            advance = *m_nominalAdvance;
        }
        advance = advance <= 1 ? 1 : std::min(advance, m_body);
        if (!append(frame, m_bodyEnd - advance, m_bodyEnd)) {
            return;
        }
        ++m_result.forcedSeams;
    }
    m_last = frame;
    m_lastPlane = std::move(plane);
    m_lastHashed = std::move(current);
}

const ScrollStitchEngine::HashedFrame& ScrollStitchBuilder::lastHashed()
{
    if (!m_lastHashed) {
        m_lastHashed = Engine::hashedFrame(m_last);
    }
    return *m_lastHashed;
}

bool ScrollStitchBuilder::reserveRows(qsizetype rows)
{
    if (rows <= m_capacityRows) {
        return true;
    }
    // Half as much again each time: a C library that copies on growth copies each row a few
    // times at most; glibc moves the pages of a block this large instead.
    const qsizetype capacity = std::max(rows, m_capacityRows + m_capacityRows / 2);
    void* grown = m_grow(m_data, size_t(capacity) * size_t(m_bytesPerLine));
    if (!grown) {
        return false;
    }
    m_data = static_cast<uchar*>(grown);
    m_capacityRows = capacity;
    return true;
}

bool ScrollStitchBuilder::append(const QImage& frame, int firstRow, int endRow)
{
    if (endRow <= firstRow) {
        return true;
    }
    // A frame that does not fit ends the joining, not the capture: a long run that meets the
    // memory's end keeps the screens it has.
    // Rows of a body keep room for the bottom band behind them, so that whatever was joined ends
    // with the band that belongs below it.
    const int rows = endRow - firstRow;
    const int bandRoom = endRow <= m_bodyEnd ? m_height - m_bodyEnd : 0;
    if (!reserveRows(m_rows + rows + bandRoom)) {
        m_outOfRoom = true;
        return false;
    }
    uchar* out = m_data + m_rows * m_bytesPerLine;
    if (m_format == QImage::Format_RGB32 && frame.format() == QImage::Format_RGB32) {
        // X leaves the fourth byte of a pixel undefined; the image says opaque.
        for (int y = 0; y < rows; ++y) {
            const auto* in = reinterpret_cast<const quint32*>(frame.constScanLine(firstRow + y));
            auto* line = reinterpret_cast<quint32*>(out + y * m_bytesPerLine);
            for (int x = 0; x < m_width; ++x) {
                line[x] = in[x] | 0xff000000u;
            }
        }
    } else {
        const QImage piece = frame.copy(0, firstRow, m_width, rows).convertToFormat(m_format);
        if (piece.isNull()) {
            m_outOfRoom = true;
            return false;
        }
        for (int y = 0; y < rows; ++y) {
            std::memcpy(out + y * m_bytesPerLine, piece.constScanLine(y), size_t(m_bytesPerLine));
        }
    }
    m_rows += rows;
    return true;
}

ScrollStitchEngine::StitchResult ScrollStitchBuilder::finish()
{
    if (m_finished) {
        throw Engine::StitchError();
    }
    m_finished = true;
    if (!m_started || (m_outOfRoom && m_rows < 1)) {
        // One frame is the image, as it is.
        m_result.image = std::exchange(m_last, QImage());
        return m_result;
    }
    // The bottom band of the last joined frame, in the room kept for it.
    append(m_last, m_bodyEnd, m_height);
    m_last = QImage();
    m_lastPlane.reset();
    m_lastHashed.reset();
    if (m_failed || m_rows < 1) {
        throw Engine::StitchError();
    }
    if (m_rows < m_capacityRows) {
        // Shrinking gives the untouched room back without moving the rows.
        if (void* fitted = std::realloc(m_data, size_t(m_rows) * size_t(m_bytesPerLine))) {
            m_data = static_cast<uchar*>(fitted);
            m_capacityRows = m_rows;
        }
    }
    QImage image(
        m_data, m_width, int(m_rows), m_bytesPerLine, m_format, [](void* data) { std::free(data); }, m_data);
    if (image.isNull()) {
        throw Engine::StitchError();
    }
    // The image owns the rows now.
    m_data = nullptr;
    m_result.image = std::move(image);
    return m_result;
}
