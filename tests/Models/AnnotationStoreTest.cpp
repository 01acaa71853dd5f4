/*
 * Exercises AnnotationStore as an undoable list of annotations plus a current image. Each test
 * drives add, remove, replace, clear, crop or pushUndoCheckpoint, then reads annotations(),
 * image(), canUndo() and canRedo(), sometimes counting signals with QSignalSpy. The helpers build
 * red rectangles, filled images, ordered id lists and rectangle geometry, so expectations can
 * compare identity, order and position separately. The fixture gives every test a fresh, empty
 * store.
 */
#include "Models/AnnotationStore.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

using A = Annotation;

// Builds a red rectangle, 10 by 10 with line width 2 unless given otherwise. Each call creates a
// new annotation with its own id, so two calls with equal geometry still give distinct entries.
Annotation rect(double x, double y, double w = 10, double h = 10, double lineWidth = 2) {
    return Annotation(A::Rectangle{QRectF(x, y, w, h)}, QColor(255, 0, 0), lineWidth);
}

// Premultiplied ARGB gives the images one fixed format. The store tests only ever check their
// size.
QImage solid(int width, int height, QColor color) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

// Reduces the store's list to ids in order, so comparisons check identity and ordering while
// ignoring geometry.
QList<QUuid> ids(const AnnotationStore& store) {
    QList<QUuid> result;
    for (const Annotation& a : store.annotations()) {
        result.append(a.id());
    }
    return result;
}

// std::get throws std::bad_variant_access for any other kind, so this is used only on entries
// known to be rectangles.
QRectF rectOf(const Annotation& annotation) {
    return std::get<A::Rectangle>(annotation.kind).rect;
}

class AnnotationStoreTest : public testing::Test {
protected:
    AnnotationStore store;
};

TEST_F(AnnotationStoreTest, StartsEmptyAndTheBaselineIsNoUndoStep) {
    EXPECT_TRUE(store.annotations().isEmpty());
    EXPECT_TRUE(store.image().isNull());
    QSignalSpy imageSpy(&store, &AnnotationStore::imageChanged);
    // Setting the baseline emits imageChanged once but records nothing, so neither undo nor redo
    // becomes possible.
    store.setBaselineImage(solid(4, 4, Qt::white));
    EXPECT_EQ(imageSpy.count(), 1);
    EXPECT_EQ(store.image().size(), QSize(4, 4));
    EXPECT_FALSE(store.canUndo());
    EXPECT_FALSE(store.canRedo());
}

TEST_F(AnnotationStoreTest, AddUndoRedoWalkTheHistory) {
    const Annotation first = rect(0, 0);
    const Annotation second = rect(20, 20);
    QSignalSpy undoState(&store, &AnnotationStore::undoStateChanged);
    store.add(first);
    store.add(second);
    EXPECT_EQ(ids(store), (QList<QUuid>{first.id(), second.id()}));
    EXPECT_TRUE(store.canUndo());
    // Only a lower bound is checked: at least one signal per add, not an exact count.
    EXPECT_GE(undoState.count(), 2);

    store.undo();
    EXPECT_EQ(ids(store), QList<QUuid>{first.id()});
    EXPECT_TRUE(store.canRedo());
    store.undo();
    EXPECT_TRUE(store.annotations().isEmpty());
    EXPECT_FALSE(store.canUndo());

    // Two redos replay both adds in their original order. Afterwards nothing is left to redo and
    // the whole history can be undone.
    store.redo();
    store.redo();
    EXPECT_EQ(ids(store), (QList<QUuid>{first.id(), second.id()}));
    EXPECT_FALSE(store.canRedo());
    EXPECT_TRUE(store.canUndo());
}

TEST_F(AnnotationStoreTest, UndoAndRedoOnAnEmptyHistoryChangeNothing) {
    QSignalSpy annotations(&store, &AnnotationStore::annotationsChanged);
    store.undo();
    store.redo();
    EXPECT_EQ(annotations.count(), 0);

    // A redo history survives an undo with nothing left to undo.
    store.add(rect(0, 0));
    store.undo();
    ASSERT_TRUE(store.canRedo());
    // An undo with no step left keeps the redo entry. The first redo then restores the one
    // annotation; the second has nothing to redo and leaves the count at 1.
    store.undo();
    EXPECT_TRUE(store.canRedo());
    store.redo();
    EXPECT_EQ(store.annotations().size(), 1);
    store.redo();
    EXPECT_EQ(store.annotations().size(), 1);
}

TEST_F(AnnotationStoreTest, ANewStepAfterUndoEmptiesTheRedoHistory) {
    store.add(rect(0, 0));
    store.add(rect(10, 0));
    store.undo();
    ASSERT_TRUE(store.canRedo());
    // Adding after an undo discards the undone second rectangle, leaving the first one and the new
    // one.
    store.add(rect(20, 0));
    EXPECT_FALSE(store.canRedo());
    EXPECT_EQ(store.annotations().size(), 2);
}

TEST_F(AnnotationStoreTest, HistoryHasNoDepthLimit) {
    for (int i = 0; i < 500; ++i) {
        store.add(rect(i, 0));
    }
    // All 500 undos succeed and reach the empty start, so no early step was dropped along the way.
    for (int i = 0; i < 500; ++i) {
        store.undo();
    }
    EXPECT_TRUE(store.annotations().isEmpty());
    EXPECT_FALSE(store.canUndo());
}

TEST_F(AnnotationStoreTest, ClearIsAStepEvenWhenEmpty) {
    // Clearing an already empty list still records a step that undo can take.
    store.clear();
    EXPECT_TRUE(store.canUndo());
    store.undo();
    EXPECT_TRUE(store.annotations().isEmpty());

    store.setBaselineImage(solid(2, 2, Qt::blue));
    store.add(rect(0, 0));
    store.add(rect(5, 5));
    store.clear();
    EXPECT_TRUE(store.annotations().isEmpty());
    // Clearing removes the annotations but leaves the image as it was.
    EXPECT_EQ(store.image().size(), QSize(2, 2));
    store.undo();
    EXPECT_EQ(store.annotations().size(), 2);
}

TEST_F(AnnotationStoreTest, RemoveTakesEveryMatchKeepsOrderAndIgnoresUnknownIds) {
    const Annotation a = rect(0, 0);
    const Annotation b = rect(10, 0);
    const Annotation c = rect(20, 0);
    store.add(a);
    store.add(b);
    store.add(c);
    store.add(b); // the same value twice, as a duplicate could leave it
    // The undo drops the trailing duplicate, leaving a, b, c with one redo entry for the checks
    // below.
    store.undo();
    ASSERT_TRUE(store.canRedo());

    // Any new snapshot would empty the redo history, so a kept redo entry shows no step was taken.
    store.remove(QUuid::createUuid());
    EXPECT_TRUE(store.canRedo());
    EXPECT_EQ(ids(store), (QList<QUuid>{a.id(), b.id(), c.id()}));

    store.redo();
    // Redo first restores a, b, c, b. Removing b then takes both copies and keeps a and c in
    // order, and one undo brings back all four in their places.
    store.remove(b.id());
    EXPECT_EQ(ids(store), (QList<QUuid>{a.id(), c.id()}));
    store.undo();
    EXPECT_EQ(ids(store), (QList<QUuid>{a.id(), b.id(), c.id(), b.id()}));
}

TEST_F(AnnotationStoreTest, ReplaceKeepsIdAndPlaceAndSnapshotsOnlyWhenAsked) {
    const Annotation a = rect(0, 0);
    const Annotation b = rect(10, 0);
    const Annotation c = rect(20, 0);
    store.add(a);
    store.add(b);
    store.add(c);
    store.undo();
    ASSERT_TRUE(store.canRedo());

    Annotation other = Annotation(A::Ellipse{QRectF(1, 2, 3, 4)}, QColor(0, 0, 255), 8);
    other.bubbleOpacity = 0.5;
    other.bubbleColor = QColor(9, 9, 9);
    // The replacement keeps b's id and its second place in the list. It takes kind, color, line
    // width and both bubble overrides from other, whose own id is not used.
    store.replace(b.id(), other, false);
    EXPECT_TRUE(store.canRedo()) << "replace without a snapshot must not touch the history";
    EXPECT_EQ(ids(store), (QList<QUuid>{a.id(), b.id()}));
    const Annotation& replaced = store.annotations().at(1);
    EXPECT_NE(replaced.id(), other.id());
    EXPECT_EQ(std::get<A::Ellipse>(replaced.kind).rect, QRectF(1, 2, 3, 4));
    EXPECT_EQ(replaced.color, QColor(0, 0, 255));
    EXPECT_EQ(replaced.lineWidth, 8);
    EXPECT_EQ(replaced.bubbleOpacity, 0.5);
    EXPECT_EQ(replaced.bubbleColor, QColor(9, 9, 9));

    store.replace(QUuid::createUuid(), rect(70, 70), true);
    EXPECT_TRUE(store.canRedo()) << "an unknown id must not be a step";

    // A snapshotting replace on a known id records a step, which empties the redo history. Its
    // undo restores the ellipse, that is, the state left by the earlier unrecorded replace.
    store.replace(b.id(), rect(50, 50), true);
    EXPECT_FALSE(store.canRedo());
    EXPECT_EQ(rectOf(store.annotations().at(1)), QRectF(50, 50, 10, 10));
    store.undo();
    EXPECT_TRUE(std::holds_alternative<A::Ellipse>(store.annotations().at(1).kind));
}

TEST_F(AnnotationStoreTest, ACheckpointMakesADragOfInPlaceChangesOneStep) {
    const Annotation a = rect(0, 0);
    store.add(a);
    // The checkpoint records the state before the drag. The replace calls that follow take no
    // snapshots, so the whole drag undoes as one step.
    store.pushUndoCheckpoint();
    for (int step = 1; step <= 5; ++step) {
        // Each move starts from the original a, so step 5 ends at x = 5 rather than the running
        // sum 15.
        store.replace(a.id(), a.translated(step, 0), false);
    }
    EXPECT_EQ(rectOf(store.annotations().at(0)), QRectF(5, 0, 10, 10));
    store.undo();
    EXPECT_EQ(rectOf(store.annotations().at(0)), QRectF(0, 0, 10, 10));
    // The second undo removes the add, showing the checkpoint took exactly one step.
    store.undo();
    EXPECT_TRUE(store.annotations().isEmpty());
}

TEST_F(AnnotationStoreTest, CropMovesKeepsWholeAndDropsOutsideInOneStep) {
    const QImage original = solid(200, 200, Qt::white);
    const QImage cropped = solid(100, 100, Qt::black);
    store.setBaselineImage(original);

    const Annotation inside = rect(60, 60, 20, 20);      // wholly inside the crop
    const Annotation straddling = rect(140, 60, 30, 10); // over the right edge
    const Annotation outside = rect(0, 0, 10, 10);       // bounds (-2,-2)..(12,12): left of the crop
    // Bounds start at y = 151, one unit below the crop once moved.
    const Annotation below = rect(60, 153, 10, 10, 2);
    store.add(inside);
    store.add(straddling);
    store.add(outside);
    store.add(below);

    QSignalSpy imageSpy(&store, &AnnotationStore::imageChanged);
    // Offsets of -50 move every annotation up and left by 50. Inside becomes (10,10,20,20).
    // Straddling becomes (90,10,30,10), and its bounds 88..122 still meet the 100-wide image.
    // Outside's bounds move to -52..-38 and below's start at y = 101, so those two are dropped.
    store.crop(cropped, -50, -50, QSize(100, 100));
    // The image swap and all annotation changes happen in one call with a single imageChanged; the
    // undo below shows they form a single history step.
    EXPECT_EQ(imageSpy.count(), 1);
    EXPECT_EQ(store.image().size(), QSize(100, 100));
    ASSERT_EQ(ids(store), (QList<QUuid>{inside.id(), straddling.id()}));
    EXPECT_EQ(rectOf(store.annotations().at(0)), QRectF(10, 10, 20, 20));
    EXPECT_EQ(rectOf(store.annotations().at(1)), QRectF(90, 10, 30, 10)) << "kept whole, not clipped";

    // One undo restores the 200 by 200 image, both dropped annotations and the original positions
    // together.
    store.undo();
    EXPECT_EQ(store.image().size(), QSize(200, 200));
    EXPECT_EQ(ids(store), (QList<QUuid>{inside.id(), straddling.id(), outside.id(), below.id()}));
    EXPECT_EQ(rectOf(store.annotations().at(0)), QRectF(60, 60, 20, 20));
    store.redo();
    EXPECT_EQ(store.image().size(), QSize(100, 100));
    EXPECT_EQ(store.annotations().size(), 2);
}

TEST_F(AnnotationStoreTest, CropKeepsAnnotationsWhoseBoundsOnlyTouchTheImage) {
    store.setBaselineImage(solid(50, 50, Qt::white));
    // After moving by (-10, -10) the bounds span x 100..110 and the image ends at 100.
    const Annotation edge = Annotation(A::Blur{QRectF(110, 20, 10, 10)}, QColor(), 0);
    // A stroke with no points has the zero rectangle at the origin, which lies on the image.
    const Annotation empty = Annotation(A::Pen{}, QColor(), 4);
    const Annotation beyond = Annotation(A::Blur{QRectF(110.5, 20, 10, 10)}, QColor(), 0);
    store.add(edge);
    store.add(empty);
    store.add(beyond);
    // Only beyond is dropped: bounds that share the image's edge count as meeting it, while a
    // half-unit gap does not.
    store.crop(solid(100, 100, Qt::white), -10, -10, QSize(100, 100));
    EXPECT_EQ(ids(store), (QList<QUuid>{edge.id(), empty.id()}));
}

} // namespace
