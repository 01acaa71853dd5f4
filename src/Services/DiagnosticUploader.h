#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

class VeldaneAccountBridge;
class SyncService;

// The process-wide diagnostic-report uploader, with the capture counters the reports carry.
//
// A report is a short JSON description of the client and a ZIP archive of the recent diagnostic
// log (whose lines are already redacted), posted to the identity service. Automatic reports go out
// when something keeps failing, only while the user allows them and at most once an hour per
// reason; they never fail visibly. Manual reports come from the settings window and return a short
// code to quote to support.
//
// Main thread only; the network steps suspend without blocking it, so a manual report can run
// while an automatic one waits.
class DiagnosticUploader : public QObject {
    Q_OBJECT
public:
    struct UploadResult {
        std::optional<QString> shortCode;
    };

    // Automatic reports allowed; true when absent. The settings window writes it.
    static inline const QString enabledKey = QStringLiteral("quillshot.diagnosticsEnabled");
    // Map of terminate reason to the time of its last automatic report, in seconds since 1970.
    static inline const QString throttleKey = QStringLiteral("veldane.diagnostic_throttle");
    static inline const QString capturePipelineFailed = QStringLiteral("capture_pipeline_failed");
    static constexpr double throttleSeconds = 3600;
    static constexpr qsizetype metadataLimit = 16384;
    static constexpr qsizetype blobLimit = 5242880;
    static constexpr qsizetype logBufferLimit = 200;
    static constexpr std::chrono::milliseconds reachabilityTimeout{3000};
    static constexpr std::chrono::milliseconds uploadTimeout{30000};
    // A report of at most 5 MiB goes up and is answered within this, however slowly bytes move.
    static constexpr std::chrono::milliseconds uploadDeadline{120000};

    static DiagnosticUploader& shared();

    // The identity service's "/diagnostics" and "/health".
    static QUrl uploadURL();
    static QUrl reachabilityURL();
    static bool isDiagnosticsEnabled();

    void configure(VeldaneAccountBridge* bridge, SyncService* syncService);

    // A capture went through: the run of failures ends.
    void recordCaptureSuccess();
    // Counts a failed capture; true once it is the third or later in a row.
    bool recordCaptureFailure();
    // The codec of a recording that could not be finished ("h264/mp4"), sent with the next
    // report; a successful capture clears it.
    void noteRecordingCodec(std::optional<QString> codec);
    // Counts a failed capture; from the third failure in a row on, every further one asks for
    // an automatic report.
    static QCoro::Task<> fireAutoIfRunOfThree();
    // Sends an automatic report when its own conditions allow; never fails.
    QCoro::Task<> uploadAuto(QString reason);
    // Sends a report the user asked for and returns its short code. Throws DiagnosticError, or
    // SyncTransferError when the server could not be reached.
    QCoro::Task<QString> uploadManual();

    bool isManualInFlight() const { return m_manualInFlight; }

    int consecutiveFailures = 0;
    int recentCaptures = 0;
    int recentFailures = 0;
    std::optional<QString> lastRecordingCodec;

    VeldaneAccountBridge* bridge() const;
    SyncService* syncService() const;

    // The report's two parts as sent: the compact JSON metadata and the one-file archive holding
    // "diagnostic.json". A manual report has kind "manual" and no reason. The archive throws
    // DiagnosticError::payloadTooLarge beyond blobLimit.
    QByteArray buildMetadata(const QString& kind, const std::optional<QString>& reason) const;
    QByteArray buildBlobZip(const QString& kind, const std::optional<QString>& reason) const;
    // The metadata table as compact JSON; when that is longer than the limit, encoded again with
    // an empty "extra", whatever the size then.
    static QByteArray encodeMetadata(QJsonObject table, qsizetype limit = metadataLimit);
    // The text in at most `limit` UTF-8 bytes: a longer one loses whole user-perceived characters
    // from its end and ends in "...".
    static QString truncate(const QString& text, qsizetype limit);
    // "Linux" and the kernel's major.minor.patch.
    static QString osVersionString();
    // UTC with milliseconds and "Z": "2026-03-01T12:00:00.000Z".
    static QString dateText(const QDateTime& date);

    // The clock of the hourly marks, the archive's time and the file name; tests fix it. None
    // restores the system clock.
    void setClock(std::function<QDateTime()> clock);

private:
    DiagnosticUploader();

    bool recentlyFired(const QString& reason) const;
    void markFired(const QString& reason);
    QCoro::Task<bool> isReachable() const;
    QCoro::Task<UploadResult> post(QString token, QByteArray metadata, QByteArray blob) const;
    QByteArray multipartBody(const QString& boundary, const QByteArray& metadata,
                             const QByteArray& blob) const;
    // The counters and the sync switch, as both parts carry them.
    QJsonObject extraFields() const;
    bool isCloudSyncEnabled() const;
    double nowSeconds() const;

    bool m_manualInFlight = false;
    QPointer<VeldaneAccountBridge> m_bridge;
    QPointer<SyncService> m_syncService;
    std::function<QDateTime()> m_clock;
};
