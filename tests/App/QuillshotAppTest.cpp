/*
 * Builds QuillshotApp in the test process with a chrome object and a trace callback, then checks
 * what start-up leaves behind. It checks the order of its steps, the AppDelegate shared pointers,
 * how the services point at each other, the analytics events over two starts, the launch restore
 * that finishes later, destruction that waits for pool work, and the tray item with its menu.
 * SetUp swaps in a recording analytics observer and a fresh emit throttle, and TearDown puts both
 * previous ones back. Tests reach the app only through start() and read results from steps, chrome
 * and analytics.
 */
#include "App/AppDelegate.h"
#include "App/QuillshotApp.h"
#include "Models/AppSettings.h"
#include "Platform/FakeAppChrome.h"
#include "Platform/GlobalShortcutRegistrar.h"
#include "Services/AccountSessionService.h"
#include "Services/Analytics.h"
#include "Services/FileService.h"
#include "Services/HotkeyService.h"
#include "Services/RecordingAnalyticsClient.h"
#include "Services/RecordingService.h"
#include "Services/SyncService.h"
#include "Services/VeldaneAccountBridge.h"
#include "Utilities/UserDefaults.h"
#include "VeldaneAccount/AnalyticsEmitThrottle.h"
#include "Views/MenuBarView.h"
#include "support/TestDefaults.h"

#include <QMenu>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <atomic>

namespace {

class QuillshotAppTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The returned previous observer is kept so TearDown can reinstall it. Until then every
        // event the app emits lands in analytics.
        m_previousClient = Analytics::setInputObserver(analytics);
        // A new throttle for each test, so throttle state from an earlier test cannot change which
        // events this one records.
        m_previousThrottle = Analytics::setEmitThrottle(freshThrottle());
    }
    void TearDown() override
    {
        // Restores in the same pairs SetUp swapped, so later tests see the observer and throttle
        // that were there before.
        Analytics::setInputObserver(m_previousClient);
        Analytics::setEmitThrottle(m_previousThrottle);
    }

    // Each process has its own throttle; a test that starts the app twice stands for two processes.
    static std::shared_ptr<AnalyticsEmitThrottle> freshThrottle()
    {
        // Production options give the same throttling a real process has. The first-open test
        // depends on that.
        return std::make_shared<AnalyticsEmitThrottle>(AnalyticsEmitThrottleOptions::production());
    }

    // Every call builds a new app on the same chrome. The trace lambda appends each step name to
    // steps, so a second start's steps follow the first's.
    std::unique_ptr<QuillshotApp> start()
    {
        return std::make_unique<QuillshotApp>(QuillshotApp::Environment{
            .chrome = chrome,
            .trace = [this](const char* step) { steps.append(QString::fromLatin1(step)); },
        });
    }

    ScopedMemoryDefaults defaults;
    // Receives the tray item, icon and menu the app shows. The tray tests read them back from here
    // rather than from a real desktop.
    FakeAppChrome chrome;
    QStringList steps;
    std::shared_ptr<RecordingAnalyticsClient> analytics = std::make_shared<RecordingAnalyticsClient>();

private:
    // Held only so TearDown can restore it. Typed as the base client because setInputObserver
    // returns that.
    std::shared_ptr<AnalyticsClient> m_previousClient;
    std::shared_ptr<AnalyticsEmitThrottle> m_previousThrottle;
};

TEST_F(QuillshotAppTest, StartUpRunsInItsFixedOrder)
{
    // The trace callback appends each step as start-up reaches it. Comparing the whole list checks
    // the order and that no step is missing or repeated.
    auto app = start();
    const QStringList expected = {
        QStringLiteral("appDelegate"),          QStringLiteral("crashCapture"),
        QStringLiteral("osVersion"),            QStringLiteral("errorReports"),
        QStringLiteral("regionProbe"),          QStringLiteral("analytics"),
        QStringLiteral("settings"),             QStringLiteral("permissionService"),
        QStringLiteral("fileService"),          QStringLiteral("deviceService"),
        QStringLiteral("accountSessionService"), QStringLiteral("veldaneAccountBridge"),
        QStringLiteral("syncService"),          QStringLiteral("cloudMappingStore"),
        QStringLiteral("syncOutbox"),           QStringLiteral("syncSettings"),
        QStringLiteral("updaterService"),       QStringLiteral("captureService"),
        QStringLiteral("overlayService"),       QStringLiteral("scrollCaptureService"),
        QStringLiteral("recordingService"),     QStringLiteral("hotkeyService"),
        QStringLiteral("fileServiceSync"),      QStringLiteral("sessionSync"),
        QStringLiteral("deviceID"),             QStringLiteral("processHelpers"),
        QStringLiteral("sharedReferences"),
    };
    EXPECT_EQ(steps, expected);
}

TEST_F(QuillshotAppTest, SharedReferencesAreTheAppsOwnServices)
{
    auto app = start();
    // Address equality shows that each static points at this app's own service, not at another
    // instance.
    EXPECT_EQ(AppDelegate::sharedSettings, &app->settings());
    EXPECT_EQ(AppDelegate::sharedPermissionService, &app->permissionService());
    EXPECT_EQ(AppDelegate::sharedAccountSessionService, &app->accountSessionService());
    EXPECT_EQ(AppDelegate::sharedVeldaneAccountBridge, &app->veldaneAccountBridge());
    EXPECT_EQ(AppDelegate::sharedHotkeyService, &app->hotkeyService());
    EXPECT_EQ(AppDelegate::sharedDeviceService, &app->deviceService());
    EXPECT_EQ(AppDelegate::sharedSyncService, &app->syncService());
    EXPECT_EQ(AppDelegate::sharedUpdaterService, &app->updaterService());
}

TEST_F(QuillshotAppTest, ServicesAreWiredToEachOther)
{
    auto app = start();
    EXPECT_EQ(app->fileService().syncService, &app->syncService());
    EXPECT_EQ(app->accountSessionService().syncService, &app->syncService());
    EXPECT_EQ(app->accountSessionService().bridge(), &app->veldaneAccountBridge());
    EXPECT_EQ(app->syncService().cloudMappingStore, &app->cloudMappingStore());
    EXPECT_NE(app->syncService().outbox, nullptr);
    EXPECT_EQ(app->syncService().appSettings, &app->settings());
    // Comparing addresses checks that the hotkey service uses the app's own recording service and
    // settings, not copies of them.
    EXPECT_EQ(&app->hotkeyService().recordingService, &app->recordingService());
    EXPECT_EQ(&app->hotkeyService().settings, &app->settings());
    // Only checks that start-up installed the callbacks, not what they do.
    EXPECT_TRUE(app->recordingService().onCompleted);
    EXPECT_TRUE(app->recordingService().onFailed);
}

TEST_F(QuillshotAppTest, EveryStartAsksForTheRelaunchEventAndTheFirstStartForFirstOpen)
{
    // The expected result is relaunched then first_opened from the first start, then only
    // relaunched from the second, because the first-open marker now exists.
    auto first = start();
    // The first-open marker is read and written off the main thread; the event follows.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return analytics->eventNames().contains(QStringLiteral("quillshot_app_first_opened")); }, 10000));
    first.reset();
    // A new throttle, as a second process would have. Keeping the first one could hold back the
    // second relaunched event.
    Analytics::setEmitThrottle(freshThrottle());
    auto second = start();
    EXPECT_EQ(analytics->eventNames(),
              (QStringList{QStringLiteral("quillshot_app_relaunched"), QStringLiteral("quillshot_app_first_opened"),
                           QStringLiteral("quillshot_app_relaunched")}));
}

TEST_F(QuillshotAppTest, LaunchRestoreCompletesAfterStartUpReturns)
{
    auto app = start();
    // Still false right after construction, which shows that the restore does not run inside
    // start-up.
    EXPECT_FALSE(app->accountSessionService().didCompleteLaunchRestore());
    QSignalSpy restored(&app->accountSessionService(), &AccountSessionService::didCompleteLaunchRestoreChanged);
    // Waits up to 1 s for the change signal that marks the restore as done.
    ASSERT_TRUE(restored.wait(1000));
    EXPECT_TRUE(app->accountSessionService().didCompleteLaunchRestore());
}

TEST_F(QuillshotAppTest, ServicesOutliveWorkStillRunningOnTheSharedPool)
{
    // As a save's hand-off to the sync engine does at a quit: still at work on the shared pool when
    // the app is destroyed.
    auto app = start();
    std::atomic<bool> servicesGone{false};
    // The sync service's destroyed signal marks the moment the services go away.
    QObject::connect(&app->syncService(), &QObject::destroyed, [&servicesGone] { servicesGone = true; });
    std::atomic<bool> goneWhileRunning{false};
    QSemaphore running;
    // The task releases the semaphore first. Only then does acquire() below return and the app get
    // reset, so the work is surely running during destruction.
    QThreadPool::globalInstance()->start([&] {
        running.release();
        // Far longer than the destruction takes to reach the services when nothing holds it back.
        for (int i = 0; i < 50 && !servicesGone; ++i) {
            QThread::msleep(10);
        }
        goneWhileRunning = servicesGone.load();
    });
    running.acquire();
    // If destruction waits for the shared pool, destroyed fires only after the task ends, so
    // goneWhileRunning stays false.
    app.reset();
    // Lets the task finish before its captured locals go out of scope.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(servicesGone);
    EXPECT_FALSE(goneWhileRunning) << "the services went while work on the shared pool still ran";
}

TEST_F(QuillshotAppTest, SceneShowsTheTrayItemWithItsMenu)
{
    auto app = start();
    // Constructing the app shows no tray item; only showScene() does.
    EXPECT_FALSE(chrome.isStatusItemShown());
    app->showScene();
    EXPECT_TRUE(chrome.isStatusItemShown());
    ASSERT_TRUE(chrome.statusMenu);
    // The tray shows the menu owned by the menu bar view itself.
    EXPECT_EQ(chrome.statusMenu, app->menuBarView()->menu());
    EXPECT_FALSE(chrome.statusIcon.isNull());
    EXPECT_FALSE(chrome.statusMenu->actions().isEmpty());
}

TEST_F(QuillshotAppTest, FullStorageBadgesTheTrayIconUntilItClears)
{
    auto app = start();
    app->showScene();
    // Renders the plain icon at 32 px as the baseline for both comparisons.
    const QImage plainImage = chrome.statusIcon.pixmap(32).toImage();
    app->syncService().setSyncStatus(SyncStatus::storageFull());
    EXPECT_NE(chrome.statusIcon.pixmap(32).toImage(), plainImage);
    app->syncService().setSyncStatus(SyncStatus::idle());
    // Going back to idle must restore the exact plain pixels, not just some other image.
    EXPECT_EQ(chrome.statusIcon.pixmap(32).toImage(), plainImage);
}

TEST_F(QuillshotAppTest, MenuShowsTheShortcutKeysTheUserChose)
{
    // Stored before start() so the menu is built from this value and not from a default.
    UserDefaults::standard().setValue(GlobalShortcutRegistrar::storageKey(QStringLiteral("captureMain")),
                                      QStringLiteral("Ctrl+F9"));
    auto app = start();
    app->showScene();
    // Re-reads the actions on every call, so a menu rebuilt after aboutToShow is seen.
    const auto texts = [&] {
        QStringList all;
        for (const QAction* action : app->menuBarView()->menu()->actions()) {
            all << action->text();
        }
        return all;
    };
    // Region capture is labelled with the captureMain keys followed by "then 1".
    EXPECT_TRUE(texts().contains(QStringLiteral("Capture Region  Ctrl+F9 then 1")))
        << texts().join(u'|').toStdString();

    // A change made while the app runs shows the next time the menu opens.
    app->hotkeyService().shortcutRegistrar().setShortcut(QStringLiteral("recordRegion"),
                                                         QKeySequence(Qt::CTRL | Qt::Key_F10));
    // Emitting aboutToShow by hand does what opening the menu does. The new recordRegion keys
    // appear with no "then" suffix.
    Q_EMIT app->menuBarView()->menu()->aboutToShow();
    EXPECT_TRUE(texts().contains(QStringLiteral("Record Region  Ctrl+F10")))
        << texts().join(u'|').toStdString();
}

} // namespace
