/*
 * Collects usage events in a mutex-guarded in-memory queue and uploads them as JSON batches, one
 * POST at a time, from the client's own thread. setup turns the client on and starts the flush
 * timer, while capture, identify and reset only take the lock, so other threads may call them.
 * Each finished reply either frees its batch and chains the next one, or puts a retryable batch
 * back at the front and waits for the next tick. close queues the closing event, starts a last
 * upload and runs a local event loop until settled fires or the wait runs out.
 */
#include "Services/HttpAnalyticsClient.h"

#include "Services/Analytics.h"
#include "Services/DiagnosticLog.h"
#include "Utilities/Constants.h"
#include "Utilities/PlatformInfo.h"
#include "Utilities/ServiceEndpoints.h"
#include "Utilities/UserDefaults.h"

#include <QDateTime>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QUuid>

#include <utility>

namespace {

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString isoNow()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

QVariantMap lifecycleProperties()
{
    return {{QStringLiteral("version"), Constants::version()},
            {QStringLiteral("build"), Constants::build()},
            {QStringLiteral("platform"), PlatformInfo::platformName()}};
}

// A request that never got an answer, or one the collector may take later.
bool isWorthRetrying(int status)
{
    // Status 0 means no HTTP answer arrived (a network error or the transfer timeout); anything
    // else outside these, such as 400 or 401, counts as final.
    return status == 0 || status == 408 || status == 429 || status >= 500;
}

} // namespace

HttpAnalyticsClient::HttpAnalyticsClient(QNetworkAccessManager* network, Options options, QObject* parent)
    : QObject(parent)
    , m_options(options)
    , m_network(network)
{
    // The timer only fires once setup starts it; each tick clears the back-off, so a failing
    // collector is tried about once per interval.
    m_timer.setInterval(m_options.flushInterval);
    connect(&m_timer, &QTimer::timeout, this, &HttpAnalyticsClient::flush);
}

std::shared_ptr<HttpAnalyticsClient> HttpAnalyticsClient::create(QNetworkAccessManager* network)
{
    return create(network, Options{});
}

std::shared_ptr<HttpAnalyticsClient> HttpAnalyticsClient::create(QNetworkAccessManager* network,
                                                                 Options options)
{
    // The deleter lets the last shared pointer go on any thread: elsewhere, deleteLater leaves
    // deletion to the client's own thread, where its timer and reply live.
    return std::shared_ptr<HttpAnalyticsClient>(new HttpAnalyticsClient(network, options),
                                                [](HttpAnalyticsClient* client) {
                                                    if (client->thread() == QThread::currentThread()) {
                                                        delete client;
                                                    } else {
                                                        client->deleteLater();
                                                    }
                                                });
}

HttpAnalyticsClient::~HttpAnalyticsClient()
{
    // Disconnecting before abort keeps the reply's finished signal from reaching onReplyFinished
    // on an object being destroyed.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

void HttpAnalyticsClient::setup(const AnalyticsConfiguration& configuration)
{
    {
        QMutexLocker locker(&m_lock);
        // An empty project key switches the client off: capture and close return at once,
        // sendNextBatch builds no body, and what waited is discarded.
        if (configuration.projectKey.isEmpty()) {
            m_configuration.reset();
            m_queue.clear();
            return;
        }
        m_configuration = configuration;
        // Setup reopens a client that close shut; m_appOpenedCaptured is never cleared, so
        // "$app_opened" is queued at most once per client, however often setup runs.
        m_closed = false;
        if (configuration.captureApplicationLifecycleEvents && !m_appOpenedCaptured &&
            !Analytics::isOptedOut()) {
            m_appOpenedCaptured = true;
            enqueueLocked(makeEvent(QStringLiteral("$app_opened"), lifecycleProperties()));
        }
    }
    m_timer.start();
}

void HttpAnalyticsClient::capture(const QString& event, const QVariantMap& properties)
{
    bool full = false;
    {
        QMutexLocker locker(&m_lock);
        if (!m_configuration || m_closed) {
            return;
        }
        // The first check empties what was queued before the opt-out, the second keeps this event
        // out.
        dropQueueIfOptedOutLocked();
        if (Analytics::isOptedOut()) {
            return;
        }
        enqueueLocked(makeEvent(event, properties));
        // With flushAt 20, the twentieth waiting event sends at once; the send is queued onto the
        // client's thread because sendNextBatch touches state only that thread may use.
        full = m_queue.size() >= m_options.flushAt;
    }
    if (full) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                // After a failure the collector gets a rest until the next tick.
                if (!m_waitForTick) {
                    sendNextBatch();
                }
            },
            Qt::QueuedConnection);
    }
}

void HttpAnalyticsClient::identify(const QString& distinctId)
{
    if (distinctId.isEmpty()) {
        return;
    }
    QMutexLocker locker(&m_lock);
    if (m_distinctId != distinctId) {
        m_distinctId = distinctId;
        UserDefaults::standard().setValue(distinctIdDefaultsKey, m_distinctId);
    }
}

void HttpAnalyticsClient::reset()
{
    QMutexLocker locker(&m_lock);
    // Events already queued keep the id they were made with; only later captures carry the new
    // one.
    m_distinctId = newId();
    UserDefaults::standard().setValue(distinctIdDefaultsKey, m_distinctId);
}

void HttpAnalyticsClient::flush()
{
    m_waitForTick = false;
    sendNextBatch();
}

void HttpAnalyticsClient::close(std::chrono::milliseconds wait)
{
    // Stopping the timer first keeps a tick from starting an upload inside close's event loop.
    m_timer.stop();
    {
        QMutexLocker locker(&m_lock);
        if (!m_configuration || m_closed) {
            return;
        }
        m_closed = true;
        dropQueueIfOptedOutLocked();
        if (Analytics::isOptedOut()) {
            return;
        }
        if (m_configuration->captureApplicationLifecycleEvents) {
            enqueueLocked(makeEvent(QStringLiteral("$app_closed"), lifecycleProperties()));
        }
    }
    // While set, onReplyFinished chains past refused batches so the remaining events still go out
    // before quit.
    m_closing = true;
    if (!m_reply) {
        sendNextBatch();
    }
    // If sendNextBatch found nothing to send it already emitted settled, so the loop runs only
    // while a request is out.
    if (m_reply) {
        QEventLoop loop;
        connect(this, &HttpAnalyticsClient::settled, &loop, &QEventLoop::quit);
        QTimer::singleShot(wait, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    // Out of time: the process does not wait for a collector that does not answer.
    if (m_reply) {
        m_reply->abort();
    }
    m_closing = false;
}

qsizetype HttpAnalyticsClient::queuedCount() const
{
    QMutexLocker locker(&m_lock);
    return m_queue.size();
}

QString HttpAnalyticsClient::distinctId() const
{
    QMutexLocker locker(&m_lock);
    return m_distinctId;
}

QJsonObject HttpAnalyticsClient::makeEvent(const QString& event, const QVariantMap& properties)
{
    // Called with m_lock held, since currentDistinctIdLocked may set and store the id.
    return {
        {QStringLiteral("event"), event},
        {QStringLiteral("distinct_id"), currentDistinctIdLocked()},
        {QStringLiteral("properties"), QJsonObject::fromVariantMap(properties)},
        {QStringLiteral("timestamp"), isoNow()},
        {QStringLiteral("uuid"), newId()},
    };
}

QString HttpAnalyticsClient::currentDistinctIdLocked()
{
    // Memory first, then the user defaults, then a fresh random id stored at once so later starts
    // reuse it.
    if (m_distinctId.isEmpty()) {
        m_distinctId = UserDefaults::standard().stringValue(distinctIdDefaultsKey).value_or(QString());
        if (m_distinctId.isEmpty()) {
            m_distinctId = newId();
            UserDefaults::standard().setValue(distinctIdDefaultsKey, m_distinctId);
        }
    }
    return m_distinctId;
}

void HttpAnalyticsClient::enqueueLocked(QJsonObject event)
{
    m_queue.append(std::move(event));
    // With maxQueued 1000, the 1001st event drops the oldest; the log line appears once per
    // client, as m_loggedOverflow is never cleared.
    if (m_queue.size() > m_options.maxQueued) {
        m_queue.remove(0, m_queue.size() - m_options.maxQueued);
        if (!m_loggedOverflow) {
            m_loggedOverflow = true;
            DiagnosticLog::info(
                QStringLiteral("[Analytics] Event queue full; the oldest events are dropped"));
        }
    }
}

void HttpAnalyticsClient::dropQueueIfOptedOutLocked()
{
    if (!m_queue.isEmpty() && Analytics::isOptedOut()) {
        m_queue.clear();
    }
}

void HttpAnalyticsClient::sendNextBatch()
{
    if (m_reply) {
        return;
    }
    QUrl address;
    QByteArray body;
    {
        QMutexLocker locker(&m_lock);
        dropQueueIfOptedOutLocked();
        if (m_configuration && !m_queue.isEmpty()) {
            // m_inFlight keeps the batch so a retryable failure can put it back; 250 waiting with
            // maxBatch 100 go out as 100, 100, then 50, each after the previous success.
            m_inFlight = m_queue.mid(0, m_options.maxBatch);
            m_queue.remove(0, m_inFlight.size());
            QJsonArray batch;
            for (const QJsonObject& event : std::as_const(m_inFlight)) {
                batch.append(event);
            }
            address = ServiceEndpoints::appendingPath(m_configuration->host, QStringLiteral("events"));
            body = QJsonDocument(QJsonObject{{QStringLiteral("api_key"), m_configuration->projectKey},
                                             {QStringLiteral("sent_at"), isoNow()},
                                             {QStringLiteral("batch"), batch}})
                       .toJson(QJsonDocument::Compact);
        }
    }
    // Nothing to send still emits settled, so a waiting close ends at once.
    if (body.isEmpty()) {
        Q_EMIT settled();
        return;
    }
    QNetworkRequest request(address);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setTransferTimeout(static_cast<int>(m_options.requestTimeout.count()));
    // Nothing of a signed-in session rides along with usage events.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    // network() makes a manager on first use when none was given or the given one was destroyed.
    m_reply = network()->post(request, body);
    connect(m_reply, &QNetworkReply::finished, this, &HttpAnalyticsClient::onReplyFinished);
}

void HttpAnalyticsClient::onReplyFinished()
{
    // m_reply is cleared first so the sendNextBatch calls below can start the next request.
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    if (!reply) {
        return;
    }
    reply->deleteLater();
    // m_inFlight is emptied whatever the outcome; the batch lives on only through the copy put
    // back below.
    const QList<QJsonObject> batch = std::exchange(m_inFlight, {});
    // Qt reports 4xx and 5xx as errors too: the status tells them from a failed transfer.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 200 && status < 300) {
        m_loggedFailure = false;
        // Success chains straight to the next batch, so a long queue drains without waiting for
        // ticks.
        sendNextBatch();
        return;
    }
    const QString reason = status ? QStringLiteral("HTTP %1").arg(status) : reply->errorString();
    if (isWorthRetrying(status)) {
        QMutexLocker locker(&m_lock);
        if (!Analytics::isOptedOut()) {
            // The failed batch goes ahead of events captured meanwhile, keeping their order;
            // trimming then drops the oldest, which can be the batch's own events.
            m_queue = batch + m_queue;
            if (m_queue.size() > m_options.maxQueued) {
                m_queue.remove(0, m_queue.size() - m_options.maxQueued);
            }
        }
        // One log line per run of failures; the next success clears m_loggedFailure.
        if (!m_loggedFailure) {
            m_loggedFailure = true;
            DiagnosticLog::info(
                QStringLiteral("[Analytics] Upload failed (%1); %2 events wait for the next try")
                    .arg(reason)
                    .arg(m_queue.size()));
        }
    } else {
        DiagnosticLog::info(QStringLiteral("[Analytics] Upload refused (%1); %2 events dropped")
                                .arg(reason)
                                .arg(batch.size()));
    }
    // Any non-2xx answer makes capture's early sends wait for the next tick or flush.
    m_waitForTick = true;
    // A refused batch does not hold back the rest at quit; a failed transfer would fail again.
    if (m_closing && !isWorthRetrying(status)) {
        sendNextBatch();
        return;
    }
    Q_EMIT settled();
}

QNetworkAccessManager* HttpAnalyticsClient::network()
{
    // m_network is a QPointer and reads null once the given manager is deleted; the fallback is
    // parented to the client.
    if (m_network) {
        return m_network;
    }
    if (!m_ownNetwork) {
        m_ownNetwork = new QNetworkAccessManager(this);
    }
    return m_ownNetwork;
}
