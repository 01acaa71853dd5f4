#include "VeldaneAccount/Internal/ReplyReader.h"

#include <QNetworkReply>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <optional>

namespace {

// Qt keeps reading into memory however fast the answer arrives unless its buffer is bounded;
// bounded, it stops taking from the socket until what it holds has been read here.
constexpr qint64 kReadBufferSize = 64 * 1024;

} // namespace

QCoro::Task<ReplyReader::Result> ReplyReader::read(QNetworkReply* reply,
                                                   std::chrono::milliseconds idleTimeout,
                                                   CancellationToken cancel, qint64 maximumBytes)
{
    Result result;
    if (cancel.isCancelled()) {
        reply->abort();
        result.outcome = Outcome::cancelled;
        co_return result;
    }
    reply->setReadBufferSize(kReadBufferSize);
    // A request with a body is handed to Qt's network thread only on the next turn of the event
    // loop, and a size set before that never reaches the thread: set it again once it has.
    QMetaObject::invokeMethod(
        reply, [reply] { reply->setReadBufferSize(kReadBufferSize); }, Qt::QueuedConnection);

    std::optional<Outcome> ending;
    // The context of every connection below: none outlives this frame.
    QObject scope;
    QTimer idle;
    idle.setSingleShot(true);
    idle.setInterval(idleTimeout);

    // From the event loop, never from inside a signal of the reply or of the timer.
    const auto endWith = [&ending, reply](Outcome outcome) {
        if (ending) {
            return;
        }
        ending = outcome;
        QMetaObject::invokeMethod(
            reply, [reply] { reply->abort(); }, Qt::QueuedConnection);
    };
    const auto tooLarge = [maximumBytes](qint64 size) { return size > maximumBytes; };
    const auto moved = [&idle] { idle.start(); };

    QObject::connect(reply, &QNetworkReply::metaDataChanged, &scope, [&] {
        moved();
        const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
        if (declared.isValid() && tooLarge(declared.toLongLong())) {
            endWith(Outcome::tooLarge);
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &scope, [&] {
        moved();
        const QByteArray chunk = reply->readAll();
        if (ending) {
            return;
        }
        result.body += chunk;
        if (tooLarge(result.body.size())) {
            endWith(Outcome::tooLarge);
        }
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, &scope, [&](qint64, qint64 total) {
        moved();
        if (tooLarge(total)) {
            endWith(Outcome::tooLarge);
        }
    });
    QObject::connect(reply, &QNetworkReply::uploadProgress, &scope, moved);
    QObject::connect(&idle, &QTimer::timeout, &scope, [&] { endWith(Outcome::timedOut); });
    // The caller's own end wins over any other.
    cancel.onCancelled(&scope, [&ending, reply] {
        ending = Outcome::cancelled;
        reply->abort();
    });

    idle.start();
    if (!reply->isFinished()) {
        // Named: a temporary inside the co_await expression may be destroyed too early.
        auto finished = qCoro(reply, &QNetworkReply::finished);
        co_await std::move(finished);
    }
    if (ending) {
        result.outcome = *ending;
        co_return result;
    }
    result.body += reply->readAll();
    if (tooLarge(result.body.size())) {
        result.outcome = Outcome::tooLarge;
    }
    co_return result;
}
