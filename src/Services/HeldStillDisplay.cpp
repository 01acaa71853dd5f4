#include "Services/HeldStillDisplay.h"

HeldStillDisplay::HeldStillDisplay(DisplayServer& live)
    : m_live(live)
{
    for (const Monitor& monitor : live.monitors()) {
        m_screen |= monitor.pixelGeometry;
        QImage image = live.grab(monitor.pixelGeometry);
        if (!image.isNull()) {
            m_stills.append({monitor.pixelGeometry, std::move(image)});
        }
    }
}

QImage HeldStillDisplay::grab(const QRect& pixelRect, QString* error)
{
    // A live grab keeps only what lies on the screen; a window partly off it is cut the same way.
    const QRect wanted = pixelRect.intersected(m_screen);
    for (const Still& still : m_stills) {
        if (wanted == still.pixels) {
            return still.image;
        }
        if (!wanted.isEmpty() && still.pixels.contains(wanted)) {
            return still.image.copy(wanted.translated(-still.pixels.topLeft()));
        }
    }
    return m_live.grab(pixelRect, error);
}
