#include "VeldaneAccount/Internal/CancellationToken.h"

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <chrono>

void CancellationState::cancel() {
    if (m_cancelled) {
        return;
    }
    m_cancelled = true;
    Q_EMIT cancelled();
}

void CancellationToken::throwIfCancelled() const {
    if (m_state->isCancelled()) {
        throw TaskCancelled();
    }
}

QCoro::Task<void> CancellationToken::sleep(double seconds) const {
    // The frame keeps the state alive for as long as the wait runs.
    const std::shared_ptr<CancellationState> state = m_state;
    if (state->isCancelled()) {
        throw TaskCancelled();
    }
    if (!(seconds > 0)) {
        co_return;
    }
    // Whole milliseconds are the timer's grain; a week stands in for anything longer.
    const double milliseconds = std::min(seconds, 7.0 * 24 * 3600) * 1000.0;
    const auto timeout = std::chrono::milliseconds(static_cast<qint64>(milliseconds));
    co_await qCoro(state.get(), &CancellationState::cancelled, timeout);
    if (state->isCancelled()) {
        throw TaskCancelled();
    }
}
