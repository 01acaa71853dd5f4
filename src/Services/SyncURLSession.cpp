#include "Services/SyncURLSession.h"

#include "Services/SyncTransferError.h"

#include <QCoreApplication>
#include <QFileDevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopedPointer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroSignal>

#include <algorithm>
#include <limits>

namespace {

// What Qt may hold of an answer before this side has read it. Bounded, Qt stops taking from the
// socket until it has been read; unbounded, a fast server fills memory however little is kept.
constexpr qint64 kReadBufferSize = 64 * 1024;

// The thread that writes bodies bound for files: one, so the answers of two downloads never
// compete for the disk, and apart from the pool decodes and file work use.
QThreadPool& writePool()
{
    static QThreadPool* const pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(1);
        made->setObjectName(QStringLiteral("sync answer writer"));
        return made;
    }();
    return *pool;
}

// Whether Qt failed to inflate a compressed answer. Qt reports that as a content error, which is
// also what it makes of some error statuses (408, 413, 429 among them): only one the status does
// not account for is a failure to inflate.
bool failedInflating(const QNetworkReply& reply)
{
    if (reply.error() != QNetworkReply::UnknownContentError) {
        return false;
    }
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() >= 400) {
        return false;
    }
    const QByteArray encoding = reply.rawHeader("Content-Encoding").trimmed().toLower();
    return !encoding.isEmpty() && encoding != "identity";
}

} // namespace

SyncURLSession::SyncURLSession()
    : m_network(new QNetworkAccessManager(this))
{
}

SyncURLSession& SyncURLSession::shared()
{
    // Never destroyed: requests may still be finishing while the process ends.
    static SyncURLSession* const session = [] {
        auto* made = new SyncURLSession;
        if (QCoreApplication* application = QCoreApplication::instance()) {
            made->moveToThread(application->thread());
        }
        return made;
    }();
    return *session;
}

QNetworkRequest SyncURLSession::request(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

std::chrono::milliseconds SyncURLSession::setTimeout(std::chrono::milliseconds timeout)
{
    return std::exchange(m_timeout, timeout);
}

std::chrono::milliseconds SyncURLSession::setDeadline(std::chrono::milliseconds deadline)
{
    return std::exchange(m_deadline, deadline);
}

std::chrono::milliseconds SyncURLSession::exchangeDeadline(std::chrono::milliseconds deadline,
                                                           qint64 bodyBytes)
{
    const qint64 sending = std::max<qint64>(bodyBytes, 0) * 1000 / uploadFloorBytesPerSecond;
    // A QTimer's interval is an int of milliseconds.
    return std::chrono::milliseconds(
        std::min<qint64>(deadline.count() + sending, std::numeric_limits<int>::max()));
}

SyncURLSession::Transport SyncURLSession::setTransport(Transport transport)
{
    return std::exchange(m_transport, std::move(transport));
}

QCoro::Task<SyncURLSession::Answer> SyncURLSession::send(QNetworkRequest request, QByteArray verb,
                                                         std::unique_ptr<QIODevice> body)
{
    return send(std::move(request), std::move(verb), std::move(body), Limits());
}

QCoro::Task<SyncURLSession::Answer> SyncURLSession::send(QNetworkRequest request, QByteArray verb,
                                                         std::unique_ptr<QIODevice> body, Limits limits)
{
    Q_ASSERT(QThread::currentThread() == thread());
    const qint64 maximumBytes = limits.maximumBytes;
    // Qt inflates a compressed answer by itself, a whole received piece at a time. Its check for
    // answers that inflate far beyond their size starts at the cap: below it nothing is refused,
    // and past it an answer of an honest ratio goes on to be refused by the count below, while a
    // bomb is failed by Qt before it has filled memory.
    request.setDecompressedSafetyCheckThreshold(maximumBytes);
    const bool head = verb == "HEAD";
    const qint64 outgoing = body ? body->size() : 0;
    // A HEAD sent as a custom verb would wait for the body its Content-Length announces.
    QNetworkReply* sent = m_transport ? m_transport(*m_network, request, verb, body.get())
                          : head      ? m_network->head(request)
                                      : m_network->sendCustomRequest(request, verb, body.get());
    const QScopedPointer<QNetworkReply, QScopedPointerDeleteLater> reply(sent);
    // Qt reads the body until the reply is gone, which is later than this function.
    if (body) {
        body.release()->setParent(sent);
    }
    sent->setReadBufferSize(kReadBufferSize);
    // A request with a body reaches Qt's network thread only on the next turn of the event loop,
    // and a buffer size set before that never gets there: set it again once it has.
    QMetaObject::invokeMethod(
        sent, [sent] { sent->setReadBufferSize(kReadBufferSize); }, Qt::QueuedConnection);

    // Qt's own transfer timeout aborts the reply, which then reads as a cancel by the user: the
    // timers here are ours, so a timeout is reported as one. The idle timer waits for progress;
    // the deadline waits for nothing.
    enum class Ending { timedOut, tooLarge };
    std::optional<Ending> ending;
    QTimer wake;
    wake.setSingleShot(true);
    wake.setInterval(0);
    QTimer idle;
    idle.setSingleShot(true);
    idle.setInterval(limits.timeout.value_or(m_timeout));
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setInterval(
        exchangeDeadline(std::min(limits.deadline.value_or(m_deadline), m_deadline), outgoing));
    // The context of every connection below: none outlives this frame.
    QObject scope;

    // Handlers only note why the exchange ends; the loop below aborts the reply, never from
    // inside one of its own signals.
    const auto end = [&ending, &wake](Ending why) {
        if (!ending) {
            ending = why;
        }
        wake.start();
    };
    const auto moved = [&idle] { idle.start(); };
    // The length of a HEAD answer describes the body a GET would get: there is none to refuse.
    QObject::connect(sent, &QNetworkReply::metaDataChanged, &scope, [&, sent] {
        moved();
        const QVariant declared = sent->header(QNetworkRequest::ContentLengthHeader);
        if (!head && declared.isValid() && declared.toLongLong() > maximumBytes) {
            end(Ending::tooLarge);
        }
    });
    QObject::connect(sent, &QNetworkReply::downloadProgress, &scope, [&](qint64, qint64 total) {
        moved();
        if (!head && total > maximumBytes) {
            end(Ending::tooLarge);
        }
    });
    // An answer Qt could not inflate within its bounds is failed without ever finishing (the
    // bounded read buffer holds it open): the error itself ends the wait.
    QObject::connect(sent, &QNetworkReply::errorOccurred, &scope, [&wake] { wake.start(); });
    QObject::connect(sent, &QNetworkReply::uploadProgress, &scope, moved);
    QObject::connect(sent, &QNetworkReply::readyRead, &scope, [&] {
        moved();
        wake.start();
    });
    QObject::connect(sent, &QNetworkReply::finished, &scope, [&wake] { wake.start(); });
    QObject::connect(&idle, &QTimer::timeout, &scope, [&] { end(Ending::timedOut); });
    QObject::connect(&deadline, &QTimer::timeout, &scope, [&] { end(Ending::timedOut); });
    idle.start();
    deadline.start();

    QByteArray held;
    qint64 taken = 0;
    std::optional<QString> writeFailure;
    for (;;) {
        if (ending) {
            break;
        }
        QByteArray chunk = sent->read(kReadBufferSize);
        if (!chunk.isEmpty()) {
            taken += chunk.size();
            if (taken > maximumBytes) {
                ending = Ending::tooLarge;
                break;
            }
            if (!limits.file) {
                held += chunk;
                continue;
            }
            // One write at a time, and no reading meanwhile: a disk slower than the network holds
            // the answer back in Qt's small buffer, not in this process.
            QFuture<std::optional<QString>> writing =
                QtConcurrent::run(&writePool(), [file = limits.file, chunk = std::move(chunk)] {
                    return file->write(chunk) == chunk.size() ? std::nullopt
                                                              : std::optional(file->errorString());
                });
            writeFailure = co_await writing;
            if (writeFailure) {
                break;
            }
            continue;
        }
        // An answer Qt gave up inflating never finishes.
        if (sent->isFinished() || failedInflating(*sent)) {
            break;
        }
        // Named, not a temporary inside the co_await: GCC 12 can destroy those too early.
        auto woken = qCoro(&wake, &QTimer::timeout);
        co_await std::move(woken);
    }
    idle.stop();
    deadline.stop();
    if (ending || writeFailure) {
        sent->abort();
    }
    if (ending == Ending::timedOut) {
        throw SyncTransferError::timedOut();
    }
    if (ending == Ending::tooLarge) {
        throw SyncTransferError::tooLarge();
    }
    if (failedInflating(*sent)) {
        // Qt could not inflate it within the cap: a bomb, or a stream too damaged to tell how far
        // it goes. Either way nothing of it is usable. (Qt has failed it already: no abort.)
        throw SyncTransferError::tooLarge();
    }
    if (limits.file && !writeFailure) {
        QFuture<std::optional<QString>> flushing =
            QtConcurrent::run(&writePool(), [file = limits.file]() -> std::optional<QString> {
                return file->flush() ? std::nullopt : std::optional(file->errorString());
            });
        writeFailure = co_await flushing;
    }
    if (writeFailure) {
        throw SyncTransferError::notWritten(*writeFailure);
    }

    // Qt reports HTTP error statuses as reply errors too: a status means the server answered,
    // unless the transfer itself broke afterwards (errors below the content range).
    const QVariant status = sent->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = sent->error();
    if (status.isValid() &&
        (error == QNetworkReply::NoError || error >= QNetworkReply::ContentAccessDenied)) {
        co_return Answer{status.toInt(), std::move(held)};
    }
    if (error != QNetworkReply::NoError) {
        throw SyncTransferError(error, sent->errorString());
    }
    co_return Answer{std::nullopt, std::move(held)};
}
