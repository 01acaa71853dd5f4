#include "Services/SyncURLSession.h"

#include "Services/SyncTransferError.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopedPointer>
#include <QThread>
#include <QTimer>

#include <QCoro/QCoroNetworkReply>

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

SyncURLSession::Transport SyncURLSession::setTransport(Transport transport)
{
    return std::exchange(m_transport, std::move(transport));
}

QCoro::Task<SyncURLSession::Answer> SyncURLSession::send(QNetworkRequest request, QByteArray verb,
                                                         std::unique_ptr<QIODevice> body,
                                                         std::optional<std::chrono::milliseconds> timeout)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // A HEAD sent as a custom verb would wait for the body its Content-Length announces.
    QNetworkReply* sent = m_transport       ? m_transport(*m_network, request, verb, body.get())
                          : verb == "HEAD" ? m_network->head(request)
                                           : m_network->sendCustomRequest(request, verb, body.get());
    const QScopedPointer<QNetworkReply, QScopedPointerDeleteLater> reply(sent);
    // Qt reads the body until the reply is gone, which is later than this function.
    if (body) {
        body.release()->setParent(sent);
    }

    // Qt's own transfer timeout aborts the reply, which then reads as a cancel by the user: the
    // timer here is ours, so a timeout is reported as one. Like Qt's, it waits for progress.
    bool timedOut = false;
    QTimer idle;
    idle.setSingleShot(true);
    idle.setInterval(timeout.value_or(m_timeout));
    QObject::connect(&idle, &QTimer::timeout, sent, [sent, &timedOut] {
        timedOut = true;
        sent->abort();
    });
    QObject::connect(sent, &QNetworkReply::uploadProgress, &idle, qOverload<>(&QTimer::start));
    QObject::connect(sent, &QNetworkReply::downloadProgress, &idle, qOverload<>(&QTimer::start));
    idle.start();
    if (!sent->isFinished()) {
        // Named, not temporaries inside the co_await: GCC 12 can destroy those too early.
        auto awaitable = qCoro(sent);
        auto finished = awaitable.waitForFinished();
        co_await finished;
    }
    idle.stop();

    if (timedOut) {
        throw SyncTransferError::timedOut();
    }
    // Qt reports HTTP error statuses as reply errors too: a status means the server answered,
    // unless the transfer itself broke afterwards (errors below the content range).
    const QVariant status = sent->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = sent->error();
    if (status.isValid() &&
        (error == QNetworkReply::NoError || error >= QNetworkReply::ContentAccessDenied)) {
        co_return Answer{status.toInt(), sent->readAll()};
    }
    if (error != QNetworkReply::NoError) {
        throw SyncTransferError(error, sent->errorString());
    }
    co_return Answer{std::nullopt, sent->readAll()};
}
