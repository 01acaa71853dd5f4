#include "Services/DiagnosticUploader.h"

#include "Services/DiagnosticError.h"
#include "Services/SyncService.h"
#include "Services/VeldaneAccountBridge.h"

DiagnosticUploader& DiagnosticUploader::shared()
{
    static DiagnosticUploader* instance = new DiagnosticUploader;
    return *instance;
}

void DiagnosticUploader::configure(VeldaneAccountBridge* bridge, SyncService* syncService)
{
    m_bridge = bridge;
    m_syncService = syncService;
}

VeldaneAccountBridge* DiagnosticUploader::bridge() const
{
    return m_bridge;
}

SyncService* DiagnosticUploader::syncService() const
{
    return m_syncService;
}

void DiagnosticUploader::recordCaptureSuccess()
{
    consecutiveFailures = 0;
    recentCaptures += 1;
    lastRecordingCodec.reset();
}

void DiagnosticUploader::noteRecordingCodec(std::optional<QString> codec)
{
    lastRecordingCodec = std::move(codec);
}

QCoro::Task<> DiagnosticUploader::fireAutoIfRunOfThree()
{
    auto& uploader = shared();
    uploader.consecutiveFailures += 1;
    uploader.recentCaptures += 1;
    uploader.recentFailures += 1;
    if (uploader.consecutiveFailures >= 3) {
        co_await uploader.uploadAuto(QStringLiteral("capture_pipeline_failed"));
    }
}

QCoro::Task<> DiagnosticUploader::uploadAuto(QString)
{
    co_return;
}

QCoro::Task<QString> DiagnosticUploader::uploadManual()
{
    throw DiagnosticError::unavailable();
    co_return QString();
}
