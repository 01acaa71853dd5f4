#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class VeldaneAccountBridge;
class SyncService;

// The process-wide diagnostic-report uploader, with the capture counters the reports carry.
// Main thread only.
class DiagnosticUploader : public QObject {
    Q_OBJECT
public:
    static DiagnosticUploader& shared();

    void configure(VeldaneAccountBridge* bridge, SyncService* syncService);

    // A capture went through: the run of failures ends.
    void recordCaptureSuccess();
    // The codec of a recording that could not be finished ("h264/mp4"), sent with the next
    // automatic report; a successful capture clears it.
    void noteRecordingCodec(std::optional<QString> codec);
    // Counts a failed capture; from the third failure in a row on, every further one asks for
    // an automatic report.
    static QCoro::Task<> fireAutoIfRunOfThree();
    // Sends an automatic report when its own conditions allow; never fails.
    QCoro::Task<> uploadAuto(QString reason);
    // Sends a report the user asked for and returns its short code. Throws DiagnosticError, or
    // the network's error when the server could not be reached.
    QCoro::Task<QString> uploadManual();

    int consecutiveFailures = 0;
    int recentCaptures = 0;
    int recentFailures = 0;
    std::optional<QString> lastRecordingCodec;

    VeldaneAccountBridge* bridge() const;
    SyncService* syncService() const;

private:
    DiagnosticUploader() = default;

    QPointer<VeldaneAccountBridge> m_bridge;
    QPointer<SyncService> m_syncService;
};
