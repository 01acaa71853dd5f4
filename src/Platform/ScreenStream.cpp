/*
 * Turns a monitor-relative rectangle into a root-window grab clipped to the monitor with even
 * output sizes, and makes the X11 stream.
 */
#include "Platform/ScreenStream.h"

#include "Platform/X11ScreenStream.h"

std::optional<ScreenStream::Geometry> ScreenStream::geometry(const QRect& monitorPixels,
                                                             const std::optional<QRect>& sourceRect)
{
    const QRect area = sourceRect
                           ? sourceRect->normalized().translated(monitorPixels.topLeft()) & monitorPixels
                           : monitorPixels;
    if (area.isEmpty()) {
        return std::nullopt;
    }
    // For a 1920x1080 monitor at 0,0 and rect 100,100 301x201, the output is 302x202; column 400
    // and row 300 lie inside the monitor, so the grab grows to 302x202 too. A rect ending at
    // column 1919 keeps its odd grab width and only the output is padded.
    Geometry result{area, QSize(area.width() + area.width() % 2, area.height() + area.height() % 2)};
    if (area.width() % 2 != 0 && area.right() < monitorPixels.right()) {
        result.grab.setWidth(area.width() + 1);
    }
    if (area.height() % 2 != 0 && area.bottom() < monitorPixels.bottom()) {
        result.grab.setHeight(area.height() + 1);
    }
    return result;
}

std::unique_ptr<ScreenStream> ScreenStream::create()
{
    return std::make_unique<X11ScreenStream>();
}
