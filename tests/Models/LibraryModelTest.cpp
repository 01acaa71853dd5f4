// The save folder as the library lists it: which files, in which order, with what caption and
// cache key; and the local thumbnails decoded from real PNG and JPEG files, kept per key.
#include "Models/LibraryModel.h"
#include "Models/AppSettings.h"
#include "Models/LibraryItem.h"
#include "Models/LibraryThumbnails.h"
#include "Models/ThumbnailCache.h"
#include "Platform/MemorySettingsStore.h"
#include "support/TaskWait.h"

#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// A fixed UTC base keeps the written modification times independent of the machine's time zone.
const QDateTime kBase(QDate(2026, 12, 1), QTime(9, 30), QTimeZone::utc());

class LibraryModelTest : public testing::Test {
protected:
    // Points the save path at the fresh temporary folder, so the model lists only what each test
    // writes.
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        settings.setSavePath(folder.path());
    }

    // A file of that many bytes, last modified that many minutes after the base time.
    QString write(const QString& name, int minutes, qsizetype size = 10)
    {
        const QString path = folder.filePath(name);
        // Creates the parent folders, so a name with a slash lands in a subfolder.
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'x'));
        // Written out first: a later flush would move the time again.
        file.flush();
        // The time is set minutes × 60 seconds after kBase, so 5 gives 09:35 UTC.
        EXPECT_TRUE(file.setFileTime(kBase.addSecs(minutes * 60), QFileDevice::FileModificationTime));
        return path;
    }
    QStringList names() const
    {
        QStringList listed;
        for (const LibraryItem& item : model.items()) {
            listed.append(item.name);
        }
        return listed;
    }

    // The store is built before the settings and the settings before the model, since each is made
    // from the one before it.
    QTemporaryDir folder;
    MemorySettingsStore store;
    AppSettings settings{&store};
    LibraryModel model{settings};
};

TEST_F(LibraryModelTest, ListsTheFoldersScreenshotsNewestFirst)
{
    // Only top-level .png, .jpg and .jpeg files are listed, in any letter case. The gif, the text
    // file, the hidden file, the file in a subfolder and the folder named like a PNG are all left
    // out.
    write(QStringLiteral("old.png"), 1);
    write(QStringLiteral("Upper.PNG"), 5);
    write(QStringLiteral("photo.jpeg"), 3);
    write(QStringLiteral("Camera.JPG"), 4);
    write(QStringLiteral("anim.gif"), 9);
    write(QStringLiteral(".hidden.png"), 9);
    write(QStringLiteral("notes.txt"), 9);
    write(QStringLiteral("inside/deeper.png"), 9);
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("folder.png")));
    model.refresh();
    // The order follows the modification minutes 5, 4, 3 and 1.
    EXPECT_EQ(names(), (QStringList{QStringLiteral("Upper.PNG"), QStringLiteral("Camera.JPG"),
                                    QStringLiteral("photo.jpeg"), QStringLiteral("old.png")}));
    const LibraryItem& newest = model.items().first();
    EXPECT_EQ(newest.url, QUrl::fromLocalFile(folder.filePath(QStringLiteral("Upper.PNG"))));
    // An item's id is its full local path.
    EXPECT_EQ(newest.id(), folder.filePath(QStringLiteral("Upper.PNG")));
    EXPECT_EQ(newest.modifiedAt, kBase.addSecs(5 * 60));
    EXPECT_EQ(newest.sizeBytes, 10);
}

TEST_F(LibraryModelTest, AnEmptyOrMissingFolderListsNothing)
{
    model.refresh();
    EXPECT_TRUE(model.items().isEmpty());
    // A save path that does not exist lists nothing instead of failing.
    settings.setSavePath(folder.filePath(QStringLiteral("gone")));
    model.refresh();
    EXPECT_TRUE(model.items().isEmpty());

    write(QStringLiteral("a.png"), 1);
    settings.setSavePath(folder.path());
    model.refresh();
    ASSERT_EQ(model.items().size(), 1);
    // Removing the folder after a listing empties the list on the next refresh.
    QDir(folder.path()).removeRecursively();
    model.refresh();
    EXPECT_TRUE(model.items().isEmpty()) << "a folder that went away";
}

TEST_F(LibraryModelTest, ObserversHearOfARefreshOnlyWhenTheListChanged)
{
    QSignalSpy changes(&model, &LibraryModel::itemsChanged);
    model.refresh();
    EXPECT_EQ(changes.count(), 0) << "empty stays empty";
    write(QStringLiteral("a.png"), 1);
    model.refresh();
    // A second refresh with nothing changed is not announced.
    model.refresh();
    EXPECT_EQ(changes.count(), 1);
    // Rewriting the same name with a new time and 20 bytes counts as a change.
    write(QStringLiteral("a.png"), 2, 20);
    model.refresh();
    EXPECT_EQ(changes.count(), 2) << "the same file, rewritten";
}

TEST(LibraryItemTest, CaptionGivesTheTimeAndTheSizeInTheUsersLocale)
{
    // A fixed US-English locale keeps the expected text the same on every machine.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const struct {
        qint64 size;
        const char* sizeText;
    } cases[] = {{0, "0 bytes"}, {999, "999 bytes"}, {1500, "1.5 kB"}, {2500000, "2.5 MB"}};
    for (const auto& c : cases) {
        LibraryItem item{QUrl::fromLocalFile(QStringLiteral("/p/a.png")), QStringLiteral("a.png"), kBase,
                         c.size};
        // The time is shown in local time in the locale's short format, joined to the size by a
        // middle dot.
        EXPECT_EQ(item.caption(english), english.toString(kBase.toLocalTime(), QLocale::ShortFormat) +
                                             QStringLiteral(" · ") + QLatin1String(c.sizeText));
    }
}

TEST(LibraryItemTest, TheCacheKeyChangesWithTheFilesTimeOrSize)
{
    const LibraryItem item{QUrl::fromLocalFile(QStringLiteral("/p/a.png")), QStringLiteral("a.png"),
                           QDateTime::fromMSecsSinceEpoch(1765000000250, QTimeZone::utc()), 42};
    // The key joins path, time and size with bars. The time is in seconds with a millisecond
    // fraction, so 1765000000250 ms becomes 1765000000.250.
    EXPECT_EQ(item.cacheKey(), QStringLiteral("/p/a.png|1765000000.250|42"));
    LibraryItem later = item;
    later.modifiedAt = later.modifiedAt.addMSecs(1);
    LibraryItem larger = item;
    larger.sizeBytes = 43;
    EXPECT_NE(later.cacheKey(), item.cacheKey());
    EXPECT_NE(larger.cacheKey(), item.cacheKey());
}

TEST(LibraryItemTest, AFileThatCannotBeReadSortsAsTheDistantPastWithNoSize)
{
    // A missing file still gets its name, but its distant-past time sorts it last and its size is
    // 0.
    const LibraryItem item = LibraryItem::fromFileInfo(QFileInfo(QStringLiteral("/nonexistent/gone.png")));
    EXPECT_EQ(item.name, QStringLiteral("gone.png"));
    EXPECT_EQ(item.modifiedAt, LibraryItem::distantPast());
    EXPECT_EQ(item.sizeBytes, 0);
}

// ---------------------------------------------------------------------------------------------
// Local thumbnails

class LibraryThumbnailsTest : public LibraryModelTest {
protected:
    // A picture of two halves, left red and right blue, written in the format.
    LibraryItem picture(const QString& name, const QSize& size, QColor left = Qt::red,
                        QImageIOHandler::Transformations turn = QImageIOHandler::TransformationNone)
    {
        // Blue fills the image first, then the left width / 2 columns are painted over, so an odd
        // width leaves the extra column blue.
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::blue);
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width() / 2; ++x) {
                image.setPixelColor(x, y, left);
            }
        }
        QImageWriter writer(folder.filePath(name));
        // The transformation is written into the file as an orientation for formats that support
        // one.
        writer.setTransformation(turn);
        EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
        // The item is read back from disk, so its time and size match the file just written.
        return LibraryItem::fromFileInfo(QFileInfo(folder.filePath(name)));
    }
    static QImage thumbnail(const LibraryItem& item)
    {
        // Thumbnails are asked for with a longest side of 360.
        return TaskWait::run(LibraryThumbnails::thumbnail(item, 360));
    }
};

TEST_F(LibraryThumbnailsTest, FitsTheLongerSideWithoutEnlarging)
{
    const struct {
        const char* name;
        QSize size;
        QSize expected;
    } cases[] = {
        {"wide.png", QSize(1920, 1080), QSize(360, 203)},
        {"tall.jpeg", QSize(800, 1600), QSize(180, 360)},
        {"small.png", QSize(200, 100), QSize(200, 100)},
        {"exact.jpg", QSize(360, 240), QSize(360, 240)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage made = thumbnail(picture(QLatin1String(c.name), c.size));
        ASSERT_FALSE(made.isNull());
        EXPECT_EQ(made.size(), c.expected);
        // Samples sit five pixels in from each edge at mid-height, clear of any blending at the
        // seam.
        EXPECT_GT(qRed(made.pixel(5, made.height() / 2)), 200) << "left half red";
        EXPECT_GT(qBlue(made.pixel(made.width() - 5, made.height() / 2)), 200) << "right half blue";
    }
}

TEST_F(LibraryThumbnailsTest, AJpegIsTurnedAsItsOrientationSays)
{
    const LibraryItem item = picture(QStringLiteral("turned.jpeg"), QSize(1200, 600), Qt::red,
                                     QImageIOHandler::TransformationRotate90);
    const QImage made = thumbnail(item);
    // The 1200 × 600 image turned a quarter becomes 600 × 1200, which fits 360 high as 180 × 360.
    EXPECT_EQ(made.size(), QSize(180, 360));
    // Sampled in the middle column, five pixels from the top edge and from the bottom edge.
    EXPECT_GT(qRed(made.pixel(90, 5)), 200) << "the left half is now on top";
    EXPECT_GT(qBlue(made.pixel(90, 355)), 200);
}

TEST_F(LibraryThumbnailsTest, AnUnchangedFileComesFromTheCacheAndARewrittenOneIsDecodedAgain)
{
    for (const char* name : {"cached.png", "cached.jpeg"}) {
        SCOPED_TRACE(name);
        const LibraryItem first = picture(QLatin1String(name), QSize(640, 480), Qt::red);
        // The cache is shared through a static accessor, so each name must start with a key the
        // cache has not seen.
        ASSERT_FALSE(LibraryThumbnails::cache().contains(first.cacheKey()));
        const QImage decoded = thumbnail(first);
        ASSERT_FALSE(decoded.isNull());
        EXPECT_TRUE(LibraryThumbnails::cache().contains(first.cacheKey()));

        // The disk is not read again: the file could be gone.
        ASSERT_TRUE(QFile::remove(folder.filePath(QLatin1String(name))));
        EXPECT_EQ(thumbnail(first), decoded);

        LibraryItem rewritten = picture(QLatin1String(name), QSize(640, 480), Qt::green);
        // The time is forced one second later, so the key differs even if the rewrite gets the
        // same timestamp.
        rewritten.modifiedAt = first.modifiedAt.addSecs(1);
        ASSERT_NE(rewritten.cacheKey(), first.cacheKey());
        const QImage fresh = thumbnail(rewritten);
        // Pixel (5, 5) lies in the left half, which is now green.
        EXPECT_GT(qGreen(fresh.pixel(5, 5)), 200) << "the new picture, not the cached old one";
    }
}

TEST_F(LibraryThumbnailsTest, AFileThatIsNoImageGivesNoneAndIsTriedAgain)
{
    const QString path = write(QStringLiteral("broken.png"), 1);
    const LibraryItem item = LibraryItem::fromFileInfo(QFileInfo(path));
    // Ten bytes of 'x' are no PNG, so no thumbnail is made and nothing is cached.
    EXPECT_TRUE(thumbnail(item).isNull());
    EXPECT_FALSE(LibraryThumbnails::cache().contains(item.cacheKey()));

    // The same key, now readable.
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::white);
    ASSERT_TRUE(image.save(path, "PNG"));
    // The item that failed once is decoded again under the same key, because failures are not
    // remembered.
    EXPECT_EQ(thumbnail(item).size(), QSize(40, 20));
}

TEST(ThumbnailCacheTest, KeepsAtMostItsLimit)
{
    ThumbnailCache cache;
    QImage image(4, 4, QImage::Format_RGB32);
    // Ten more than the limit are inserted. Exactly the limit remain, and the last one inserted is
    // among them.
    for (int i = 0; i < ThumbnailCache::countLimit + 10; ++i) {
        cache.insert(QString::number(i), image);
    }
    int kept = 0;
    for (int i = 0; i < ThumbnailCache::countLimit + 10; ++i) {
        kept += cache.contains(QString::number(i)) ? 1 : 0;
    }
    EXPECT_EQ(kept, ThumbnailCache::countLimit);
    EXPECT_TRUE(cache.contains(QString::number(ThumbnailCache::countLimit + 9))) << "the newest stays";
}

} // namespace
