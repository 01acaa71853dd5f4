#pragma once

#include "Services/AnalyticsClient.h"

#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// The usage-analytics client that sends events over HTTP to the ingest host.
//
// Wire format. Each request is `POST <host>/events`, `Content-Type: application/json`, no
// cookies, 10 s timeout, with one batch:
//
//   {"api_key": "<project key>",
//    "sent_at": "2026-03-01T09:30:00.250Z",
//    "batch": [{"event": "quillshot_app_relaunched",
//               "distinct_id": "va_0f8c2d3e-...",
//               "properties": {"app_slug": "quillshot", "platform": "linux", ...},
//               "timestamp": "2026-03-01T09:29:41.003Z",
//               "uuid": "5f1d0c1e-8d3a-4f0e-9b8e-3c2a1d4e5f60"}, ...]}
//
// Times are ISO 8601 in UTC with milliseconds; "timestamp" is when the event was captured, "uuid"
// a random id per event, so a batch sent twice can be told apart from two events. Any 2xx answer
// takes the batch. A network failure, a timeout, 408, 429 or 5xx puts the batch back at the front
// of the queue for a later flush; any other answer drops it (the collector refused what it holds,
// and sending it again would not change that).
//
// Events wait in memory only, at most `maxQueued` of them (the oldest give way). The queue is
// flushed every 30 s, as soon as 20 events wait, and once more at close (quit), which waits at
// most the time it is given; one request is on the network at a time, with at most `maxBatch`
// events. After a failed request the next try waits for the next 30 s tick.
//
// Distinct id: the identified account, else an anonymous random id. It is kept in the user
// defaults ("quillshot.analytics.distinctId"), so a restart keeps it; reset replaces it with a
// new anonymous one. With lifecycle capture on, "$app_opened" is captured at the first set-up and
// "$app_closed" at close, with "version", "build" and "platform".
//
// The stored opt-out ("analyticsOptOut") is read at every capture and every flush: while it is set
// nothing of any kind is sent, lifecycle events included, and what was queued before is dropped.
//
// Lives on the thread that made it (the main thread); capture, identify and reset may be called
// from any thread.
class HttpAnalyticsClient final : public QObject, public AnalyticsClient {
    Q_OBJECT
public:
    struct Options {
        std::chrono::milliseconds flushInterval{30000};
        qsizetype flushAt = 20;
        qsizetype maxBatch = 100;
        qsizetype maxQueued = 1000;
        std::chrono::milliseconds requestTimeout{10000};
    };

    static inline const QString distinctIdDefaultsKey = QStringLiteral("quillshot.analytics.distinctId");

    // A client owned by shared pointers from any thread: it is deleted on its own thread.
    static std::shared_ptr<HttpAnalyticsClient> create(QNetworkAccessManager* network);
    static std::shared_ptr<HttpAnalyticsClient> create(QNetworkAccessManager* network, Options options);

    // Without a network manager the client makes its own.
    HttpAnalyticsClient(QNetworkAccessManager* network, Options options, QObject* parent = nullptr);
    ~HttpAnalyticsClient() override;

    void setup(const AnalyticsConfiguration& configuration) override;
    void capture(const QString& event, const QVariantMap& properties) override;
    void identify(const QString& distinctId) override;
    void reset() override;
    void close(std::chrono::milliseconds wait) override;

    // Sends what waits now, unless a request is already on the network.
    void flush();

    qsizetype queuedCount() const;
    QString distinctId() const;
    bool isSending() const { return m_reply != nullptr; }

Q_SIGNALS:
    // No request is on the network and none is about to start.
    void settled();

private:
    QJsonObject makeEvent(const QString& event, const QVariantMap& properties);
    // Lock held.
    QString currentDistinctIdLocked();
    void enqueueLocked(QJsonObject event);
    void dropQueueIfOptedOutLocked();

    void sendNextBatch();
    void onReplyFinished();
    QNetworkAccessManager* network();

    const Options m_options;
    QPointer<QNetworkAccessManager> m_network;
    QNetworkAccessManager* m_ownNetwork = nullptr;
    QTimer m_timer;

    mutable QMutex m_lock;
    std::optional<AnalyticsConfiguration> m_configuration;
    QList<QJsonObject> m_queue;
    QString m_distinctId;
    bool m_appOpenedCaptured = false;
    bool m_closed = false;
    bool m_loggedOverflow = false;

    // The client's own thread only.
    QPointer<QNetworkReply> m_reply;
    QList<QJsonObject> m_inFlight;
    bool m_waitForTick = false;
    bool m_closing = false;
    bool m_loggedFailure = false;
};
