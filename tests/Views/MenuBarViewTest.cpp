// The tray menu on real services with fake edges: each item reaches what it should, and the
// content follows the services as they change.
#include "Views/MenuBarView.h"
#include "App/AppDelegate.h"
#include "App/HostedWindow.h"
#include "Models/AppSettings.h"
#include "Platform/FakeAppChrome.h"
#include "Platform/FakeGlobalShortcutRegistrar.h"
#include "Platform/FakePermissionProbe.h"
#include "Platform/FakePopupUncoverWatch.h"
#include "Platform/FallbackMenuWindow.h"
#include "Platform/MemorySettingsStore.h"
#include "Platform/QtAppChrome.h"
#include "Services/AccountSessionService.h"
#include "Services/CaptureService.h"
#include "Services/CloudMappingStore.h"
#include "Services/DeviceService.h"
#include "Services/DiagnosticLog.h"
#include "Services/FileService.h"
#include "Services/HotkeyService.h"
#include "Services/OverlayService.h"
#include "Services/PermissionService.h"
#include "Services/RecordingService.h"
#include "Services/ScrollCaptureService.h"
#include "Services/SyncService.h"
#include "Services/UpdaterService.h"
#include "Views/MenuBarLabel.h"
#include "support/DelegateServices.h"
#include "support/ScopedAnalytics.h"
#include "support/TestDefaults.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <optional>

namespace {

// Notes which command the menu ran instead of running it.
class WatchedHotkeyService final : public HotkeyService {
public:
    using HotkeyService::HotkeyService;

    // Each override appends a short name to calls in place of capturing, so a test can assert
    // exactly which command one menu item reached.
    void startRegionCapture() override { calls.append(QStringLiteral("region")); }
    void startScrollCapture() override { calls.append(QStringLiteral("scroll")); }
    void startWindowCapture() override { calls.append(QStringLiteral("window")); }
    void startFullscreenCapture() override { calls.append(QStringLiteral("fullscreen")); }
    void startDelayedCapture(int seconds, CaptureMode mode) override
    {
        // Seconds and mode go into one entry, which the cases compare against strings such as
        // "delayed 3 region".
        calls.append(QStringLiteral("delayed %1 %2").arg(seconds).arg(rawValue(mode)));
    }
    void recordRegionOrStop() override { calls.append(QStringLiteral("recordRegionOrStop")); }
    void recordFullscreenOrStop() override { calls.append(QStringLiteral("recordFullscreenOrStop")); }
    // Reports the test-controlled flag instead of any real recording.
    bool isRecording() const override { return recording; }

    // Emits isRecordingChanged after setting the flag, which is what makes the view rebuild its
    // record items.
    void setRecording(bool value)
    {
        recording = value;
        Q_EMIT isRecordingChanged();
    }

    QStringList calls;
    bool recording = false;
};

// Always says it can check and counts the requests, so a test can tell that an update item reached
// the checker.
class CountingChecker final : public UpdateChecker {
public:
    bool canCheckForUpdates() const override { return true; }
    void checkForUpdates() override { ++checks; }
    int checks = 0;
};

// What one showEditor call received, kept so a test can inspect the image, file, store and cloud
// id afterwards.
struct Editor {
    QImage image;
    QUrl fileURL;
    CloudMappingStore* store = nullptr;
    std::optional<QString> cloudId;
};

class MenuBarViewTest : public testing::Test {
protected:
    // Points the save path at the temporary folder, so last-screenshot lookups see only files the
    // test writes.
    MenuBarViewTest()
    {
        settings.setSavePath(saveFolder.path());
        auto scripted = std::make_unique<CountingChecker>();
        // The raw pointer is taken before ownership moves into the updater; it stays usable as
        // long as updater lives.
        checker = scripted.get();
        updater = std::make_unique<UpdaterService>(chrome, std::move(scripted),
                                                   [](const QString&, const QString&) {});
        // Built here rather than in-class because it needs the services declared above it to exist
        // first.
        hotkeys = std::make_unique<WatchedHotkeyService>(capture, overlays, scroll, files, settings,
                                                         permissions, recordingService);
    }

    // Every desktop effect is replaced by a callback that records into a fixture field, so no test
    // opens URLs, beeps or quits; withHotkeys false hands the view a null shortcut service.
    std::unique_ptr<MenuBarView> make(bool withHotkeys = true,
                                      MenuBarView::ShortcutLookup shortcuts = MenuBarView::defaultShortcuts())
    {
        MenuBarView::Desktop desktop;
        desktop.beep = [this] { ++beeps; };
        desktop.openUrl = [this](const QUrl& url) { opened.append(url); };
        // Records the URL first and reports failure only when a test has set folderFailure, so the
        // same stub covers both outcomes.
        desktop.openFolder = [this](const QUrl& url, std::function<void(const QString&)> failed) {
            opened.append(url);
            if (!folderFailure.isEmpty()) {
                failed(folderFailure);
            }
        };
        desktop.alert = [this](const QString& title, const QString& text) { alerts.append({title, text}); };
        desktop.quit = [this] { ++quits; };
        desktop.settingsLog = [this](const QString& line) { settingsLines.append(line); };
        // Checks that the library receives the fixture's own settings, file and sync objects, not
        // copies.
        desktop.showLibrary = [this](AppSettings& s, FileService& f, SyncService& y) {
            ++libraries;
            EXPECT_EQ(&s, &settings);
            EXPECT_EQ(&f, &files);
            EXPECT_EQ(&y, &sync);
        };
        desktop.showEditor = [this](const QImage& image, const QUrl& url, AppSettings&, FileService&,
                                    CloudMappingStore* store, const std::optional<QString>& cloudId) {
            editors.append({image, url, store, cloudId});
        };
        // The view gets the services by reference; the fixture keeps them alive as long as the
        // view.
        return std::make_unique<MenuBarView>(
            MenuBarView::Services{settings, permissions, *updater, sync, files},
            withHotkeys ? hotkeys.get() : nullptr, std::move(shortcuts), std::move(desktop));
    }

    // Depth-first search by exact text, going into submenus; returns the first match, or null if
    // none.
    static QAction* find(QMenu* menu, const QString& title)
    {
        for (QAction* action : menu->actions()) {
            if (action->text() == title) {
                return action;
            }
            if (action->menu()) {
                if (QAction* inner = find(action->menu(), title)) {
                    return inner;
                }
            }
        }
        return nullptr;
    }

    // Top level only, with separators as "-", used in failure messages.
    static QStringList titles(QMenu* menu)
    {
        QStringList result;
        for (QAction* action : menu->actions()) {
            result.append(action->isSeparator() ? QStringLiteral("-") : action->text());
        }
        return result;
    }

    // Fails the test if the title is missing, listing what is there; the enabled check is only an
    // expectation, so the action is still triggered and its effect still checked.
    void choose(MenuBarView& view, const QString& title)
    {
        QAction* action = find(view.menu(), title);
        ASSERT_TRUE(action) << title.toStdString() << " not in "
                            << titles(view.menu()).join(" | ").toStdString();
        EXPECT_TRUE(action->isEnabled()) << title.toStdString();
        action->trigger();
    }

    // Event names in the order the analytics client recorded them.
    QStringList eventNames() const
    {
        QStringList names;
        for (const auto& event : analytics.client->events()) {
            names.append(event.name);
        }
        return names;
    }

    // With no bytes, writes a real 40×30 red image in the format the file extension selects; with
    // bytes, writes them as they are, which lets a test make a file that does not decode.
    QString writeScreenshot(const QString& name, const QByteArray& bytes = {})
    {
        const QString path = QDir(saveFolder.path()).filePath(name);
        if (bytes.isEmpty()) {
            QImage image(40, 30, QImage::Format_RGB32);
            image.fill(Qt::red);
            EXPECT_TRUE(image.save(path));
        } else {
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        return path;
    }

    // Declared first so the scoped defaults and analytics exist before, and outlive, every service
    // below.
    ScopedMemoryDefaults defaults;
    ScopedAnalytics analytics;
    QTemporaryDir saveFolder;
    AppSettings settings;
    // Shared with the permission service; tests flip screenCapture on this object to change what
    // the service sees.
    std::shared_ptr<FakePermissionProbe> probe = FakePermissionProbe::withScreenAccess();
    QStringList permissionMessages;
    int instancesStarted = 0;
    // askToRelaunch always answers no; message titles are collected and new-instance starts
    // counted, so relaunch paths can be checked without leaving the process.
    PermissionService permissions{
        probe,
        PermissionService::Desktop{
            .askToRelaunch = [] { return false; },
            .showMessage = [this](const QString& title, const QString&) { permissionMessages.append(title); },
            .openUrl = [](const QUrl&) { return true; },
            .startNewInstance =
                [this] {
                    ++instancesStarted;
                    return true;
                },
            .quit = [] {},
        }};
    // Members are built in declaration order, so each service here must stay below the objects it
    // takes (capture needs settings, scroll needs capture and files, sync needs session and
    // device).
    FileService files;
    CaptureService capture{settings};
    OverlayService overlays;
    ScrollCaptureService scroll{capture, files, settings};
    RecordingService recordingService{settings, permissions};
    AccountSessionService session;
    DeviceService device;
    SyncService sync{session, device};
    FakeAppChrome chrome;
    CountingChecker* checker = nullptr;
    std::unique_ptr<UpdaterService> updater;
    std::unique_ptr<WatchedHotkeyService> hotkeys;

    // Counters and lists filled by the Desktop callbacks in make.
    int beeps = 0;
    int quits = 0;
    int libraries = 0;
    QList<QUrl> opened;
    QString folderFailure;
    QList<QPair<QString, QString>> alerts;
    QStringList settingsLines;
    QList<Editor> editors;
};

// Each item title maps to the one name WatchedHotkeyService should record for it.
TEST_F(MenuBarViewTest, CaptureAndRecordingItemsRunTheirCommands)
{
    const struct {
        const char* title;
        const char* call;
    } cases[] = {
        {"Capture Region  Meta+Shift+1 then 1", "region"},
        {"Capture Window", "window"},
        {"Capture Fullscreen", "fullscreen"},
        {"Capture Scroll", "scroll"},
        {"3 seconds \u2192 Region", "delayed 3 region"},
        {"5 seconds \u2192 Region", "delayed 5 region"},
        {"3 seconds \u2192 Fullscreen", "delayed 3 fullscreen"},
        {"5 seconds \u2192 Fullscreen", "delayed 5 fullscreen"},
        {"3 seconds \u2192 Window", "delayed 3 window"},
        {"5 seconds \u2192 Window", "delayed 5 window"},
        {"Record Region  Meta+Shift+R", "recordRegionOrStop"},
        {"Record Fullscreen  Meta+Alt+Shift+R", "recordFullscreenOrStop"},
    };
    auto view = make();
    for (const auto& c : cases) {
        // Cleared for each case so exactly one call is expected per item.
        hotkeys->calls.clear();
        choose(*view, QString::fromUtf8(c.title));
        EXPECT_EQ(hotkeys->calls, QStringList{QString::fromUtf8(c.call)}) << c.title;
    }
    // No item carries a key besides Quit: the shortcuts are global.
    for (QAction* action : view->menu()->actions()) {
        // The Quit item is skipped here and checked separately below.
        if (action->text() != QStringLiteral("Quit Quillshot")) {
            EXPECT_TRUE(action->shortcut().isEmpty()) << action->text().toStdString();
        }
    }
    EXPECT_EQ(find(view->menu(), QStringLiteral("Quit Quillshot"))->shortcut(),
              QKeySequence(Qt::CTRL | Qt::Key_Q));
}

// Commands that look at the screen start once what the menu covered is painted again; the
// delayed ones count down at once, and stopping a recording looks at nothing.
TEST_F(MenuBarViewTest, CommandsThatLookAtTheScreenWaitForTheMenuToBeGone)
{
    // The fake watch decides when "uncovered" happens, so the test controls exactly when waiting
    // commands run.
    FakePopupUncoverWatch watch;
    MenuBarView::Desktop desktop;
    desktop.watchMenu = [&](QMenu* menu) { watch.watch(quintptr(menu)); };
    desktop.afterMenuCloses = [&](std::function<void()> command) {
        // Waiting commands are handed to the watch with a 500 ms limit and run whatever outcome it
        // reports.
        ASSERT_TRUE(watch.afterUncovered(std::chrono::milliseconds(500),
                                         [command](PopupUncoverWatch::Outcome) { command(); }));
    };
    auto view =
        std::make_unique<MenuBarView>(MenuBarView::Services{settings, permissions, *updater, sync, files},
                                      hotkeys.get(), MenuBarView::defaultShortcuts(), desktop);
    // Showing the menu is what registers it with the watch.
    Q_EMIT view->menu()->aboutToShow();
    EXPECT_EQ(watch.watched, QList<quintptr>{quintptr(view->menu())});

    const struct {
        const char* title;
        const char* call;
        bool waits;
    } cases[] = {
        {"Capture Region  Meta+Shift+1 then 1", "region", true},
        {"Capture Window", "window", true},
        {"Capture Fullscreen", "fullscreen", true},
        {"Capture Scroll", "scroll", true},
        {"Record Region  Meta+Shift+R", "recordRegionOrStop", true},
        {"Record Fullscreen  Meta+Alt+Shift+R", "recordFullscreenOrStop", true},
        {"3 seconds \u2192 Fullscreen", "delayed 3 fullscreen", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        hotkeys->calls.clear();
        choose(*view, QString::fromUtf8(c.title));
        // A waiting command has not run when the item is triggered; the delayed one has already
        // run.
        EXPECT_EQ(hotkeys->calls.isEmpty(), c.waits);
        // Reporting the repaint releases the queued command, after which each case has exactly one
        // call.
        watch.repainted();
        EXPECT_EQ(hotkeys->calls, QStringList{QString::fromUtf8(c.call)});
    }
    // The refresh makes the Stop item appear at once, without waiting for a rebuild.
    hotkeys->setRecording(true);
    view->refresh();
    hotkeys->calls.clear();
    // Stop goes through the same recordRegionOrStop call as starting a region recording.
    choose(*view, QStringLiteral("Stop Recording"));
    EXPECT_EQ(hotkeys->calls, QStringList{QStringLiteral("recordRegionOrStop")})
        << "stopping waits for nothing";

    // A shortcut service gone while the command waited: nothing runs.
    hotkeys->setRecording(false);
    // With recording off again, Capture Window is queued, then the view and the shortcut service
    // are destroyed before the repaint; the repaint must then run nothing.
    view->refresh();
    hotkeys->calls.clear();
    choose(*view, QStringLiteral("Capture Window"));
    view.reset();
    hotkeys.reset();
    watch.repainted();
}

TEST_F(MenuBarViewTest, WithoutAShortcutServiceCaptureItemsDoNothing)
{
    // No shortcut service: triggering every capture and record item must call nothing and open
    // nothing.
    auto view = make(false);
    for (const char* title :
         {"Capture Region  Meta+Shift+1 then 1", "Capture Window", "Capture Fullscreen", "Capture Scroll",
          "3 seconds \u2192 Window", "Record Region  Meta+Shift+R", "Record Fullscreen  Meta+Alt+Shift+R"}) {
        choose(*view, QString::fromUtf8(title));
    }
    // hotkeys still exists but was never given to this view, so an empty list shows the view did
    // not reach it.
    EXPECT_TRUE(hotkeys->calls.isEmpty());
    EXPECT_TRUE(opened.isEmpty());
    // Recording state is unknowable without the service: the record items stay.
    hotkeys->setRecording(true);
    // Flushes pending events so a rebuild, if the view had listened, would already have happened.
    QCoreApplication::processEvents();
    EXPECT_TRUE(find(view->menu(), QStringLiteral("Record Region  Meta+Shift+R")));
}

TEST_F(MenuBarViewTest, RunningRecordingOffersOnlyStop)
{
    auto view = make();
    // The spy's wait counts only emissions while it waits, so these waits passing show the rebuild
    // comes after setRecording returns.
    QSignalSpy rebuilt(view.get(), &MenuBarView::rebuilt);
    hotkeys->setRecording(true);
    ASSERT_TRUE(rebuilt.wait(2000));
    EXPECT_FALSE(find(view->menu(), QStringLiteral("Record Region  Meta+Shift+R")));
    EXPECT_FALSE(find(view->menu(), QStringLiteral("Record Fullscreen  Meta+Alt+Shift+R")));
    choose(*view, QStringLiteral("Stop Recording"));
    // Only one call is expected, so the removed record items were not also triggered.
    EXPECT_EQ(hotkeys->calls, QStringList{QStringLiteral("recordRegionOrStop")});
    hotkeys->setRecording(false);
    ASSERT_TRUE(rebuilt.wait(2000));
    EXPECT_FALSE(find(view->menu(), QStringLiteral("Stop Recording")));
}

TEST_F(MenuBarViewTest, ClearedShortcutsLeaveBareTitles)
{
    // Only recordFullscreen has a shortcut; every other lookup returns an empty sequence.
    auto view = make(true, [](const QString& name) {
        return name == QStringLiteral("recordFullscreen") ? QKeySequence(Qt::CTRL | Qt::Key_F9)
                                                          : QKeySequence();
    });
    EXPECT_TRUE(find(view->menu(), QStringLiteral("Capture Region")));
    EXPECT_TRUE(find(view->menu(), QStringLiteral("Record Region")));
    // The key sequence is shown in its text form, here "Ctrl+F9", after two spaces.
    EXPECT_TRUE(find(view->menu(), QStringLiteral("Record Fullscreen  Ctrl+F9")));
    EXPECT_EQ(view->captureLabel(QStringLiteral("Capture Region"), QStringLiteral("then 1")),
              QStringLiteral("Capture Region"));
    EXPECT_EQ(view->recordLabel(QStringLiteral("Record Fullscreen"), QStringLiteral("recordFullscreen")),
              QStringLiteral("Record Fullscreen  Ctrl+F9"));
}

// Opening the menu tries the keys another program held once more, so a shortcut it has let go
// of shows as usual at once, without waiting for the next timed try.
TEST_F(MenuBarViewTest, OpeningTheMenuTakesBackShortcutsAnotherProgramLetGo)
{
    // The one-hour retry interval keeps the registrar's own retry out of the test, so only opening
    // the menu can retry the held keys.
    MemorySettingsStore shortcutDefaults;
    FakeGlobalShortcutRegistrar registrar(shortcutDefaults);
    registrar.setHeldRetryInterval(std::chrono::hours(1));
    const QKeySequence keys(Qt::META | Qt::SHIFT | Qt::Key_1);
    registrar.heldElsewhere.insert(keys);
    hotkeys = std::make_unique<WatchedHotkeyService>(capture, overlays, scroll, files, settings, permissions,
                                                     recordingService, registrar);
    // currentShortcuts reads from this service, so labels follow what the registrar actually
    // holds.
    auto view = make(true, MenuBarView::currentShortcuts(hotkeys.get()));
    // Both use the registrar, which goes first.
    const auto release = qScopeGuard([&] {
        view.reset();
        hotkeys.reset();
    });
    const QString held = QStringLiteral("Capture Region  Meta+Shift+1 \u2014 in use by another program");
    const QString usual = QStringLiteral("Capture Region  Meta+Shift+1 then 1");
    ASSERT_TRUE(find(view->menu(), held)) << titles(view->menu()).join(" | ").toStdString();

    // Still held when the menu opens: still marked.
    Q_EMIT view->menu()->aboutToShow();
    EXPECT_TRUE(find(view->menu(), held));

    // Once nothing holds the keys, the next show regrabs them: the usual label returns, the
    // shortcut is no longer marked in use and the keys are grabbed.
    registrar.heldElsewhere.clear();
    Q_EMIT view->menu()->aboutToShow();
    EXPECT_TRUE(find(view->menu(), usual)) << titles(view->menu()).join(" | ").toStdString();
    EXPECT_FALSE(registrar.isInUse(QStringLiteral("captureMain")));
    EXPECT_TRUE(registrar.grabbedKeys.contains(keys));
}

TEST_F(MenuBarViewTest, FolderLibraryUpdatesAndQuit)
{
    auto view = make();
    choose(*view, QStringLiteral("Open Save Folder"));
    // The folder comes from settings, here the temporary save folder.
    EXPECT_EQ(opened, QList<QUrl>{settings.savePathURL()});
    choose(*view, QStringLiteral("Show Library\u2026"));
    EXPECT_EQ(libraries, 1);
    choose(*view, QStringLiteral("Check for Updates\u2026"));
    // Goes through the updater to the counting checker.
    EXPECT_EQ(checker->checks, 1);
    choose(*view, QStringLiteral("Quit Quillshot"));
    EXPECT_EQ(quits, 1);
}

TEST_F(MenuBarViewTest, MissingSaveFolderIsOpenedAsItIsAndNotCreated)
{
    // A path below the temporary folder that is never made; opening must pass it on and must not
    // create it.
    const QString missing = QDir(saveFolder.path()).filePath(QStringLiteral("gone"));
    settings.setSavePath(missing);
    auto view = make();
    choose(*view, QStringLiteral("Open Save Folder"));
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(missing)});
    EXPECT_FALSE(QDir(missing).exists());
}

TEST_F(MenuBarViewTest, SaveFolderThatNothingOpensIsReported)
{
    // Makes the openFolder stub report failure, which should produce one alert naming the path and
    // the reason, plus a log entry.
    folderFailure = QStringLiteral("No application is set up to open it.");
    auto view = make();
    choose(*view, QStringLiteral("Open Save Folder"));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts.first().first, QStringLiteral("Couldn't open the save folder"));
    EXPECT_TRUE(alerts.first().second.contains(settings.savePath()));
    EXPECT_TRUE(alerts.first().second.contains(folderFailure));
    // Pending events are processed before the log snapshot is read.
    QCoreApplication::processEvents();
    const auto logged = DiagnosticLog::shared().snapshot();
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const DiagnosticLog::Entry& entry) {
        return entry.msg.contains(QStringLiteral("Open Save Folder failed"));
    }));
}

TEST_F(MenuBarViewTest, PendingUpdateRenamesTheItemWhichStillChecks)
{
    auto view = make();
    QSignalSpy rebuilt(view.get(), &MenuBarView::rebuilt);
    // Announces a pending update through the checker; the rebuilt item keeps running the same
    // check.
    checker->onPendingUpdateChange(true);
    ASSERT_TRUE(rebuilt.wait(2000));
    EXPECT_FALSE(find(view->menu(), QStringLiteral("Check for Updates\u2026")));
    choose(*view, QStringLiteral("Update Available \u2014 Install\u2026"));
    EXPECT_EQ(checker->checks, 1);
}

TEST_F(MenuBarViewTest, EmptySaveFolderOnlyBeeps)
{
    // With no screenshot in the folder, each item only beeps: nothing opens, no editor appears and
    // no event is sent.
    auto view = make();
    choose(*view, QStringLiteral("Open Last Screenshot"));
    choose(*view, QStringLiteral("Edit Last Screenshot\u2026"));
    EXPECT_EQ(beeps, 2);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(editors.isEmpty());
    EXPECT_TRUE(eventNames().isEmpty());
}

TEST_F(MenuBarViewTest, LastScreenshotOpensAndEditsTheNewestWithItsCloudId)
{
    writeScreenshot(QStringLiteral("Screenshot 2025-01-01 at 10.00.00.png"));
    // The newest file gets a modification time a minute ahead, so the choice cannot depend on two
    // writes landing on the same tick.
    const QString newest = writeScreenshot(QStringLiteral("Screenshot 2025-01-02 at 10.00.00.png"));
    // Set on an open file only: two files written in a row may share their time to the tick.
    QFile touched(newest);
    ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
    ASSERT_TRUE(
        touched.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    touched.close();
    QTemporaryDir storeFolder;
    CloudMappingStore store(storeFolder.path());
    store.setCloudId(QStringLiteral("cloud-42"), QUrl::fromLocalFile(newest));
    // With a mapping store on sync, the editor is expected to receive that store and the cloud id
    // mapped to the newest file.
    sync.cloudMappingStore = &store;

    auto view = make();
    choose(*view, QStringLiteral("Open Last Screenshot"));
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(newest)});
    choose(*view, QStringLiteral("Edit Last Screenshot\u2026"));
    ASSERT_EQ(editors.size(), 1);
    EXPECT_EQ(editors[0].fileURL, QUrl::fromLocalFile(newest));
    EXPECT_EQ(editors[0].image.size(), QSize(40, 30));
    EXPECT_EQ(editors[0].store, &store);
    EXPECT_EQ(editors[0].cloudId, QStringLiteral("cloud-42"));
    // Opening the editor from the menu sends one event whose trigger is "menu_edit_last".
    ASSERT_EQ(eventNames(), QStringList{QStringLiteral("quillshot_markup_editor_opened")});
    EXPECT_EQ(analytics.client->events().first().properties.value(QStringLiteral("trigger")),
              QStringLiteral("menu_edit_last"));
    EXPECT_EQ(beeps, 0);
}

TEST_F(MenuBarViewTest, UnreadableLastScreenshotIsCountedThenBeeps)
{
    // Bytes that are not an image: the event is still sent, then the item beeps and no editor
    // opens.
    writeScreenshot(QStringLiteral("Screenshot broken.png"), "not a png at all");
    auto view = make();
    choose(*view, QStringLiteral("Edit Last Screenshot\u2026"));
    EXPECT_EQ(eventNames(), QStringList{QStringLiteral("quillshot_markup_editor_opened")});
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(editors.isEmpty());
}

TEST_F(MenuBarViewTest, WithoutSyncStoreTheEditorGetsNoCloudId)
{
    const QString file = writeScreenshot(QStringLiteral("Screenshot a.png"));
    auto view = make();
    // Called directly with a file; sync has no mapping store here, so the editor gets a null store
    // and no id.
    view->editLastScreenshot(QUrl::fromLocalFile(file));
    ASSERT_EQ(editors.size(), 1);
    EXPECT_EQ(editors[0].store, nullptr);
    EXPECT_FALSE(editors[0].cloudId.has_value());
}

TEST_F(MenuBarViewTest, StorageFullLineOpensTheDashboardAndAcknowledgesEachTime)
{
    auto view = make();
    // The tray label watches the same sync service, so the badge can be checked alongside the
    // menu.
    MenuBarLabel label(&sync);
    QSignalSpy rebuilt(view.get(), &MenuBarView::rebuilt);
    QSignalSpy badge(&label, &MenuBarLabel::iconChanged);
    sync.setSyncStatus(SyncStatus::storageFull());
    ASSERT_TRUE(rebuilt.wait(2000));
    EXPECT_TRUE(label.showsBadge());
    EXPECT_EQ(badge.size(), 1);

    const QString line = QStringLiteral("\u26A0\uFE0E Storage full \u2014 free up cloud space");
    // Each click clears the pending storage alert, opens the account page and sends one event, yet
    // the line stays in the menu.
    choose(*view, line);
    EXPECT_FALSE(sync.storageFullAlertPending());
    QCoreApplication::processEvents();
    choose(*view, line);
    const QUrl dashboard(QStringLiteral("https://quillshot.app/dashboard/account"));
    EXPECT_EQ(opened, (QList<QUrl>{dashboard, dashboard}));
    EXPECT_EQ(eventNames(), (QStringList{QStringLiteral("quillshot_sync_storage_full_menu_click"),
                                         QStringLiteral("quillshot_sync_storage_full_menu_click")}));
    // The line stays until the status changes.
    EXPECT_TRUE(find(view->menu(), line));

    // Any other status removes the line and the badge; the short wait lets the rebuild run after
    // each change.
    for (const SyncStatus& status :
         {SyncStatus::syncing(), SyncStatus::error(QStringLiteral("offline")), SyncStatus::idle()}) {
        sync.setSyncStatus(status);
        QTest::qWait(1);
        EXPECT_FALSE(find(view->menu(), line));
        EXPECT_FALSE(label.showsBadge());
    }
    // Two badge signals in all: one when storage filled, one when it cleared.
    EXPECT_EQ(badge.size(), 2);
}

TEST_F(MenuBarViewTest, GrantedWhileRunningShowsRelaunchUntilLater)
{
    // Starts without access: the grant item asks the probe once and shows the unavailable message.
    probe->screenCapture = false;
    permissions.checkPermission();
    auto view = make();
    choose(*view, QStringLiteral("Grant Screen Recording Access\u2026"));
    EXPECT_EQ(probe->requests, 1);
    EXPECT_EQ(permissionMessages, QStringList{QStringLiteral("Screen Capture Unavailable")});
    // Polling is stopped so the only later check is the one made when the menu comes on screen.
    permissions.stopPolling();

    // Access arrives while the app runs; the menu notices when it comes on screen.
    probe->screenCapture = true;
    QSignalSpy rebuilt(view.get(), &MenuBarView::rebuilt);
    // Popping the menu up re-checks permission; access now on replaces the grant item with the
    // relaunch lines.
    view->menu()->popup(QPoint(10, 10));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return find(view->menu(), QStringLiteral("Later")) != nullptr; }, 2000));
    view->menu()->hide();
    EXPECT_FALSE(find(view->menu(), QStringLiteral("Grant Screen Recording Access\u2026")));

    // "Later" dismisses the relaunch lines without starting a new instance.
    choose(*view, QStringLiteral("Later"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return find(view->menu(), QStringLiteral("Later")) == nullptr; }, 2000));
    EXPECT_FALSE(find(view->menu(), QStringLiteral("Screen Recording enabled \u2014 relaunch to finish")));
    EXPECT_EQ(instancesStarted, 0);
}

TEST_F(MenuBarViewTest, RelaunchLineRelaunches)
{
    // Access off then on across two checks is what marks a relaunch as needed.
    probe->screenCapture = false;
    permissions.checkPermission();
    probe->screenCapture = true;
    permissions.checkPermission();
    auto view = make();
    choose(*view, QStringLiteral("Screen Recording enabled \u2014 relaunch to finish"));
    EXPECT_EQ(instancesStarted, 1);
}

TEST_F(MenuBarViewTest, SettingsWithoutADelegateOnlyLogs)
{
    // Without a shared delegate, Settings only logs and sends a view event for the general tab.
    AppDelegate::shared = nullptr;
    auto view = make();
    choose(*view, QStringLiteral("Settings\u2026"));
    EXPECT_EQ(settingsLines, QStringList{QStringLiteral("menubar: settings tapped, hasShared=false")});
    ASSERT_EQ(eventNames(), QStringList{QStringLiteral("quillshot_settings_viewed")});
    EXPECT_EQ(analytics.client->events().first().properties.value(QStringLiteral("tab")),
              QStringLiteral("general"));
}

// Without a tray host (the offscreen platform has none) the same commands are offered in a
// window, which follows the menu when its content changes.
TEST_F(MenuBarViewTest, FallbackWindowOffersTheSameCommands)
{
    // The offscreen platform has no tray, so showStatusItem shows a fallback window, found by its
    // object name among visible top-level widgets.
    auto view = make();
    QtAppChrome desktopChrome;
    ASSERT_FALSE(desktopChrome.isTrayAvailable());
    desktopChrome.showStatusItem(QIcon(), QStringLiteral("Quillshot"), view->menu());
    FallbackMenuWindow* window = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String(FallbackMenuWindow::objectNameValue) &&
            widget->isVisible()) {
            window = static_cast<FallbackMenuWindow*>(widget);
        }
    }
    ASSERT_TRUE(window);
    // Enabled commands and submenus, skipping separators, so "Capture with Delay" counts though it
    // is a submenu.
    const auto commands = [&] {
        QStringList result;
        for (QAction* action : view->menu()->actions()) {
            if (!action->isSeparator() && (action->isEnabled() || action->menu())) {
                result.append(action->text());
            }
        }
        return result;
    };
    EXPECT_EQ(window->commandTitles(), commands());
    EXPECT_TRUE(window->commandTitles().contains(QStringLiteral("Capture with Delay")));

    // A recording change must reach the window too, which is polled until "Stop Recording" shows.
    hotkeys->setRecording(true);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window->commandTitles().contains(QStringLiteral("Stop Recording")); }, 2000));
    EXPECT_EQ(window->commandTitles(), commands());
}

TEST(MenuBarViewSettingsTest, SettingsOpensTheDelegatesWindow)
{
    // A real delegate set as shared, with only the settings log replaced and no shortcut service.
    DelegateServices services;
    FakeAppChrome chrome;
    AppDelegate delegate(chrome, {QStringLiteral("quillshot")});
    AppDelegate::shared = &delegate;
    FileService files;
    MenuBarView::Desktop desktop = MenuBarView::Desktop::system();
    QStringList lines;
    desktop.settingsLog = [&lines](const QString& line) { lines.append(line); };
    MenuBarView view(MenuBarView::Services{services.settings, services.permissionService,
                                           services.updaterService, services.syncService, files},
                     nullptr, MenuBarView::defaultShortcuts(), desktop);
    for (QAction* action : view.menu()->actions()) {
        if (action->text() == QStringLiteral("Settings\u2026")) {
            action->trigger();
        }
    }
    EXPECT_EQ(lines, QStringList{QStringLiteral("menubar: settings tapped, hasShared=true")});
    ASSERT_TRUE(delegate.settingsWindow());
    EXPECT_TRUE(QTest::qWaitFor([&] { return delegate.settingsWindow()->isVisible(); }, 2000));
    // Cleared so later tests do not find a pointer to this local delegate.
    AppDelegate::shared = nullptr;
}

} // namespace
