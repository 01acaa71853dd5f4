#pragma once

#include "VeldaneAccount/Internal/HTTPAnswer.h"

// The answers the throttle gives instead of sending: an ordinary HTTP answer (status 429 or 503,
// "Retry-After", a small JSON body) so the caller's status handling turns the refusal into an
// error like any other.
namespace IdentityThrottleShortCircuit {
// `retryAfter` seconds are written rounded up, at least 1.
HTTPAnswer response(const QUrl& url, int status, const QString& reason, double retryAfter);
} // namespace IdentityThrottleShortCircuit
