// The Recording and Hotkeys panes, offscreen with fake services: the recording settings' controls
// and the shortcut recorders with a registrar that grabs nothing.
#include "Models/AppSettings.h"
#include "Models/GlobalShortcut.h"
#include "Platform/FakeGlobalShortcutRegistrar.h"
#include "Platform/FakeMicrophoneList.h"
#include "Platform/FakePermissionProbe.h"
#include "Services/PermissionService.h"
#include "Views/MiddleElidedLabel.h"
#include "Views/RecordingSettingsForm.h"
#include "Views/SettingsView.h"
#include "Views/ShortcutRecorder.h"
#include "support/ScopedAnalytics.h"
#include "support/TestDefaults.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Shortcut names shared by the registrar, the recorder widgets' object names and their message
// labels (name + "Message"); captureMain's keys persist under "shortcut.captureMain" in the
// defaults store.
const QString kCapture = QStringLiteral("captureMain");
const QString kRegion = QStringLiteral("recordRegion");

// Fixture for one settings pane at a time, built with fakes. Members initialise in declaration
// order, so `defaults` is constructed before `registrar`, whose initialiser reads
// `defaults.store()`; moving the fields around would hand the registrar a store that does not
// exist yet.
class RecordingPaneTest : public testing::Test {
protected:
    // Builds the view inside a fresh top-level window and hands ownership of that window to the
    // caller. The view is the window's child, so `view` stays valid only while the returned
    // pointer lives; each test therefore keeps it in a local. The desktop hooks answer the folder
    // chooser with `chosenFolder` and record every URL the pane asks to open. processEvents lets
    // the show and any queued startup work run before the test looks at widgets.
    std::unique_ptr<QWidget> show(SettingsPane pane)
    {
        auto window = std::make_unique<QWidget>();
        SettingsView::Desktop desktop;
        desktop.chooseFolder = [this](QWidget*, const QString&) { return chosenFolder; };
        desktop.openUrl = [this](const QUrl& url) { openedUrls.append(url); };
        view = new SettingsView(pane,
                                {.settings = &settings,
                                 .permissionService = &permissions,
                                 .shortcutRegistrar = &registrar,
                                 .microphones = microphones},
                                desktop, window.get());
        window->show();
        QCoreApplication::processEvents();
        return window;
    }
    // Looks a child up by object name, which the pane sets to visible text such as "30 fps" or
    // "Microphone input". A miss records a non-fatal failure naming the object and returns null.
    // The default type suits the buttons.
    template <typename T = QAbstractButton> T* control(const QString& name) const
    {
        T* found = view->findChild<T*>(name);
        EXPECT_TRUE(found) << name.toStdString();
        return found;
    }
    // Waits for the microphone listing the pane started when it was shown.
    void awaitMicrophones()
    {
        auto* form = view->findChild<RecordingSettingsForm*>();
        ASSERT_TRUE(form);
        // The spy is attached before refreshMicrophones so an emission made during the call itself
        // is still counted; wait then allows up to five seconds. The ASSERTs end only this helper,
        // not the calling test.
        QSignalSpy shown(form, &RecordingSettingsForm::microphonesShown);
        form->refreshMicrophones();
        ASSERT_TRUE(shown.wait(5000));
    }
    // Returns the picker's item texts in index order, the system default entry included.
    QStringList pickerTexts() const
    {
        QStringList texts;
        auto* picker = control<QComboBox>(QStringLiteral("Microphone input"));
        for (int i = 0; i < picker->count(); ++i) {
            texts.append(picker->itemText(i));
        }
        return texts;
    }

    // In-memory defaults that the registrar and AppSettings both read and write; tests inspect the
    // stored shortcut strings through it.
    ScopedMemoryDefaults defaults;
    ScopedAnalytics analytics;
    AppSettings settings;
    // The probe reports screen access as granted.
    PermissionService permissions{FakePermissionProbe::withScreenAccess(), {}};
    FakeGlobalShortcutRegistrar registrar{defaults.store()};
    // Shared with the view, so a test can change the listing after the pane is shown and the next
    // refresh sees it.
    std::shared_ptr<FakeMicrophoneList> microphones = std::make_shared<FakeMicrophoneList>();
    // Left empty, the chooser acts as cancelled and the save path stays as it was.
    std::optional<QString> chosenFolder;
    QList<QUrl> openedUrls;
    SettingsView* view = nullptr;
};

// Below 60 seconds only seconds are shown, whole minutes show only minutes, and anything else
// shows both; the top value 3600 stays "60 min" rather than turning into hours.
TEST(RecordingDurationTest, DurationsReadAsSecondsMinutesOrBoth)
{
    const std::pair<int, const char*> cases[] = {
        {30, "30 s"},          {59, "59 s"},     {60, "1 min"},   {90, "1 min 30 s"},
        {3570, "59 min 30 s"}, {3600, "60 min"}, {600, "10 min"}, {45, "45 s"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(RecordingSettingsForm::formatDuration(seconds), QLatin1String(text)) << seconds;
    }
}

TEST(RecordingDurationTest, TheSliderStoresWholeSecondsWithinTheLimits)
{
    // Values are clamped to 30..3600 and fractions dropped, not rounded: 45.9 gives 45, 29.9 is
    // raised to 30 and 3600.5 falls to 3600. The ±1e300 cases check that out-of-range doubles
    // clamp instead of overflowing the int conversion.
    const std::pair<double, int> cases[] = {
        {30, 30},     {29.9, 30},     {0, 30},       {-600, 30},    {45.9, 45},
        {3600, 3600}, {3600.5, 3600}, {90000, 3600}, {1e300, 3600}, {-1e300, 30},
    };
    for (const auto& [value, stored] : cases) {
        EXPECT_EQ(RecordingSettingsForm::maxDurationForSliderValue(value), stored) << value;
    }
}

TEST_F(RecordingPaneTest, AStoredLengthBetweenStepsIsShownExactlyUntilTheSliderMoves)
{
    // 45 is not a multiple of 30, so no slider position matches it exactly; showing the pane must
    // neither round the label nor write a rounded value back into the settings.
    settings.setRecordingMaxDurationSeconds(45);
    const auto window = show(SettingsPane::recording);
    EXPECT_EQ(control<QLabel>(QStringLiteral("maxDurationLabel"))->text(), QStringLiteral("45 s"));
    EXPECT_EQ(settings.recordingMaxDurationSeconds(), 45);

    auto* slider = control<QSlider>(QStringLiteral("Max duration"));
    // A single step lands on a multiple of 30, and from then on the stored value follows the
    // slider.
    slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(settings.recordingMaxDurationSeconds() % 30, 0);
    slider->setValue(slider->maximum());
    EXPECT_EQ(settings.recordingMaxDurationSeconds(), 3600);
    EXPECT_EQ(control<QLabel>(QStringLiteral("maxDurationLabel"))->text(), QStringLiteral("60 min"));
    slider->setValue(slider->minimum());
    EXPECT_EQ(settings.recordingMaxDurationSeconds(), 30);
}

TEST_F(RecordingPaneTest, FrameRatePickerShowsWhatTheSettingsRead)
{
    // 24 fps is written straight into the store. A freshly loaded AppSettings reads it back as 30,
    // so an unsupported rate falls back to 30, and the pane then checks the "30 fps" button.
    defaults.store().setValue(QStringLiteral("recordingFrameRate"), 24);
    AppSettings loaded;
    ASSERT_EQ(loaded.recordingFrameRate(), 30);
    settings.setRecordingFrameRate(loaded.recordingFrameRate());
    const auto window = show(SettingsPane::recording);
    EXPECT_TRUE(control(QStringLiteral("30 fps"))->isChecked());
    control(QStringLiteral("60 fps"))->click();
    EXPECT_EQ(settings.recordingFrameRate(), 60);
}

TEST_F(RecordingPaneTest, MicrophonePickerOffersTheSystemDefaultThenEachMicrophone)
{
    // Each entry pairs a device's unique ID with its display name; the picker shows the name and
    // stores the ID.
    microphones->setMicrophones({{QStringLiteral("alsa_input.usb"), QStringLiteral("USB Microphone")},
                                 {QStringLiteral("alsa_input.pci"), QStringLiteral("Built-in Audio")}});
    settings.setRecordingMicDeviceUniqueID(QStringLiteral("alsa_input.pci"));
    const auto window = show(SettingsPane::recording);
    awaitMicrophones();
    auto* picker = control<QComboBox>(QStringLiteral("Microphone input"));
    EXPECT_EQ(pickerTexts(), (QStringList{QStringLiteral("System default"), QStringLiteral("USB Microphone"),
                                          QStringLiteral("Built-in Audio")}));
    // Index 0 is "System default", so the second microphone in the list sits at index 2.
    EXPECT_EQ(picker->currentIndex(), 2);

    // "System default" stores no device; a microphone stores its source name.
    picker->setCurrentIndex(0);
    // setCurrentIndex does not emit activated, so the test emits it itself, acting as the user's
    // choice.
    Q_EMIT picker->activated(0);
    EXPECT_EQ(settings.recordingMicDeviceUniqueID(), std::nullopt);
    Q_EMIT picker->activated(1);
    EXPECT_EQ(settings.recordingMicDeviceUniqueID(), QStringLiteral("alsa_input.usb"));
}

TEST_F(RecordingPaneTest, AStoredMicrophoneThatIsNotConnectedMatchesNothingAndStays)
{
    // The stored ID is absent from the listing. The picker selects nothing (index -1), and the
    // setting is kept instead of being reset to the default.
    microphones->setMicrophones({{QStringLiteral("alsa_input.usb"), QStringLiteral("USB Microphone")}});
    settings.setRecordingMicDeviceUniqueID(QStringLiteral("bluez_source.headset"));
    const auto window = show(SettingsPane::recording);
    awaitMicrophones();
    EXPECT_EQ(control<QComboBox>(QStringLiteral("Microphone input"))->currentIndex(), -1);
    EXPECT_EQ(settings.recordingMicDeviceUniqueID(), QStringLiteral("bluez_source.headset"));

    // Plugged in later: the next listing finds it.
    microphones->setMicrophones({{QStringLiteral("bluez_source.headset"), QStringLiteral("Headset")}});
    // The refresh picks up the new listing, and the stored ID now matches the headset.
    awaitMicrophones();
    EXPECT_EQ(control<QComboBox>(QStringLiteral("Microphone input"))->currentText(),
              QStringLiteral("Headset"));
}

TEST_F(RecordingPaneTest, FolderChooserAndReveal)
{
    const auto window = show(SettingsPane::recording);
    const QString before = settings.recordingSavePath();
    // The first click runs with `chosenFolder` empty, which counts as a cancel and leaves the path
    // alone.
    control(QStringLiteral("Choose…"))->click();
    EXPECT_EQ(settings.recordingSavePath(), before);
    chosenFolder = QStringLiteral("/tmp/movies");
    control(QStringLiteral("Choose…"))->click();
    EXPECT_EQ(settings.recordingSavePath(), QStringLiteral("/tmp/movies"));
    EXPECT_EQ(control<MiddleElidedLabel>(QStringLiteral("recordingSavePath"))->text(),
              QStringLiteral("/tmp/movies"));
    // Reveal opens the chosen folder as a local file URL through the desktop hook.
    control(QStringLiteral("Reveal"))->click();
    EXPECT_EQ(openedUrls, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/movies"))});
}

// Same fakes, showing the hotkeys pane. Every shortcut is registered with its default keys before
// the pane opens, so the registrar starts out holding those grabs; the tests below count three of
// them. The window is made active because otherwise setFocus on a recorder does not take and
// hasFocus stays false offscreen.
class HotkeysPaneTest : public RecordingPaneTest {
protected:
    void SetUp() override
    {
        for (const GlobalShortcut& shortcut : GlobalShortcut::all()) {
            registrar.registerKeyUp(shortcut.name, shortcut.defaultKeys, [] {});
        }
        window = show(SettingsPane::hotkeys);
        QApplication::setActiveWindow(window.get());
    }
    // Focuses the recorder, as a click does, and presses the keys.
    void record(const QString& name, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        auto* recorder = control<ShortcutRecorder>(name);
        recorder->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(recorder->hasFocus());
        QTest::keyClick(recorder, key, modifiers);
    }
    // Text of the label under a recorder that reports a refused chord.
    QString message(const QString& name) const
    {
        return control<QLabel>(name + QStringLiteral("Message"))->text();
    }

    std::unique_ptr<QWidget> window;
};

TEST_F(HotkeysPaneTest, RecordersShowTheCurrentKeysInTheirNativeText)
{
    // The recorder shows the registrar's current keys, and a later change made directly through
    // the registrar reaches it too.
    EXPECT_EQ(control<ShortcutRecorder>(kCapture)->keySequence(), GlobalShortcut::captureMain().defaultKeys);
    registrar.setShortcut(kRegion, QKeySequence(Qt::CTRL | Qt::Key_F7));
    EXPECT_EQ(control<ShortcutRecorder>(kRegion)->keySequence(), QKeySequence(Qt::CTRL | Qt::Key_F7));
}

TEST_F(HotkeysPaneTest, ARecordedChordIsStoredAndGrabbedAtOnce)
{
    const QKeySequence chord(Qt::CTRL | Qt::ALT | Qt::Key_5);
    auto* recorder = control<ShortcutRecorder>(kCapture);
    // Focus alone starts recording: every grab is released so the keys being typed reach the
    // recorder.
    recorder->setFocus(Qt::MouseFocusReason);
    // While it records, none of the app's own grabs stands in the way.
    EXPECT_TRUE(registrar.grabsSuspended());
    EXPECT_TRUE(registrar.grabbedKeys.isEmpty());
    QTest::keyClick(recorder, Qt::Key_5, Qt::ControlModifier | Qt::AltModifier);

    // One accepted chord ends recording: focus leaves, grabs resume, and the chord is saved in
    // portable text and grabbed. It replaces the old default rather than being added beside it, so
    // the count stays three.
    EXPECT_FALSE(recorder->hasFocus());
    EXPECT_FALSE(registrar.grabsSuspended());
    EXPECT_EQ(registrar.shortcut(kCapture), chord);
    EXPECT_EQ(defaults.store().stringValue(QStringLiteral("shortcut.captureMain")),
              QStringLiteral("Ctrl+Alt+5"));
    EXPECT_TRUE(registrar.grabbedKeys.contains(chord));
    EXPECT_FALSE(registrar.grabbedKeys.contains(GlobalShortcut::captureMain().defaultKeys));
    EXPECT_EQ(registrar.grabbedKeys.size(), 3);
    EXPECT_EQ(recorder->keySequence(), chord);
}

TEST_F(HotkeysPaneTest, EscapeCancelsAndBackspaceClears)
{
    // Escape leaves the old keys in place and brings all three grabs back.
    record(kCapture, Qt::Key_Escape);
    EXPECT_EQ(registrar.shortcut(kCapture), GlobalShortcut::captureMain().defaultKeys);
    EXPECT_FALSE(registrar.grabsSuspended());
    EXPECT_EQ(registrar.grabbedKeys.size(), 3);

    // Backspace clears the shortcut and stores an empty string. An empty shortcut grabs nothing,
    // so only two grabs remain.
    record(kCapture, Qt::Key_Backspace);
    EXPECT_TRUE(registrar.shortcut(kCapture).isEmpty());
    EXPECT_EQ(defaults.store().stringValue(QStringLiteral("shortcut.captureMain")), QString());
    EXPECT_EQ(registrar.grabbedKeys.size(), 2);
    EXPECT_TRUE(control<ShortcutRecorder>(kCapture)->keySequence().isEmpty());
}

TEST_F(HotkeysPaneTest, AChordAnotherProgramHoldsIsRefusedAndTheOldOneKeepsWorking)
{
    const QKeySequence held(Qt::CTRL | Qt::ALT | Qt::Key_T);
    // The fake registrar refuses to grab anything in heldElsewhere, as if another program owned
    // it.
    registrar.heldElsewhere.insert(held);
    record(kCapture, Qt::Key_T, Qt::ControlModifier | Qt::AltModifier);

    EXPECT_EQ(message(kCapture), held.toString(QKeySequence::NativeText) +
                                     QStringLiteral(" is already in use by another program"));
    EXPECT_TRUE(control<QLabel>(kCapture + QStringLiteral("Message"))->isVisible());
    // A refused chord is not saved: the default stays registered and grabbed, and the store gains
    // no entry.
    EXPECT_EQ(registrar.shortcut(kCapture), GlobalShortcut::captureMain().defaultKeys);
    EXPECT_FALSE(defaults.store().contains(QStringLiteral("shortcut.captureMain")));
    EXPECT_TRUE(registrar.grabbedKeys.contains(GlobalShortcut::captureMain().defaultKeys));

    // The next chord that works clears the message.
    record(kCapture, Qt::Key_F8, Qt::ControlModifier);
    EXPECT_TRUE(message(kCapture).isEmpty());
    EXPECT_FALSE(control<QLabel>(kCapture + QStringLiteral("Message"))->isVisible());
}

TEST_F(HotkeysPaneTest, AChordAnotherShortcutHasIsRefused)
{
    // The test relies on Meta+Shift+R being recordRegion's keys. A chord another shortcut already
    // owns is refused and names that shortcut; both shortcuts and all three grabs stay as they
    // were.
    record(kCapture, Qt::Key_R, Qt::MetaModifier | Qt::ShiftModifier);
    EXPECT_EQ(message(kCapture),
              GlobalShortcut::recordRegion().defaultKeys.toString(QKeySequence::NativeText) +
                  QStringLiteral(" is already the shortcut for Record Region"));
    EXPECT_EQ(registrar.shortcut(kCapture), GlobalShortcut::captureMain().defaultKeys);
    EXPECT_EQ(registrar.shortcut(kRegion), GlobalShortcut::recordRegion().defaultKeys);
    EXPECT_EQ(registrar.grabbedKeys.size(), 3);
}

TEST_F(HotkeysPaneTest, OnlyTheFirstChordIsKeptAndModifiersAloneRecordNothing)
{
    auto* recorder = control<ShortcutRecorder>(kRegion);
    recorder->setFocus(Qt::MouseFocusReason);
    // A modifier pressed on its own is not a chord, so recording goes on and focus stays.
    QTest::keyClick(recorder, Qt::Key_Control, Qt::ControlModifier);
    EXPECT_TRUE(recorder->hasFocus());
    EXPECT_EQ(registrar.shortcut(kRegion), GlobalShortcut::recordRegion().defaultKeys);
    QTest::keyClick(recorder, Qt::Key_K, Qt::ControlModifier);
    // Done after one chord: the next keys go elsewhere.
    EXPECT_FALSE(recorder->hasFocus());
    EXPECT_EQ(registrar.shortcut(kRegion), QKeySequence(Qt::CTRL | Qt::Key_K));
    // The sequence holds exactly one key combination, not a multi-stroke sequence.
    EXPECT_EQ(registrar.shortcut(kRegion).count(), 1);
}

TEST_F(HotkeysPaneTest, KeysThatTypeNeedAModifierAndTabMovesOn)
{
    auto* recorder = control<ShortcutRecorder>(kRegion);
    recorder->setFocus(Qt::MouseFocusReason);
    // Keys that type text need a modifier other than Shift. Plain A and Shift+A are dropped
    // without ending recording, while a function key such as F6 is accepted bare.
    QTest::keyClick(recorder, Qt::Key_A);
    QTest::keyClick(recorder, Qt::Key_A, Qt::ShiftModifier);
    EXPECT_TRUE(recorder->hasFocus());
    EXPECT_EQ(registrar.shortcut(kRegion), GlobalShortcut::recordRegion().defaultKeys);
    QTest::keyClick(recorder, Qt::Key_F6);
    EXPECT_EQ(registrar.shortcut(kRegion), QKeySequence(Qt::Key_F6));

    // Recording F6 moved focus away, so the recorder is focused again before checking Tab.
    recorder->setFocus(Qt::MouseFocusReason);
    // Tab moves focus on as usual and records nothing.
    QTest::keyClick(recorder, Qt::Key_Tab);
    EXPECT_FALSE(recorder->hasFocus());
    EXPECT_EQ(registrar.shortcut(kRegion), QKeySequence(Qt::Key_F6));
}

// Meta+Shift+1 arrives as "!": the chord keeps its digit, as it is grabbed and shown.
TEST_F(HotkeysPaneTest, AShiftedDigitIsStoredWithItsDigit)
{
    // `typed` is the key Qt reports with Shift held and `kept` the key the chord must hold. F5 has
    // no shifted symbol and passes through unchanged. Each pass records afresh, so the last check
    // sees the F5 case.
    const struct {
        Qt::Key typed;
        Qt::Key kept;
    } cases[] = {{Qt::Key_Exclam, Qt::Key_1},
                 {Qt::Key_At, Qt::Key_2},
                 {Qt::Key_ParenRight, Qt::Key_0},
                 {Qt::Key_F5, Qt::Key_F5}};
    for (const auto& c : cases) {
        record(kCapture, c.typed, Qt::MetaModifier | Qt::ShiftModifier);
        const QKeySequence expected(Qt::META | Qt::SHIFT | c.kept);
        EXPECT_EQ(registrar.shortcut(kCapture), expected);
        EXPECT_EQ(control<ShortcutRecorder>(kCapture)->keySequence(), expected);
        EXPECT_EQ(defaults.store().stringValue(QStringLiteral("shortcut.captureMain")),
                  expected.toString(QKeySequence::PortableText));
    }
    EXPECT_EQ(defaults.store().stringValue(QStringLiteral("shortcut.captureMain")),
              QStringLiteral("Meta+Shift+F5"));
}

// The app's grabs stay let go until the recorded key is up: back while it is held, its
// auto-repeat would run the shortcut just recorded.
TEST_F(HotkeysPaneTest, GrabsComeBackOnlyOnceTheRecordedKeyIsUp)
{
    auto* recorder = control<ShortcutRecorder>(kCapture);
    recorder->setFocus(Qt::MouseFocusReason);
    // Only the press is sent, so the grabs stay let go.
    QTest::keyPress(recorder, Qt::Key_Exclam, Qt::MetaModifier | Qt::ShiftModifier);
    EXPECT_EQ(registrar.shortcut(kCapture), GlobalShortcut::captureMain().defaultKeys);
    EXPECT_TRUE(registrar.grabsSuspended());
    EXPECT_TRUE(registrar.grabbedKeys.isEmpty());
    // The final true marks this press as an auto-repeat of the held key.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Exclam, Qt::MetaModifier | Qt::ShiftModifier,
                     QStringLiteral("!"), true);
    QApplication::sendEvent(recorder, &repeat);
    EXPECT_TRUE(registrar.grabsSuspended()) << "a repeat of the key changes nothing";
    // The release is what brings the grabs back and ends recording.
    QTest::keyRelease(recorder, Qt::Key_Exclam, Qt::MetaModifier | Qt::ShiftModifier);
    EXPECT_FALSE(registrar.grabsSuspended());
    EXPECT_FALSE(recorder->hasFocus());
    EXPECT_EQ(registrar.grabbedKeys.size(), 3);
    EXPECT_TRUE(registrar.grabbedKeys.contains(GlobalShortcut::captureMain().defaultKeys));
}

// The start notice sends the user here when a shortcut could not be had at start: the pane opened
// afterwards marks it from the first look.
TEST_F(RecordingPaneTest, KeysAnotherProgramHeldBeforeThePaneOpenedAreMarked)
{
    // Uses the recording fixture because it has no SetUp registration. The keys are marked as held
    // before registering, so the clash is already known when the pane is first built; the message
    // must show at once without any recording.
    const QKeySequence keys = GlobalShortcut::recordRegion().defaultKeys;
    registrar.heldElsewhere.insert(keys);
    for (const GlobalShortcut& shortcut : GlobalShortcut::all()) {
        registrar.registerKeyUp(shortcut.name, shortcut.defaultKeys, [] {});
    }
    ASSERT_TRUE(registrar.isInUse(kRegion));
    const std::unique_ptr<QWidget> window = show(SettingsPane::hotkeys);
    auto* held = control<QLabel>(kRegion + QStringLiteral("Message"));
    EXPECT_TRUE(held->isVisible());
    EXPECT_EQ(held->text(), keys.toString(QKeySequence::NativeText) +
                                QStringLiteral(" is already in use by another program"));
    EXPECT_FALSE(control<QLabel>(kCapture + QStringLiteral("Message"))->isVisible());
}

// Keys another program took from the app are shown as such under their recorder, whenever that
// is found out, and the mark goes once the user picks keys that are free.
TEST_F(HotkeysPaneTest, KeysAnotherProgramTookAreShownInUse)
{
    const QKeySequence keys = GlobalShortcut::captureMain().defaultKeys;
    EXPECT_TRUE(message(kCapture).isEmpty());
    // No recorder listens: the keys are grabbed at once.
    if (QWidget* focused = QApplication::focusWidget()) {
        focused->clearFocus();
    }
    ASSERT_FALSE(registrar.grabsSuspended());
    registrar.heldElsewhere.insert(keys);
    registrar.registerKeyUp(kCapture, keys, [] {});
    ASSERT_TRUE(registrar.isInUse(kCapture));
    // The open pane updates the message as soon as the registrar reports the clash, without being
    // reopened.
    EXPECT_EQ(message(kCapture), keys.toString(QKeySequence::NativeText) +
                                     QStringLiteral(" is already in use by another program"));
    EXPECT_TRUE(control<QLabel>(kCapture + QStringLiteral("Message"))->isVisible());

    // Still shown while the recorder listens (the grabs are let go meanwhile).
    auto* recorder = control<ShortcutRecorder>(kCapture);
    // Focusing suspends the grabs, but the in-use state and its message stay.
    recorder->setFocus(Qt::MouseFocusReason);
    EXPECT_TRUE(registrar.isInUse(kCapture));
    EXPECT_FALSE(message(kCapture).isEmpty());
    // Ctrl+F9 is free, so the grab succeeds, the in-use state ends and the message is hidden.
    QTest::keyClick(recorder, Qt::Key_F9, Qt::ControlModifier);
    EXPECT_FALSE(registrar.isInUse(kCapture));
    EXPECT_TRUE(message(kCapture).isEmpty());
    EXPECT_FALSE(control<QLabel>(kCapture + QStringLiteral("Message"))->isVisible());
}

} // namespace
