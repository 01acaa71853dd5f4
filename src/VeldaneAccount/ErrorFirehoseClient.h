#pragma once

#include "VeldaneAccount/BreadcrumbEntry.h"
#include "VeldaneAccount/CoalescedEntry.h"
#include "VeldaneAccount/VeldaneLogLevel.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QNetworkAccessManager;

// The process-wide error-report client. Warnings and errors come in as messages, are stripped of
// what could identify anyone (addresses, ids, paths, numbers), fingerprinted, coalesced per
// fingerprint for a minute and queued in batches; every minute the queue is uploaded to the
// identity service's "api/error-events", with retries. Nothing is recorded or sent while the
// error-report consent is off.
//
// One lock guards all state. It is never held while a message is normalized, while a task
// sleeps or while a request is on the network. Observations run on the caller's thread; the
// flush loop and the sending tasks run on the thread of the configured network manager (the
// main thread), where retries wait on timers, never on a blocked thread.
class ErrorFirehoseClient : public std::enable_shared_from_this<ErrorFirehoseClient> {
public:
    using Clock = std::function<QDateTime()>;
    using Sleep = std::function<QCoro::Task<>(std::chrono::milliseconds)>;
    // A number drawn uniformly from [low, high].
    using Uniform = std::function<double(double low, double high)>;

    // What the client takes from the world, so tests can stand in for it.
    struct Environment {
        Clock now;
        Sleep sleep;
        Uniform uniform;

        static Environment system();
    };

    struct Configuration {
        QString appSlug;
        std::optional<QString> platform;
        QString appVersion;
        std::optional<QString> osVersion;
        QString installID;
        QUrl identityURL;
        QNetworkAccessManager* network = nullptr;
    };

    struct CircuitBreakerState {
        int countInWindow = 0;
        QDateTime windowStart;
        std::optional<QDateTime> silencedUntil;
    };

    static constexpr qint64 coalescingWindowSeconds = 60;
    static constexpr qsizetype maxBatchSize = 50;
    static constexpr qsizetype maxBatchBytes = 262144;
    static constexpr int circuitBreakerThreshold = 100;
    static constexpr qint64 circuitBreakerWindowSeconds = 10;
    static constexpr qint64 circuitBreakerSilenceSeconds = 300;
    static constexpr qsizetype maxPendingBatches = 10;
    static constexpr std::array<double, 3> backoffSeconds{30, 60, 120};
    static constexpr double backoffJitter = 10;
    static constexpr std::chrono::seconds flushInterval{60};
    static constexpr int requestTimeoutMs = 60000;
    static constexpr qsizetype templateLength = 256;
    static constexpr qsizetype maxTopFrames = 3;
    static constexpr qsizetype maxBreadcrumbs = 10;
    // Mixed into the daily token so it cannot be matched against hashes of install ids made
    // elsewhere. The same in every installation: it is a salt, not a secret.
    static constexpr const char* dailyTokenSalt = "qs1-err-day-salt";

    static ErrorFirehoseClient& shared();
    // A client of its own, for tests and tools; the application uses shared().
    static std::shared_ptr<ErrorFirehoseClient> create(Environment environment);

    ErrorFirehoseClient(const ErrorFirehoseClient&) = delete;
    ErrorFirehoseClient& operator=(const ErrorFirehoseClient&) = delete;
    ~ErrorFirehoseClient();

    // Sets the configuration (an absent platform or OS version keeps the current one) and the
    // daily token of the install id. May be called again.
    void configure(const Configuration& configuration);
    // Starts the flush loop on the calling thread's event loop; only the first call does.
    void start();

    // Records one occurrence. Never fails; refusals (consent off, a silenced fingerprint, a full
    // queue) are silent.
    void observe(const QString& severity, const QString& category, const QString& message,
                 const std::exception* error = nullptr, const std::optional<QString>& specId = std::nullopt,
                 const std::optional<QStringList>& topFrames = std::nullopt,
                 const std::optional<QList<BreadcrumbEntry>>& breadcrumbs = std::nullopt);
    // For log-style callers: warnings and errors become observations, other levels are ignored.
    void observeFromFacade(VeldaneLogLevel level, const QString& event, const QMap<QString, QString>& fields,
                           const std::optional<QString>& specId = std::nullopt);
    // The uptime is kept rounded down to a multiple of 30 s.
    void updateContext(bool signedIn, bool online, std::optional<int> sessionUptimeSeconds);

    // One tick of the flush loop: the buffer goes to the queue and a sending task starts.
    void flushNow();
    // Starts one sending task on the network manager's thread and returns at once.
    void sendPendingBatches();

    // The text steps, pure and safe on any thread.
    static QString normalizeMessage(const QString& message, const std::optional<QString>& exceptionType);
    // The last component of the error's dynamic type name.
    static QString typeName(const std::exception& error);
    static QString computeFrameDigest(const QStringList& frames);
    static QString computeFingerprint(const QString& appSlug, const QString& platform,
                                      const QString& severity, const QString& category,
                                      const QString& normalizedMessage, const QString& frameDigest);
    static QString computeDailyToken(const QString& installId, const QDateTime& now);
    static QString utcDateString(const QDateTime& now);

    // Read-only views of the state.
    Configuration configuration() const;
    bool isStarted() const;
    QString dailyToken() const;
    QDateTime windowStart() const;
    QList<CoalescedEntry> bufferedEntries() const;
    QList<QList<CoalescedEntry>> pendingBatches() const;
    std::optional<CircuitBreakerState> circuitBreaker(const QString& fingerprint) const;

private:
    struct ContextSnapshot {
        QString appSlug;
        QString platform;
        QString appVersion;
        QString osVersion;
        QString dailyToken;
        QUrl identityURL;
        QPointer<QNetworkAccessManager> network;
    };
    using TakenBatch = std::pair<QList<CoalescedEntry>, ContextSnapshot>;
    enum class Attempt { finished, failed };

    explicit ErrorFirehoseClient(Environment environment);

    // Lock held by the caller.
    QList<CoalescedEntry> drainBuffer();
    void enqueueBatch(const QList<CoalescedEntry>& entries);
    ContextSnapshot snapshot(const QDateTime& now);

    std::optional<TakenBatch> dequeuePendingBatchWithSnapshot();
    void reenqueueBatchAtFront(const QList<CoalescedEntry>& entries);
    // Consent was withdrawn: nothing collected so far may leave.
    void discardEverything();

    static QCoro::Task<> runFlushLoop(std::shared_ptr<ErrorFirehoseClient> self);
    static QCoro::Task<> runSendingTask(std::weak_ptr<ErrorFirehoseClient> client);
    QCoro::Task<bool> sendBatch(QList<CoalescedEntry> entries, ContextSnapshot context, int retryCount);
    QCoro::Task<bool> sendBatchWithIds(QList<CoalescedEntry> entries, ContextSnapshot context, int retryCount,
                                       QString batchId, QStringList eventIds);
    QCoro::Task<bool> retryWithBackoffKeepingIds(QList<CoalescedEntry> entries, ContextSnapshot context,
                                                 int retryCount, QString batchId, QStringList eventIds);
    QCoro::Task<Attempt> post(ContextSnapshot context, QByteArray body);
    QNetworkAccessManager* ownNetwork();

    const Environment m_environment;

    mutable QMutex m_lock;
    QString m_appSlug = QStringLiteral("unknown");
    QString m_platform = QStringLiteral("linux");
    QString m_appVersion = QStringLiteral("0.0.0");
    QString m_osVersion;
    QString m_installId;
    QString m_dailyToken;
    QPointer<QNetworkAccessManager> m_network;
    QUrl m_identityURL;
    QHash<QString, CoalescedEntry> m_buffer;
    QHash<QString, CircuitBreakerState> m_circuitBreakers;
    QDateTime m_windowStart;
    QList<QList<CoalescedEntry>> m_pendingBatches;
    bool m_isStarted = false;
    bool m_signedIn = false;
    bool m_online = true;
    std::optional<int> m_sessionUptimeSeconds;

    // Only when no manager was configured; made and used on the sending tasks' thread.
    std::unique_ptr<QNetworkAccessManager> m_ownNetwork;
};
