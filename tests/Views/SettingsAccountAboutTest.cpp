// The Account and About panes of the settings window, offscreen with fake services: which rows
// show for whom, the sign-in started from the pane, the sync and backup rows, the reset
// confirmation, the About switches and the manual diagnostic report with its sheets.
#include "Models/AppSettings.h"
#include "Platform/FakeAppChrome.h"
#include "Platform/FakeMicrophoneList.h"
#include "Services/AccountSessionService.h"
#include "Services/DiagnosticError.h"
#include "Services/DiagnosticLog.h"
#include "Services/UpdaterService.h"
#include "VeldaneAccount/ErrorTelemetryConsent.h"
#include "VeldaneAccount/Internal/FilledButton.h"
#include "VeldaneAccount/VeldaneProviderButtons.h"
#include "Views/AboutSettingsForm.h"
#include "Views/AccountSettingsForm.h"
#include "Views/DiagnosticErrorSheet.h"
#include "Views/DiagnosticSuccessSheet.h"
#include "Views/MiddleElidedLabel.h"
#include "Views/OptOutNoteSheet.h"
#include "Views/SettingsView.h"
#include "Views/ToggleSwitch.h"
#include "support/FakeAccountSetup.h"
#include "support/ScopedAnalytics.h"
#include "support/SyncApiSetup.h"
#include "support/TaskWait.h"

#include <QClipboard>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <QCoro/QCoroSignal>

#include <gtest/gtest.h>

namespace {

using State = VeldaneAccountManager::State;

// Builds a signed-in manager state with a fixed account ID, so the cases differ only in the
// e-mail.
State signedIn(const QString& email)
{
    return State::signedIn(
        VeldaneAccount(VeldaneAccountID(QStringLiteral("va_0f8c2d3e-aaaa-4bbb-8ccc-000000000001")), email));
}

// Fires the timer a waiting task is parked on, and lets the task go on.
void fire(QTimer& timer)
{
    // The single-shot connection sets fired on this timeout only. Starting the timer at zero delay
    // fires it on the next event pass, which resumes any task awaiting its timeout. The wait fails
    // the test after one second, and the closing processEvents lets work queued by the resumed
    // task run before the caller checks.
    bool fired = false;
    QObject::connect(
        &timer, &QTimer::timeout, &timer, [&fired] { fired = true; }, Qt::SingleShotConnection);
    timer.setSingleShot(true);
    timer.start(0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return fired; }, 1000));
    QCoreApplication::processEvents();
}

// An update checker that is there (so checks can run) and counts the checks.
class CountingChecker : public UpdateChecker {
public:
    // Counts through a pointer into the fixture, so the count stays readable after the checker is
    // handed to an UpdaterService as a unique_ptr.
    explicit CountingChecker(int* checks)
        : m_checks(checks)
    {
    }
    void checkForUpdates() override { ++*m_checks; }
    bool canCheckForUpdates() const override { return true; }

private:
    int* m_checks;
};

// A sleep the test ends by hand, standing for the clock of the copy confirmation.
struct FakeClock {
    QList<std::chrono::milliseconds> waits;
    QTimer wake;

    // Each call records the requested duration in waits, then stays suspended until advance()
    // fires wake. Nothing resumes on its own, so the test decides when the copy confirmation ends.
    std::function<QCoro::Task<>(std::chrono::milliseconds)> sleep()
    {
        return [this](std::chrono::milliseconds duration) -> QCoro::Task<> {
            waits.append(duration);
            co_await qCoro(&wake, &QTimer::timeout);
        };
    }
    void advance() { fire(wake); }
};

class SettingsPaneTest : public testing::Test {
protected:
    // The services point at fixture members, so a test can change settings or sync state before
    // show(). The desktop hooks record calls instead of opening choosers, browsers or sign-in, or
    // clearing data.
    SettingsPaneTest()
    {
        // The real sync engine, pointed at local fakes; the tests sign in where they need to.
        services.settings = &settings;
        services.accountSessionService = &sync.session;
        services.syncService = &sync.sync;
        services.updaterService = &updater;
        services.microphones = std::make_shared<FakeMicrophoneList>();
        desktop.chooseBackupFolder = [this](QWidget*, const QString&) { return chosenFolder; };
        desktop.openUrl = [this](const QUrl& url) { opened.append(url); };
        desktop.presentSignIn = [this] { ++signInPresented; };
        desktop.resetLocalData = [this](AccountSessionService&) { ++resets; };
        // The report task stays suspended until answerReport fires reportAnswer. It then rethrows
        // reportError when one is set and otherwise returns reportCode, so a test can look at the
        // sending state before choosing the outcome.
        desktop.sendDiagnosticReport = [this]() -> QCoro::Task<QString> {
            ++reportsSent;
            co_await qCoro(&reportAnswer, &QTimer::timeout);
            if (reportError) {
                std::rethrow_exception(reportError);
            }
            co_return reportCode;
        };
        desktop.sleep = clock.sleep();
    }
    // A window holding the pane's view, shown.
    SettingsView* show(SettingsPane pane)
    {
        // Each call replaces the previous window, and the unique_ptr destroys it along with its
        // view, so a pane can be shown again after state changes. processEvents lets work started
        // while showing run before the checks.
        window = std::make_unique<QWidget>();
        auto* view = new SettingsView(pane, services, desktop, window.get());
        window->show();
        QCoreApplication::processEvents();
        return view;
    }
    template <typename T = QAbstractButton> T* control(const QString& name) const
    {
        // Looks a control up by object name; a missing one records a failure naming it, but null
        // is still returned.
        T* found = window->findChild<T*>(name);
        EXPECT_TRUE(found) << name.toStdString();
        return found;
    }
    // isVisibleTo the window makes a control count as shown when it would be visible with its
    // window, independent of the window's own state on screen.
    bool shown(const QString& name) const { return control<QWidget>(name)->isVisibleTo(window.get()); }
    bool textShown(const QString& text) const
    {
        // Matches labels by exact text and visibility; any one such label is enough.
        for (QLabel* label : window->findChildren<QLabel*>()) {
            if (label->text() == text && label->isVisibleTo(window.get())) {
                return true;
            }
        }
        return false;
    }
    bool sectionShown(const QString& title) const
    {
        for (QGroupBox* box : window->findChildren<QGroupBox*>()) {
            // Group box titles write a literal & as && so it does not become a mnemonic, so each
            // title is unescaped before comparing. The first matching box decides, and a title
            // found nowhere fails the test.
            if (box->title().replace(QStringLiteral("&&"), QStringLiteral("&")) == title) {
                return box->isVisibleTo(window.get());
            }
        }
        ADD_FAILURE() << "no section " << title.toStdString();
        return false;
    }
    void answerReport(std::optional<QString> code, std::exception_ptr error = nullptr)
    {
        // A nullopt code leaves an empty string. When an error is given, the rethrow in the report
        // hook takes precedence over the code.
        reportCode = code.value_or(QString());
        reportError = error;
        fire(reportAnswer);
    }
    QStringList eventNames() const
    {
        QStringList names;
        for (const auto& event : sync.analytics.client->events()) {
            names.append(event.name);
        }
        return names;
    }

    // Supplies the session, sync engine, fake product API, analytics client and defaults store
    // that the tests read and drive.
    SyncApiSetup sync;
    AppSettings settings;
    FakeAppChrome chrome;
    int updateChecks = 0;
    // Built with no update checker, so the About pane shows its update controls disabled unless a
    // test swaps in another service.
    UpdaterService updater{chrome, nullptr, [](const QString&, const QString&) {}};
    SettingsView::Services services;
    SettingsView::Desktop desktop;
    FakeClock clock;
    std::unique_ptr<QWidget> window;

    // Returned by the folder chooser hook; nullopt stands for a cancelled dialog.
    std::optional<QString> chosenFolder;
    QList<QUrl> opened;
    int signInPresented = 0;
    int resets = 0;
    int reportsSent = 0;
    // Fired by answerReport to release the pending report task.
    QTimer reportAnswer;
    QString reportCode;
    std::exception_ptr reportError;
};

// ---- Account pane ----

TEST_F(SettingsPaneTest, AccountRowsFollowWhoIsSignedIn)
{
    // Sync and backup on: a signed-out user still sees none of their sections.
    sync.sync.setSyncEnabled(true);
    settings.setBackupEnabled(true);
    // The signed-in flag comes from whether email has a value, so an empty e-mail still counts as
    // signed in for Sign out and the links but hides the e-mail row.
    struct Case {
        const char* what;
        std::optional<QString> email;
        bool emailRow;
    };
    const Case cases[] = {
        {"signed in with an e-mail", QStringLiteral("ada@example.com"), true},
        {"signed in with an empty e-mail", QString(), false},
        {"signed out", std::nullopt, false},
    };
    for (const Case& c : cases) {
        // Each case sets the state and then builds a new pane, so nothing carries over from the
        // previous case's window.
        sync.session.applyManagerState(c.email ? signedIn(*c.email) : State::signedOut());
        show(SettingsPane::account);
        const bool in = c.email.has_value();
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shown(QStringLiteral("accountEmail")), c.emailRow);
        if (c.emailRow) {
            EXPECT_EQ(control<QLabel>(QStringLiteral("accountEmail"))->text(), *c.email);
        }
        EXPECT_EQ(shown(QStringLiteral("Sign out")), in);
        for (const char* link : {"Manage devices", "Export my data", "Delete account"}) {
            EXPECT_EQ(shown(QLatin1String(link)), in) << link;
        }
        // The provider sign-in buttons take the place of the account rows and show only when
        // signed out.
        EXPECT_EQ(window->findChild<VeldaneProviderButtons*>()->isVisibleTo(window.get()), !in);
        QCoreApplication::processEvents();
        EXPECT_EQ(textShown(QStringLiteral("Sign in to sync your screenshots across every device.")), !in);
        // Advanced and its reset button stay visible in every sign-in state.
        EXPECT_TRUE(sectionShown(QStringLiteral("Advanced")));
        EXPECT_TRUE(shown(QStringLiteral("Reset & clear local data")));
        for (const char* section : {"Your Veldane apps", "Cloud Sync", "Local Backup"}) {
            EXPECT_EQ(sectionShown(QLatin1String(section)), in) << section;
        }
    }
}

TEST_F(SettingsPaneTest, TheAccountLinksOpenTheAccountPage)
{
    sync.session.applyManagerState(signedIn(QStringLiteral("ada@example.com")));
    show(SettingsPane::account);
    // All three links are expected to open the same account page.
    for (const char* link : {"Manage devices", "Export my data", "Delete account"}) {
        control(QLatin1String(link))->click();
    }
    ASSERT_EQ(opened.size(), 3);
    for (const QUrl& url : opened) {
        EXPECT_EQ(url, QUrl(QStringLiteral("https://veldane.com/account")));
    }
}

TEST_F(SettingsPaneTest, SignOutClearsTheStatusAndOpensTheSignIn)
{
    sync.session.applyManagerState(signedIn(QStringLiteral("ada@example.com")));
    show(SettingsPane::account);
    // Sign out both presents the sign-in and hides the status line.
    control(QStringLiteral("Sign out"))->click();
    EXPECT_EQ(signInPresented, 1);
    EXPECT_FALSE(shown(QStringLiteral("accountStatus")));
}

class AccountSignInTest : public SettingsPaneTest {
protected:
    AccountSignInTest()
    {
        // The bridge from the fake account setup is attached to the session, so sign-ins go
        // through its fake browser and identity service.
        bridge = setup.makeBridge();
        sync.session.attach(bridge.get());
    }
    AccountSettingsForm* form() const { return window->findChild<AccountSettingsForm*>(); }
    QString status() const
    {
        auto* label = control<QLabel>(QStringLiteral("accountStatus"));
        return label->isVisibleTo(window.get()) ? label->text() : QString();
    }
    // The column in view: a replaced one lingers, hidden, until the event loop deletes it.
    VeldaneProviderButtons* providers() const
    {
        for (auto* column : window->findChildren<VeldaneProviderButtons*>()) {
            if (!column->isHidden()) {
                return column;
            }
        }
        return nullptr;
    }
    void waitForSubmission()
    {
        // Sign-in runs asynchronously, so this polls for up to ten seconds until the form stops
        // submitting.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form()->accountIsSubmitting(); }, 10000));
    }

    FakeAccountSetup setup;
    std::unique_ptr<VeldaneAccountBridge> bridge;
};

TEST_F(AccountSignInTest, EachSignInResultLeavesItsStatusLine)
{
    struct Case {
        const char* what;
        std::function<void()> arrange;
        QString status;
        bool signedInAfter;
    };
    // arrange sets what the fake browser does when a page opens. It either completes sign-in on
    // that page, cancels the pending sign-in, or completes it against an exchange endpoint
    // answering 503, which the pane reports as a server error.
    const Case cases[] = {
        {"completed",
         [this] { setup.onOpen = [this](const QUrl& page) { setup.signInOnPage(*bridge, page); }; },
         QStringLiteral("Signed in."), true},
        {"cancelled", [this] { setup.onOpen = [this](const QUrl&) { sync.session.cancelPendingSignIn(); }; },
         QString(), false},
        {"failed",
         [this] {
             setup.service.setAnswer(QStringLiteral("/api/app-sessions/exchange"),
                                     FakeIdentityService::Answer::json(503, {}));
             setup.onOpen = [this](const QUrl& page) { setup.signInOnPage(*bridge, page); };
         },
         QStringLiteral("Server error (503)."), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts signed out with fresh fake answers, so a sign-in completed by an
        // earlier case cannot carry into the next.
        TaskWait::run(sync.session.signOutAndWait());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sync.session.isAuthenticated(); }, 5000));
        setup.service.clearAnswers();
        c.arrange();
        show(SettingsPane::account);
        form()->signInFromSettings(OAuthDriver::ProviderHint::google);
        EXPECT_EQ(status(), QStringLiteral("Opening your browser…"));
        ASSERT_NO_FATAL_FAILURE(waitForSubmission());
        EXPECT_EQ(status(), c.status);
        QTest::qWait(50);
        EXPECT_EQ(sync.session.isAuthenticated(), c.signedInAfter);
        EXPECT_EQ(shown(QStringLiteral("Sign out")), c.signedInAfter);
    }
}

TEST_F(AccountSignInTest, ASignInUnderWayDisablesSignOutAndResetAndBusiesTheProviders)
{
    show(SettingsPane::account);
    // The browser opens and nobody answers.
    form()->signInFromSettings(OAuthDriver::ProviderHint::email);
    // No onOpen is set, so the page opens and nothing answers, which keeps the sign-in pending for
    // the checks below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !setup.opened.isEmpty(); }, 5000));
    EXPECT_TRUE(form()->accountIsSubmitting());
    EXPECT_FALSE(control(QStringLiteral("Reset & clear local data"))->isEnabled());
    EXPECT_FALSE(control(QStringLiteral("Sign out"))->isEnabled());
    ASSERT_TRUE(providers());
    EXPECT_TRUE(providers()->property("busy").toBool());
    ASSERT_TRUE(providers()->cancelLink());

    // Its cancel link ends the sign-in, which clears the line and frees the buttons.
    providers()->cancelLink()->click();
    ASSERT_NO_FATAL_FAILURE(waitForSubmission());
    EXPECT_EQ(status(), QString());
    EXPECT_TRUE(control(QStringLiteral("Reset & clear local data"))->isEnabled());
    ASSERT_TRUE(providers());
    EXPECT_FALSE(providers()->property("busy").toBool());
}

TEST_F(AccountSignInTest, ShowingThePaneSignedOutCancelsASignInStartedElsewhere)
{
    // A browser sign-in started from the onboarding is waiting.
    QWidget onboarding;
    onboarding.show();
    // beginSignIn is called on the session directly, not through the pane. Showing the pane while
    // signed out must cancel it, and the pending task is awaited for at most five seconds.
    auto pending = sync.session.beginSignIn(OAuthDriver::ProviderHint::apple);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !setup.opened.isEmpty(); }, 5000));
    show(SettingsPane::account);
    const SignInResult result = TaskWait::run(std::move(pending), 5000);
    EXPECT_EQ(result, SignInResult::cancelled());
}

TEST_F(SettingsPaneTest, SyncRowsShowTheEngineFigures)
{
    sync.signIn();
    for (const char* id : {"ss_a", "ss_b"}) {
        // Two screenshots of 4000 bytes each against a limit of 1 << 30 bytes are expected to read
        // 8 KB of 1.0 GB, a fraction so small that the bar shows 0.
        FakeProductApi::Item item;
        item.cloudId = QString::fromLatin1(id);
        item.image.data = QByteArray(4000, 'x');
        sync.api.addScreenshot(sync.account.accountId, item);
    }
    sync.api.setStorageLimit(qint64(1) << 30);
    show(SettingsPane::account);
    // With sync off the storage figures are hidden even though the API holds data.
    EXPECT_FALSE(shown(QStringLiteral("storageBar"))) << "sync is off";
    // Turning sync on brings the figures into view, fetched from the product API.
    control<ToggleSwitch>(QStringLiteral("Sync screenshots to the cloud"))->click();
    EXPECT_TRUE(sync.sync.isSyncEnabled());
    // Until the API answers there are no figures to show.
    EXPECT_EQ(control<QLabel>(QStringLiteral("storageUsed"))->text(), QStringLiteral("Checking storage…"));
    EXPECT_FALSE(shown(QStringLiteral("screenshotCount")));
    EXPECT_FALSE(shown(QStringLiteral("storageBar")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sync.sync.screenshotCount() == 2; }, 10000));
    EXPECT_TRUE(shown(QStringLiteral("storageBar")));
    EXPECT_EQ(control<QLabel>(QStringLiteral("screenshotCount"))->text(), QStringLiteral("2 screenshots"));
    EXPECT_EQ(control<QLabel>(QStringLiteral("storageUsed"))->text(), QStringLiteral("8 KB of 1.0 GB"));
    EXPECT_EQ(control<QProgressBar>(QStringLiteral("storageBar"))->value(), 0);

    struct Case {
        const char* what;
        SyncStatus status;
        bool syncing;
        bool error;
    };
    // Each status shows only its own row: syncing shows syncingRow, an error shows syncError with
    // the status message, and storage full and idle show neither.
    const Case cases[] = {
        {"syncing", SyncStatus::syncing(), true, false},
        {"error", SyncStatus::error(QStringLiteral("Sync is temporarily unavailable.")), false, true},
        {"storage full", SyncStatus::storageFull(), false, false},
        {"idle", SyncStatus::idle(), false, false},
    };
    for (const Case& c : cases) {
        sync.sync.setSyncStatus(c.status);
        EXPECT_EQ(shown(QStringLiteral("syncingRow")), c.syncing) << c.what;
        EXPECT_EQ(shown(QStringLiteral("syncError")), c.error) << c.what;
        if (c.error) {
            EXPECT_EQ(control<QLabel>(QStringLiteral("syncError"))->text(), c.status.message);
        }
    }

    // With no last sync date the row stays hidden.
    EXPECT_FALSE(shown(QStringLiteral("lastSync")));
    // A date 125 seconds back reads 2 min, 5 sec, as relativeDuration formats it. The label is
    // then expected to change within three seconds as time passes.
    sync.sync.setLastSyncDate(QDateTime::currentDateTimeUtc().addSecs(-125));
    EXPECT_TRUE(shown(QStringLiteral("lastSync")));
    EXPECT_EQ(control<QLabel>(QStringLiteral("lastSync"))->text(),
              QStringLiteral("Last synced 2 min, 5 sec ago"));
    // It keeps itself current.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return control<QLabel>(QStringLiteral("lastSync"))->text() !=
                   QStringLiteral("Last synced 2 min, 5 sec ago");
        },
        3000));
}

TEST_F(SettingsPaneTest, StorageFiguresTheApiCannotGiveShowAsUnavailable)
{
    const QString storage = QStringLiteral("/api/quillshot/storage");
    const auto label = [this](const char* name) { return control<QLabel>(QLatin1String(name))->text(); };
    sync.signIn();
    for (const char* id : {"ss_a", "ss_b", "ss_c", "ss_d"}) {
        FakeProductApi::Item item;
        item.cloudId = QString::fromLatin1(id);
        item.image.data = QByteArray(4096, 'x');
        sync.api.addScreenshot(sync.account.accountId, item);
    }
    sync.api.setStorageLimit(qint64(1) << 30);
    // Every storage request answers 500 until clearAnswers, so the first fetch after sync turns on
    // yields no figures.
    sync.api.setAnswer(storage, FakeProductApi::Answer::json(500, {}));
    // The switch's own registration is refused, so it brings nothing along.
    const QString devices = QStringLiteral("/api/quillshot/devices");
    sync.api.enqueue(devices, FakeProductApi::Answer::json(404, {}));
    show(SettingsPane::account);
    control<ToggleSwitch>(QStringLiteral("Sync screenshots to the cloud"))->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return label("storageUsed") == QStringLiteral("Storage usage unavailable"); }, 10000));
    EXPECT_FALSE(shown(QStringLiteral("screenshotCount")));
    EXPECT_FALSE(shown(QStringLiteral("storageBar")));
    EXPECT_FALSE(shown(QStringLiteral("storageNote")));
    // Waiting for the single devices request confirms the refused registration has run before the
    // answers change.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sync.api.requestCount(devices) == 1; }, 10000));

    // The API is back: the next request it answers brings the figures with it.
    sync.api.clearAnswers();
    // The storage request count is taken before registering the device again, which is expected to
    // fetch storage exactly once more. Four 4096-byte screenshots then read 16 KB of 1.0 GB.
    const int asked = sync.api.requestCount(storage);
    TaskWait::run(sync.sync.registerDevice(QStringLiteral("launch"), true));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return label("storageUsed") == QStringLiteral("16 KB of 1.0 GB"); }, 10000));
    EXPECT_EQ(label("screenshotCount"), QStringLiteral("4 screenshots"));
    EXPECT_TRUE(shown(QStringLiteral("storageBar")));
    EXPECT_FALSE(shown(QStringLiteral("storageNote")));
    EXPECT_EQ(sync.api.requestCount(storage), asked + 1);

    // Failing again, the figures stay, saying how old they are.
    sync.api.setAnswer(storage, FakeProductApi::Answer::json(503, {}));
    // refreshStorageUsage alone reaches the failing endpoint again; only a few seconds have
    // passed, so the note's age ends in sec.
    TaskWait::run(sync.sync.refreshStorageUsage());
    EXPECT_EQ(label("storageUsed"), QStringLiteral("16 KB of 1.0 GB"));
    EXPECT_EQ(label("screenshotCount"), QStringLiteral("4 screenshots"));
    EXPECT_TRUE(shown(QStringLiteral("storageNote")));
    EXPECT_TRUE(label("storageNote").startsWith(QStringLiteral("Storage usage unavailable — figures from ")))
        << label("storageNote").toStdString();
    EXPECT_TRUE(label("storageNote").endsWith(QStringLiteral(" sec ago")));
}

TEST(AccountSettingsFormTest, CountsDurationsAndTheStorageBar)
{
    // The singular form is used only for exactly 1.
    const std::pair<qint64, const char*> counts[] = {
        {0, "0 screenshots"}, {1, "1 screenshot"}, {2, "2 screenshots"}};
    for (const auto& [count, text] : counts) {
        EXPECT_EQ(AccountSettingsForm::screenshotCountText(count), QLatin1String(text));
    }
    struct Fraction {
        qint64 used;
        qint64 limit;
        double fraction;
    };
    // A limit of 0 counts as 1, so any usage above zero is full, and a negative limit also gives
    // 1.0 for 5 used. Results cap at 1.0. The 1 GiB of 2 GiB case uses qint64 sizes beyond int
    // range and must give exactly 0.5.
    const Fraction fractions[] = {
        {0, 0, 0.0},                   // a limit of 0 counts as 1
        {1, 0, 1.0},                   //
        {1073741824, 2147483648, 0.5}, // past what an int holds
        {3221225472, 2147483648, 1.0}, // over the quota: full
        {5, -3, 1.0},                  //
    };
    for (const Fraction& f : fractions) {
        EXPECT_DOUBLE_EQ(AccountSettingsForm::storageFraction(f.used, f.limit), f.fraction)
            << f.used << "/" << f.limit;
    }
    // At most the two largest units are shown: 200000 seconds is 2 days (172800) plus 27200, which
    // is 7 hr with 2000 seconds left over and dropped. Negative input reads 0 sec.
    const std::pair<qint64, const char*> durations[] = {
        {0, "0 sec"},          {59, "59 sec"},         {60, "1 min"},
        {125, "2 min, 5 sec"}, {3600, "1 hr"},         {3720, "1 hr, 2 min"},
        {86400, "1 day"},      {90000, "1 day, 1 hr"}, {200000, "2 days, 7 hr"},
        {-5, "0 sec"},
    };
    for (const auto& [seconds, text] : durations) {
        EXPECT_EQ(AccountSettingsForm::relativeDuration(seconds), QLatin1String(text)) << seconds;
    }
}

TEST_F(SettingsPaneTest, BackupRowsAndTheFolderChooser)
{
    sync.session.applyManagerState(signedIn(QStringLiteral("ada@example.com")));
    show(SettingsPane::account);
    EXPECT_FALSE(shown(QStringLiteral("backupPath")));
    control<ToggleSwitch>(QStringLiteral("Back up screenshots to a second folder"))->click();
    EXPECT_TRUE(settings.backupEnabled());
    auto* path = control<MiddleElidedLabel>(QStringLiteral("backupPath"));
    EXPECT_TRUE(path->isVisibleTo(window.get()));
    EXPECT_EQ(path->text(), QStringLiteral("No folder selected"));
    EXPECT_TRUE(path->property("placeholder").toBool());

    // A cancelled chooser changes nothing; a chosen folder is stored and shown.
    QPushButton* choose = nullptr;
    // Takes the last button named Choose… that the window holds.
    for (QPushButton* button : window->findChildren<QPushButton*>(QStringLiteral("Choose…"))) {
        choose = button;
    }
    ASSERT_TRUE(choose);
    choose->click();
    // The chooser returned nullopt, so no path was stored.
    EXPECT_FALSE(settings.backupPath());
    chosenFolder = QStringLiteral("/tmp/second copies");
    choose->click();
    EXPECT_EQ(settings.backupPath(), chosenFolder);
    EXPECT_EQ(path->text(), *chosenFolder);
    EXPECT_FALSE(path->property("placeholder").toBool());
}

TEST_F(SettingsPaneTest, TheResetDialogResetsOnlyWhenConfirmed)
{
    show(SettingsPane::account);
    auto* form = window->findChild<AccountSettingsForm*>();
    // Runs first with cancel, then with confirm, on the same pane. resets counts across both runs,
    // so 0 after the first and 1 after the second shows that only the confirmation resets.
    for (const bool confirm : {false, true}) {
        control(QStringLiteral("Reset & clear local data"))->click();
        QMessageBox* box = form->resetConfirmation();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(),
                  QStringLiteral(
                      "This signs you out and clears local data. You'll need to sign in again. Continue?"));
        // Window modality blocks only the settings window while the box is open.
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        // What the reset leaves alone is said before it runs.
        for (const char* kept : {"screenshots", "recordings", "save folder", "image format", "shortcuts",
                                 "recording settings"}) {
            EXPECT_TRUE(box->informativeText().contains(QLatin1String(kept))) << kept;
        }
        auto* reset = box->findChild<QPushButton*>(QStringLiteral("confirmReset"));
        ASSERT_TRUE(reset);
        EXPECT_EQ(box->buttonRole(reset), QMessageBox::DestructiveRole);
        // Shown as written: the "&" is no mnemonic mark.
        EXPECT_EQ(reset->text(), QStringLiteral("Reset && clear local data"));
        (confirm ? reset : box->button(QMessageBox::Cancel))->click();
        QCoreApplication::processEvents();
        EXPECT_EQ(resets, confirm ? 1 : 0);
        // After either answer the form no longer reports a confirmation, so the next click opens a
        // new one.
        EXPECT_FALSE(form->resetConfirmation());
    }
}

// ---- About pane ----

TEST_F(SettingsPaneTest, AboutShowsItsTextsVersionAndLinks)
{
    desktop.appVersion = [] { return std::optional<QString>(QStringLiteral("2.3.4")); };
    desktop.buildNumber = [] { return std::optional<QString>(QStringLiteral("77")); };
    show(SettingsPane::about);
    // The updates label joins version and build as version (build).
    EXPECT_EQ(control<QLabel>(QStringLiteral("updatesVersion"))->text(), QStringLiteral("2.3.4 (77)"));
    EXPECT_EQ(control<QLabel>(QStringLiteral("version"))->text(), QStringLiteral("2.3.4"));
    EXPECT_EQ(control<QLabel>(QStringLiteral("build"))->text(), QStringLiteral("77"));
    for (const char* section :
         {"Privacy", "Help & Diagnostics", "Updates", "Early access", "Links", "Version"}) {
        EXPECT_TRUE(sectionShown(QLatin1String(section))) << section;
    }
    // Nobody signed in: a note in place of the report button, the switches still there.
    EXPECT_FALSE(shown(QStringLiteral("sendDiagnosticReport")));
    for (const char* name : {"Send anonymous diagnostic reports when something goes wrong",
                             "Send anonymous error reports automatically", "Verbose diagnostics",
                             "Learn what's included in these reports"}) {
        EXPECT_TRUE(shown(QLatin1String(name))) << name;
    }
    sync.session.applyManagerState(signedIn(QStringLiteral("ada@example.com")));
    // Signing in while the pane is shown makes the report button appear without rebuilding the
    // pane.
    EXPECT_TRUE(shown(QStringLiteral("sendDiagnosticReport")));

    const std::pair<const char*, const char*> links[] = {
        {"Privacy Policy", "https://quillshot.app/privacy"},
        {"Terms of Use", "https://quillshot.app/terms"},
        {"Support", "https://quillshot.app/support"},
        {"Report an Issue", "mailto:support@quillshot.app?subject=Quillshot%20Linux%20Bug%20Report"},
        {"Web Dashboard", "https://quillshot.app/"},
        {"Learn what's included in these reports", "https://veldane.com/privacy#error-reports"},
    };
    // opened is cleared before each click, so exactly one URL must come from that link.
    // FullyEncoded keeps the mailto subject's %20 as written.
    for (const auto& [title, address] : links) {
        opened.clear();
        control(QLatin1String(title))->click();
        ASSERT_EQ(opened.size(), 1) << title;
        EXPECT_EQ(opened.first().toString(QUrl::FullyEncoded), QLatin1String(address)) << title;
    }
}

TEST_F(SettingsPaneTest, VersionFallsBackWithoutAValue)
{
    // A null appVersion function and an empty buildNumber result both fall back, to 1.0.0 and 1.
    desktop.appVersion = nullptr;
    desktop.buildNumber = [] { return std::optional<QString>(); };
    show(SettingsPane::about);
    EXPECT_EQ(control<QLabel>(QStringLiteral("updatesVersion"))->text(), QStringLiteral("1.0.0 (1)"));
    EXPECT_EQ(control<QLabel>(QStringLiteral("version"))->text(), QStringLiteral("1.0.0"));
    EXPECT_EQ(control<QLabel>(QStringLiteral("build"))->text(), QStringLiteral("1"));
    // The app's own values come from its build configuration.
    const SettingsView::Desktop system = SettingsView::Desktop::system();
    // QUILLSHOT_TEST_APP_VERSION is a macro supplied by the test build; the build number is only
    // required to be non-empty.
    EXPECT_EQ(system.appVersion(), QStringLiteral(QUILLSHOT_TEST_APP_VERSION));
    EXPECT_FALSE(system.buildNumber().value_or(QString()).isEmpty());
}

TEST_F(SettingsPaneTest, AnalyticsDiagnosticsAndVerboseSwitchesWriteTheirState)
{
    show(SettingsPane::about);
    auto* analytics = control<ToggleSwitch>(QStringLiteral("Share anonymous usage analytics"));
    // Analytics starts on, and the stored analyticsOptOut key holds the inverse of the switch.
    EXPECT_TRUE(analytics->isChecked());
    analytics->click();
    EXPECT_EQ(sync.defaults.store().boolValue(QStringLiteral("analyticsOptOut")), true);
    EXPECT_TRUE(Analytics::isOptedOut());
    analytics->click();
    EXPECT_EQ(sync.defaults.store().boolValue(QStringLiteral("analyticsOptOut")), false);
    EXPECT_FALSE(Analytics::isOptedOut());

    auto* automatic =
        control<ToggleSwitch>(QStringLiteral("Send anonymous diagnostic reports when something goes wrong"));
    EXPECT_TRUE(automatic->isChecked());
    automatic->click();
    EXPECT_EQ(sync.defaults.store().boolValue(QStringLiteral("quillshot.diagnosticsEnabled")), false);

    auto* verbose = control<ToggleSwitch>(QStringLiteral("Verbose diagnostics"));
    EXPECT_EQ(verbose->isChecked(), DiagnosticLog::isVerboseActive());
    // Verbose is driven with setChecked rather than click, and the log's active flag follows each
    // change.
    verbose->setChecked(true);
    EXPECT_TRUE(DiagnosticLog::isVerboseActive());
    verbose->setChecked(false);
    EXPECT_FALSE(DiagnosticLog::isVerboseActive());
}

TEST_F(SettingsPaneTest, TurningErrorReportsOffShowsTheNoteOnce)
{
    struct Case {
        const char* what;
        bool turnOff;
        bool onAfterAnswer;
    };
    const Case cases[] = {{"keep sending", false, true}, {"turn off anyway", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing the shown-once key and re-enabling reports makes each case start as a
        // first-time opt-out.
        sync.defaults.store().remove(ErrorTelemetryConsent::Keys::optOutShown());
        ErrorTelemetryConsent::setEnabled(true);
        show(SettingsPane::about);
        auto* reports = control<ToggleSwitch>(QStringLiteral("Send anonymous error reports automatically"));
        auto* form = window->findChild<AboutSettingsForm*>();
        ASSERT_TRUE(reports->isChecked());
        reports->click();
        // The first time only the note comes up; reports stay on.
        ASSERT_TRUE(form->optOutNote());
        EXPECT_TRUE(reports->isChecked());
        EXPECT_TRUE(ErrorTelemetryConsent::isEnabled());
        (c.turnOff ? form->optOutNote()->turnOffButton() : form->optOutNote()->keepButton())->click();
        QCoreApplication::processEvents();
        EXPECT_FALSE(form->optOutNote());
        EXPECT_EQ(ErrorTelemetryConsent::isEnabled(), c.onAfterAnswer);
        EXPECT_EQ(reports->isChecked(), c.onAfterAnswer);
        // Either answer marks the note as shown, so it does not come up again.
        EXPECT_EQ(sync.defaults.store().boolValue(ErrorTelemetryConsent::Keys::optOutShown()), true);
        EXPECT_FALSE(ErrorTelemetryConsent::shouldShowOptOutNote());

        // From now on the switch acts at once.
        if (!reports->isChecked()) {
            reports->click();
            EXPECT_TRUE(ErrorTelemetryConsent::isEnabled());
        }
        reports->click();
        EXPECT_FALSE(form->optOutNote());
        EXPECT_FALSE(ErrorTelemetryConsent::isEnabled());
        EXPECT_EQ(sync.defaults.store().boolValue(ErrorTelemetryConsent::Keys::enabled()), false);
    }
}

TEST_F(SettingsPaneTest, BetaSwitchRecordsItsEventAndChecksOnlyWhenItCan)
{
    // Without a feed nothing can be checked: both update controls are off and the note shows.
    show(SettingsPane::about);
    // With the default service, both update controls start disabled.
    EXPECT_FALSE(control(QStringLiteral("Check for Updates…"))->isEnabled());
    EXPECT_FALSE(control(QStringLiteral("Install beta updates"))->isEnabled());
    EXPECT_TRUE(textShown(QStringLiteral("Automatic updates are disabled in this build.")));
    EXPECT_FALSE(shown(QStringLiteral("updateStatus")));

    // This service owns a CountingChecker that can check, so the update controls become enabled.
    UpdaterService withFeed{chrome, std::make_unique<CountingChecker>(&updateChecks),
                            [](const QString&, const QString&) {}};
    services.updaterService = &withFeed;
    show(SettingsPane::about);
    auto* beta = control<ToggleSwitch>(QStringLiteral("Install beta updates"));
    ASSERT_TRUE(beta->isEnabled());
    // Turning beta on asks for one check and turning it off asks for none, leaving the count at 1.
    beta->click();
    EXPECT_EQ(updateChecks, 1);
    EXPECT_EQ(sync.defaults.store().boolValue(QStringLiteral("quillshot.updates.betaEnabled")), true);
    beta->click();
    EXPECT_EQ(updateChecks, 1);
    // The analytics event's enabled property must list true, then false, in switch order.
    QList<QVariant> recorded;
    for (const auto& event : sync.analytics.client->events()) {
        if (event.name == QStringLiteral("quillshot_beta_updates_setting_changed")) {
            recorded.append(event.properties.value(QStringLiteral("enabled")));
        }
    }
    EXPECT_EQ(recorded, (QList<QVariant>{true, false}));
    control(QStringLiteral("Check for Updates…"))->click();
    EXPECT_EQ(updateChecks, 2);
}

TEST_F(SettingsPaneTest, AReportSentShowsItsCodeWhichCopies)
{
    sync.session.applyManagerState(signedIn(QStringLiteral("ada@example.com")));
    show(SettingsPane::about);
    auto* form = window->findChild<AboutSettingsForm*>();
    auto* button = control<QPushButton>(QStringLiteral("sendDiagnosticReport"));
    // The report stays pending until answerReport, so the button's sending state is checked first.
    button->click();
    EXPECT_EQ(reportsSent, 1);
    EXPECT_EQ(button->text(), QStringLiteral("Sending…"));
    EXPECT_FALSE(button->isEnabled());
    EXPECT_FALSE(form->successSheet());

    answerReport(QStringLiteral("QS-7K2M"));
    EXPECT_EQ(button->text(), QStringLiteral("Send Diagnostic Report"));
    EXPECT_TRUE(button->isEnabled());
    DiagnosticSuccessSheet* sheet = form->successSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    // The success sheet shows the returned code as-is, and its copy button is the default.
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("code"))->text(), QStringLiteral("QS-7K2M"));
    EXPECT_TRUE(sheet->copyButton()->isDefault());
    EXPECT_EQ(sheet->copyButton()->text(), QStringLiteral("Copy code"));

    // The clipboard holds other text first, so the copy is seen to overwrite it.
    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    sheet->copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("QS-7K2M"));
    EXPECT_EQ(sheet->copyButton()->text(), QStringLiteral("Copied"));
    // The copy button asks the injected sleep for exactly 1500 ms, once, before returning to its
    // label; advance() ends that wait.
    ASSERT_EQ(clock.waits, (QList<std::chrono::milliseconds>{std::chrono::milliseconds(1500)}));
    clock.advance();
    EXPECT_EQ(sheet->copyButton()->text(), QStringLiteral("Copy code"));

    // Done closes the sheet, and no error sheet appears in its place.
    sheet->doneButton()->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(form->successSheet());
    EXPECT_FALSE(form->errorSheet());
}

TEST_F(SettingsPaneTest, AFailedReportOffersTryAgain)
{
    sync.session.applyManagerState(signedIn(QStringLiteral("ada@example.com")));
    show(SettingsPane::about);
    auto* form = window->findChild<AboutSettingsForm*>();
    struct Case {
        const char* what;
        std::exception_ptr error;
        QString shown;
    };
    // The expected text for an error without words comes from DiagnosticError itself: its own
    // description if it has one, otherwise the generic line the sheet shows for empty text. A
    // plain runtime_error shows its message text.
    const Case cases[] = {
        {"the uploader's own error",
         std::make_exception_ptr(DiagnosticError::server(QStringLiteral("Report too old"))),
         DiagnosticError::server(QStringLiteral("Report too old")).description()},
        {"an error without words", std::make_exception_ptr(DiagnosticError::server(QString())),
         DiagnosticError::server(QString()).description().isEmpty()
             ? QStringLiteral("Something went wrong. Please try again.")
             : DiagnosticError::server(QString()).description()},
        {"another failure", std::make_exception_ptr(std::runtime_error("connection refused")),
         QStringLiteral("connection refused")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        control(QStringLiteral("sendDiagnosticReport"))->click();
        answerReport(std::nullopt, c.error);
        DiagnosticErrorSheet* sheet = form->errorSheet();
        ASSERT_TRUE(sheet);
        // Each failure is opened and closed in turn, so one sheet at most is up per case.
        EXPECT_EQ(sheet->messageLabel()->text(), c.shown);
        sheet->doneButton()->click();
        QCoreApplication::processEvents();
        EXPECT_FALSE(form->errorSheet());
    }
    EXPECT_EQ(DiagnosticErrorSheet::shownMessage(QString()),
              QStringLiteral("Something went wrong. Please try again."));

    // Try again closes the sheet and sends at once.
    const int before = reportsSent;
    control(QStringLiteral("sendDiagnosticReport"))->click();
    answerReport(std::nullopt, std::make_exception_ptr(DiagnosticError::unavailable()));
    ASSERT_TRUE(form->errorSheet());
    EXPECT_TRUE(form->errorSheet()->retryButton()->isDefault());
    form->errorSheet()->retryButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return reportsSent == before + 2; }, 2000));
    EXPECT_FALSE(form->errorSheet());
    // The retried report is pending again until answerReport releases it with a code, which then
    // brings up the success sheet.
    EXPECT_TRUE(form->diagnosticIsSending());
    answerReport(QStringLiteral("QS-2"));
    ASSERT_TRUE(form->successSheet());
}

} // namespace
