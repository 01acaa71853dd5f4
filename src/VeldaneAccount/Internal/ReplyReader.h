#pragma once

#include "VeldaneAccount/Internal/CancellationToken.h"

#include <QByteArray>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <chrono>

class QNetworkReply;

// Reads a network answer to its end under the limits every account-library request shares: a
// body of at most a set size, whether the answer declares more or simply sends more, and a wait
// that ends once nothing has moved either way for the idle timeout. A slow answer that is still
// arriving is never cut; one that stalls is.
//
// Main thread, like the rest of the library.
namespace ReplyReader {

enum class Outcome { finished, tooLarge, timedOut, cancelled };

struct Result {
    Outcome outcome = Outcome::finished;
    // The body as received; complete only when finished.
    QByteArray body;
};

// Owns a reply (or its manager) until the event loop is back: the reading may end while the reply
// is still signalling.
struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

// Every answer the library reads is far smaller: a session, a token, a discovery document.
constexpr qint64 maximumBodySize = 1024 * 1024;

// `reply` stays the caller's; it must be fresh, made before the event loop last ran. Ending
// early aborts it. Status and headers are the caller's to read afterwards.
QCoro::Task<Result> read(QNetworkReply* reply, std::chrono::milliseconds idleTimeout,
                         CancellationToken cancel = {}, qint64 maximumBytes = maximumBodySize);

} // namespace ReplyReader
