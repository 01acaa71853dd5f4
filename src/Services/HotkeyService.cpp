#include "Services/HotkeyService.h"

#include "App/AppNotifications.h"
#include "Extensions/ScreenDisplayID.h"
#include "Models/AppSettings.h"
#include "Models/GlobalShortcut.h"
#include "Models/RecordingResult.h"
#include "Platform/X11GlobalShortcutRegistrar.h"
#include "Services/Analytics.h"
#include "Services/CaptureService.h"
#include "Services/DiagnosticLog.h"
#include "Services/DiagnosticUploader.h"
#include "Services/FileService.h"
#include "Services/OverlayService.h"
#include "Services/PermissionService.h"
#include "Services/RecordingError.h"
#include "Services/RecordingService.h"
#include "Services/ScrollCaptureService.h"
#include "Services/SyncService.h"
#include "Utilities/AppError.h"
#include "Utilities/UserDefaults.h"
#include "Views/CapturePreviewController.h"
#include "Views/CountdownOverlay.h"
#include "Views/FileNamePromptPanel.h"
#include "Views/MainScreen.h"
#include "Views/Markup/MarkupEditorController.h"
#include "Views/ModePickerPanel.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <exception>

namespace {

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

} // namespace

HotkeyService::HotkeyService(CaptureService& capture, OverlayService& overlays,
                             ScrollCaptureService& scrollCapture, FileService& files,
                             AppSettings& appSettings, PermissionService& permissions,
                             RecordingService& recording, QObject* parent)
    : HotkeyService(capture, overlays, scrollCapture, files, appSettings, permissions, recording,
                    std::make_unique<X11GlobalShortcutRegistrar>(UserDefaults::standard()), nullptr, parent)
{
}

HotkeyService::HotkeyService(CaptureService& capture, OverlayService& overlays,
                             ScrollCaptureService& scrollCapture, FileService& files,
                             AppSettings& appSettings, PermissionService& permissions,
                             RecordingService& recording, GlobalShortcutRegistrar& registrar, QObject* parent)
    : HotkeyService(capture, overlays, scrollCapture, files, appSettings, permissions, recording, nullptr,
                    &registrar, parent)
{
}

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
    m_presentation.showAlert = [](const QString& description) {
        QMessageBox alert(QMessageBox::Warning, QStringLiteral("Capture Failed"),
                          QStringLiteral("Capture Failed"), QMessageBox::Ok);
        alert.setInformativeText(description);
        alert.setDefaultButton(QMessageBox::Ok);
        alert.exec();
    };
    m_presentation.openEditor = [this](const QImage& image, const QUrl& fileURL) {
        CloudMappingStore* cloudMap =
            fileService.syncService ? fileService.syncService->cloudMappingStore : nullptr;
        MarkupEditorController::shared().show(image, fileURL, settings, fileService, cloudMap, std::nullopt);
    };

    // The recording service outlives nothing it calls back into: the callbacks hold this
    // service weakly and run on the main thread's next turn.
    QPointer<HotkeyService> self(this);
    recordingService.onCompleted = [self](const RecordingResult& result) {
        QTimer::singleShot(0, self, [self, result] {
            if (self) {
                self->handleRecordingCompleted(result);
            }
        });
    };
    recordingService.onFailed = [self](const RecordingError& error) {
        QTimer::singleShot(0, self, [self, error] {
            if (self) {
                self->handleRecordingFailed(error);
            }
        });
    };
    recordingService.onMicDropped = [] {};
    connect(&recordingService, &RecordingService::stateChanged, this, &HotkeyService::isRecordingChanged);
    setupHotkeys();
}

HotkeyService::~HotkeyService() = default;

QString HotkeyService::shortcutDisplayText(const QString& name) const
{
    return m_registrar->displayText(name);
}

void HotkeyService::setupHotkeys()
{
    QPointer<HotkeyService> self(this);
    m_registrar->registerKeyUp(GlobalShortcut::captureMain().name, GlobalShortcut::captureMain().defaultKeys,
                               [self] {
                                   if (self) {
                                       self->showModePicker(false, nullptr);
                                   }
                               });
    m_registrar->registerKeyUp(GlobalShortcut::recordRegion().name,
                               GlobalShortcut::recordRegion().defaultKeys, [self] {
                                   if (self) {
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

void HotkeyService::showModePicker(bool activateApp, QScreen* preferredScreen)
{
    QPointer<HotkeyService> self(this);
    auto command = [self](void (HotkeyService::*method)()) {
        return [self, method] {
            if (self) {
                (self.data()->*method)();
            }
        };
    };
    ModePickerPanel& picker = ModePickerPanel::shared();
    picker.onRegion = command(&HotkeyService::startRegionCapture);
    picker.onScroll = command(&HotkeyService::startScrollCapture);
    picker.onWindow = command(&HotkeyService::startWindowCapture);
    picker.onFullscreen = command(&HotkeyService::startFullscreenCapture);
    picker.onRecordRegion = command(&HotkeyService::recordRegionOrStop);
    picker.onRecordFullscreen = command(&HotkeyService::recordFullscreenOrStop);
    picker.show(activateApp, preferredScreen);
}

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

void HotkeyService::startRegionCapture()
{
    if (!canStartCapture()) {
        return;
    }
    Analytics::track(QStringLiteral("screenshot_started"),
                     {{QStringLiteral("mode"), QStringLiteral("region")}});
    QPointer<HotkeyService> self(this);
    overlayService.onSelectionComplete = [self](const QRectF& rect, quint32 displayID,
                                                const std::optional<QImage>& frozenCrop) {
        if (self) {
            self->performRegionCapture(rect, displayID, frozenCrop);
        }
    };
    overlayService.onSelectionCancelled = nullptr;
    overlayService.showOverlays();
}

void HotkeyService::startScrollCapture()
{
    if (!canStartCapture()) {
        return;
    }
    Analytics::track(QStringLiteral("screenshot_started"),
                     {{QStringLiteral("mode"), QStringLiteral("scroll")}});
    QPointer<HotkeyService> self(this);
    overlayService.onSelectionComplete = [self](const QRectF& rect, quint32 displayID,
                                                const std::optional<QImage>&) {
        if (self) {
            self->scrollCaptureService.beginCapture(rect, displayID);
        }
    };
    overlayService.onSelectionCancelled = nullptr;
    overlayService.showOverlays();
}

void HotkeyService::startWindowCapture()
{
    if (!canStartCapture()) {
        return;
    }
    Analytics::track(QStringLiteral("screenshot_started"),
                     {{QStringLiteral("mode"), QStringLiteral("window")}});
    performWindowCapture();
}

void HotkeyService::startFullscreenCapture()
{
    if (!canStartCapture()) {
        return;
    }
    Analytics::track(QStringLiteral("screenshot_started"),
                     {{QStringLiteral("mode"), QStringLiteral("fullscreen")}});
    std::optional<quint32> display;
    if (QScreen* screen = MainScreen::current()) {
        display = displayID(*screen);
    }
    performFullscreenCapture(display.value_or(mainDisplayID()));
}

void HotkeyService::startDelayedCapture(int seconds, CaptureMode mode)
{
    if (!canStartCapture()) {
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
}

QCoro::Task<> HotkeyService::performRegionCapture(QRectF rect, quint32 displayID,
                                                  std::optional<QImage> frozenCrop)
{
    QPointer<HotkeyService> self(this);
    QElapsedTimer started;
    started.start();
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
        if (!self) {
            co_return;
        }
        const qint64 sizeKB = co_await saveAndPresent(std::move(image));
        Analytics::track(QStringLiteral("screenshot_captured"),
                         {{QStringLiteral("mode"), QStringLiteral("region")},
                          {QStringLiteral("duration_ms"), qint64(started.nsecsElapsed() / 1000000)},
                          {QStringLiteral("file_size_kb"), sizeKB},
                          {QStringLiteral("source"), source}});
        DiagnosticUploader::shared().recordCaptureSuccess();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        reportFailure(QStringLiteral("region"), describe(failure));
        co_await DiagnosticUploader::fireAutoIfRunOfThree();
    }
}

QCoro::Task<> HotkeyService::performWindowCapture()
{
    return performDisplayCapture(QStringLiteral("window"), [this] { return captureService.captureWindow(); });
}

QCoro::Task<> HotkeyService::performFullscreenCapture(quint32 displayID)
{
    return performDisplayCapture(QStringLiteral("fullscreen"),
                                 [this, displayID] { return captureService.captureFullscreen(displayID); });
}

QCoro::Task<> HotkeyService::performDisplayCapture(QString mode, std::function<QCoro::Task<CaptureResult>()> capture)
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

void HotkeyService::reportFailure(const QString& mode, const QString& description)
{
    DiagnosticLog::error(QStringLiteral("[HotkeyService] capture.%1 failed: %2").arg(mode, description));
    Analytics::track(QStringLiteral("screenshot_failed"),
                     {{QStringLiteral("mode"), mode}, {QStringLiteral("error"), description}});
    showError(description);
}

QCoro::Task<qint64> HotkeyService::saveAndPresent(QImage image)
{
    QUrl fileURL;
    if (settings.promptForFileName()) {
        const FileNamePromptPanel::Answer answer = co_await FileNamePromptPanel::shared().prompt(
            fileService.defaultBaseName(), settings.imageFormat());
        fileURL = fileService.save(image, settings, answer.name, answer.format);
    } else {
        fileURL = fileService.save(image, settings);
    }
    if (settings.copyToClipboard()) {
        fileService.copyToClipboard(image);
    }
    Q_EMIT AppNotifications::shared().quillshotCaptureCompleted(image, fileURL);

    // The onboarding demo's flag covers exactly one capture.
    const bool suppressed = settings.suppressPresentationForOnboardingDemoCapture;
    if (suppressed) {
        settings.suppressPresentationForOnboardingDemoCapture = false;
    }
    if (!suppressed && settings.openEditorAfterCapture()) {
        if (m_presentation.openEditor) {
            m_presentation.openEditor(image, fileURL);
        }
    } else if (!suppressed && settings.showPreviewThumbnail()) {
        CapturePreviewController::shared().show(image, fileURL);
    }
    const QFileInfo saved(fileURL.toLocalFile());
    co_return saved.exists() ? saved.size() / 1024 : 0;
}

void HotkeyService::showError(const AppError& error)
{
    showError(error.description());
}

void HotkeyService::showError(const QString& description)
{
    QPointer<HotkeyService> self(this);
    QTimer::singleShot(0, this, [self, description] {
        if (self && self->m_presentation.showAlert) {
            self->m_presentation.showAlert(description);
        }
    });
}

bool HotkeyService::isRecording() const
{
    const RecordingService::State state = recordingService.state();
    return state == RecordingService::State::recording || state == RecordingService::State::paused;
}

void HotkeyService::recordRegionOrStop()
{
    if (isRecording()) {
        return;
    }
    if (!canStartCapture()) {
        return;
    }
}

void HotkeyService::recordFullscreenOrStop()
{
    if (isRecording()) {
        return;
    }
    if (!canStartCapture()) {
        return;
    }
}

void HotkeyService::handleRecordingCompleted(const RecordingResult& result)
{
    // A partial movie kept after a writer failure is no success.
    if (!result.partialSeconds) {
        DiagnosticUploader::shared().recordCaptureSuccess();
    }
}

void HotkeyService::handleRecordingFailed(const RecordingError& error)
{
    showError(error);
    if (error.code() == RecordingError::Code::writerSetupFailed) {
        DiagnosticUploader::shared().uploadAuto(QStringLiteral("recording_finalize_failed"));
    }
}
