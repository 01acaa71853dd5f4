/*
 * Wraps each identity request in a client-side throttle. A circuit breaker and a sliding
 * one-minute budget can answer with a made-up 503 or 429 before anything is sent; otherwise the
 * send step runs in a retry loop. Only GET requests are repeated, after a jittered exponential
 * backoff or the server's Retry-After, and each repeat spends another budget slot. Successes and
 * failures feed one consecutive-failure count that trips the breaker. The clock and sleep can be
 * injected, and the state lives in the object and is shared by all its runs.
 */
#include "VeldaneAccount/Internal/IdentityThrottle.h"

#include "VeldaneAccount/Internal/DateFormats.h"
#include "VeldaneAccount/Internal/IdentityThrottleShortCircuit.h"

#include <QRandomGenerator>

#include <cmath>
#include <cstdlib>
#include <exception>

namespace {

using Fields = QMap<QString, QString>;

// Positive when `to` is later; 1500 ms gives 1.5.
double secondsBetween(const QDateTime& from, const QDateTime& to) {
    return static_cast<double>(from.msecsTo(to)) / 1000.0;
}

// A decimal or hexadecimal floating-point number, "inf" included, as the whole text.
std::optional<double> parseNumber(const QString& text) {
    // strtod reads a NUL-terminated buffer, which QByteArray provides. The end check refuses
    // trailing text such as "12s", and NaN is refused, so "nan" yields no delay.
    const QByteArray latin = text.toLatin1();
    const char* begin = latin.constData();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    if (end == begin || end != begin + latin.size() || std::isnan(value)) {
        return std::nullopt;
    }
    return value;
}

} // namespace

IdentityThrottle::IdentityThrottle(IdentityThrottleOptions options, VeldaneLogger logger, Clock clock,
                                   Sleep sleep)
    : m_options(options)
    , m_logger(std::move(logger))
    , m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); }))
    , m_sleep(sleep ? std::move(sleep)
                    : Sleep([](double seconds, CancellationToken cancel) { return cancel.sleep(seconds); })) {
}

QCoro::Task<HTTPAnswer> IdentityThrottle::run(QUrl url, QString method, SendStep send,
                                              CancellationToken cancel) {
    // Only GET counts as repeatable; any other method gets a single send.
    const bool idempotent = method.toUpper() == QLatin1String("GET");

    if (const auto remaining = circuitOpenRemaining()) {
        log(VeldaneLogLevel::warning, QStringLiteral("identity_throttle_circuit_open"), [&] {
            return Fields{
                {QStringLiteral("retry_after_s"), QString::number(static_cast<qint64>(*remaining))}};
        });
        // The made-up 503 tells the caller how long the breaker stays open.
        co_return IdentityThrottleShortCircuit::response(url, 503, QStringLiteral("circuit_open"),
                                                         *remaining);
    }
    if (!tryConsumeBudget()) {
        log(VeldaneLogLevel::warning, QStringLiteral("identity_throttle_budget_exhausted"), [&] {
            return Fields{{QStringLiteral("limit_per_min"), QString::number(m_options.maxRequestsPerMinute)}};
        });
        // A budget refusal suggests a fixed 5-second wait.
        co_return IdentityThrottleShortCircuit::response(url, 429, QStringLiteral("budget_exhausted"), 5);
    }
    // The budget slot stays taken: it counts requests started.
    cancel.throwIfCancelled();

    for (int attempt = 0;; ++attempt) {
        std::optional<HTTPAnswer> answer;
        std::exception_ptr failure;
        try {
            answer = co_await send();
        } catch (const TaskCancelled&) {
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        // maxRetries 2 allows at most three sends: attempts 0 and 1 may repeat, attempt 2 may not.
        const bool mayRepeat = idempotent && attempt < m_options.maxRetries;

        if (failure) {
            recordFailure();
            if (!mayRepeat) {
                std::rethrow_exception(failure);
            }
            co_await m_sleep(backoff(attempt), cancel);
            cancel.throwIfCancelled();
            continue;
        }

        const int status = answer->status;
        if (status >= 200 && status <= 299) {
            recordSuccess();
            co_return std::move(*answer);
        }
        // Other answers below 500 except 429 go back unchanged: no failure is recorded and nothing
        // is repeated.
        if (status != 429 && status < 500) {
            co_return std::move(*answer);
        }
        recordFailure();
        if (!mayRepeat) {
            co_return std::move(*answer);
        }
        const auto serverDelay = retryAfter(*answer);
        // A usable Retry-After wins over the computed backoff.
        const double delay = serverDelay ? *serverDelay : backoff(attempt);
        log(status == 429 ? VeldaneLogLevel::warning : VeldaneLogLevel::info,
            QStringLiteral("identity_throttle_server_backoff"), [&] {
                return Fields{{QStringLiteral("status"), QString::number(status)},
                              {QStringLiteral("attempt"), QString::number(attempt)}};
            });
        co_await m_sleep(delay, cancel);
        // Each repeat takes a new budget slot; with none left, the last server answer is returned.
        if (!tryConsumeBudget()) {
            co_return std::move(*answer);
        }
        cancel.throwIfCancelled();
    }
}

std::optional<double> IdentityThrottle::circuitOpenRemaining() {
    if (!m_circuitOpenUntil) {
        return std::nullopt;
    }
    const double remaining = secondsBetween(m_clock(), *m_circuitOpenUntil);
    if (remaining > 0) {
        return remaining;
    }
    // Half-open: this request goes through; its first failure opens the breaker again at once.
    m_circuitOpenUntil.reset();
    // With the count at threshold minus one, a single recordFailure reaches the threshold again;
    // threshold 5 leaves it at 4.
    m_consecutiveFailures = m_options.circuitBreakerThreshold - 1;
    return std::nullopt;
}

bool IdentityThrottle::tryConsumeBudget() {
    const QDateTime now = m_clock();
    const QDateTime cutoff = now.addSecs(-60);
    qsizetype stale = 0;
    // Times are appended as the clock gives them, so the stale ones sit at the front and one scan
    // from the start finds them.
    while (stale < m_recentRequestTimes.size() && m_recentRequestTimes.at(stale) < cutoff) {
        ++stale;
    }
    m_recentRequestTimes.remove(0, stale);
    if (m_recentRequestTimes.size() >= m_options.maxRequestsPerMinute) {
        return false;
    }
    m_recentRequestTimes.append(now);
    return true;
}

void IdentityThrottle::recordSuccess() {
    m_consecutiveFailures = 0;
    m_circuitOpenUntil.reset();
}

void IdentityThrottle::recordFailure() {
    ++m_consecutiveFailures;
    // The open check stops a failure that arrives while the breaker is open from pushing the
    // deadline further out.
    if (m_consecutiveFailures >= m_options.circuitBreakerThreshold && !m_circuitOpenUntil) {
        m_circuitOpenUntil =
            m_clock().addMSecs(static_cast<qint64>(m_options.circuitBreakerOpenDuration * 1000.0));
        log(VeldaneLogLevel::warning, QStringLiteral("identity_throttle_circuit_tripped"), [&] {
            return Fields{{QStringLiteral("failures"), QString::number(m_consecutiveFailures)}};
        });
    }
}

double IdentityThrottle::backoff(int attempt) const {
    // Attempt 2 with base 0.5 s: 2 s plus up to 1 s of jitter, capped at maxBackoff.
    const double base = m_options.backoffBase * std::pow(2.0, attempt);
    const double jitter = QRandomGenerator::global()->generateDouble() * base * 0.5;
    return std::min(base + jitter, m_options.maxBackoff);
}

std::optional<double> IdentityThrottle::retryAfter(const HTTPAnswer& answer) const {
    const auto header = answer.headerText("Retry-After");
    if (!header) {
        return std::nullopt;
    }
    const QString text = header->trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    std::optional<double> seconds = parseNumber(text);
    if (!seconds) {
        if (const auto date = DateFormats::parseHTTPDate(text)) {
            seconds = secondsBetween(m_clock(), *date);
        }
    }
    if (!seconds) {
        return std::nullopt;
    }
    // An HTTP date in the past gives a negative delay, clamped to 0; a large value is capped at
    // maxBackoff.
    return std::clamp(*seconds, 0.0, m_options.maxBackoff);
}
