/*
 * Runs a screen eyedropper. sample() grabs a still of each monitor that the display server can
 * match to a Qt screen, opens one frameless overlay per still to show it, and grabs input for the
 * last overlay. The overlays and the pending callback live in one file-static Sampling record,
 * which every static method shares. A left click on any overlay passes the pixel colour under it
 * to finish(); Escape or any other button passes none. finish() empties the shared record before
 * it hides the overlays and runs the callback, so a sampling started from inside the callback
 * finds nothing left over.
 */
#include "Views/Markup/ScreenColorSampler.h"

#include "Platform/DisplayServer.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <cmath>

namespace {

// Holds the one running sampling. The overlays are QPointers, so an overlay deleted elsewhere
// reads as null and is skipped instead of dangling.
struct Sampling {
    QList<QPointer<ScreenColorSampler>> overlays;
    std::function<void(const QColor&)> onPick;
};

// A function-local static, so the record is built on first use.
Sampling& sampling()
{
    static Sampling state;
    return state;
}

} // namespace

bool ScreenColorSampler::isAvailable()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

QList<ScreenColorSampler*> ScreenColorSampler::overlays()
{
    QList<ScreenColorSampler*> open;
    // Deleted overlays are filtered out here, but the stored list itself is not pruned.
    for (const auto& overlay : sampling().overlays) {
        if (overlay) {
            open.append(overlay);
        }
    }
    return open;
}

void ScreenColorSampler::sample(std::function<void(const QColor& color)> onPick)
{
    // Ends any running sampling first, without a colour, so its callback does not run and its
    // overlays close.
    cancel();
    DisplayServer& display = DisplayServer::standard();
    sampling().onPick = std::move(onPick);
    // For each Qt screen, the monitor with the matching ID supplies the pixel rectangle to grab
    // and the scale. Screens with no ID get no overlay.
    for (QScreen* screen : QGuiApplication::screens()) {
        const std::optional<quint32> id = display.monitorIDForScreen(*screen);
        if (!id) {
            continue;
        }
        for (const DisplayServer::Monitor& monitor : display.monitors()) {
            if (monitor.id != *id) {
                continue;
            }
            // The still has to show the screen as it is now, before anything of ours covers it.
            QImage still = display.grab(monitor.pixelGeometry);
            // A failed grab skips that monitor rather than opening an overlay with no picture.
            if (still.isNull()) {
                continue;
            }
            // The overlay is sized in Qt's logical coordinates and the still is in device pixels;
            // colorAt() links the two through the monitor's scale.
            auto* overlay = new ScreenColorSampler(screen->geometry(), std::move(still), monitor.scale);
            overlay->setScreen(screen);
            overlay->show();
            overlay->raise();
            overlay->activateWindow();
            sampling().overlays.append(overlay);
        }
    }
    const QList<ScreenColorSampler*> open = overlays();
    // If no screen yielded an overlay, the callback is dropped so it cannot run later.
    if (open.isEmpty()) {
        sampling().onPick = nullptr;
        return;
    }
    // The overlays bypass the window manager: only a grab brings them the keyboard.
    display.grabInput(open.last()->winId());
}

void ScreenColorSampler::cancel()
{
    // Keeps cancel() a no-op when no sampling runs, since finish() releases input regardless.
    if (!sampling().overlays.isEmpty()) {
        finish(std::nullopt);
    }
}

void ScreenColorSampler::finish(const std::optional<QColor>& color)
{
    // std::exchange empties both fields before any overlay is touched. A second finish() from
    // another overlay's event therefore finds no callback to run twice.
    const auto onPick = std::exchange(sampling().onPick, nullptr);
    const auto open = std::exchange(sampling().overlays, {});
    DisplayServer::standard().releaseInput();
    for (const auto& overlay : open) {
        if (overlay) {
            overlay->hide();
            // deleteLater rather than delete, because finish() is reached from inside an overlay's
            // own mouse or key handler.
            overlay->deleteLater();
        }
    }
    // A cancel still closes everything but skips the callback.
    if (color && onPick) {
        onPick(*color);
    }
}

ScreenColorSampler::ScreenColorSampler(const QRect& geometry, QImage still, qreal scale)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::BypassWindowManagerHint | Qt::NoDropShadowWindowHint)
    , m_still(std::move(still))
    , m_scale(scale > 0 ? scale : 1)
{
    setObjectName(QStringLiteral("ScreenColorSampler"));
    // The still covers every pixel, so Qt can skip clearing the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
    setGeometry(geometry);
    // Starts the crosshair where the cursor already is, before any mouse move arrives.
    m_pointer = mapFromGlobal(QCursor::pos());
}

QColor ScreenColorSampler::colorAt(const QPointF& position) const
{
    // Converts a logical point to a still pixel. At scale 2, point (10.7, 3.2) becomes pixel (21,
    // 6). The clamp makes a point on the right or bottom edge read the last pixel.
    const int x = std::clamp(int(std::floor(position.x() * m_scale)), 0, m_still.width() - 1);
    const int y = std::clamp(int(std::floor(position.y() * m_scale)), 0, m_still.height() - 1);
    const QColor pixel = m_still.pixelColor(x, y);
    // The colour is rebuilt from red, green and blue only, so the picked colour is opaque whatever
    // alpha the still holds.
    return QColor::fromRgb(pixel.red(), pixel.green(), pixel.blue());
}

void ScreenColorSampler::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawImage(QRectF(rect()), m_still);
    if (!rect().contains(m_pointer.toPoint())) {
        return;
    }
    // A crosshair through the pixel, and a sample of its colour beside it.
    const QPointF at(std::floor(m_pointer.x()) + 0.5, std::floor(m_pointer.y()) + 0.5);
    // Each arm is drawn twice, a translucent black 3-wide line under a white 1-wide line, so it
    // shows on light and dark pixels. A 4-point gap is left around the centre.
    painter.setPen(QPen(QColor(0, 0, 0, 160), 3));
    painter.drawLine(QPointF(at.x() - 14, at.y()), QPointF(at.x() - 4, at.y()));
    painter.drawLine(QPointF(at.x() + 4, at.y()), QPointF(at.x() + 14, at.y()));
    painter.drawLine(QPointF(at.x(), at.y() - 14), QPointF(at.x(), at.y() - 4));
    painter.drawLine(QPointF(at.x(), at.y() + 4), QPointF(at.x(), at.y() + 14));
    painter.setPen(QPen(Qt::white, 1));
    painter.drawLine(QPointF(at.x() - 14, at.y()), QPointF(at.x() - 4, at.y()));
    painter.drawLine(QPointF(at.x() + 4, at.y()), QPointF(at.x() + 14, at.y()));
    painter.drawLine(QPointF(at.x(), at.y() - 14), QPointF(at.x(), at.y() - 4));
    painter.drawLine(QPointF(at.x(), at.y() + 4), QPointF(at.x(), at.y() + 14));
    // The swatch sits 18 points below and right of the pointer, and flips left or above when it
    // would leave the overlay. With width 1920 and at.x 1900.5, its right edge would be 1946.5, so
    // it is moved to end at 1882.5.
    QRectF swatch(at + QPointF(18, 18), QSizeF(28, 28));
    if (swatch.right() > width()) {
        swatch.moveRight(at.x() - 18);
    }
    if (swatch.bottom() > height()) {
        swatch.moveBottom(at.y() - 18);
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 2));
    painter.setBrush(colorAt(m_pointer));
    painter.drawRoundedRect(swatch, 5, 5);
}

void ScreenColorSampler::mouseMoveEvent(QMouseEvent* event)
{
    // Only the stored position changes; paintEvent redraws the crosshair and samples the colour
    // there.
    m_pointer = event->position();
    update();
}

void ScreenColorSampler::mousePressEvent(QMouseEvent* event)
{
    // Any button other than the left one cancels, so a right click ends the sampling with no
    // colour.
    if (event->button() == Qt::LeftButton) {
        finish(colorAt(event->position()));
    } else {
        finish(std::nullopt);
    }
}

void ScreenColorSampler::keyPressEvent(QKeyEvent* event)
{
    // Escape closes every overlay of the sampling, not just this one.
    if (event->key() == Qt::Key_Escape) {
        finish(std::nullopt);
        return;
    }
    QWidget::keyPressEvent(event);
}
