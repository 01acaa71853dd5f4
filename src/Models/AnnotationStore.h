#pragma once

#include "Models/Annotation.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>

// The document of one open editor: the annotations in drawing order (last on top) and the working
// image, with snapshot undo and redo. Every change the canvas or the editor makes goes through one
// call here, so each is one undo step. The history is never trimmed and dies with the store.
// Main thread only.
class AnnotationStore final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY undoStateChanged)
    Q_PROPERTY(bool canRedo READ canRedo NOTIFY undoStateChanged)

public:
    explicit AnnotationStore(QObject* parent = nullptr);

    const QList<Annotation>& annotations() const { return m_annotations; }
    // The working image; null until setBaselineImage().
    const QImage& image() const { return m_image; }
    bool canUndo() const { return !m_undoStack.isEmpty(); }
    bool canRedo() const { return !m_redoStack.isEmpty(); }

    // Sets the image the editing starts from. Not an undoable step.
    void setBaselineImage(const QImage& image);
    // Records the present state so a following series of in-place replace() calls undoes as one.
    void pushUndoCheckpoint();
    void add(const Annotation& annotation);
    void undo();
    void redo();
    void clear();
    // Removes every annotation with this id; an unknown id is no step at all.
    void remove(const QUuid& id);
    // The first annotation with this id takes the other's geometry, colour and widths but keeps its
    // own id and place. An unknown id is no step at all.
    void replace(const QUuid& id, const Annotation& annotation, bool pushSnapshot);
    // Makes the cropped image the working image and moves every annotation by (dx, dy); those whose
    // bounds no longer meet the image (0, 0, size) are dropped, the rest stay whole. One step.
    void crop(const QImage& image, double dx, double dy, const QSize& size);

Q_SIGNALS:
    void annotationsChanged();
    void imageChanged();
    void undoStateChanged();

private:
    // The image is shared, not copied: images in the store are never changed in place.
    struct Snapshot {
        QList<Annotation> annotations;
        QImage image;
    };

    Snapshot currentSnapshot() const;
    void pushSnapshot();
    void restore(const Snapshot& snapshot);
    void setAnnotations(QList<Annotation> annotations);
    void setImage(const QImage& image);

    QList<Annotation> m_annotations;
    QImage m_image;
    QList<Snapshot> m_undoStack;
    QList<Snapshot> m_redoStack;
};
