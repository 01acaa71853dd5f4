/*
 * Builds the synthetic answer the throttle gives instead of sending: an HTTP/1.1 answer with the
 * given status, a JSON body carrying the reason, and a whole-second Retry-After.
 */
#include "VeldaneAccount/Internal/IdentityThrottleShortCircuit.h"

#include <algorithm>
#include <cmath>

HTTPAnswer IdentityThrottleShortCircuit::response(const QUrl& url, int status, const QString& reason,
                                                  double retryAfter) {
    // NaN counts as 1 second, and other values round up with a floor of 1: 0.2 gives 1, 2.5 gives
    // 3.
    const qint64 seconds =
        std::max<qint64>(1, static_cast<qint64>(std::ceil(std::isnan(retryAfter) ? 1 : retryAfter)));
    HTTPAnswer answer;
    answer.status = status;
    answer.url = url;
    answer.httpVersion = QStringLiteral("HTTP/1.1");
    answer.headers = {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")},
                      {QByteArrayLiteral("Retry-After"), QByteArray::number(seconds)}};
    answer.body = QByteArrayLiteral(R"({"error":"client_throttled","reason":")") + reason.toUtf8() +
                  QByteArrayLiteral(R"("})");
    return answer;
}
