#pragma once

#include "Models/CaptureMode.h"

#include "Models/CaptureResult.h"
#include <QImage>

#include <QObject>
#include <QRectF>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class AppError;
class DesktopNotifier;
class AppSettings;
class CaptureService;
class DisplayServer;
class FileService;
class GlobalShortcutRegistrar;
class OverlayService;
class PermissionService;
class QScreen;
class RecordingService;
class ScrollCaptureService;
struct RecordingResult;
class RecordingError;

// The capture and recording commands behind the global shortcuts, the mode picker and the
// menu. A screenshot runs top to bottom here: permission gate, selection or grab, save,
// clipboard, announcement, then the editor or the preview.
class HotkeyService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
public:
    // What the commands show beyond the capture windows; tests replace each so nothing blocks.
    struct Presentation {
        // The modal "Capture Failed" alert with the error's description.
        std::function<void(const QString& description)> showAlert;
        // Opens the markup editor on a saved capture.
        std::function<void(const QImage& image, const QUrl& fileURL)> openEditor;
        // The modal question before a recording with the microphone; true for "Continue".
        std::function<bool()> askToIncludeMicrophone;
        // A modal warning alert with a single button.
        std::function<void(const QString& title, const QString& text)> showWarning;
        // Shows a finished movie selected in the file manager.
        std::function<void(const QUrl& fileURL)> revealFile;
        // A notice in the desktop's notification area.
        std::function<void(const QString& title, const QString& body)> showNotice;
    };

    // Global shortcuts grabbed on the X display, bindings in the user defaults.
    HotkeyService(CaptureService& captureService, OverlayService& overlayService,
                  ScrollCaptureService& scrollCaptureService, FileService& fileService, AppSettings& settings,
                  PermissionService& permissionService, RecordingService& recordingService,
                  QObject* parent = nullptr);
    HotkeyService(CaptureService& captureService, OverlayService& overlayService,
                  ScrollCaptureService& scrollCaptureService, FileService& fileService, AppSettings& settings,
                  PermissionService& permissionService, RecordingService& recordingService,
                  GlobalShortcutRegistrar& shortcutRegistrar, QObject* parent = nullptr);
    ~HotkeyService() override;

    CaptureService& captureService;
    OverlayService& overlayService;
    ScrollCaptureService& scrollCaptureService;
    FileService& fileService;
    AppSettings& settings;
    PermissionService& permissionService;
    RecordingService& recordingService;

    GlobalShortcutRegistrar& shortcutRegistrar() const { return *m_registrar; }
    // The current keys of a named shortcut as the menu shows them; empty when it has none.
    QString shortcutDisplayText(const QString& name) const;

    virtual void startRegionCapture();
    virtual void startScrollCapture();
    virtual void startWindowCapture();
    virtual void startFullscreenCapture();
    // Counts down, then runs the mode's command, which checks the permission again.
    virtual void startDelayedCapture(int seconds, CaptureMode mode);

    virtual void recordRegionOrStop();
    virtual void recordFullscreenOrStop();
    virtual bool isRecording() const;

    // The permission gate of every command. False ends the command silently.
    bool canStartCapture();
    // A selection, a countdown, a scrolling capture or the start of a recording runs.
    bool isCaptureInProgress() const;
    // Shows the "Capture Failed" alert on the next turn; returns at once.
    void showError(const AppError& error);
    void showError(const QString& description);

    void handleRecordingCompleted(const RecordingResult& result);
    void handleRecordingFailed(const RecordingError& error);
    // The text of the "Recording interrupted" alert for a partial movie of this many seconds.
    static QString interruptedRecordingText(double recoveredSeconds);
    // The same alert's text when the disk, not the encoder, ended the recording early.
    static QString cutShortRecordingText(double recoveredSeconds, const QString& reason);
    // The notice's text when a recording of this maximum length stopped on reaching it.
    static QString maxDurationReachedText(int maxDurationSeconds);
    // The start-up notice's text for shortcuts another program holds, e.g. {"Meta+Shift+1"}.
    static QString shortcutsInUseText(const QStringList& shortcutTexts);

    void setPresentation(Presentation presentation) { m_presentation = std::move(presentation); }

Q_SIGNALS:
    void isRecordingChanged();

private:
    HotkeyService(CaptureService& captureService, OverlayService& overlayService,
                  ScrollCaptureService& scrollCaptureService, FileService& fileService, AppSettings& settings,
                  PermissionService& permissionService, RecordingService& recordingService,
                  std::unique_ptr<GlobalShortcutRegistrar> ownedRegistrar, GlobalShortcutRegistrar* registrar,
                  QObject* parent);
    void setupHotkeys();
    // Escape calls off the running countdown of a delayed capture.
    void cancelCountdownOnEscape();
    // Once, after start: the shortcuts that another program holds, so pressing them does nothing.
    void reportShortcutsInUse();
    // One capture at a time: while one runs, a new command only brings it forward (with a
    // beep) and returns true.
    bool deferToRunningCapture();
    void showModePicker(bool activateApp, QScreen* preferredScreen);
    QCoro::Task<> performRegionCapture(QRectF rect, quint32 displayID, std::optional<QImage> frozenCrop);
    QCoro::Task<> performWindowCapture(std::shared_ptr<DisplayServer> stills);
    QCoro::Task<> performFullscreenCapture(quint32 displayID, std::shared_ptr<DisplayServer> stills);
    // A window or full-screen capture, then save, present, count and report like every capture.
    QCoro::Task<> performDisplayCapture(QString mode, std::function<QCoro::Task<CaptureResult>()> capture);
    // Saves, copies, announces and presents; returns the saved file's size in whole KiB.
    QCoro::Task<qint64> saveAndPresent(QImage image);
    void reportFailure(const QString& mode, const QString& description);
    void queueStopRecording();
    QCoro::Task<> stopRecording();
    QCoro::Task<> beginRegionRecording();
    QCoro::Task<> beginFullscreenRecording();
    QCoro::Task<> runMicPrePromptIfNeeded();
    QCoro::Task<> startRegionRecording(QRectF rect, quint32 displayID);
    QCoro::Task<> startFullscreenRecording(quint32 displayID);
    // Shows the control bar once the recording runs; a failed start is logged and alerted instead.
    QCoro::Task<> showBarOnceStarted(QCoro::Task<> start, QString failurePrefix);

    std::unique_ptr<GlobalShortcutRegistrar> m_ownedRegistrar;
    std::unique_ptr<DesktopNotifier> m_notifier;
    GlobalShortcutRegistrar* m_registrar = nullptr;
    Presentation m_presentation;
    // The recording commands said that there is no microphone; said again only after one was seen.
    bool m_toldNoMicrophone = false;
    // The screen as it was before the mode picker appeared, while the mode chosen in it starts;
    // the command that starts from a still takes it.
    std::shared_ptr<DisplayServer> m_pickerStills;
    // From a recording command to its control bar (or its failure), outside its selection.
    bool m_startingRecording = false;
};
