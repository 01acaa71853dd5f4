// The library window offscreen, over a real save folder and a scripted cloud: one window, its
// size, the counts and every message, the cloud list fetched once, the grid's columns and tiles.
#include "App/AppNotifications.h"
#include "App/HostedWindow.h"
#include "Models/AppSettings.h"
#include "Models/CloudLibraryModel.h"
#include "Models/LibraryModel.h"
#include "Models/LibraryThumbnails.h"
#include "Models/ThumbnailCache.h"
#include "Platform/FakeAppChrome.h"
#include "Platform/MemorySettingsStore.h"
#include "Services/AccountSessionService.h"
#include "Services/DeviceService.h"
#include "Services/FileService.h"
#include "Views/Library/LibraryGridView.h"
#include "Views/Library/LibraryStateMessage.h"
#include "Views/Library/LibraryTileDelegate.h"
#include "Views/Library/LibraryTiles.h"
#include "Views/Library/LibraryView.h"
#include "Views/LibraryWindowController.h"
#include "Views/Markup/EditorPalette.h"
#include "support/FakeCloudLibrary.h"
#include "support/LibraryDesktopSpy.h"
#include "support/ScopedAnalytics.h"
#include "support/TaskWait.h"
#include "support/TestDefaults.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using State = CloudLibraryModel::LoadState;

// Drives the shared library window controller through its public calls. The controller is a
// singleton, so each test must leave it closed with its hooks restored, or the next test inherits
// its window.
class LibraryWindowTest : public testing::Test {
protected:
    // The save folder, chrome and desktop are all set before any show, so the window reads a
    // temporary folder and its opens and sign-ins land in the spy.
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        settings.setSavePath(folder.path());
        library.setAppChrome(&chrome);
        library.setDesktop(spy.desktop());
    }
    // Closing alone is not enough: deferred deletes are flushed so the window and its models are
    // gone before the next test, then the system desktop is put back.
    void TearDown() override
    {
        library.close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        library.setAppChrome(nullptr);
        library.setDesktop(LibraryDesktop::system());
    }

    // Every show hands the same settings, file service and fake cloud to the controller.
    void show() { library.show(settings, files, cloud); }
    LibraryView* view() const { return library.view(); }
    // A PNG in the save folder, filled with the colour.
    QString writePng(const QString& name, QColor colour = Qt::red, QSize size = QSize(640, 400))
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = folder.filePath(name);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }
    void switchTo(LibrarySource source) { view()->sourceButton(source)->click(); }
    // The message the content area shows; none for a grid.
    LibraryStateMessage* message() const
    {
        return qobject_cast<LibraryStateMessage*>(view()->currentContent());
    }
    // Events are recorded under a fixed prefix; this returns the properties of each event with the
    // given bare name, in the order they were sent.
    QList<QVariantMap> events(const QString& name) const
    {
        QList<QVariantMap> found;
        for (const auto& event : analytics.client->events()) {
            if (event.name == QStringLiteral("quillshot_") + name) {
                found.append(event.properties);
            }
        }
        return found;
    }
    // Builds an expected property map to compare with what events returns.
    static QVariantMap properties(std::initializer_list<std::pair<QString, QVariant>> values)
    {
        QVariantMap map;
        for (const auto& [key, value] : values) {
            map.insert(key, value);
        }
        return map;
    }

    // Order matters here: settings takes the store's address and the fake cloud takes the session
    // and device, so each is declared after what it uses.
    ScopedMemoryDefaults defaults;
    ScopedAnalytics analytics;
    QTemporaryDir folder;
    MemorySettingsStore store;
    AppSettings settings{&store};
    FileService files;
    AccountSessionService session;
    DeviceService device;
    FakeCloudLibrary cloud{session, device};
    FakeAppChrome chrome;
    LibraryDesktopSpy spy;
    // A reference, not an instance: every test drives the one shared controller.
    LibraryWindowController& library = LibraryWindowController::shared();
};

TEST_F(LibraryWindowTest, TwoShowsKeepOneWindowAndSendTwoEvents)
{
    writePng(QStringLiteral("a.png"));
    show();
    HostedWindow* window = library.window();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Library — Quillshot"));
    EXPECT_EQ(chrome.activationPolicy(), AppChrome::ActivationPolicy::regular);
    EXPECT_EQ(view()->mode(), LibrarySource::local);
    EXPECT_EQ(view()->countText(), QStringLiteral("1 screenshot on this computer"));

    // A second show with a new file on disk reuses the window but reads the local list again; each
    // show sends its own library_opened event.
    writePng(QStringLiteral("b.png"));
    show();
    EXPECT_EQ(library.window(), window);
    EXPECT_EQ(view()->countText(), QStringLiteral("2 screenshots on this computer"))
        << "the local list is read again";
    const QVariantMap opened = properties({{QStringLiteral("platform"), QStringLiteral("linux")},
                                           {QStringLiteral("trigger"), QStringLiteral("native_window")}});
    EXPECT_EQ(events(QStringLiteral("library_opened")), (QList<QVariantMap>{opened, opened}));
    // Showing never lists the cloud; the first list waits until the Cloud side is chosen.
    EXPECT_TRUE(cloud.listCalls.isEmpty()) << "the cloud list waits for the Cloud side";
}

TEST_F(LibraryWindowTest, TheContentIsSizedFromTheScreen)
{
    // A large screen, a smaller one with an offset origin, and no known screen, which falls back
    // to the same 920 by 680 as the large one.
    const struct {
        std::optional<QRect> available;
        QSize content;
    } cases[] = {
        {QRect(0, 0, 1440, 875), QSize(920, 680)},
        {QRect(100, 50, 1000, 700), QSize(800, 560)},
        {std::nullopt, QSize(920, 680)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LibraryWindowController::contentSize(c.available), c.content);
    }
}

TEST_F(LibraryWindowTest, TheWindowStopsAtItsSmallestContent)
{
    show();
    // Asked for far less than its minimum, the window keeps the view at no less than 640 by 420.
    library.window()->resize(300, 200);
    EXPECT_GE(view()->width(), 640);
    EXPECT_GE(view()->height(), 420);
}

TEST_F(LibraryWindowTest, ClosingDropsTheListsAndLeavesTheTaskbarWhenNoOtherTitledWindowIsShown)
{
    // A titled window stays open so the first close must keep the app in the taskbar; hiding it
    // lets the second close drop to accessory.
    QWidget settingsWindow;
    settingsWindow.setWindowTitle(QStringLiteral("Settings"));
    settingsWindow.show();
    show();
    switchTo(LibrarySource::cloud);
    // Guarded pointers turn null once their models are deleted, which the flushed deferred deletes
    // make visible right after close.
    QPointer<LibraryModel> model = library.model();
    QPointer<CloudLibraryModel> cloudModel = library.cloudModel();
    library.close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(library.window(), nullptr);
    EXPECT_FALSE(model);
    EXPECT_FALSE(cloudModel);
    EXPECT_EQ(chrome.activationPolicy(), AppChrome::ActivationPolicy::regular) << "settings still open";

    settingsWindow.hide();
    // A fresh show builds new models: local mode and a cloud model that has not loaded.
    show();
    EXPECT_EQ(view()->mode(), LibrarySource::local) << "a new window starts on this computer";
    EXPECT_EQ(library.cloudModel()->state(), State::idle);
    library.close();
    EXPECT_EQ(chrome.activationPolicy(), AppChrome::ActivationPolicy::accessory);
}

TEST_F(LibraryWindowTest, TheCountLineFollowsTheShownList)
{
    show();
    EXPECT_EQ(view()->countText(), QStringLiteral("0 screenshots on this computer"));
    // Three names with different extensions and case, all counted as screenshots once Refresh
    // reads the folder again.
    for (const char* name : {"a.png", "b.jpeg", "c.JPG"}) {
        writePng(QLatin1String(name));
    }
    view()->refreshButton()->click();
    EXPECT_EQ(view()->countText(), QStringLiteral("3 screenshots on this computer"));
    EXPECT_EQ(view()->findChild<QLabel*>(QStringLiteral("countLabel"))->text(), view()->countText());

    // The held page keeps the cloud load pending until start is called, so the count can be seen
    // empty while loading.
    auto gate = cloud.hold(FakeCloudLibrary::page(1, std::nullopt));
    switchTo(LibrarySource::cloud);
    EXPECT_EQ(view()->countText(), QString()) << "while loading";
    gate->start(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return library.cloudModel()->state() == State::loaded; }));
    EXPECT_EQ(view()->countText(), QStringLiteral("1 in your cloud library"));

    // A page with a next cursor means more exist and is shown with a plus: 50 with cursor c reads
    // 50+, while the same 50 without one reads 50 exactly.
    const struct {
        CloudScreenshotPage page;
        QString text;
    } cases[] = {
        {FakeCloudLibrary::page(50, QStringLiteral("c")), QStringLiteral("50+ in your cloud library")},
        {FakeCloudLibrary::page(50, std::nullopt), QStringLiteral("50 in your cloud library")},
        {FakeCloudLibrary::page(0, std::nullopt), QStringLiteral("0 in your cloud library")},
    };
    for (const auto& c : cases) {
        cloud.answer(c.page);
        view()->refreshButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return library.cloudModel()->state() == State::loaded; }));
        EXPECT_EQ(view()->countText(), c.text);
    }
    // A failed load clears the count rather than keeping the last one.
    cloud.fail(std::make_exception_ptr(CloudLibraryError::server(500)));
    view()->refreshButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return library.cloudModel()->state() == State::failed; }));
    EXPECT_EQ(view()->countText(), QString()) << "after a failure";
}

TEST_F(LibraryWindowTest, EachStateHasItsMessage)
{
    // Each case scripts the answer to a Refresh made after a first successful load, and sets sync
    // on or off, which decides between the two empty-list messages.
    const struct {
        const char* what;
        std::function<void(FakeCloudLibrary&)> script;
        bool syncOn;
        QString title;
        QString detail;
        QString button;
    } cases[] = {
        {"signed out",
         [](FakeCloudLibrary& c) { c.fail(std::make_exception_ptr(CloudLibraryError::signedOut())); }, false,
         QStringLiteral("Sign in to see your cloud library"),
         QStringLiteral("Your synced screenshots appear here once you're signed in."),
         QStringLiteral("Sign In")},
        {"unreachable",
         [](FakeCloudLibrary& c) { c.fail(std::make_exception_ptr(CloudLibraryError::transport())); }, false,
         QStringLiteral("Couldn't reach your cloud library"),
         QStringLiteral("Check your connection and try again."), QStringLiteral("Try Again")},
        {"empty, sync on", [](FakeCloudLibrary& c) { c.answer(FakeCloudLibrary::page(0, std::nullopt)); },
         true, QStringLiteral("Your cloud library is empty"),
         QStringLiteral("Screenshots you capture will sync here."), QString()},
        {"empty, sync off", [](FakeCloudLibrary& c) { c.answer(FakeCloudLibrary::page(0, std::nullopt)); },
         false, QStringLiteral("Cloud sync is off"),
         QStringLiteral("Turn on cloud sync to back up your screenshots and see them on every device."),
         QStringLiteral("Turn On Cloud Sync")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cloud.setSyncEnabled(c.syncOn);
        // Each case starts from a new window over the empty save folder, so the local empty
        // message comes first.
        show();
        ASSERT_TRUE(message());
        EXPECT_EQ(message()->content().title, QStringLiteral("No screenshots on this computer yet"));
        EXPECT_EQ(message()->content().detail,
                  QStringLiteral("Captures you take are saved to your save folder and show up here."));
        EXPECT_EQ(message()->button()->text(), QStringLiteral("Open Save Folder"));

        // Held so the loading message, with its spinner and no button, can be checked before the
        // empty page arrives.
        auto gate = cloud.hold(FakeCloudLibrary::page(0, std::nullopt));
        switchTo(LibrarySource::cloud);
        ASSERT_TRUE(message());
        EXPECT_EQ(message()->content().title, QStringLiteral("Loading your cloud library…"));
        EXPECT_TRUE(message()->content().showsSpinner);
        EXPECT_EQ(message()->button(), nullptr);
        gate->start(0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return library.cloudModel()->state() == State::loaded; }));

        // The case's script sets the next answer; Refresh loads it, and the wait ends in whichever
        // state that leads to.
        c.script(cloud);
        view()->refreshButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return library.cloudModel()->state() != State::loading; }));
        ASSERT_TRUE(message());
        EXPECT_EQ(message()->content().title, c.title);
        EXPECT_EQ(message()->content().detail, c.detail);
        EXPECT_EQ(message()->button() ? message()->button()->text() : QString(), c.button);
        // Closing lets the next case's show start again in local mode.
        library.close();
    }
}

TEST_F(LibraryWindowTest, TheMessagesButtonsDoWhatTheySay)
{
    show();
    // On the empty local side the message's button is Open Save Folder.
    message()->button()->click();
    EXPECT_EQ(spy.opened, QList<QUrl>{settings.savePathURL()}) << "Open Save Folder";

    cloud.fail(std::make_exception_ptr(CloudLibraryError::signedOut()));
    switchTo(LibrarySource::cloud);
    ASSERT_TRUE(QTest::qWaitFor([&] { return library.cloudModel()->state() == State::signedOut; }));
    message()->button()->click();
    EXPECT_EQ(spy.signIns, 1);

    cloud.fail(std::make_exception_ptr(CloudLibraryError::server(502)));
    view()->refreshButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return library.cloudModel()->state() == State::failed; }));
    // The answer is set before Try Again, so the retry loads two rows and the grid replaces the
    // message.
    cloud.answer(FakeCloudLibrary::page(2, std::nullopt));
    message()->button()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return library.cloudModel()->state() == State::loaded; }));
    EXPECT_EQ(view()->currentContent(), view()->cloudGrid()) << "Try Again";
    // Three lists: the switch to Cloud, the Refresh, and Try Again.
    EXPECT_EQ(cloud.listCalls.size(), 3);
}

TEST_F(LibraryWindowTest, TurningOnCloudSyncChangesTheMessageWithoutAReload)
{
    cloud.setSyncEnabled(false);
    cloud.answer(FakeCloudLibrary::page(0, std::nullopt));
    show();
    switchTo(LibrarySource::cloud);
    ASSERT_TRUE(QTest::qWaitFor([&] { return library.cloudModel()->state() == State::loaded; }));
    ASSERT_EQ(message()->content().title, QStringLiteral("Cloud sync is off"));
    // The button turns sync on; the message changes from the already loaded empty list, with no
    // second list call.
    message()->button()->click();
    EXPECT_TRUE(cloud.isSyncEnabled());
    EXPECT_EQ(message()->content().title, QStringLiteral("Your cloud library is empty"));
    EXPECT_EQ(cloud.listCalls.size(), 1);

    // Turning sync off from outside the window brings the off message back.
    cloud.setSyncEnabled(false);
    EXPECT_EQ(message()->content().title, QStringLiteral("Cloud sync is off")) << "as the settings switch it";
}

TEST_F(LibraryWindowTest, TheCloudListIsFetchedOnceAndASwitchBackDoesNotStopIt)
{
    show();
    auto gate = cloud.hold(FakeCloudLibrary::page(3, std::nullopt));
    // Switching back to local while the list is held does not cancel it; once released the load
    // ends in loaded.
    switchTo(LibrarySource::cloud);
    switchTo(LibrarySource::local);
    gate->start(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return library.cloudModel()->state() != State::loading; }));
    EXPECT_EQ(library.cloudModel()->state(), State::loaded) << "the first load ran to its end";

    // Each turn returns to Cloud, where the state of the last load is kept and nothing is fetched,
    // then fails a Refresh and switches away and back again.
    for (const auto& failure : {std::make_exception_ptr(CloudLibraryError::transport()),
                                std::make_exception_ptr(CloudLibraryError::signedOut())}) {
        switchTo(LibrarySource::cloud);
        switchTo(LibrarySource::local);
        cloud.fail(failure);
        switchTo(LibrarySource::cloud);
        view()->refreshButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return library.cloudModel()->state() != State::loading; }));
        switchTo(LibrarySource::local);
        switchTo(LibrarySource::cloud);
    }
    EXPECT_EQ(cloud.listCalls.size(), 3) << "only the first switch and the two Refreshes";
    const QVariantMap local = properties({{QStringLiteral("platform"), QStringLiteral("linux")},
                                          {QStringLiteral("mode"), QStringLiteral("local")}});
    const QVariantMap cloudMode = properties({{QStringLiteral("platform"), QStringLiteral("linux")},
                                              {QStringLiteral("mode"), QStringLiteral("cloud")}});
    const QList<QVariantMap> changes = events(QStringLiteral("library_mode_changed"));
    // Worked count: the first two switches give 2; the first turn goes local to cloud, local,
    // cloud, local, cloud for 5; the second turn starts on cloud, so its first switch changes
    // nothing and it gives 4, making 11.
    ASSERT_EQ(changes.size(), 11);
    EXPECT_EQ(changes.mid(0, 2), (QList<QVariantMap>{cloudMode, local}));
    // Already on Cloud, so this click sends nothing.
    switchTo(LibrarySource::cloud);
    EXPECT_EQ(events(QStringLiteral("library_mode_changed")).size(), 11) << "no change, no event";
}

TEST_F(LibraryWindowTest, ACaptureSavedWhileOpenAppearsInTheLocalGridOnly)
{
    writePng(QStringLiteral("first.png"));
    cloud.answer(FakeCloudLibrary::page(2, std::nullopt));
    show();
    switchTo(LibrarySource::cloud);
    ASSERT_TRUE(QTest::qWaitFor([&] { return library.cloudModel()->state() == State::loaded; }));
    switchTo(LibrarySource::local);
    ASSERT_EQ(view()->localGrid()->model()->rowCount(), 1);

    const QString saved = writePng(QStringLiteral("second.png"), Qt::green);
    // The capture notification alone adds the saved file to the local list; nothing is clicked.
    Q_EMIT AppNotifications::shared().quillshotCaptureCompleted(QImage(), QUrl::fromLocalFile(saved));
    EXPECT_EQ(view()->localGrid()->model()->rowCount(), 2);
    EXPECT_EQ(library.model()->items().size(), 2);
    EXPECT_EQ(cloud.listCalls.size(), 1) << "the cloud list is left as it is";
    // The cloud model still holds the two rows from its only list.
    EXPECT_EQ(library.cloudModel()->items().size(), 2);
}

TEST_F(LibraryWindowTest, OpenInBrowserOpensTheWebLibraryOnTheConfiguredSite)
{
    show();
    // The primary button follows the mode: on the local side it is Open Folder and opens the save
    // folder.
    EXPECT_EQ(view()->primaryButton()->text(), QStringLiteral("Open Folder"));
    view()->primaryButton()->click();
    EXPECT_EQ(spy.opened, QList<QUrl>{settings.savePathURL()});

    cloud.answer(FakeCloudLibrary::page(0, std::nullopt));
    switchTo(LibrarySource::cloud);
    EXPECT_EQ(view()->primaryButton()->text(), QStringLiteral("Open in Browser"));
    // Without the environment variable the web library opens on the default site; with it set, the
    // same path is joined to the given origin. It is unset at once so no later test sees it.
    view()->primaryButton()->click();
    qputenv("QUILLSHOT_WEB_URL", "http://127.0.0.1:8123/");
    view()->primaryButton()->click();
    qunsetenv("QUILLSHOT_WEB_URL");
    // mid(1) skips the save folder opened above.
    EXPECT_EQ(spy.opened.mid(1),
              (QList<QUrl>{QUrl(QStringLiteral("https://quillshot.app/dashboard/library")),
                           QUrl(QStringLiteral("http://127.0.0.1:8123/dashboard/library"))}));
    const QVariantMap fromBrowser =
        properties({{QStringLiteral("platform"), QStringLiteral("linux")},
                    {QStringLiteral("trigger"), QStringLiteral("cloud_open_in_browser")}});
    // mid(1) skips the show's native_window event; each browser open counts as a library open with
    // its own trigger.
    EXPECT_EQ(events(QStringLiteral("library_opened")).mid(1),
              (QList<QVariantMap>{fromBrowser, fromBrowser}));
}

TEST_F(LibraryWindowTest, ColumnsAdaptToTheWidthWithTheirSpacingAndPadding)
{
    // Each row width must give a tile from 168 to 240 whose cells, 16 apart, fit within one pixel
    // less than the width. Worked: at 736, 735 / 184 gives 3 columns and a 229 tile, 3 × 245 =
    // 735; at 737 a fourth column fits, 736 / 184 = 4, so the tile drops back to 168.
    const struct {
        int rowWidth;
        int tile;
    } cases[] = {{560, 170}, {600, 183}, {736, 229}, {737, 168}, {1200, 183}, {2000, 183}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rowWidth);
        const int tile = LibraryGridView::tileWidthFor(c.rowWidth);
        const int columns = c.rowWidth / (tile + 16);
        EXPECT_GE(tile, 168);
        EXPECT_LE(tile, 240);
        EXPECT_LE(columns * (tile + 16), c.rowWidth - 1) << "every cell of a row fits";
        EXPECT_EQ(columns, (c.rowWidth - 1) / (168 + 16)) << "as many as fit at the smallest width";
    }

    for (int i = 0; i < 7; ++i) {
        writePng(QStringLiteral("shot %1.png").arg(i));
    }
    show();
    library.window()->resize(920, 680);
    QCoreApplication::processEvents();
    LibraryGridView* grid = view()->localGrid();
    // The tile as drawn: the item's cell mapped into view coordinates and shrunk by the delegate's
    // inset on every side.
    const auto tileRect = [&](int row) {
        const QRect cell = grid->visualRect(grid->model()->index(row, 0));
        return QRect(grid->viewport()->mapTo(view(), cell.topLeft()), cell.size())
            .adjusted(LibraryTileDelegate::cellInset, LibraryTileDelegate::cellInset,
                      -LibraryTileDelegate::cellInset, -LibraryTileDelegate::cellInset);
    };
    const QRect first = tileRect(0);
    const QRect second = tileRect(1);
    // 20 of padding on the left and top, and 16 between tiles across and down.
    EXPECT_EQ(first.left() - grid->mapTo(view(), QPoint(0, 0)).x(), 20);
    EXPECT_EQ(first.top() - grid->mapTo(view(), QPoint(0, 0)).y(), 20);
    EXPECT_EQ(second.left() - first.right() - 1, 16);
    EXPECT_EQ(second.top(), first.top());
    EXPECT_GE(first.width(), 168);
    EXPECT_LE(first.width(), 240);
    // The grid width less both 20 paddings, divided by one tile plus its gap, gives the column
    // count, so the row with that index is the first tile of the second row.
    const int columns = (grid->width() - 40) / (first.width() + 16);
    EXPECT_EQ(tileRect(columns).left(), first.left()) << "the next row starts under the first";
    EXPECT_EQ(tileRect(columns).top() - first.bottom() - 1, 16);
    // The last tile of the first row ends at least 20 short of the grid's right edge.
    EXPECT_LE(tileRect(columns - 1).right(), grid->mapTo(view(), QPoint(grid->width(), 0)).x() - 20);
}

TEST_F(LibraryWindowTest, TilesShowTheirThumbnailCroppedToFillOrTheSymbol)
{
    // A file named like a PNG but holding text, so its tile never gets a picture.
    QFile broken(folder.filePath(QStringLiteral("broken.png")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a picture");
    broken.close();
    // A picture much wider than the tile's area, so filling the area means cropping its sides.
    writePng(QStringLiteral("wide.png"), QColor(0, 200, 0), QSize(1920, 400));
    show();
    library.window()->resize(920, 680);
    LibraryGridView* grid = view()->localGrid();
    ASSERT_EQ(grid->model()->rowCount(), 2);
    const QModelIndex wide = grid->model()->index(0, 0);
    ASSERT_EQ(wide.data(LibraryTiles::nameRole).toString(), QStringLiteral("wide.png"));
    // Thumbnails load only once a tile is drawn, so the test waits for the image to reach the
    // model.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return !wide.data(LibraryTiles::thumbnailRole).value<QImage>().isNull();
    })) << "the thumbnail came once the tile was drawn";
    QCoreApplication::processEvents();

    const QImage drawn = grid->viewport()->grab().toImage();
    const auto picture = [&](int row) {
        const QRect cell = grid->visualRect(grid->model()->index(row, 0));
        // The picture area: 8 in from the cell's left and top, as wide as the cell less 16, and
        // pictureHeight tall.
        return QRect(cell.left() + 8, cell.top() + 8, cell.width() - 16, LibraryTileDelegate::pictureHeight);
    };
    const double ratio = drawn.devicePixelRatio();
    // Points are in logical pixels; scaling by the grab's device pixel ratio finds the matching
    // pixel on high-density screens.
    const auto at = [&](QPoint p) { return drawn.pixel((QPointF(p) * ratio).toPoint()); };
    // Corners sampled 12 in from the edges lie past the outline; green at all three means the
    // picture covers the area with no bands.
    for (QPoint p : {picture(0).center(), picture(0).topLeft() + QPoint(12, 12),
                     picture(0).bottomRight() - QPoint(12, 12)}) {
        EXPECT_EQ(at(p), qRgb(0, 200, 0)) << "the picture fills its area, edges included";
    }
    EXPECT_EQ(at(picture(1).topLeft() + QPoint(12, 12)), EditorPalette::chromeControlFill().rgb())
        << "no picture: the tile's fill";
    // The very top edge at the middle shows the border colour drawn over the picture.
    EXPECT_EQ(at(picture(0).topLeft() + QPoint(picture(0).width() / 2, 0)),
              EditorPalette::chromeControlBorder().rgb())
        << "outlined inside its edge";
}

TEST_F(LibraryWindowTest, TheNextPageIsAskedForAsTheLastTilesComeIntoView)
{
    // A full first page with a next cursor, so more can be fetched.
    cloud.answer(FakeCloudLibrary::page(50, QStringLiteral("next")));
    show();
    library.window()->resize(920, 680);
    switchTo(LibrarySource::cloud);
    ASSERT_TRUE(QTest::qWaitFor([&] { return library.cloudModel()->state() == State::loaded; }));
    LibraryGridView* grid = view()->cloudGrid();
    // A short wait lets the grid settle; with row 49 out of view no second page is asked for, and
    // the spinner marks that more remain.
    QTest::qWait(50);
    EXPECT_EQ(cloud.listCalls.size(), 1) << "only the first rows are in view";
    EXPECT_TRUE(view()->moreSpinner()->isVisible());
    EXPECT_FALSE(grid->visibleRows().contains(49));

    // The second answer is set before scrolling and has no cursor, so it is the last page.
    cloud.answer(FakeCloudLibrary::page(10, std::nullopt, 50));
    // Scrolling to the end brings the last tiles into view, which asks for the page after cursor
    // next.
    grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
    ASSERT_TRUE(QTest::qWaitFor([&] { return library.cloudModel()->items().size() == 60; }));
    EXPECT_EQ(cloud.listCalls.last().cursor, QStringLiteral("next"));
    EXPECT_EQ(grid->model()->rowCount(), 60);
    // With no cursor left, no more pages are asked for and the spinner is hidden.
    EXPECT_FALSE(view()->moreSpinner()->isVisible()) << "paging has ended";
    EXPECT_EQ(view()->countText(), QStringLiteral("60 in your cloud library"));
}

} // namespace
