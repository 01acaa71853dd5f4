/*
 * Routes the global shortcuts and the mode picker's choices into screenshots and screen
 * recordings. A still capture first passes deferToRunningCapture (refused while quitting or while
 * another capture runs) and canStartCapture (permission), then a perform coroutine grabs the image
 * and saveAndPresent saves it through FileService and shows it on the clipboard, in the editor or
 * as a preview. Failures are logged, tracked and alerted through reportFailure and showError. A
 * recording start sets m_startingRecording until its start task ends, asks about the microphone
 * when needed and shows the control bar; the result comes back through the recording service's
 * callbacks on a later main-thread turn. The m_presentation hooks hold every window this service
 * opens and are checked before each call, so a caller may replace any of them.
 */
#include "Services/HotkeyService.h"

#include "App/AppNotifications.h"
#include "App/LaunchTrace.h"
#include "Extensions/ScreenDisplayID.h"
#include "Models/AppSettings.h"
#include "Models/GlobalShortcut.h"
#include "Models/RecordingResult.h"
#include "Platform/FileManagerReveal.h"
#include "Platform/FreedesktopNotifier.h"
#include "Platform/X11GlobalShortcutRegistrar.h"
#include "Services/Analytics.h"
#include "Services/CaptureService.h"
#include "Services/DiagnosticLog.h"
#include "Services/DiagnosticUploader.h"
#include "Services/FileService.h"
#include "Services/OverlayService.h"
#include "Services/PendingSaves.h"
#include "Services/PermissionService.h"
#include "Services/RecordingError.h"
#include "Services/RecordingService.h"
#include "Services/ScrollCaptureService.h"
#include "Services/SyncService.h"
#include "Utilities/AppError.h"
#include "Utilities/LogRedaction.h"
#include "Utilities/QuitPhase.h"
#include "Utilities/UserDefaults.h"
#include "Views/Alert.h"
#include "Views/CapturePreviewController.h"
#include "Views/CountdownOverlay.h"
#include "Views/FileNamePromptPanel.h"
#include "Views/MainScreen.h"
#include "Views/Markup/MarkupEditorController.h"
#include "Views/ModePickerPanel.h"
#include "Views/OverlayPanel.h"
#include "Views/RecordingControlBarController.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <cmath>
#include <coroutine>
#include <exception>

namespace {

// Closes the bar, alerts while the shortcut service exists and asks for a report when the movie
// could not be written at all.
void presentRecordingFailure(HotkeyService* service, const RecordingError& error)
{
    // Runs even with a null service: the control bar is shared, so it closes even after the
    // shortcut service is gone; only the alert needs the service.
    RecordingControlBarController::shared().dismiss();
    if (service) {
        service->showError(error);
    }
    // Only a movie writer that could not be set up asks for the automatic report; any other
    // recording error just alerts.
    if (error.code() == RecordingError::Code::writerSetupFailed) {
        DiagnosticUploader::shared().uploadAuto(QStringLiteral("recording_finalize_failed"));
    }
}

// Turns a caught exception into the words shown to the user: an AppError's own description, a
// standard exception's what() read in the local 8-bit encoding, and a fixed phrase for anything
// else. The pointer must hold an exception, since rethrowing a null exception_ptr is undefined.
QString describe(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const AppError& error) {
        return error.description();
    } catch (const std::exception& error) {
        return QString::fromLocal8Bit(error.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// "1 second was" or "N seconds were" for a kept movie of that length.
QString savedSeconds(double recoveredSeconds)
{
    // Halves round away from zero; a kept movie is never called shorter than a second.
    const double rounded = std::isfinite(recoveredSeconds) ? std::round(recoveredSeconds) : 1.0;
    // Worked cases: 0.4 rounds to 0 and becomes 1, 2.5 rounds to 3, a negative, NaN or infinite
    // value counts as 1, and the 1e15 cap keeps the conversion to qint64 in range.
    const qint64 seconds = rounded >= 1.0 ? qint64(std::min(rounded, 1e15)) : 1;
    // Only counts above one take the plural: 1 gives "1 second was", 3 gives "3 seconds were".
    const bool plural = seconds > 1;
    return QString::number(seconds) + QStringLiteral(" second") + (plural ? QStringLiteral("s") : QString()) +
           (plural ? QStringLiteral(" were") : QStringLiteral(" was"));
}

} // namespace

// Builds and owns an X11 registrar that reads the standard user defaults.
HotkeyService::HotkeyService(CaptureService& capture, OverlayService& overlays,
                             ScrollCaptureService& scrollCapture, FileService& files,
                             AppSettings& appSettings, PermissionService& permissions,
                             RecordingService& recording, QObject* parent)
    : HotkeyService(capture, overlays, scrollCapture, files, appSettings, permissions, recording,
                    std::make_unique<X11GlobalShortcutRegistrar>(UserDefaults::standard()), nullptr, parent)
{
}

// Borrows the caller's registrar: the caller keeps it, and it must outlive this service, since
// m_registrar points at it.
HotkeyService::HotkeyService(CaptureService& capture, OverlayService& overlays,
                             ScrollCaptureService& scrollCapture, FileService& files,
                             AppSettings& appSettings, PermissionService& permissions,
                             RecordingService& recording, GlobalShortcutRegistrar& registrar, QObject* parent)
    : HotkeyService(capture, overlays, scrollCapture, files, appSettings, permissions, recording, nullptr,
                    &registrar, parent)
{
}

// Each public constructor passes exactly one of ownedRegistrar and registrar; the borrowed one is
// used when given, else m_registrar points into the owned one, which lives as long as this
// service.
HotkeyService::HotkeyService(CaptureService& capture, OverlayService& overlays,
                             ScrollCaptureService& scrollCapture, FileService& files,
                             AppSettings& appSettings, PermissionService& permissions,
                             RecordingService& recording,
                             std::unique_ptr<GlobalShortcutRegistrar> ownedRegistrar,
                             GlobalShortcutRegistrar* registrar, QObject* parent)
    : QObject(parent)
    , captureService(capture)
    , overlayService(overlays)
    , scrollCaptureService(scrollCapture)
    , fileService(files)
    , settings(appSettings)
    , permissionService(permissions)
    , recordingService(recording)
    , m_ownedRegistrar(std::move(ownedRegistrar))
    , m_registrar(registrar ? registrar : m_ownedRegistrar.get())
{
    // Default presentation hooks. Each is a std::function that this file checks for emptiness
    // before calling, so a caller may swap or clear any of them.
    m_presentation.showAlert = [](const QString& description) {
        Alert::show(QStringLiteral("Capture Failed"), description);
    };
    // A modal question that returns true only when Continue is clicked; any other way of closing
    // the box counts as recording without the microphone.
    m_presentation.askToIncludeMicrophone = [] {
        QMessageBox question(QMessageBox::Information, QStringLiteral("Include your microphone?"),
                             QStringLiteral("Include your microphone?"));
        question.setInformativeText(
            QStringLiteral("Quillshot will record your microphone so your narration is included. You can "
                           "mute it any time from the recording control bar."));
        QPushButton* proceed = question.addButton(QStringLiteral("Continue"), QMessageBox::AcceptRole);
        question.addButton(QStringLiteral("Record without mic"), QMessageBox::RejectRole);
        question.setDefaultButton(proceed);
        // exec() runs a nested event loop until the box closes, so queued work can run meanwhile;
        // runMicPrePromptIfNeeded checks that this service still exists afterwards.
        question.exec();
        return question.clickedButton() == proceed;
    };
    m_presentation.showWarning = [](const QString& title, const QString& text) { Alert::show(title, text); };
    m_presentation.revealFile = [](const QUrl& fileURL) { FileManagerReveal::reveal(fileURL); };
    // The notifier is made on first use and kept, so every notice, recording ones included, goes
    // out through one notifier under the same identifier.
    m_presentation.showNotice = [this](const QString& title, const QString& body) {
        if (!m_notifier) {
            m_notifier = std::make_unique<FreedesktopNotifier>();
        }
        m_notifier->show(QStringLiteral("quillshot.shortcut_in_use"), title, body);
    };
    // The cloud mapping store is passed only once the sync engine exists; before that the editor
    // gets null.
    m_presentation.openEditor = [this](const QImage& image, const QUrl& fileURL) {
        CloudMappingStore* cloudMap =
            fileService.syncService ? fileService.syncService->cloudMappingStore : nullptr;
        MarkupEditorController::shared().show(image, fileURL, settings, fileService, cloudMap, std::nullopt);
    };

    // The recording service outlives nothing it calls back into: the callbacks hold this
    // service weakly and run on the main thread's next turn.
    QPointer<HotkeyService> self(this);
    // Queued with self as the timer's context, so the completion is dropped when this service is
    // destroyed before the next turn; the check inside covers the rest.
    recordingService.onCompleted = [self](const RecordingResult& result) {
        QTimer::singleShot(0, self, [self, result] {
            if (self) {
                self->handleRecordingCompleted(result);
            }
        });
    };
    // Queued on the application object rather than on this service, so it still runs after the
    // service is gone; self.data() is then null and presentRecordingFailure skips only the alert.
    recordingService.onFailed = [self](const RecordingError& error) {
        // The bar closes and the report is asked for even when the shortcut service is gone.
        QTimer::singleShot(0, QCoreApplication::instance(),
                           [self, error] { presentRecordingFailure(self.data(), error); });
    };
    recordingService.onMicDropped = [] {};
    // Forwards the recording service's state changes as isRecordingChanged, so anything watching
    // isRecording() refreshes.
    connect(&recordingService, &RecordingService::stateChanged, this, &HotkeyService::isRecordingChanged);
    // Shortcuts are registered during construction, before any presentation a caller sets
    // afterwards.
    setupHotkeys();
    // On the next turn, once the caller has put in its presentation.
    QTimer::singleShot(0, this, &HotkeyService::reportShortcutsInUse);
}

// Worked cases: ["Ctrl+A"] gives "Ctrl+A is already in use … can't use it."; ["A", "B", "C"] gives
// "A, B and C are already in use … can't use them."
QString HotkeyService::shortcutsInUseText(const QStringList& shortcutTexts)
{
    QString keys = shortcutTexts.value(0);
    for (qsizetype i = 1; i < shortcutTexts.size(); ++i) {
        // The separator goes before each key from the second on: " and " before the last, ", "
        // before the others.
        keys += (i + 1 == shortcutTexts.size() ? QStringLiteral(" and ") : QStringLiteral(", ")) +
                shortcutTexts[i];
    }
    const bool one = shortcutTexts.size() == 1;
    return keys + (one ? QStringLiteral(" is") : QStringLiteral(" are")) +
           QStringLiteral(" already in use by another program, so Quillshot can't use ") +
           (one ? QStringLiteral("it") : QStringLiteral("them")) +
           QStringLiteral(". Choose other keys in Settings \u2192 Hotkeys.");
}

// Collects every shortcut the registrar found already taken and shows one notice naming them all;
// nothing is shown when none is taken or no notice hook is set.
void HotkeyService::reportShortcutsInUse()
{
    QStringList held;
    for (const GlobalShortcut& shortcut : GlobalShortcut::all()) {
        if (m_registrar->isInUse(shortcut.name)) {
            held.append(m_registrar->displayText(shortcut.name));
        }
    }
    if (held.isEmpty() || !m_presentation.showNotice) {
        return;
    }
    m_presentation.showNotice(QStringLiteral("Shortcut in use"), shortcutsInUseText(held));
}

HotkeyService::~HotkeyService() = default;

QString HotkeyService::shortcutDisplayText(const QString& name) const
{
    return m_registrar->displayText(name);
}

// Each shortcut fires on key release. The handlers hold this service weakly, because a borrowed
// registrar can outlive it.
void HotkeyService::setupHotkeys()
{
    QPointer<HotkeyService> self(this);
    m_registrar->registerKeyUp(GlobalShortcut::captureMain().name, GlobalShortcut::captureMain().defaultKeys,
                               [self] {
                                   // The main shortcut opens the picker without activating the app
                                   // and with no preferred screen, and only when no capture is
                                   // running and the app is not quitting.
                                   if (self && !self->deferToRunningCapture()) {
                                       self->showModePicker(false, nullptr);
                                   }
                               });
    m_registrar->registerKeyUp(GlobalShortcut::recordRegion().name,
                               GlobalShortcut::recordRegion().defaultKeys, [self] {
                                   if (self) {
                                       // The recording shortcuts skip deferToRunningCapture here:
                                       // recordRegionOrStop first stops a running recording, then
                                       // checks for other captures itself.
                                       self->recordRegionOrStop();
                                   }
                               });
    m_registrar->registerKeyUp(GlobalShortcut::recordFullscreen().name,
                               GlobalShortcut::recordFullscreen().defaultKeys, [self] {
                                   if (self) {
                                       self->recordFullscreenOrStop();
                                   }
                               });
}

// Every picker action is set afresh on each opening, so the closures from an earlier opening, with
// their stills, are replaced.
void HotkeyService::showModePicker(bool activateApp, QScreen* preferredScreen)
{
    QPointer<HotkeyService> self(this);
    // Wraps a member function into a callable that does nothing once this service is destroyed.
    auto command = [self](void (HotkeyService::*method)()) {
        return [self, method] {
            if (self) {
                (self.data()->*method)();
            }
        };
    };
    // Taken before the bar covers part of the screen: once it goes, the programs below need a
    // moment to paint what it hid, and the modes that start from a still need not wait for them.
    std::shared_ptr<DisplayServer> stills = overlayService.holdStills();
    // Still-based modes see the stills through m_pickerStills only during the call: a start method
    // takes them with std::exchange, and the reset afterwards drops them when the start was
    // refused early. The closure's copy keeps the stills alive while the picker holds it.
    auto fromStills = [self, stills](void (HotkeyService::*method)()) {
        return [self, stills, method] {
            if (!self) {
                return;
            }
            self->m_pickerStills = stills;
            (self.data()->*method)();
            self->m_pickerStills.reset();
        };
    };
    ModePickerPanel& picker = ModePickerPanel::shared();
    picker.onRegion = fromStills(&HotkeyService::startRegionCapture);
    picker.onScroll = fromStills(&HotkeyService::startScrollCapture);
    picker.onWindow = fromStills(&HotkeyService::startWindowCapture);
    picker.onFullscreen = fromStills(&HotkeyService::startFullscreenCapture);
    // Recordings are not given the stills: their overlays open on the live display.
    picker.onRecordRegion = command(&HotkeyService::recordRegionOrStop);
    picker.onRecordFullscreen = command(&HotkeyService::recordFullscreenOrStop);
    picker.show(activateApp, preferredScreen);
}

// True only with the screen capture permission granted and no relaunch pending. A grant that still
// needs a relaunch prompts for one, and a missing grant is requested; in both cases this command
// is refused.
bool HotkeyService::canStartCapture()
{
    permissionService.checkPermission();
    if (permissionService.hasScreenCapturePermission()) {
        if (!permissionService.needsRelaunch()) {
            return true;
        }
        permissionService.promptForRelaunchIfNeeded();
        return false;
    }
    // Even a grant here needs a relaunch before capturing works.
    permissionService.requestPermission(true);
    return false;
}

// m_startingRecording makes a recording count as running from its command until its start task
// ends, so a second command can't slip in between.
bool HotkeyService::isCaptureInProgress() const
{
    return overlayService.isSelecting() || CountdownOverlay::shared().isRunning() ||
           scrollCaptureService.isActive() || m_startingRecording;
}

bool HotkeyService::deferToRunningCapture()
{
    if (QuitPhase::nobodyCanAnswer()) {
        // A capture begun now would open its windows after the app has gone.
        DiagnosticLog::info(QStringLiteral("[HotkeyService] capture command ignored: quitting"));
        return true;
    }
    if (!isCaptureInProgress()) {
        return false;
    }
    DiagnosticLog::info(QStringLiteral("[HotkeyService] capture command ignored: a capture is in progress"));
    LaunchTrace::line(QStringLiteral("capture command ignored: a capture is in progress"));
    // The running capture's own windows come to the front; a second one would grab them.
    const QList<OverlayPanel*> panels = overlayService.panels();
    for (OverlayPanel* panel : panels) {
        panel->raise();
    }
    if (!panels.isEmpty()) {
        // Only the first overlay takes keyboard focus; the others are just raised.
        panels.first()->activateWindow();
    }
    if (QWidget* badge = CountdownOverlay::shared().panel()) {
        badge->raise();
    }
    if (QWidget* bar = scrollCaptureService.controlPanel()) {
        bar->raise();
        bar->activateWindow();
    }
    // The beep tells the user the command was heard but refused.
    QApplication::beep();
    return true;
}

// Every start method checks in the same order: a quit or a running capture refuses first, then
// permission, and only then is the start tracked.
void HotkeyService::startRegionCapture()
{
    if (deferToRunningCapture() || !canStartCapture()) {
        return;
    }
    Analytics::track(QStringLiteral("screenshot_started"),
                     {{QStringLiteral("mode"), QStringLiteral("region")}});
    QPointer<HotkeyService> self(this);
    // The handler receives the overlay's frozen crop when it held one, so the saved image is
    // exactly what the selection showed.
    overlayService.onSelectionComplete = [self](const QRectF& rect, quint32 displayID,
                                                const std::optional<QImage>& frozenCrop) {
        if (self) {
            self->performRegionCapture(rect, displayID, frozenCrop);
        }
    };
    // Clears any cancel handler left by an earlier command, so a cancel runs none.
    overlayService.onSelectionCancelled = nullptr;
    // The stills are handed over once and the member is left empty; a start not made from the
    // picker passes null.
    overlayService.showOverlays(std::exchange(m_pickerStills, nullptr));
}

void HotkeyService::startScrollCapture()
{
    if (deferToRunningCapture() || !canStartCapture()) {
        return;
    }
    Analytics::track(QStringLiteral("screenshot_started"),
                     {{QStringLiteral("mode"), QStringLiteral("scroll")}});
    QPointer<HotkeyService> self(this);
    // Scroll capture ignores any frozen crop: the scroll service receives only the rectangle and
    // the display.
    overlayService.onSelectionComplete = [self](const QRectF& rect, quint32 displayID,
                                                const std::optional<QImage>&) {
        if (self) {
            self->scrollCaptureService.beginCapture(rect, displayID);
        }
    };
    overlayService.onSelectionCancelled = nullptr;
    overlayService.showOverlays(std::exchange(m_pickerStills, nullptr));
}

void HotkeyService::startWindowCapture()
{
    if (deferToRunningCapture() || !canStartCapture()) {
        return;
    }
    Analytics::track(QStringLiteral("screenshot_started"),
                     {{QStringLiteral("mode"), QStringLiteral("window")}});
    performWindowCapture(std::exchange(m_pickerStills, nullptr));
}

void HotkeyService::startFullscreenCapture()
{
    if (deferToRunningCapture() || !canStartCapture()) {
        return;
    }
    Analytics::track(QStringLiteral("screenshot_started"),
                     {{QStringLiteral("mode"), QStringLiteral("fullscreen")}});
    std::optional<quint32> display;
    // The display comes from the screen MainScreen reports; without one, the main display is used.
    if (QScreen* screen = MainScreen::current()) {
        display = displayID(*screen);
    }
    performFullscreenCapture(display.value_or(mainDisplayID()), std::exchange(m_pickerStills, nullptr));
}

// When the countdown ends it calls the normal start methods again, so the running-capture and
// permission checks run a second time then.
void HotkeyService::startDelayedCapture(int seconds, CaptureMode mode)
{
    if (deferToRunningCapture() || !canStartCapture()) {
        return;
    }
    QPointer<HotkeyService> self(this);
    CountdownOverlay::shared().start(seconds, [self, mode] {
        if (!self) {
            return;
        }
        switch (mode) {
        case CaptureMode::region:
            self->startRegionCapture();
            break;
        case CaptureMode::scroll:
            self->startScrollCapture();
            break;
        case CaptureMode::fullscreen:
            self->startFullscreenCapture();
            break;
        case CaptureMode::window:
            self->startWindowCapture();
            break;
        case CaptureMode::videoRegion:
            self->recordRegionOrStop();
            break;
        case CaptureMode::videoFullscreen:
            self->recordFullscreenOrStop();
            break;
        }
    });
    cancelCountdownOnEscape();
}

void HotkeyService::cancelCountdownOnEscape()
{
    CountdownOverlay& countdown = CountdownOverlay::shared();
    if (!countdown.isRunning()) {
        return;
    }
    // The badge takes no keys, so Escape is grabbed from the whole screen while it counts, and
    // given back however the countdown ends.
    QPointer<GlobalShortcutRegistrar> registrar = m_registrar;
    registrar->grabTransient(QKeySequence(Qt::Key_Escape), [] {
        DiagnosticLog::info(QStringLiteral("[Hotkey] delayed capture cancelled with Escape"));
        CountdownOverlay::shared().cancel();
    });
    // Single-shot, so each countdown's Escape grab is released exactly once and connections don't
    // pile up over repeated delayed captures.
    connect(
        &countdown, &CountdownOverlay::stopped, registrar,
        [registrar] {
            if (registrar) {
                registrar->releaseTransient();
            }
        },
        Qt::SingleShotConnection);
}

// Parameters are taken by value because the coroutine outlives its caller's arguments. Any throw
// from the grab, the prompt or the save lands in one catch; the report is made after it, since
// co_await is not allowed inside a handler.
QCoro::Task<> HotkeyService::performRegionCapture(QRectF rect, quint32 displayID,
                                                  std::optional<QImage> frozenCrop)
{
    QPointer<HotkeyService> self(this);
    QElapsedTimer started;
    started.start();
    // Sent with the captured event to tell frozen crops from fresh grabs.
    const QString source = frozenCrop ? QStringLiteral("frozen") : QStringLiteral("live");
    std::exception_ptr failure;
    try {
        // The still is what the user saw while selecting: no second grab. (No co_await inside
        // a conditional expression: GCC 12 miscompiles it.)
        QImage image;
        if (frozenCrop) {
            image = *frozenCrop;
        } else {
            CaptureResult grabbed = co_await captureService.captureRegion(rect, displayID);
            image = grabbed.image;
        }
        // Checked after the grab's suspension: if this service was destroyed meanwhile, the
        // capture is dropped without a save.
        if (!self) {
            co_return;
        }
        // The saved file's size in kB, 0 when the file is not on disk.
        const qint64 sizeKB = co_await saveAndPresent(std::move(image));
        // duration_ms runs from the start of this coroutine, so any time spent in the name prompt
        // is included.
        Analytics::track(QStringLiteral("screenshot_captured"),
                         {{QStringLiteral("mode"), QStringLiteral("region")},
                          {QStringLiteral("duration_ms"), qint64(started.nsecsElapsed() / 1000000)},
                          {QStringLiteral("file_size_kb"), sizeKB},
                          {QStringLiteral("source"), source}});
        // Reached only when the save returned without throwing.
        DiagnosticUploader::shared().recordCaptureSuccess();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // Reported only while this service exists; a failure after its destruction stays silent.
    if (self) {
        reportFailure(QStringLiteral("region"), describe(failure));
        co_await DiagnosticUploader::fireAutoIfRunOfThree();
    }
}

QCoro::Task<> HotkeyService::performWindowCapture(std::shared_ptr<DisplayServer> stills)
{
    // Window and fullscreen share one grab, save and report path; only the mode name and the grab
    // differ.
    return performDisplayCapture(QStringLiteral("window"),
                                 [this, stills] { return captureService.captureWindow(stills); });
}

QCoro::Task<> HotkeyService::performFullscreenCapture(quint32 displayID,
                                                      std::shared_ptr<DisplayServer> stills)
{
    return performDisplayCapture(QStringLiteral("fullscreen"), [this, displayID, stills] {
        return captureService.captureFullscreen(displayID, stills);
    });
}

// The same flow as performRegionCapture without a frozen source: the image always comes from
// capture(), and the event carries no source field.
QCoro::Task<> HotkeyService::performDisplayCapture(QString mode,
                                                   std::function<QCoro::Task<CaptureResult>()> capture)
{
    QPointer<HotkeyService> self(this);
    QElapsedTimer started;
    started.start();
    std::exception_ptr failure;
    try {
        // Made in its own statement: GCC 12 mishandles temporaries built inside co_await.
        QCoro::Task<CaptureResult> captured = capture();
        QImage image = (co_await std::move(captured)).image;
        if (!self) {
            co_return;
        }
        const qint64 sizeKB = co_await saveAndPresent(std::move(image));
        Analytics::track(QStringLiteral("screenshot_captured"),
                         {{QStringLiteral("mode"), mode},
                          {QStringLiteral("duration_ms"), qint64(started.nsecsElapsed() / 1000000)},
                          {QStringLiteral("file_size_kb"), sizeKB}});
        DiagnosticUploader::shared().recordCaptureSuccess();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        reportFailure(mode, describe(failure));
        co_await DiagnosticUploader::fireAutoIfRunOfThree();
    }
}

// The log keeps the full description, the event a redacted copy, and the alert shows the full
// text.
void HotkeyService::reportFailure(const QString& mode, const QString& description)
{
    DiagnosticLog::error(QStringLiteral("[HotkeyService] capture.%1 failed: %2").arg(mode, description));
    // A save error names the user's folder: the event keeps the words, not the path.
    Analytics::track(
        QStringLiteral("screenshot_failed"),
        {{QStringLiteral("mode"), mode}, {QStringLiteral("error"), LogRedaction::redact(description)}});
    showError(description);
}

QCoro::Task<qint64> HotkeyService::saveAndPresent(QImage image)
{
    // The picture is nowhere else while the name is asked for: a quit waits for its file, and a
    // display that goes away meanwhile has it saved under the name given, or the one the prompt
    // proposes while it still waits.
    const auto naming = std::make_shared<FileNamePromptPanel::Request>();
    // The action saves only when naming->answerAtDisplayLoss() has an answer. The image and the
    // request are copied into it, so the prompt can fill in a name while this coroutine waits.
    PendingSaves::Hold pending([this, image, naming] {
        if (const auto answer = naming->answerAtDisplayLoss()) {
            fileService.save(image, settings, answer->name, answer->format);
        }
    });
    QUrl fileURL;
    if (settings.promptForFileName()) {
        const FileNamePromptPanel::Answer answer = co_await FileNamePromptPanel::shared().prompt(
            fileService.defaultBaseName(), settings.imageFormat(), naming);
        // beginSave comes only after the prompt has answered, right before the save itself.
        pending.beginSave();
        fileURL = fileService.save(image, settings, answer.name, answer.format);
    } else {
        pending.beginSave();
        // Without the prompt, the name comes from the clock and the format from the settings.
        fileURL = fileService.save(image, settings);
    }
    // At a quit the clipboard goes with the process, and nobody would see a preview or the editor.
    const bool quitting = QuitPhase::nobodyCanAnswer();
    if (settings.copyToClipboard() && !quitting) {
        fileService.copyToClipboard(image, fileURL);
    }
    // Emitted even at a quit and for the onboarding demo; only the clipboard and the presentation
    // are held back.
    Q_EMIT AppNotifications::shared().quillshotCaptureCompleted(image, fileURL);

    // The onboarding demo's flag covers exactly one capture.
    const bool suppressed = settings.suppressPresentationForOnboardingDemoCapture;
    // Cleared here, so the next capture presents normally.
    if (suppressed) {
        settings.suppressPresentationForOnboardingDemoCapture = false;
    }
    if (!quitting && !suppressed) {
        // Editor and preview exclude each other: the editor wins when both settings are on.
        if (settings.openEditorAfterCapture()) {
            if (m_presentation.openEditor) {
                m_presentation.openEditor(image, fileURL);
            }
        } else if (settings.showPreviewThumbnail()) {
            CapturePreviewController::shared().show(image, fileURL);
        }
    }
    const QFileInfo saved(fileURL.toLocalFile());
    // Integer division: a 1,500-byte file counts as 1 kB, and a file missing after the save counts
    // as 0.
    co_return saved.exists() ? saved.size() / 1024 : 0;
}

void HotkeyService::showError(const AppError& error)
{
    showError(error.description());
}

// Outside a quit, the alert is queued to the next turn rather than opened from inside the caller's
// stack, and the queued call is dropped if this service is destroyed first.
void HotkeyService::showError(const QString& description)
{
    if (QuitPhase::nobodyCanAnswer()) {
        // A queued alert would run after the quit's last turn, or never: it is logged now.
        if (m_presentation.showAlert) {
            m_presentation.showAlert(description);
        }
        return;
    }
    QPointer<HotkeyService> self(this);
    QTimer::singleShot(0, this, [self, description] {
        if (self && self->m_presentation.showAlert) {
            self->m_presentation.showAlert(description);
        }
    });
}

// Paused counts as recording, so a toggle during a pause stops the recording instead of starting
// another.
bool HotkeyService::isRecording() const
{
    const RecordingService::State state = recordingService.state();
    return state == RecordingService::State::recording || state == RecordingService::State::paused;
}

void HotkeyService::recordRegionOrStop()
{
    if (isRecording()) {
        queueStopRecording();
        return;
    }
    if (deferToRunningCapture() || !canStartCapture()) {
        return;
    }
    // Set before the start is queued, so a second command in the same turn already finds a capture
    // in progress.
    m_startingRecording = true;
    // Queued with this service as context: the start, with its possible modal question, runs on
    // the next turn rather than inside the shortcut or picker handler.
    QTimer::singleShot(0, this, [this] { beginRegionRecording(); });
}

void HotkeyService::recordFullscreenOrStop()
{
    if (isRecording()) {
        queueStopRecording();
        return;
    }
    if (deferToRunningCapture() || !canStartCapture()) {
        return;
    }
    m_startingRecording = true;
    QTimer::singleShot(0, this, [this] { beginFullscreenRecording(); });
}

void HotkeyService::queueStopRecording()
{
    // Either toggle stops the recording, whichever one started it; the movie arrives later
    // through the recording service's callbacks.
    QTimer::singleShot(0, this, [this] { stopRecording(); });
}

// A failed stop is only logged: no alert is shown, and nothing else is undone.
QCoro::Task<> HotkeyService::stopRecording()
{
    try {
        co_await recordingService.stop();
    } catch (...) {
        DiagnosticLog::warn(QStringLiteral("[HotkeyService] capture.recording stop failed: ") +
                            describe(std::current_exception()));
    }
}

// m_startingRecording stays set across the microphone question, so other commands are refused
// while it is open.
QCoro::Task<> HotkeyService::beginRegionRecording()
{
    QPointer<HotkeyService> self(this);
    co_await runMicPrePromptIfNeeded();
    if (!self) {
        co_return;
    }
    // The selection counts as running from here; its completion starts the recording.
    m_startingRecording = false;
    overlayService.onSelectionComplete = [self](const QRectF& rect, quint32 displayID,
                                                const std::optional<QImage>&) {
        // Clearing the handler may destroy this very closure: nothing it holds is used after.
        const QPointer<HotkeyService> service = self;
        if (!service) {
            return;
        }
        // Cleared, so a later selection through the same overlay service can't start a second
        // recording.
        service->overlayService.onSelectionComplete = nullptr;
        // The recording counts as starting again until showBarOnceStarted clears the flag.
        service->m_startingRecording = true;
        QTimer::singleShot(0, service,
                           [service, rect, displayID] { service->startRegionRecording(rect, displayID); });
    };
    // Escape only closes the overlays: no recording, no alert.
    overlayService.onSelectionCancelled = nullptr;
    // No stills here: the selection for a recording is made on the live display.
    overlayService.showOverlays();
}

// Fullscreen has no selection step, so m_startingRecording stays set through the question and the
// start, until showBarOnceStarted clears it.
QCoro::Task<> HotkeyService::beginFullscreenRecording()
{
    QPointer<HotkeyService> self(this);
    co_await runMicPrePromptIfNeeded();
    if (!self) {
        co_return;
    }
    std::optional<quint32> display;
    if (QScreen* screen = MainScreen::current()) {
        display = displayID(*screen);
    }
    co_await startFullscreenRecording(display.value_or(mainDisplayID()));
}

// Only an undetermined status leads to the question; granted, denied and unavailable return at
// once. m_toldNoMicrophone logs the missing microphone once per run of unavailable answers and is
// reset by any other status.
QCoro::Task<> HotkeyService::runMicPrePromptIfNeeded()
{
    // Never stands in the way of the recording: whatever the answer, the command goes on, and the
    // recording service takes the microphone only when it is allowed at the start.
    if (!settings.recordingMic()) {
        co_return;
    }
    const QString mutedByDenial = QStringLiteral("recording_started_with_mic_muted_due_to_denial");
    QPointer<HotkeyService> self(this);
    // Right after launch the sound server may not have answered yet: its answer decides.
    QCoro::Task<PermissionService::MicPermissionStatus> settling =
        permissionService.settledMicrophoneStatus(RecordingService::microphoneAnswerWait);
    const PermissionService::MicPermissionStatus status = co_await std::move(settling);
    if (!self) {
        co_return;
    }
    switch (status) {
    case PermissionService::MicPermissionStatus::granted:
        m_toldNoMicrophone = false;
        co_return;
    case PermissionService::MicPermissionStatus::denied:
        m_toldNoMicrophone = false;
        Analytics::track(mutedByDenial, {});
        co_return;
    case PermissionService::MicPermissionStatus::unavailable:
        // Nothing to ask: the recording goes on without a microphone, and the bar shows it off.
        if (!m_toldNoMicrophone) {
            m_toldNoMicrophone = true;
            DiagnosticLog::info(QStringLiteral(
                "[HotkeyService] capture.recording.mic: no microphone found, recording without it"));
        }
        co_return;
    case PermissionService::MicPermissionStatus::undetermined:
        m_toldNoMicrophone = false;
        break;
    }

    Analytics::track(QStringLiteral("recording_mic_pre_prompt_shown"), {});
    // Without a hook, the answer counts as no.
    const bool include = m_presentation.askToIncludeMicrophone && m_presentation.askToIncludeMicrophone();
    if (!self) {
        co_return;
    }
    if (!include) {
        // Not remembered: the question comes again while access stays undetermined.
        Analytics::track(QStringLiteral("recording_mic_pre_prompt_skipped"), {});
        co_return;
    }
    Analytics::track(QStringLiteral("recording_mic_pre_prompt_continue"), {});

    // The permission service calls back on the main thread, also when it is gone by then.
    struct MicrophoneRequest {
        // The awaiter resumes this coroutine from the permission callback; the answer itself is
        // read afterwards from currentMicrophoneStatus.
        PermissionService& permissions;
        // Always suspends, so the request is made in await_suspend, with the handle ready for the
        // callback to resume.
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> resume)
        {
            permissions.requestMicrophonePermission([resume](bool) { resume.resume(); });
        }
        void await_resume() const noexcept {}
    };
    // A named awaiter: GCC 12 mishandles temporaries built inside co_await.
    MicrophoneRequest request{permissionService};
    co_await request;
    if (!self) {
        co_return;
    }
    // Any result but granted is tracked as a recording started muted by denial.
    if (permissionService.currentMicrophoneStatus() != PermissionService::MicPermissionStatus::granted) {
        Analytics::track(mutedByDenial, {});
    }
}

QCoro::Task<> HotkeyService::startRegionRecording(QRectF rect, quint32 displayID)
{
    // The start task is made in its own statement, then awaited in showBarOnceStarted with this
    // mode's log prefix.
    QCoro::Task<> start = recordingService.startRegion(rect, displayID);
    co_await showBarOnceStarted(std::move(start),
                                QStringLiteral("[HotkeyService] capture.recording.region start failed: "));
}

QCoro::Task<> HotkeyService::startFullscreenRecording(quint32 displayID)
{
    QCoro::Task<> start = recordingService.startFullscreen(displayID);
    co_await showBarOnceStarted(
        std::move(start), QStringLiteral("[HotkeyService] capture.recording.fullscreen start failed: "));
}

// Clears m_startingRecording whatever the outcome, but only while this service exists. On success
// the control bar opens; on failure the prefixed message is logged and an alert is shown.
QCoro::Task<> HotkeyService::showBarOnceStarted(QCoro::Task<> start, QString failurePrefix)
{
    QPointer<HotkeyService> self(this);
    std::optional<QString> failure;
    try {
        co_await start;
    } catch (...) {
        failure = describe(std::current_exception());
    }
    if (!self) {
        co_return;
    }
    m_startingRecording = false;
    if (!failure) {
        RecordingControlBarController::shared().show(recordingService, permissionService);
        co_return;
    }
    DiagnosticLog::error(failurePrefix + *failure);
    showError(*failure);
}

// With 4.4 seconds kept, the middle reads "…so only the first 4 seconds were saved. Closing
// other…".
QString HotkeyService::interruptedRecordingText(double recoveredSeconds)
{
    return QString::fromUtf8(
               "Your computer's video encoder stopped during this recording, so only the first ") +
           savedSeconds(recoveredSeconds) +
           QString::fromUtf8(
               " saved. Closing other recording or streaming apps \u2014 or restarting your computer "
               "\u2014 usually clears this up.");
}

// With reason "disk full" and 1.0 seconds: "The recording was cut short (disk full). The first 1
// second was saved."
QString HotkeyService::cutShortRecordingText(double recoveredSeconds, const QString& reason)
{
    return QStringLiteral("The recording was cut short (") + reason + QStringLiteral("). The first ") +
           savedSeconds(recoveredSeconds) + QStringLiteral(" saved.");
}

// Worked cases: 90 gives "1 minute 30 seconds", 120 gives "2 minutes", 45 gives "45 seconds", 0
// gives "0 seconds".
QString HotkeyService::maxDurationReachedText(int maxDurationSeconds)
{
    const auto count = [](int n, const char* unit) {
        return QString::number(n) + QLatin1Char(' ') + QLatin1String(unit) +
               (n == 1 ? QString() : QStringLiteral("s"));
    };
    const int minutes = maxDurationSeconds / 60;
    const int seconds = maxDurationSeconds % 60;
    QStringList parts;
    if (minutes > 0) {
        parts << count(minutes, "minute");
    }
    // Seconds show when nonzero, or when there are no minutes, so the length is never empty.
    if (seconds > 0 || minutes == 0) {
        parts << count(seconds, "second");
    }
    const QString length = parts.join(QLatin1Char(' '));
    return QStringLiteral("The recording reached its maximum length of ") + length +
           QString::fromUtf8(" and was saved. The maximum is set in Settings \u2192 Recording.");
}

void HotkeyService::handleRecordingCompleted(const RecordingResult& result)
{
    RecordingControlBarController::shared().dismiss();
    // Otherwise the recording seems to stop by itself.
    if (result.reachedMaxDurationSeconds && m_presentation.showNotice) {
        m_presentation.showNotice(QStringLiteral("Recording stopped"),
                                  maxDurationReachedText(*result.reachedMaxDurationSeconds));
    }
    // A partial movie kept after a failure queues an automatic report and a warning; only a whole
    // movie counts as a success.
    if (result.recoveredPartialSeconds) {
        // A partial movie kept after an encoder failure is no success: the failure run stays.
        QTimer::singleShot(0, QCoreApplication::instance(), [] {
            DiagnosticUploader::shared().uploadAuto(QStringLiteral("recording_finalize_recovered"));
        });
        if (m_presentation.showWarning) {
            // A cut-short reason picks the cut-short wording; without one, the encoder-stop
            // wording is used.
            m_presentation.showWarning(
                QStringLiteral("Recording interrupted"),
                result.cutShortReason
                    ? cutShortRecordingText(*result.recoveredPartialSeconds, *result.cutShortReason)
                    : interruptedRecordingText(*result.recoveredPartialSeconds));
        }
    } else {
        DiagnosticUploader::shared().recordCaptureSuccess();
    }
    // With a poster frame the preview opens on the movie's file; without one, the file is shown in
    // the file manager instead.
    if (!result.posterFrame.isNull()) {
        CapturePreviewController::shared().show(result.posterFrame, result.fileURL);
    } else if (m_presentation.revealFile) {
        m_presentation.revealFile(result.fileURL);
    }
}

// The same path as the onFailed callback, but called directly with this service, so the alert
// always shows.
void HotkeyService::handleRecordingFailed(const RecordingError& error)
{
    presentRecordingFailure(this, error);
}
