/*
 * Tracks whether the app may capture the screen and record the microphone, and turns what the
 * probe reports into properties with change signals. Screen access is read from the probe by
 * checkPermission, which a one-second timer and the application becoming active keep calling while
 * access is missing. A change of access seen after launch sets needsRelaunch, which
 * promptForRelaunchIfNeeded acts on through the Desktop hooks. Microphone status follows the
 * probe's observer, queued onto this object's thread. Every Desktop hook may be empty and is
 * checked before use, except inside the relaunch lambda itself.
 */
#include "Services/PermissionService.h"

#include "Platform/LinuxPermissionProbe.h"
#include "Services/Analytics.h"
#include "Services/DiagnosticLog.h"
#include "Views/Alert.h"
#include "Views/RelaunchPrompt.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <qcoro/qcorotimer.h>

namespace {

constexpr int pollIntervalMs = 1000;

const QString screenRecording = QStringLiteral("screen_recording");
const QString microphone = QStringLiteral("microphone");

// Analytics property map naming one permission, e.g. {"permission": "microphone"}.
QVariantMap permissionProperty(const QString& which) {
    return {{QStringLiteral("permission"), which}};
}

} // namespace

// In the relaunch script "quillshot-relaunch" fills $0, so the pid is $1 and the executable path
// is $2; `kill -0` only tests that the pid still exists, polled every 0.1 s.
PermissionService::Desktop PermissionService::Desktop::system() {
    return {
        .askToRelaunch = [] { return RelaunchPrompt::ask(); },
        .showMessage = [](const QString& title,
                          const QString& text) { Alert::show(title, text, QMessageBox::Information); },
        .openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); },
        .startNewInstance =
            [] {
                // The new instance must not meet this one, or the single-instance rule sends it
                // away: it waits until this process has gone. Both values are arguments, never
                // part of the script.
                return QProcess::startDetached(
                    QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"),
                     QStringLiteral("while kill -0 \"$1\" 2>/dev/null; do sleep 0.1; done; exec \"$2\""),
                     QStringLiteral("quillshot-relaunch"),
                     QString::number(QCoreApplication::applicationPid()),
                     QCoreApplication::applicationFilePath()});
            },
        .quit = [] { QCoreApplication::quit(); },
    };
}

PermissionService::PermissionService(QObject* parent)
    : PermissionService(std::make_shared<LinuxPermissionProbe>(), Desktop::system(), parent) {}

PermissionService::PermissionService(std::shared_ptr<PermissionProbe> probe, Desktop desktop, QObject* parent)
    : QObject(parent)
    , m_probe(std::move(probe))
    , m_desktop(std::move(desktop)) {
    // No event for the state found at creation: access present at launch needs no relaunch.
    const bool access = m_probe->screenCapturePreflight();
    // Seeding both fields with the launch value makes checkPermission compare against it, so only
    // a change seen later sets needsRelaunch or sends analytics.
    m_hasScreenCapturePermission = access;
    m_lastKnownPermission = access;
    // The sound server's news arrives on a thread of the probe; the status is stored here. The
    // observer goes in before the first look, so an answer that lands right after it is not lost.
    m_probe->setMicrophoneAccessObserver([this] {
        // Queued, so the refresh runs on this object's thread whatever thread the probe calls
        // from; it emits only when the status differs.
        QMetaObject::invokeMethod(
            this, [this] { refreshMicrophonePermission(); }, Qt::QueuedConnection);
    });
    m_micPermissionStatus = currentMicrophoneStatus();
    updateNotice(access);
    if (!m_screenCaptureNotice.isEmpty()) {
        DiagnosticLog::warn(QStringLiteral("[PermissionService] ") + m_screenCaptureNotice);
    }
}

PermissionService::~PermissionService()
{
    // From here the probe no longer calls in; what it already posted goes with this object.
    m_probe->setMicrophoneAccessObserver({});
    // Drops the timer and the activation connection so neither can call checkPermission on a
    // half-destroyed object.
    stopPolling();
}

QString PermissionService::waylandUnsupportedNotice() {
    return QStringLiteral(
        "Screen capture is not supported in a Wayland session: Quillshot captures through X11, "
        "and no X11 display is available. Log in with an X11 session to capture the screen.");
}

QString PermissionService::waylandX11OnlyNotice() {
    return QStringLiteral("In a Wayland session Quillshot can capture only X11 windows.");
}

// X11 always yields an empty notice; Wayland yields the X11-only notice with access and the
// unsupported notice without. The signal fires only when the text changes.
void PermissionService::updateNotice(bool access) {
    QString notice;
    if (m_probe->isWaylandSession()) {
        notice = access ? waylandX11OnlyNotice() : waylandUnsupportedNotice();
    }
    if (notice != m_screenCaptureNotice) {
        m_screenCaptureNotice = notice;
        Q_EMIT screenCaptureNoticeChanged();
    }
}

// Each setter emits its signal only on a real change, so repeated polls with the same answer stay
// silent.
void PermissionService::setHasScreenCapturePermission(bool value) {
    if (m_hasScreenCapturePermission != value) {
        m_hasScreenCapturePermission = value;
        Q_EMIT hasScreenCapturePermissionChanged();
    }
}

void PermissionService::setMicPermissionStatus(MicPermissionStatus value) {
    if (m_micPermissionStatus != value) {
        m_micPermissionStatus = value;
        Q_EMIT micPermissionStatusChanged();
    }
}

void PermissionService::setNeedsRelaunch(bool value) {
    if (m_needsRelaunch != value) {
        m_needsRelaunch = value;
        Q_EMIT needsRelaunchChanged();
    }
}

// Example: last known false, probe now true: the property becomes true, needsRelaunch true and
// "permission_granted" is tracked; a second call still true changes nothing. Losing access clears
// needsRelaunch and tracks "permission_denied".
bool PermissionService::checkPermission() {
    const bool previous = m_lastKnownPermission;
    const bool access = m_probe->screenCapturePreflight();
    setHasScreenCapturePermission(access);
    updateNotice(access);
    if (access != previous) {
        m_lastKnownPermission = access;
        setNeedsRelaunch(access);
        Analytics::track(access ? QStringLiteral("permission_granted") : QStringLiteral("permission_denied"),
                         permissionProperty(screenRecording));
    }
    return access;
}

// Returns at once when access is already there. Otherwise it asks the probe and checks again; the
// result is true if either the probe said granted or the recheck found access.
bool PermissionService::requestPermission(bool openSettingsIfNeeded) {
    if (checkPermission()) {
        return true;
    }
    const bool granted = m_probe->requestScreenCapture();
    const bool access = checkPermission();
    if (!access) {
        // Polling goes on until a check finds access, so a grant made in another program is
        // noticed without user action.
        startPolling();
        if (openSettingsIfNeeded) {
            openScreenCaptureSettings();
        }
    }
    return access || granted;
}

void PermissionService::promptForRelaunchIfNeeded() {
    // Nothing to ask unless access is present and it arrived after launch.
    if (!m_hasScreenCapturePermission || !m_needsRelaunch) {
        return;
    }
    // An empty hook counts as declining: the prompt is dismissed and needsRelaunch cleared.
    if (m_desktop.askToRelaunch && m_desktop.askToRelaunch()) {
        relaunchApp();
    } else {
        dismissRelaunchPrompt();
    }
}

void PermissionService::dismissRelaunchPrompt() {
    setNeedsRelaunch(false);
}

void PermissionService::relaunchApp() {
    Analytics::track(QStringLiteral("app_relaunched"),
                     {{QStringLiteral("reason"), QStringLiteral("screen_recording_permission_granted")}});
    // A missing or failed start is only logged; the quit below still runs.
    if (!m_desktop.startNewInstance || !m_desktop.startNewInstance()) {
        DiagnosticLog::error(
            QStringLiteral("[PermissionService] Could not start a new instance for the relaunch"));
    }
    // Whatever the start's result, this process ends, asynchronously on the main thread.
    QTimer::singleShot(0, QCoreApplication::instance(), [quit = m_desktop.quit] {
        if (quit) {
            quit();
        }
    });
}

void PermissionService::startPolling() {
    // Stopping first keeps repeated calls from stacking timers or connections.
    stopPolling();
    // Only a GUI application reports activation; a plain core application gets the timer alone.
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        m_activationObserver = connect(application, &QGuiApplication::applicationStateChanged, this,
                                       [this](Qt::ApplicationState state) {
                                           if (state == Qt::ApplicationActive) {
                                               checkPermission();
                                           }
                                       });
    }
    // Qt timers also fire while menus are open and modal dialogs run their own loops.
    m_pollTimer = new QTimer(this);
    m_pollTimer->setInterval(pollIntervalMs);
    // A tick that finds access stops polling from inside the timer's own slot, which is why
    // stopPolling deletes the timer later rather than at once.
    connect(m_pollTimer, &QTimer::timeout, this, [this] {
        checkPermission();
        if (m_hasScreenCapturePermission) {
            stopPolling();
        }
    });
    m_pollTimer->start();
}

void PermissionService::stopPolling() {
    if (m_pollTimer) {
        m_pollTimer->stop();
        m_pollTimer->deleteLater();
        m_pollTimer = nullptr;
    }
    if (m_activationObserver) {
        disconnect(m_activationObserver);
        m_activationObserver = {};
    }
}

// True from startPolling until stopPolling, including the tick that found access.
bool PermissionService::isPolling() const {
    return m_pollTimer != nullptr;
}

void PermissionService::openScreenCaptureSettings() {
    // X11 has no privacy page to open: say what stands in the way instead.
    const QString text = m_probe->isWaylandSession()
                             ? waylandUnsupportedNotice()
                             : QStringLiteral("Quillshot cannot reach the X server, so it cannot capture the "
                                              "screen. Start Quillshot from your X11 desktop session.");
    if (m_desktop.showMessage) {
        m_desktop.showMessage(QStringLiteral("Screen Capture Unavailable"), text);
    }
}

void PermissionService::openMicrophoneSettings() {
    if (m_desktop.showMessage) {
        m_desktop.showMessage(
            QStringLiteral("Microphone Unavailable"),
            QStringLiteral(
                "Quillshot found no microphone it may use. Connect a microphone, or allow access to "
                "it in your system settings' sound section, then try again."));
    }
}

// The last line covers a value outside the four cases, which maps to undetermined.
PermissionService::MicPermissionStatus PermissionService::currentMicrophoneStatus() const {
    switch (m_probe->microphoneAccess()) {
    case PermissionProbe::MicrophoneAccess::granted:
        return MicPermissionStatus::granted;
    case PermissionProbe::MicrophoneAccess::denied:
        return MicPermissionStatus::denied;
    case PermissionProbe::MicrophoneAccess::unavailable:
        return MicPermissionStatus::unavailable;
    case PermissionProbe::MicrophoneAccess::undetermined:
        return MicPermissionStatus::undetermined;
    }
    return MicPermissionStatus::undetermined;
}

PermissionService::MicPermissionStatus PermissionService::refreshMicrophonePermission() {
    const MicPermissionStatus status = currentMicrophoneStatus();
    setMicPermissionStatus(status);
    return status;
}

QCoro::Task<PermissionService::MicPermissionStatus>
PermissionService::settledMicrophoneStatus(std::chrono::milliseconds bound)
{
    // The service may be destroyed while the coroutine sleeps; after each pause the guard is
    // checked before any member is touched.
    QPointer<PermissionService> self(this);
    QElapsedTimer waited;
    waited.start();
    // Checks every 20 ms: a bound of 500 ms allows about 25 pauses. When the bound runs out, the
    // stored status is refreshed and returned even if the server never answered.
    while (!m_probe->microphoneAccessKnown() && waited.elapsed() < bound.count()) {
        QCoro::Task<> pause = QCoro::sleepFor(std::chrono::milliseconds(20));
        co_await std::move(pause);
        if (!self) {
            co_return MicPermissionStatus::unavailable;
        }
    }
    co_return refreshMicrophonePermission();
}

void PermissionService::requestMicrophonePermission(std::function<void(bool granted)> completion) {
    // The sound server has no prompt: the answer is whether a usable microphone is there now.
    const MicPermissionStatus status = currentMicrophoneStatus();
    const bool granted = status == MicPermissionStatus::granted;
    // No microphone at all is not a refusal.
    const MicPermissionStatus answer =
        granted || status == MicPermissionStatus::unavailable ? status : MicPermissionStatus::denied;
    // Deferred to the next event-loop turn, so completion never runs inside the caller's own call.
    QTimer::singleShot(
        0, QCoreApplication::instance(),
        [self = QPointer<PermissionService>(this), granted, answer, completion = std::move(completion)] {
            if (self) {
                self->setMicPermissionStatus(answer);
                Analytics::track(granted ? QStringLiteral("permission_granted")
                                         : QStringLiteral("permission_denied"),
                                 permissionProperty(microphone));
            }
            if (completion) {
                completion(granted);
            }
        });
}

void PermissionService::revealAppInFinder() {
    // The executable's folder, opened through the openUrl hook; nothing happens when that hook is
    // empty.
    if (m_desktop.openUrl) {
        m_desktop.openUrl(
            QUrl::fromLocalFile(QFileInfo(QCoreApplication::applicationFilePath()).absolutePath()));
    }
}
