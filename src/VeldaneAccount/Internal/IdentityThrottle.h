#pragma once

#include "VeldaneAccount/Internal/CancellationToken.h"
#include "VeldaneAccount/Internal/HTTPAnswer.h"
#include "VeldaneAccount/Internal/IdentityThrottleOptions.h"
#include "VeldaneAccount/VeldaneLogger.h"

#include <QDateTime>
#include <QList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// Stands in front of every identity request so the client cannot flood the service: a budget of
// requests started per minute, a circuit breaker after consecutive failures, and repeats with an
// exponential, jittered back-off (honouring "Retry-After") for idempotent requests. A refusal is
// not thrown: it is a synthetic answer (IdentityThrottleShortCircuit) that the caller's ordinary
// status handling turns into an error.
//
// One budget and one breaker serve all requests. State changes only on the main thread between
// suspension points, so requests on the wire or waiting do not block others: they take budget
// slots and count failures concurrently.
class IdentityThrottle {
public:
    using Clock = std::function<QDateTime()>;
    // Waits the seconds; throws TaskCancelled when the token is cancelled meanwhile.
    using Sleep = std::function<QCoro::Task<void>(double seconds, CancellationToken cancel)>;
    // Performs the request once; may be called again for a repeat.
    using SendStep = std::function<QCoro::Task<HTTPAnswer>()>;

    explicit IdentityThrottle(IdentityThrottleOptions options = IdentityThrottleOptions::production(),
                              VeldaneLogger logger = {}, Clock clock = {}, Sleep sleep = {});

    // Only "GET" requests are repeated. Throws TaskCancelled (cancelled before a send or while
    // waiting) and the send step's own error after its last attempt.
    QCoro::Task<HTTPAnswer> run(QUrl url, QString method, SendStep send, CancellationToken cancel = {});

    const IdentityThrottleOptions& options() const { return m_options; }
    int consecutiveFailures() const { return m_consecutiveFailures; }
    const std::optional<QDateTime>& circuitOpenUntil() const { return m_circuitOpenUntil; }

    // The wait before repeat number attempt + 1: base × 2^attempt plus up to half of that again,
    // capped at maxBackoff.
    double backoff(int attempt) const;
    // The answer's "Retry-After" in seconds (a number or an HTTP date), clamped to 0…maxBackoff;
    // absent when missing or unreadable.
    std::optional<double> retryAfter(const HTTPAnswer& answer) const;

private:
    std::optional<double> circuitOpenRemaining();
    bool tryConsumeBudget();
    void recordSuccess();
    void recordFailure();
    // The fields are built only when a hook is set.
    template <typename BuildFields>
    void log(VeldaneLogLevel level, const QString& event, BuildFields fields) const {
        if (m_logger) {
            m_logger(level, event, fields());
        }
    }

    IdentityThrottleOptions m_options;
    VeldaneLogger m_logger;
    Clock m_clock;
    Sleep m_sleep;
    QList<QDateTime> m_recentRequestTimes;
    int m_consecutiveFailures = 0;
    std::optional<QDateTime> m_circuitOpenUntil;
};
