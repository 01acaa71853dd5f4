/*
 * Presents a RecordingService to the control bar. Every figure is read live through a guarded
 * pointer and reads as false or zero once the service is destroyed. The constructor funnels the
 * service's eight change signals into the single changed() signal, so the bar rereads everything
 * on any of them. Commands are checked against the service's current state and go straight to it,
 * except stop. Stop is put off to the next event-loop turn and awaited by a free coroutine that
 * logs a failure.
 */
#include "Views/ControlBarViewModel.h"

#include "Services/DiagnosticLog.h"
#include "Services/PermissionService.h"
#include "Services/RecordingService.h"
#include "Utilities/AppError.h"

#include <QCoreApplication>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <exception>

namespace {

// The guarded pointer is a parameter, so it lives in the coroutine frame across the await; a
// service already gone means nothing to stop. A failure ends here as a warning in the diagnostic
// log: an AppError with its description, any other standard exception with its what() text.
QCoro::Task<> waitForStop(QPointer<RecordingService> service)
{
    if (!service) {
        co_return;
    }
    try {
        QCoro::Task<> stopping = service->stop();
        co_await stopping;
    } catch (const AppError& error) {
        DiagnosticLog::warn(QStringLiteral("[RecordingControlBar] stop failed: ") + error.description());
    } catch (const std::exception& error) {
        DiagnosticLog::warn(QStringLiteral("[RecordingControlBar] stop failed: ") +
                            QString::fromLocal8Bit(error.what()));
    }
}

} // namespace

ControlBarViewModel::ControlBarViewModel(RecordingService& service, PermissionService& permissionService,
                                         QObject* parent)
    : QObject(parent)
    , m_service(&service)
    , m_permissionService(&permissionService)
{
    // Each of these only triggers changed(); no argument any of them carries is passed on.
    for (auto signal : {&RecordingService::stateChanged, &RecordingService::elapsedSecondsChanged,
                        &RecordingService::bytesWrittenChanged, &RecordingService::systemAudioActiveChanged,
                        &RecordingService::micActiveChanged, &RecordingService::micDroppedChanged,
                        &RecordingService::micLevelChanged, &RecordingService::systemAudioLevelChanged}) {
        connect(&service, signal, this, &ControlBarViewModel::changed);
    }
}

RecordingService* ControlBarViewModel::service() const
{
    return m_service;
}

void ControlBarViewModel::setMicDeniedBanner(bool shown)
{
    if (m_micDeniedBanner != shown) {
        m_micDeniedBanner = shown;
        Q_EMIT micDeniedBannerChanged();
    }
}

bool ControlBarViewModel::micOn() const
{
    return m_service && m_service->micActive();
}

bool ControlBarViewModel::systemAudioOn() const
{
    return m_service && m_service->systemAudioActive();
}

bool ControlBarViewModel::paused() const
{
    return m_service && m_service->state() == RecordingService::State::paused;
}

double ControlBarViewModel::elapsed() const
{
    return m_service ? m_service->elapsedSeconds() : 0.0;
}

qint64 ControlBarViewModel::bytes() const
{
    return m_service ? m_service->bytesWritten() : 0;
}

float ControlBarViewModel::micLevel() const
{
    return m_service ? m_service->micLevel() : 0.0f;
}

float ControlBarViewModel::systemAudioLevel() const
{
    return m_service ? m_service->systemAudioLevel() : 0.0f;
}

bool ControlBarViewModel::micDropped() const
{
    return m_service && m_service->micDropped();
}

void ControlBarViewModel::toggleMic()
{
    if (!m_service) {
        return;
    }
    // A live microphone is muted in any state; a silent one is unmuted only while recording or
    // paused, so idle and stopping leave it off.
    if (m_service->micActive()) {
        m_service->setMicMuted(true);
        return;
    }
    const RecordingService::State state = m_service->state();
    if (state == RecordingService::State::recording || state == RecordingService::State::paused) {
        m_service->setMicMuted(false);
    }
}

void ControlBarViewModel::toggleSystemAudio()
{
    if (m_service) {
        // The current state becomes the mute flag: active system audio is muted and inactive is
        // unmuted, whatever state the recording is in.
        m_service->setSystemAudioMuted(m_service->systemAudioActive());
    }
}

void ControlBarViewModel::togglePause()
{
    if (!m_service) {
        return;
    }
    switch (m_service->state()) {
    case RecordingService::State::recording:
        m_service->pause();
        break;
    case RecordingService::State::paused:
        m_service->resume();
        break;
    case RecordingService::State::idle:
    case RecordingService::State::stopping:
        break;
    }
}

// The application object, not this view model, is the timer's context, and the pointer is copied
// into the lambda, so the stop still runs if the bar is destroyed before the next turn.
void ControlBarViewModel::stop()
{
    // A second press before the first has run finds the recording stopping and does nothing.
    QTimer::singleShot(0, QCoreApplication::instance(), [service = m_service] { waitForStop(service); });
}

void ControlBarViewModel::openMicSettings()
{
    if (m_permissionService) {
        m_permissionService->openMicrophoneSettings();
    }
}
