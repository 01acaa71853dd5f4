// The settings tabs' frame (size, view events, closing on sign-out, stored flags) and the General
// pane, offscreen with fake services.
#include "Views/SettingsView.h"
#include "App/AppNotifications.h"
#include "Models/AppSettings.h"
#include "Platform/FakeAutostartService.h"
#include "Platform/FakeMicrophoneList.h"
#include "Platform/FakePermissionProbe.h"
#include "Platform/XdgAutostartService.h"
#include "Services/AccountSessionService.h"
#include "Services/PermissionService.h"
#include "Views/GeneralSettingsForm.h"
#include "Views/MiddleElidedLabel.h"
#include "Views/ToggleSwitch.h"
#include "support/ScopedAnalytics.h"
#include "support/ScopedWarningCapture.h"
#include "support/TestDefaults.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Every signed-in state built in these tests names this one account.
const QString kAccountID = QStringLiteral("va_0f8c2d3e-aaaa-4bbb-8ccc-000000000001");

// The "signed in twice" case below applies this state twice, to show that a repeated sign-in is
// not treated as a change of account.
VeldaneAccountManager::State signedInState()
{
    return VeldaneAccountManager::State::signedIn(
        VeldaneAccount(VeldaneAccountID(kAccountID), QStringLiteral("ada@example.com")));
}

// Swaps the process's autostart service for the life of a test.
template <typename Service> class ScopedAutostart {
public:
    // The raw pointer is taken before ownership moves into setStandard; after the move `service`
    // is empty. What setStandard hands back is kept so the destructor can restore it.
    template <typename... Args> explicit ScopedAutostart(Args&&... args)
    {
        auto service = std::make_unique<Service>(std::forward<Args>(args)...);
        m_service = service.get();
        m_previous = AutostartService::setStandard(std::move(service));
    }
    // Puts the earlier standard service back, so tests that run after this one see the process's
    // own autostart service again.
    ~ScopedAutostart() { AutostartService::setStandard(std::move(m_previous)); }
    Service& operator*() const { return *m_service; }
    Service* operator->() const { return m_service; }

private:
    // Not owning: the installed service belongs to AutostartService's standard slot while this
    // object lives.
    Service* m_service = nullptr;
    std::unique_ptr<AutostartService> m_previous;
};

class SettingsViewTest : public testing::Test {
protected:
    // Each field points at one of the fixture's own members. A test can therefore change the
    // settings, the permission probe or the session after the view exists, and then check that the
    // view follows.
    SettingsView::Services services()
    {
        return {.settings = &settings,
                .permissionService = &permissions,
                .accountSessionService = &session,
                .microphones = microphones};
    }
    // Stands in for the folder chooser, the URL opener and the alert. Each call is recorded, and
    // the chooser returns chosenFolder; an empty optional acts as a cancelled dialog.
    SettingsView::Desktop desktop()
    {
        SettingsView::Desktop result;
        result.chooseFolder = [this](QWidget*, const QString& start) {
            chooserStarts.append(start);
            return chosenFolder;
        };
        result.openUrl = [this](const QUrl& url) { openedUrls.append(url); };
        result.alert = [this](QWidget*, const QString& title, const QString& text) {
            alerts.append({title, text});
        };
        return result;
    }
    // A view inside a window of its own, shown, with the window handed over.
    std::unique_ptr<QWidget> hostedView(SettingsPane pane, SettingsView** view)
    {
        // The window is the view's Qt parent and so owns it. processEvents lets the show events
        // arrive before the caller reads sizes, visibility or analytics.
        auto window = std::make_unique<QWidget>();
        *view = new SettingsView(pane, services(), desktop(), window.get());
        window->show();
        QCoreApplication::processEvents();
        return window;
    }
    // Collects the tab of each settings-viewed event in the order it was recorded, so one entry
    // stands for each showing.
    QStringList viewedTabs() const
    {
        QStringList tabs;
        for (const auto& event : analytics.client->events()) {
            if (event.name == QStringLiteral("quillshot_settings_viewed")) {
                tabs.append(event.properties.value(QStringLiteral("tab")).toString());
            }
        }
        return tabs;
    }

    // C++ builds members in the order they are declared. The in-memory defaults, the fake
    // analytics and the fake autostart service are therefore in place before AppSettings and the
    // services are built, and they are torn down after them.
    ScopedMemoryDefaults defaults;
    ScopedAnalytics analytics;
    ScopedAutostart<FakeAutostartService> autostart;
    AppSettings settings;
    // Starts with screen access granted. Tests flip screenCapture and grantOnRequest on this
    // shared probe, and the service sees the change on its next check.
    std::shared_ptr<FakePermissionProbe> probe = FakePermissionProbe::withScreenAccess();
    // Only titles are kept; the message body is ignored.
    QStringList messages;
    PermissionService permissions{
        probe, PermissionService::Desktop{
                   .showMessage = [this](const QString& title, const QString&) { messages.append(title); },
               }};
    AccountSessionService session;
    std::shared_ptr<FakeMicrophoneList> microphones = std::make_shared<FakeMicrophoneList>();
    // Empty means the next chooser call acts as cancelled.
    std::optional<QString> chosenFolder;
    QStringList chooserStarts;
    QList<QUrl> openedUrls;
    QList<std::pair<QString, QString>> alerts;
};

// Lookup needs an exact match: a different case, a leading space, an empty string or an unknown
// title all give nullopt. The second half checks that allSettingsPanes lists the titles in tab
// order.
TEST_F(SettingsViewTest, PanesAreFoundByTheirExactTitleOnly)
{
    const std::pair<QString, std::optional<SettingsPane>> cases[] = {
        {QStringLiteral("About"), SettingsPane::about},
        {QStringLiteral("General"), SettingsPane::general},
        {QStringLiteral("Hotkeys"), SettingsPane::hotkeys},
        {QStringLiteral("about"), std::nullopt},
        {QStringLiteral("Settings"), std::nullopt},
        {QStringLiteral(" About"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto& [text, pane] : cases) {
        EXPECT_EQ(settingsPane(text), pane) << text.toStdString();
    }
    QStringList titles;
    for (SettingsPane pane : allSettingsPanes) {
        titles.append(rawValue(pane));
    }
    EXPECT_EQ(titles,
              (QStringList{QStringLiteral("General"), QStringLiteral("Recording"), QStringLiteral("Hotkeys"),
                           QStringLiteral("Account"), QStringLiteral("About")}));
}

// For each flag, reading its default must not create the key in the store. Writing the opposite
// value then stores it, and the flag reads it back. The keys use different prefixes, so each key
// string is checked exactly.
TEST_F(SettingsViewTest, StoredFlagsReadTheirDefaultWithoutWritingIt)
{
    SettingsView view(SettingsPane::about, services(), desktop());
    const std::tuple<const StoredFlag*, const char*, bool> flags[] = {
        {&view.analyticsOptOut, "analyticsOptOut", false},
        {&view.betaUpdatesEnabled, "quillshot.updates.betaEnabled", false},
        {&view.diagnosticsEnabled, "quillshot.diagnosticsEnabled", true},
        {&view.errorTelemetryEnabled, "veldane.error_telemetry_enabled", true},
        {&view.errorTelemetryOptOutShown, "veldane.error_telemetry_opt_out_shown", false},
        {&view.errorTelemetryEUOptInShown, "veldane.error_telemetry_eu_optin_shown", false},
    };
    for (const auto& [flag, key, initial] : flags) {
        EXPECT_EQ(flag->key(), QLatin1String(key));
        EXPECT_EQ(flag->value(), initial) << key;
        EXPECT_FALSE(defaults.store().contains(QLatin1String(key))) << key;
        flag->set(!initial);
        EXPECT_EQ(defaults.store().boolValue(QLatin1String(key)), !initial) << key;
        EXPECT_EQ(flag->value(), !initial) << key;
    }
}

// Minimum equal to maximum fixes the size, and the scroll area covering the whole view means
// content taller than 540 scrolls inside it instead of growing the window.
TEST_F(SettingsViewTest, EveryPaneIsExactly540By540AndScrollsInside)
{
    for (SettingsPane pane : allSettingsPanes) {
        SettingsView* view = nullptr;
        const auto window = hostedView(pane, &view);
        EXPECT_EQ(view->size(), QSize(540, 540)) << rawValue(pane).toStdString();
        EXPECT_EQ(view->minimumSize(), view->maximumSize());
        const auto* scroll = view->findChild<QScrollArea*>();
        ASSERT_TRUE(scroll);
        EXPECT_EQ(scroll->geometry(), view->rect());
    }
}

// Each show event records a view, so hiding and showing the account view again adds a second
// "account". A separate general view then adds "general".
TEST_F(SettingsViewTest, EveryShowingRecordsTheTabItShows)
{
    SettingsView* view = nullptr;
    const auto window = hostedView(SettingsPane::account, &view);
    view->hide();
    view->show();
    SettingsView* general = nullptr;
    const auto other = hostedView(SettingsPane::general, &general);
    EXPECT_EQ(viewedTabs(),
              (QStringList{QStringLiteral("account"), QStringLiteral("account"), QStringLiteral("general")}));
}

// Closing needs a sign-out that this view saw after a sign-in. A sign-in the view saw itself
// counts the same as one made before the view was built: "signed out, in, out" closes the window.
// A repeated sign-in does not close it.
TEST_F(SettingsViewTest, OnlyASignOutAfterASignInClosesTheWindow)
{
    using State = VeldaneAccountManager::State;
    struct Case {
        const char* what;
        bool signedInFirst;
        QList<State> changes;
        bool closes;
    };
    const Case cases[] = {
        {"signed in, then out", true, {State::signedOut()}, true},
        {"signed out from the start", false, {}, false},
        {"signed out, then in", false, {signedInState()}, false},
        {"signed out, in, out", false, {signedInState(), State::signedOut()}, true},
        {"signed in twice", true, {signedInState()}, false},
    };
    for (const Case& c : cases) {
        // Each case gets its own session and window, so one case's state cannot carry into the
        // next.
        AccountSessionService account;
        if (c.signedInFirst) {
            account.applyManagerState(signedInState());
        }
        auto window = std::make_unique<QWidget>();
        SettingsView::Services withAccount = services();
        withAccount.accountSessionService = &account;
        // Owned by the window, so the view is destroyed together with the window at the end of the
        // loop body.
        new SettingsView(SettingsPane::account, withAccount, desktop(), window.get());
        window->show();
        QCoreApplication::processEvents();
        for (const State& state : c.changes) {
            account.applyManagerState(state);
        }
        // A closed window reports itself as not visible.
        EXPECT_EQ(!window->isVisible(), c.closes) << c.what;
    }
}

// Unlike hostedView, the sign-out is applied before any event is processed after show. The window
// must stay open, and afterwards the view still names this window as its settings window.
TEST_F(SettingsViewTest, ASignOutBeforeTheWindowWasHandedOverClosesNothing)
{
    session.applyManagerState(signedInState());
    QWidget window;
    auto* view = new SettingsView(SettingsPane::account, services(), desktop(), &window);
    window.show();
    session.applyManagerState(VeldaneAccountManager::State::signedOut());
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(view->settingsWindow(), &window);
}

// The version counts notifications, not distinct states: two emits with no change of account give
// 2 in every view, whatever its pane. A bare notification does not close the window.
TEST_F(SettingsViewTest, AccountChangesOnlyCountUp)
{
    SettingsView* first = nullptr;
    SettingsView* second = nullptr;
    const auto one = hostedView(SettingsPane::account, &first);
    const auto two = hostedView(SettingsPane::about, &second);
    Q_EMIT session.accountChangedNotification();
    Q_EMIT session.accountChangedNotification();
    EXPECT_EQ(first->accountStateVersion(), 2);
    EXPECT_EQ(second->accountStateVersion(), 2);
    EXPECT_TRUE(one->isVisible());
}

class GeneralPaneTest : public SettingsViewTest {
protected:
    // Every test in this group works on the general pane, hosted and shown in its own window.
    void SetUp() override { window = hostedView(SettingsPane::general, &view); }
    // Looks a child up by object name. A missing child is reported as a failure with its name, and
    // the null pointer is still returned.
    template <typename T = QAbstractButton> T* control(const QString& name) const
    {
        T* found = view->findChild<T*>(name);
        EXPECT_TRUE(found) << name.toStdString();
        return found;
    }
    // The slider's parent is taken as the whole quality row, so hiding the row hides its label as
    // well.
    QWidget* qualityRow() const { return control<QSlider>(QStringLiteral("quality"))->parentWidget(); }

    SettingsView* view = nullptr;
    std::unique_ptr<QWidget> window;
};

// The label drops the fraction instead of rounding: 0.999 × 100 = 99.9 shows "99%", not "100%".
// The label updates as soon as the setting changes.
TEST_F(GeneralPaneTest, QualityLabelIsTheTruncatedPercentage)
{
    const std::pair<double, const char*> cases[] = {{0.9, "90%"}, {1.0, "100%"}, {0.1, "10%"},
                                                    {0.3, "30%"}, {0.7, "70%"},  {0.999, "99%"}};
    for (const auto& [quality, text] : cases) {
        settings.setImageFormat(ImageFormat::jpeg);
        settings.setJpegQuality(quality);
        EXPECT_EQ(control<QLabel>(QStringLiteral("qualityLabel"))->text(), QLatin1String(text)) << quality;
    }
    // The slider's tenths.
    auto* slider = control<QSlider>(QStringLiteral("quality"));
    // The slider counts tenths: 3 stores 0.3 and 10 stores 1.0. The minimum of 1 keeps the quality
    // at 0.1 or above.
    slider->setValue(3);
    EXPECT_DOUBLE_EQ(settings.jpegQuality(), 0.3);
    slider->setValue(10);
    EXPECT_DOUBLE_EQ(settings.jpegQuality(), 1.0);
    EXPECT_EQ(slider->minimum(), 1);
}

// The format starts as PNG. A quality chosen while JPEG was selected survives a trip through PNG:
// the slider value 5 reads back as 0.5 and shows "50%".
TEST_F(GeneralPaneTest, PngHidesTheQualityAndJpegBringsItBack)
{
    EXPECT_TRUE(control(QStringLiteral("PNG"))->isChecked());
    EXPECT_FALSE(qualityRow()->isVisible());
    control(QStringLiteral("JPEG"))->click();
    EXPECT_EQ(settings.imageFormat(), ImageFormat::jpeg);
    EXPECT_TRUE(qualityRow()->isVisible());
    control<QSlider>(QStringLiteral("quality"))->setValue(5);
    control(QStringLiteral("PNG"))->click();
    EXPECT_FALSE(qualityRow()->isVisible());
    control(QStringLiteral("JPEG"))->click();
    EXPECT_DOUBLE_EQ(settings.jpegQuality(), 0.5);
    EXPECT_EQ(control<QLabel>(QStringLiteral("qualityLabel"))->text(), QStringLiteral("50%"));
}

// Each switch must first show its stored value. One click must then store the opposite, read
// through the AppSettings getter held as a member pointer.
TEST_F(GeneralPaneTest, SwitchesWriteTheirSettings)
{
    const std::pair<const char*, bool (AppSettings::*)() const> switches[] = {
        {"Open markup editor", &AppSettings::openEditorAfterCapture},
        {"Copy to clipboard", &AppSettings::copyToClipboard},
        {"Show preview thumbnail", &AppSettings::showPreviewThumbnail},
        {"Play sound", &AppSettings::playSound},
        {"Prompt for file name", &AppSettings::promptForFileName},
    };
    for (const auto& [name, read] : switches) {
        auto* toggle = control<ToggleSwitch>(QLatin1String(name));
        const bool before = (settings.*read)();
        EXPECT_EQ(toggle->isChecked(), before) << name;
        toggle->click();
        EXPECT_EQ((settings.*read)(), !before) << name;
    }
    EXPECT_EQ(AppSettings().promptForFileName(), true);
}

TEST_F(GeneralPaneTest, ThePermissionRowFollowsTheService)
{
    struct Case {
        bool access;
        bool relaunch;
        const char* state;
    };
    const Case cases[] = {
        {true, false, "granted"},
        {false, false, "denied"},
        {true, true, "relaunch"},
        {false, true, "denied"},
    };
    // Each case first checks with no access so the service starts from "denied". Gaining access
    // after that leaves a relaunch pending until it is dismissed. Without access the relaunch flag
    // changes nothing: the state stays "denied" and only Grant Access shows.
    for (const Case& c : cases) {
        probe->screenCapture = false;
        permissions.checkPermission();
        if (c.access) {
            probe->screenCapture = true;
            permissions.checkPermission();
            if (!c.relaunch) {
                permissions.dismissRelaunchPrompt();
            }
        }
        EXPECT_EQ(control<QLabel>(QStringLiteral("permissionSymbol"))->property("state").toString(),
                  QLatin1String(c.state));
        EXPECT_EQ(control(QStringLiteral("Relaunch…"))->isVisible(), c.access && c.relaunch) << c.state;
        EXPECT_EQ(control(QStringLiteral("Grant Access…"))->isVisible(), !c.access) << c.state;
    }
}

// The probe grants on the first request, yet the explanatory message is still shown once. Polling
// is not left running, and because access arrived during this run, Relaunch is offered.
TEST_F(GeneralPaneTest, GrantAccessExplainsEvenWhenTheRequestGrants)
{
    probe->screenCapture = false;
    permissions.checkPermission();
    probe->grantOnRequest = true;
    control(QStringLiteral("Grant Access…"))->click();
    EXPECT_EQ(probe->requests, 1);
    EXPECT_EQ(messages, QStringList{QStringLiteral("Screen Capture Unavailable")});
    EXPECT_FALSE(permissions.isPolling());
    EXPECT_TRUE(control(QStringLiteral("Relaunch…"))->isVisible());
}

// A cancel leaves the path alone, and the chooser opens at the current path. A chosen folder that
// does not exist yet is stored as given and is not created by choosing it.
TEST_F(GeneralPaneTest, ChosenFolderIsStoredAndACancelChangesNothing)
{
    const QString before = settings.savePath();
    control(QStringLiteral("Choose…"))->click();
    EXPECT_EQ(settings.savePath(), before);
    EXPECT_EQ(chooserStarts, QStringList{before});

    chosenFolder = QStringLiteral("/tmp/not yet made/shots");
    control(QStringLiteral("Choose…"))->click();
    EXPECT_EQ(settings.savePath(), *chosenFolder);
    EXPECT_EQ(control<MiddleElidedLabel>(QStringLiteral("savePath"))->text(), *chosenFolder);
    EXPECT_FALSE(QFileInfo::exists(*chosenFolder));
}

// A folder that cannot take files is refused with an alert that quotes the folder and the system's
// reason, and the previous path is kept. The accepted temporary folder ends up holding only "a
// file", so checking it leaves no file behind.
TEST_F(GeneralPaneTest, AFolderThatTakesNoFilesIsRefusedWithItsReason)
{
    QTemporaryDir root;
    QFile plainFile(root.filePath(QStringLiteral("a file")));
    ASSERT_TRUE(plainFile.open(QIODevice::WriteOnly));
    plainFile.close();
    const QString before = settings.savePath();
    const struct {
        QString folder;
        QString reason;
    } refused[] = {
        // Takes no new files, even for root.
        {QStringLiteral("/proc/self"), QStringLiteral("No such file or directory")},
        {plainFile.fileName(), QStringLiteral("Not a directory")},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.folder.toStdString());
        alerts.clear();
        chosenFolder = c.folder;
        control(QStringLiteral("Choose…"))->click();
        EXPECT_EQ(settings.savePath(), before) << "the folder that works stays";
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_EQ(alerts.first().first, QStringLiteral("Can't save in this folder"));
        EXPECT_EQ(alerts.first().second,
                  QStringLiteral("Quillshot can't create files in \u201c%1\u201d: %2. Choose another folder.")
                      .arg(c.folder, c.reason));
    }

    // A folder that takes files is stored, and the test leaves nothing in it.
    alerts.clear();
    chosenFolder = root.path();
    control(QStringLiteral("Choose…"))->click();
    EXPECT_EQ(settings.savePath(), root.path());
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_EQ(QDir(root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("a file")});
}

// Each click sets the fake's enabled flag. If registering fails, the switch flips back, and
// flipping back asks to unregister, giving the requests true then false.
TEST_F(GeneralPaneTest, LaunchAtLoginFollowsTheAutostartEntry)
{
    auto* toggle = control<ToggleSwitch>(QStringLiteral("Launch at login"));
    EXPECT_FALSE(toggle->isChecked());
    toggle->click();
    EXPECT_TRUE(autostart->enabled);
    toggle->click();
    EXPECT_FALSE(autostart->enabled);

    // Registering fails: one warning, the switch goes back, which asks to unregister; that fails
    // too, so a second warning.
    ScopedWarningCapture warnings;
    autostart->requests.clear();
    autostart->failure = QStringLiteral("no autostart folder");
    toggle->click();
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(view->launchAtLogin());
    EXPECT_EQ(autostart->requests, (QList<bool>{true, false}));
    const QStringList expected(
        2, QStringLiteral("launch_at_login: autostart operation failed: no autostart folder"));
    EXPECT_EQ(warnings.lines(), expected);
}

// The recording link asks for the recording pane through the shared notifications. Relaunching
// onboarding clears the completed flag, emits its own notification and records an event with
// source "settings", while the settings window stays open.
TEST_F(GeneralPaneTest, OpenRecordingAndRelaunchOnboardingPostTheirNotifications)
{
    QSignalSpy select(&AppNotifications::shared(), &AppNotifications::quillshotSelectSettingsPane);
    QSignalSpy relaunch(&AppNotifications::shared(), &AppNotifications::quillshotRelaunchOnboarding);
    control(QStringLiteral("Open Recording Settings →"))->click();
    ASSERT_EQ(select.count(), 1);
    EXPECT_EQ(select.first().first().value<SettingsPane>(), SettingsPane::recording);

    defaults.store().setValue(QStringLiteral("hasCompletedOnboardingV3"), true);
    control(QStringLiteral("Relaunch"))->click();
    EXPECT_EQ(relaunch.count(), 1);
    EXPECT_EQ(defaults.store().boolValue(QStringLiteral("hasCompletedOnboardingV3")), false);
    const auto& last = analytics.client->events().last();
    EXPECT_EQ(last.name, QStringLiteral("quillshot_onboarding_relaunched"));
    EXPECT_EQ(last.properties.value(QStringLiteral("source")), QStringLiteral("settings"));
    EXPECT_TRUE(window->isVisible());
}

// With the real autostart writer: the entry is made and removed, and where the autostart folder
// cannot be made the switch turns itself off with the warning.
TEST(SettingsAutostartTest, TheEntryIsWrittenAndRemovedAndAFailureTurnsTheSwitchOff)
{
    // Runs without the fixture, with the real writer pointed at a file inside a temporary config
    // folder.
    ScopedMemoryDefaults defaults;
    ScopedAnalytics analytics;
    QTemporaryDir config;
    const QString entry = config.filePath(QStringLiteral("autostart/quillshot.desktop"));
    ScopedAutostart<XdgAutostartService> autostart(entry);
    AppSettings settings;
    PermissionService permissions(FakePermissionProbe::withScreenAccess(), {});
    SettingsView view(SettingsPane::general, {.settings = &settings,
                                              .permissionService = &permissions,
                                              .microphones = std::make_shared<FakeMicrophoneList>()});
    auto* toggle = view.findChild<ToggleSwitch*>(QStringLiteral("Launch at login"));
    ASSERT_TRUE(toggle);
    toggle->click();
    EXPECT_TRUE(QFileInfo(entry).isFile());
    EXPECT_TRUE(autostart->isEnabled());
    toggle->click();
    EXPECT_FALSE(QFileInfo::exists(entry));

    // A regular file where the autostart folder belongs.
    QFile blocker(config.filePath(QStringLiteral("autostart")));
    // rmdir succeeds only on an empty folder, so this also shows that turning the switch off left
    // no entry behind. A regular file then stands where the autostart folder must be created.
    ASSERT_TRUE(QDir(config.path()).rmdir(QStringLiteral("autostart")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ScopedWarningCapture warnings;
    toggle->click();
    EXPECT_FALSE(toggle->isChecked());
    // Here the failure gives exactly one warning line.
    ASSERT_EQ(warnings.lines().size(), 1);
    EXPECT_TRUE(
        warnings.lines().first().startsWith(QStringLiteral("launch_at_login: autostart operation failed: ")));
}

} // namespace
