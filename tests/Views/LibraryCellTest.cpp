// What the library's tiles do: open, edit with or without a cloud id, show in the file manager,
// open a cloud item in the editor, and download it where the user says, offscreen with a
// recording editor and a scripted save dialog.
#include "Views/Library/LibraryCell.h"
#include "Models/AppSettings.h"
#include "Models/CloudLibraryModel.h"
#include "Platform/MemorySettingsStore.h"
#include "Services/AccountSessionService.h"
#include "Services/CloudMappingStore.h"
#include "Services/DeviceService.h"
#include "Services/DiagnosticLog.h"
#include "Services/FileService.h"
#include "Views/Library/CloudLibraryCell.h"
#include "Views/Library/LibraryGridView.h"
#include "Views/Library/LibraryView.h"
#include "Views/LibraryWindowController.h"
#include "support/FakeCloudLibrary.h"
#include "support/LibraryDesktopSpy.h"
#include "support/NarrowedUmask.h"
#include "support/ScopedAnalytics.h"
#include "support/TaskWait.h"
#include "support/TestDefaults.h"

#include <QBuffer>
#include <QDir>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using State = CloudLibraryModel::LoadState;

// Encodes a solid image of the given size and colour as PNG bytes in memory, used both for local
// files and for the fake server's images.
QByteArray pngBytes(const QSize& size, QRgb colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Pending events are processed first; each log entry whose message contains the text comes back as
// its level, a space and the message.
QStringList loggedLines(const QString& text)
{
    QCoreApplication::processEvents();
    QStringList found;
    for (const DiagnosticLog::Entry& entry : DiagnosticLog::shared().snapshot()) {
        if (entry.msg.contains(text)) {
            found.append(entry.level + QLatin1Char(' ') + entry.msg);
        }
    }
    return found;
}

class LibraryCellTest : public testing::Test {
protected:
    // The file service reaches the fake cloud, and the cloud the mapping store; the edit test
    // unsets these per case to cover each missing link.
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        settings.setSavePath(folder.path());
        files.syncService = &cloud;
        cloud.cloudMappingStore = &map;
    }

    // Writes a real PNG into the temporary save folder so edit() can load it; the 40 by 30 default
    // is the size the edit test expects in the editor.
    LibraryItem localFile(const QString& name, QSize size = QSize(40, 30))
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(pngBytes(size, qRgb(200, 0, 0)));
        file.close();
        return LibraryItem::fromFileInfo(QFileInfo(path));
    }
    // The two overloads build a local or a cloud tile over the same settings, file service and the
    // spy's desktop, which records what the tiles ask of it.
    LibraryCell cell(const LibraryItem& item) { return LibraryCell(item, settings, files, spy.desktop()); }
    CloudLibraryCell cell(const CloudScreenshot& item)
    {
        return CloudLibraryCell(item, cloudModel, settings, files, spy.desktop());
    }
    QList<QVariantMap> events(const QString& name) const
    {
        QList<QVariantMap> found;
        for (const auto& event : analytics.client->events()) {
            // Recorded events carry a fixed prefix, so the short name is matched with it added.
            if (event.name == QStringLiteral("quillshot_") + name) {
                found.append(event.properties);
            }
        }
        return found;
    }
    static QStringList titles(QMenu& menu)
    {
        QStringList found;
        for (QAction* action : menu.actions()) {
            found.append(action->text());
        }
        return found;
    }
    // Triggers the first action with exactly this title, and fails the test when there is none.
    static void choose(QMenu& menu, const QString& title)
    {
        for (QAction* action : menu.actions()) {
            if (action->text() == title) {
                action->trigger();
                return;
            }
        }
        ADD_FAILURE() << "no " << title.toStdString();
    }

    // Members are built in declaration order, and later ones take earlier ones: settings the
    // store, the cloud the session and device, the map the second folder's path, the model the
    // cloud. Reordering them would hand over objects not yet built.
    ScopedMemoryDefaults defaults;
    ScopedAnalytics analytics;
    QTemporaryDir folder;
    MemorySettingsStore store;
    AppSettings settings{&store};
    FileService files;
    AccountSessionService session;
    DeviceService device;
    FakeCloudLibrary cloud{session, device};
    QTemporaryDir mapFolder;
    CloudMappingStore map{mapFolder.path()};
    CloudLibraryModel cloudModel{cloud};
    LibraryDesktopSpy spy;
    CloudScreenshot item = FakeCloudLibrary::items(1, 7).first();
};

TEST_F(LibraryCellTest, ALocalTileOpensRevealsAndOffersItsActionsInOrder)
{
    const LibraryItem file = localFile(QStringLiteral("shot.png"));
    QMenu menu;
    cell(file).addActions(menu);
    // A local tile's menu holds three actions in this order.
    EXPECT_EQ(titles(menu), (QStringList{QStringLiteral("Open"), QStringLiteral("Edit in Quillshot…"),
                                         QStringLiteral("Show in file manager")}));
    choose(menu, QStringLiteral("Open"));
    choose(menu, QStringLiteral("Show in file manager"));
    EXPECT_EQ(spy.opened, QList<QUrl>{file.url});
    EXPECT_EQ(spy.revealed, QList<QUrl>{file.url});

    QMenu cloudMenu;
    cell(item).addActions(cloudMenu);
    // A cloud tile offers only opening and downloading.
    EXPECT_EQ(titles(cloudMenu), (QStringList{QStringLiteral("Open"), QStringLiteral("Download…")}));
}

TEST_F(LibraryCellTest, EditPassesTheCloudIdOnlyOfAnUploadedFile)
{
    const LibraryItem uploaded = localFile(QStringLiteral("uploaded.png"));
    const LibraryItem local = localFile(QStringLiteral("local.png"));
    map.setCloudId(QStringLiteral("ss_42"), uploaded.url);
    const struct {
        const char* what;
        LibraryItem file;
        bool map;
        bool sync;
        std::optional<QString> cloudId;
    } cases[] = {
        {"uploaded", uploaded, true, true, QStringLiteral("ss_42")},
        {"never uploaded", local, true, true, std::nullopt},
        {"no map", uploaded, false, true, std::nullopt},
        {"no sync engine", uploaded, true, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cloud ids need both links: no map or no sync engine means the editor gets neither store
        // nor id, even for an uploaded file.
        cloud.cloudMappingStore = c.map ? &map : nullptr;
        files.syncService = c.sync ? &cloud : nullptr;
        spy.editorCalls.clear();
        TaskWait::run(cell(c.file).edit());
        ASSERT_EQ(spy.editorCalls.size(), 1);
        EXPECT_EQ(spy.editorCalls[0].image.size(), QSize(40, 30));
        EXPECT_EQ(spy.editorCalls[0].fileURL, c.file.url);
        EXPECT_EQ(spy.editorCalls[0].store, c.map && c.sync ? &map : nullptr);
        EXPECT_EQ(spy.editorCalls[0].cloudId, c.cloudId);
    }
    const QVariantMap trigger{{QStringLiteral("trigger"), QStringLiteral("library_edit")}};
    // Every edit counts once with the same trigger, four in all, and none of them beeps.
    EXPECT_EQ(events(QStringLiteral("markup_editor_opened")), QList<QVariantMap>(4, trigger));
    EXPECT_EQ(spy.beeps, 0);
}

TEST_F(LibraryCellTest, EditOfAFileDeletedSinceTheListBeepsAndOpensNothing)
{
    const LibraryItem file = localFile(QStringLiteral("gone.png"));
    // The file is removed after its item was made, as if deleted while the list was showing.
    ASSERT_TRUE(QFile::remove(file.url.toLocalFile()));
    TaskWait::run(cell(file).edit());
    EXPECT_EQ(spy.beeps, 1);
    EXPECT_TRUE(spy.editorCalls.isEmpty());
}

TEST_F(LibraryCellTest, ACloudItemOpensInTheEditorWithoutAFile)
{
    // A cloud item is fetched and decoded in memory: a 64 by 48 image reaches the editor with no
    // file address, the mapping store and the item's own id as cloud id.
    cloud.images.insert(item.id, pngBytes(QSize(64, 48), qRgb(0, 0, 200)));
    TaskWait::run(cell(item).open());
    ASSERT_EQ(spy.editorCalls.size(), 1);
    EXPECT_EQ(spy.editorCalls[0].image.size(), QSize(64, 48));
    EXPECT_EQ(spy.editorCalls[0].fileURL, std::nullopt);
    EXPECT_EQ(spy.editorCalls[0].store, &map);
    EXPECT_EQ(spy.editorCalls[0].cloudId, item.id);
    EXPECT_EQ(events(QStringLiteral("markup_editor_opened")),
              (QList<QVariantMap>{{{QStringLiteral("trigger"), QStringLiteral("cloud_library_open")}}}));

    // No image to be had, or none that decodes: a beep and no editor.
    cloud.images.clear();
    TaskWait::run(cell(item).open());
    cloud.images.insert(item.id, QByteArray("<html>"));
    TaskWait::run(cell(item).open());
    // Both failures, no bytes and bytes that are not an image, beep; the editor call and the event
    // count stay at one.
    EXPECT_EQ(spy.beeps, 2);
    EXPECT_EQ(spy.editorCalls.size(), 1);
    EXPECT_EQ(events(QStringLiteral("markup_editor_opened")).size(), 1);
}

TEST_F(LibraryCellTest, DownloadWritesTheServersBytesWhereTheUserSays)
{
    // Bytes after the PNG data would be lost by a decode and re-encode, so finding them in the
    // file shows the bytes were written as received.
    const QByteArray bytes = pngBytes(QSize(64, 48), qRgb(0, 0, 200)) + QByteArray("trailing bytes kept");
    cloud.images.insert(item.id, bytes);
    const QString target = folder.filePath(QStringLiteral("Downloads/kept.png"));
    QDir().mkpath(QFileInfo(target).path());
    // The target already exists, so the download must replace it.
    QFile existing(target);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("the file the user agreed to replace");
    existing.close();

    // The scripted dialog answers with this path; the name it was offered is recorded in
    // proposedNames.
    spy.chosenFile = target;
    TaskWait::run(cell(item).download());
    EXPECT_EQ(spy.proposedNames, QStringList{item.fileName});
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), bytes) << "as they came, not re-encoded";
    // Hidden entries are listed too, so a leftover temporary file would show.
    EXPECT_EQ(QDir(QFileInfo(target).path()).entryList(QDir::Files | QDir::Hidden), QStringList{"kept.png"})
        << "no temporary file left beside it";
    EXPECT_EQ(events(QStringLiteral("cloud_library_downloaded")),
              (QList<QVariantMap>{{{QStringLiteral("platform"), QStringLiteral("linux")}}}));
    EXPECT_EQ(spy.beeps, 0);
}

// Whatever a library did to the process's mask meanwhile: a new file has the user's permissions,
// and one the user agreed to replace keeps its own.
TEST_F(LibraryCellTest, ADownloadedFileHasTheUsersPermissions)
{
    cloud.images.insert(item.id, pngBytes(QSize(8, 8), qRgb(1, 2, 3)));
    const QString replaced = folder.filePath(QStringLiteral("replaced.png"));
    QFile existing(replaced);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    // Owner-only read and write, 0600, which the replaced file must keep.
    ASSERT_TRUE(existing.setPermissions(QFile::ReadOwner | QFile::WriteOwner));

    // The umask stays narrowed for the rest of the test; the new file must still come out 0644.
    const NarrowedUmask narrowed;
    const QString fresh = folder.filePath(QStringLiteral("new.png"));
    for (const QString& target : {fresh, replaced}) {
        spy.chosenFile = target;
        TaskWait::run(cell(item).download());
    }
    EXPECT_EQ(spy.beeps, 0);
    EXPECT_EQ(NarrowedUmask::modeOf(fresh), "0644");
    EXPECT_EQ(NarrowedUmask::modeOf(replaced), "0600");
}

TEST_F(LibraryCellTest, ADownloadThatCannotBeFetchedBeepsBeforeAnyDialog)
{
    // No image is loaded into the fake cloud, so the fetch fails.
    spy.chosenFile = folder.filePath(QStringLiteral("never.png"));
    TaskWait::run(cell(item).download());
    EXPECT_EQ(spy.beeps, 1);
    // The failure is found before the dialog is offered any name, and the chosen path is never
    // created.
    EXPECT_TRUE(spy.proposedNames.isEmpty());
    EXPECT_FALSE(QFile::exists(*spy.chosenFile));
}

TEST_F(LibraryCellTest, ACancelledDownloadWritesNothingAndSaysNothing)
{
    cloud.images.insert(item.id, pngBytes(QSize(8, 8), qRgb(1, 2, 3)));
    // An empty choice is the dialog being cancelled.
    spy.chosenFile.reset();
    TaskWait::run(cell(item).download());
    EXPECT_EQ(spy.proposedNames.size(), 1);
    EXPECT_EQ(spy.beeps, 0);
    EXPECT_TRUE(events(QStringLiteral("cloud_library_downloaded")).isEmpty());
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{});
}

TEST_F(LibraryCellTest, AFailedWriteIsLoggedWithABeepAndLeavesTheOldFile)
{
    cloud.images.insert(item.id, pngBytes(QSize(8, 8), qRgb(1, 2, 3)));
    const struct {
        const char* what;
        QString target;
    } cases[] = {
        {"a folder that does not exist", folder.filePath(QStringLiteral("missing/shot.png"))},
        {"a folder in the way", folder.path()},
    };
    // Neither target can be written: one's parent folder is missing and the other is a folder;
    // each beeps and logs once.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        spy.chosenFile = c.target;
        TaskWait::run(cell(item).download());
    }
    EXPECT_EQ(spy.beeps, 2);
    EXPECT_EQ(loggedLines(QStringLiteral("cloud library: download save failed: ")).size(), 2);
    // The folder that was in the way is still a folder.
    EXPECT_TRUE(QFileInfo(folder.path()).isDir());
    EXPECT_TRUE(events(QStringLiteral("cloud_library_downloaded")).isEmpty());
}

TEST_F(LibraryCellTest, TheProposedNameStaysInsideTheChosenFolderAndVisible)
{
    const struct {
        QString server;
        QString proposed;
    } cases[] = {
        {QStringLiteral("Screenshot 2026-12-13 at 21.43.png"),
         QStringLiteral("Screenshot 2026-12-13 at 21.43.png")},
        {QStringLiteral("../x.png"), QStringLiteral("x.png")},
        {QStringLiteral(".x.png"), QStringLiteral("x.png")},
        {QStringLiteral("a/b.png"), QStringLiteral("b.png")},
        {QStringLiteral("/etc/passwd"), QStringLiteral("passwd")},
        {QStringLiteral("bad\u0001\nname\u007f.png"), QStringLiteral("badname.png")},
        // Format characters are gone too: an override no longer shows "gnp.exe" as "exe.png".
        {QStringLiteral("\u202egnp.exe"), QStringLiteral("gnp.exe")},
        {QStringLiteral("Report \u2066final\u2069\u200b.png"), QStringLiteral("Report final.png")},
        {QStringLiteral("\u202e../x.png"), QStringLiteral("x.png")},
        // An extension keeps a base before it.
        {QStringLiteral("....png"), QStringLiteral("Screenshot.png")},
        {QStringLiteral(".png"), QStringLiteral("Screenshot.png")},
        {QStringLiteral("\u200e.jpeg"), QStringLiteral("Screenshot.jpeg")},
        {QStringLiteral("..."), QStringLiteral("Screenshot.png")},
        {QStringLiteral("a.b.png"), QStringLiteral("a.b.png")},
        {QStringLiteral("notes"), QStringLiteral("notes")},
        {QStringLiteral(".."), QStringLiteral("Screenshot.png")},
        {QStringLiteral("dir/"), QStringLiteral("Screenshot.png")},
        {QString(), QStringLiteral("Screenshot.png")},
    };
    // Only the last path part is kept, with control and format characters removed, so "../x.png"
    // becomes "x.png", and a leading dot goes from a name with a base, as ".x.png" gives "x.png".
    // When only an extension is left, as with ".png" or "....png", Screenshot is put before it,
    // and a name with nothing usable, such as ".." or empty, becomes "Screenshot.png".
    for (const auto& c : cases) {
        CloudScreenshot named = item;
        named.fileName = c.server;
        EXPECT_EQ(CloudLibraryCell::proposedFileName(named), c.proposed) << c.server.toStdString();
    }
}

// ---------------------------------------------------------------------------------------------
// Through the window's grids

class LibraryTileGestureTest : public LibraryCellTest {
protected:
    // The window controller is shared, so it is closed, its deferred deletions flushed and the
    // system desktop put back for later tests.
    void TearDown() override
    {
        library.close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        library.setDesktop(LibraryDesktop::system());
    }

    // Double-clicks the middle of the row's tile.
    static void doubleClick(LibraryGridView* grid, int row)
    {
        // Pending events are processed so the grid has laid out its tiles and the row's rectangle
        // is valid.
        QCoreApplication::processEvents();
        const QRect tile = grid->visualRect(grid->model()->index(row, 0));
        ASSERT_TRUE(tile.isValid());
        // A press, then the double click as the window system delivers it.
        QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, tile.center());
        QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, tile.center());
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, tile.center());
    }

    LibraryWindowController& library = LibraryWindowController::shared();
};

TEST_F(LibraryTileGestureTest, DoubleClicksOpenTheFileOrTheCloudImageInTheEditor)
{
    const LibraryItem file = localFile(QStringLiteral("shot.png"));
    // The fake cloud answers with one page, and the first item's image is ready to open.
    cloud.answer(FakeCloudLibrary::page(1, std::nullopt, 7));
    cloud.images.insert(item.id, pngBytes(QSize(64, 48), qRgb(0, 0, 200)));
    library.setDesktop(spy.desktop());
    library.show(settings, files, cloud);
    LibraryView* view = library.view();
    view->window()->resize(920, 680);

    ASSERT_NO_FATAL_FAILURE(doubleClick(view->localGrid(), 0));
    // A local tile's double click opens the file through the desktop.
    EXPECT_EQ(spy.opened, QList<QUrl>{file.url});

    view->setMode(LibrarySource::cloud);
    // The cloud grid has no tile until its model reports loaded.
    ASSERT_TRUE(QTest::qWaitFor([&] { return library.cloudModel()->state() == State::loaded; }));
    QCoreApplication::processEvents();
    ASSERT_NO_FATAL_FAILURE(doubleClick(view->cloudGrid(), 0));
    // The editor call from a cloud tile is awaited rather than checked at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !spy.editorCalls.isEmpty(); }));
    EXPECT_EQ(spy.editorCalls[0].fileURL, std::nullopt);
    EXPECT_EQ(spy.editorCalls[0].cloudId, item.id);

    // The menu is held in a unique_ptr, so the test owns and deletes it.
    std::unique_ptr<QMenu> menu(view->tileMenu(LibrarySource::cloud, 0));
    EXPECT_EQ(titles(*menu), (QStringList{QStringLiteral("Open"), QStringLiteral("Download…")}));
}

} // namespace
