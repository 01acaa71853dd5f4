#include "VeldaneAccount/Internal/TokenRefresher.h"

QCoro::Task<VasResponse> TokenRefresher::refresh(QString token, Perform perform, OnRotated onRotated)
{
    if (m_consumedTokens.contains(token) && m_lastResult) {
        // A copy: QCoro 0.8 moves from a non-const lvalue given to co_return.
        co_return VasResponse(*m_lastResult);
    }
    if (m_inFlight) {
        // Copied: the rotation's starter clears the member before later waiters resume.
        const SharedTask<VasResponse> running = *m_inFlight;
        co_return co_await running.result();
    }

    const SharedTask<VasResponse> rotation(rotate(token, std::move(perform), std::move(onRotated)));
    m_inFlight = rotation;
    try {
        VasResponse response = co_await rotation.result();
        m_consumedTokens.insert(token);
        m_lastResult = response;
        m_inFlight.reset();
        co_return response;
    } catch (...) {
        m_inFlight.reset();
        throw;
    }
}

QCoro::Task<VasResponse> TokenRefresher::rotate(QString token, Perform perform, OnRotated onRotated)
{
    VasResponse response = co_await perform();
    if (onRotated) {
        try {
            auto persisting = onRotated(token, response);
            co_await std::move(persisting);
        } catch (...) {
            // The rotation itself succeeded; the waiters get its answer.
        }
    }
    co_return response;
}
