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

QMetaObject::Connection CancellationToken::onCancelled(const QObject* context,
                                                       std::function<void()> onCancel) const {
    return QObject::connect(m_state.get(), &CancellationState::cancelled, context, std::move(onCancel));
}

QCoro::Task<void> CancellationToken::sleep(double seconds) const {
    // The wait holds the shared state, not the token: a token passed by value may be gone by the
    // time the wait ends.
    return sleepOn(m_state, seconds);
}

QCoro::Task<void> CancellationToken::sleepOn(std::shared_ptr<CancellationState> state, double seconds) {
    if (state->isCancelled()) {
        throw TaskCancelled();
    }
    if (!(seconds > 0)) {
        co_return;
    }
    // Whole milliseconds are the timer's grain; a week stands in for anything longer.
    const double milliseconds = std::min(seconds, 7.0 * 24 * 3600) * 1000.0;
    co_await qCoro(state.get(), &CancellationState::cancelled,
                   std::chrono::milliseconds(static_cast<qint64>(milliseconds)));
    if (state->isCancelled()) {
        throw TaskCancelled();
    }
}
