/*
 * Keeps one editor's annotation list and working image, and records each change as a whole-state
 * snapshot. Each editing call first pushes the current state onto the undo stack and clears redo,
 * then swaps in a changed list through setAnnotations or setImage, which emit the change signals.
 * undo and redo move snapshots between the two stacks, and each snapshot holds the list and the
 * image together, so undoing a crop brings back both.
 */
#include "Models/AnnotationStore.h"

#include "Utilities/RectGeometry.h"

#include <algorithm>

AnnotationStore::AnnotationStore(QObject* parent)
    : QObject(parent) {}

void AnnotationStore::setBaselineImage(const QImage& image) {
    // Calls setImage directly, so it pushes no snapshot and leaves both stacks untouched.
    setImage(image);
}

void AnnotationStore::pushUndoCheckpoint() {
    pushSnapshot();
}

void AnnotationStore::add(const Annotation& annotation) {
    // The snapshot is taken before the change, so undo returns to the state without this
    // annotation.
    pushSnapshot();
    QList<Annotation> next = m_annotations;
    next.append(annotation);
    setAnnotations(std::move(next));
}

void AnnotationStore::undo() {
    if (m_undoStack.isEmpty()) {
        return;
    }
    const Snapshot snapshot = m_undoStack.takeLast();
    // The present state goes onto the redo stack before the older one is restored, so redo can
    // bring it back.
    m_redoStack.append(currentSnapshot());
    Q_EMIT undoStateChanged();
    restore(snapshot);
}

void AnnotationStore::redo() {
    if (m_redoStack.isEmpty()) {
        return;
    }
    const Snapshot snapshot = m_redoStack.takeLast();
    m_undoStack.append(currentSnapshot());
    Q_EMIT undoStateChanged();
    restore(snapshot);
}

void AnnotationStore::clear() {
    pushSnapshot();
    setAnnotations({});
}

void AnnotationStore::remove(const QUuid& id) {
    // Checking first means an unknown id pushes no snapshot and does not clear redo.
    const bool present = std::any_of(m_annotations.cbegin(), m_annotations.cend(),
                                     [&](const Annotation& a) { return a.id() == id; });
    if (!present) {
        return;
    }
    pushSnapshot();
    QList<Annotation> next = m_annotations;
    next.removeIf([&](const Annotation& a) { return a.id() == id; });
    setAnnotations(std::move(next));
}

void AnnotationStore::replace(const QUuid& id, const Annotation& annotation, bool pushSnapshotFirst) {
    const auto found = std::find_if(m_annotations.cbegin(), m_annotations.cend(),
                                    [&](const Annotation& a) { return a.id() == id; });
    if (found == m_annotations.cend()) {
        return;
    }
    const qsizetype index = found - m_annotations.cbegin();
    // Passing false lets a drag run many replace calls after one pushUndoCheckpoint, so they undo
    // as one step.
    if (pushSnapshotFirst) {
        pushSnapshot();
    }
    QList<Annotation> next = m_annotations;
    Annotation& target = next[index];
    // The fields are copied one by one, so the target keeps its own id.
    target.kind = annotation.kind;
    target.color = annotation.color;
    target.lineWidth = annotation.lineWidth;
    target.bubbleOpacity = annotation.bubbleOpacity;
    target.bubbleColor = annotation.bubbleColor;
    setAnnotations(std::move(next));
}

void AnnotationStore::crop(const QImage& image, double dx, double dy, const QSize& size) {
    pushSnapshot();
    const QRectF bounds(0, 0, size.width(), size.height());
    QList<Annotation> kept;
    kept.reserve(m_annotations.size());
    for (const Annotation& annotation : std::as_const(m_annotations)) {
        Annotation moved = annotation.translated(dx, dy);
        // Only annotations whose moved bounds still meet the new image rectangle are kept; they
        // are not clipped.
        if (RectGeometry::intersects(moved.boundingRect(), bounds)) {
            kept.append(std::move(moved));
        }
    }
    // Annotations are set before the image, so annotationsChanged fires before imageChanged.
    setAnnotations(std::move(kept));
    setImage(image);
}

AnnotationStore::Snapshot AnnotationStore::currentSnapshot() const {
    return Snapshot{m_annotations, m_image};
}

void AnnotationStore::pushSnapshot() {
    m_undoStack.append(currentSnapshot());
    // A new edit drops the redo history, since those states no longer follow from the present one.
    m_redoStack.clear();
    Q_EMIT undoStateChanged();
}

void AnnotationStore::restore(const Snapshot& snapshot) {
    setAnnotations(snapshot.annotations);
    setImage(snapshot.image);
}

void AnnotationStore::setAnnotations(QList<Annotation> annotations) {
    m_annotations = std::move(annotations);
    Q_EMIT annotationsChanged();
}

void AnnotationStore::setImage(const QImage& image) {
    m_image = image;
    Q_EMIT imageChanged();
}
