#pragma once

#include "VeldaneAccount/Internal/SharedTask.h"
#include "VeldaneAccount/VasResponse.h"

#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// Makes refresh-token rotation single-flight: however many requests need a fresh session at the
// same time, one refresh goes out and every caller gets its outcome; a refresh token that was
// exchanged once is never sent again (the service would take a second use as token theft), its
// rotation's answer is served from memory instead.
//
// Lives on the main thread with its client; its state changes only between suspension points.
class TokenRefresher {
public:
    // Makes the refresh request.
    using Perform = std::function<QCoro::Task<VasResponse>()>;
    // (the rotated token, the new response); called once per successful rotation and awaited
    // before any waiter resumes. Its failures are its own: they never reach the waiters.
    using OnRotated = std::function<QCoro::Task<>(const QString& consumedToken, const VasResponse& response)>;

    // A remembered answer when `token` was already rotated; else the running rotation's outcome,
    // whatever token it rotates; else a new rotation. A failed rotation is not remembered.
    QCoro::Task<VasResponse> refresh(QString token, Perform perform, OnRotated onRotated = {});

    bool isRotating() const { return m_inFlight.has_value(); }
    const QSet<QString>& consumedTokens() const { return m_consumedTokens; }
    const std::optional<VasResponse>& lastResult() const { return m_lastResult; }

private:
    static QCoro::Task<VasResponse> rotate(QString token, Perform perform, OnRotated onRotated);

    std::optional<SharedTask<VasResponse>> m_inFlight;
    QSet<QString> m_consumedTokens;
    std::optional<VasResponse> m_lastResult;
};
