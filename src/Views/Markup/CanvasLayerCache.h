#pragma once

#include "Models/Annotation.h"

#include <QImage>
#include <QList>
#include <QUuid>

#include <optional>

// The canvas's annotation layer: every annotation drawn on a transparent bitmap of its own, so an
// eraser clears earlier annotations and never the image beneath. The layer is kept until the
// annotations, the hidden annotation, the image or the scale change; while one annotation is being
// moved or thickened, what lies beneath it is kept aside too. Drawing is done in order on one
// bitmap either way, so a kept layer has the very pixels of a fresh one.
class CanvasLayerCache {
public:
    // Pixelated regions on screen are blocks of about this many image units.
    static constexpr double blurBlock = 10;

    // Any annotation may have changed.
    void invalidate();
    // Only the annotation with this id changed. While the same one keeps changing, the annotations
    // beneath it are not drawn again.
    void invalidateFrom(const QUuid& id);

    // ⌊width × scale⌋ × ⌊height × scale⌋ pixels of the image's annotations, except the one with the
    // id hidden, addressed in image units times scale. Null when the bitmap cannot be made.
    const QImage& layer(const QList<Annotation>& annotations, const std::optional<QUuid>& hidden,
                        const QImage& baseImage, double scale);

    // The layer with one more annotation drawn on top, for the eraser being dragged. A copy: the
    // kept layer stays as it was.
    QImage layerWith(const Annotation& extra, const QList<Annotation>& annotations,
                     const std::optional<QUuid>& hidden, const QImage& baseImage, double scale);

private:
    // Drawn over again in place when stale: a fresh 4K bitmap costs more in page faults than the
    // annotations cost to draw.
    QImage m_layer;
    bool m_stale = true;
    std::optional<QUuid> m_hidden;
    qint64 m_baseImageKey = 0;
    double m_scale = 0;

    // The annotations beneath the one that keeps changing, drawn alone (null until needed).
    std::optional<QUuid> m_changing;
    QImage m_beneath;
};
