#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QNetworkRequest>
#include <QObject>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QFileDevice;
class QNetworkAccessManager;
class QNetworkReply;

// The one network access of every product API request, made on first use and kept for the life
// of the process. Nothing is cached, redirects are not followed (an authenticated request goes
// only where it was addressed), and a request without progress for the timeout is given up and
// reported as timed out. Lives on the main thread; send() runs there.
//
// Every answer is bounded: a body longer than its kind may be is refused as soon as it is
// announced or has arrived (inflated, when it came compressed) that far, and a whole exchange ends
// at its deadline however steadily a server trickles; a request's body lengthens its deadline by
// the time it takes at a floor of throughput, so a large upload on a slow line can finish. Qt reads from the
// socket on its own thread and holds at most a small buffer of the answer; the main thread only moves that
// buffer on, and a body bound for a file is written there by another thread.
class SyncURLSession final : public QObject {
    Q_OBJECT
public:
    struct Answer {
        // None when the answer was not an HTTP response.
        std::optional<int> status;
        // Empty when the body went to a file.
        QByteArray body;
    };

    // The bounds of one request.
    struct Limits {
        // The longest body taken; a longer one fails the request with SyncTransferError::tooLarge.
        qint64 maximumBytes = jsonAnswerBytes;
        // Replaces the session's timeout (no progress for that long) for this request.
        std::optional<std::chrono::milliseconds> timeout;
        // The whole exchange, from sending to the last byte, must end within this (never later
        // than the session's deadline), plus the time the request's body takes at the floor of
        // throughput (exchangeDeadline).
        std::optional<std::chrono::milliseconds> deadline;
        // When set, an open file the body is written to instead of being held; it is flushed
        // before send() returns, and holds part of the body when send() throws.
        QFileDevice* file = nullptr;
    };

    // What puts a prepared request on the wire; tests replace it to get answers Qt's HTTP stack
    // never gives.
    using Transport =
        std::function<QNetworkReply*(QNetworkAccessManager& network, const QNetworkRequest& request,
                                     const QByteArray& verb, QIODevice* body)>;

    // The answers the product API and the diagnostics service give are small JSON documents.
    static constexpr qint64 jsonAnswerBytes = 1024 * 1024;
    static constexpr std::chrono::milliseconds defaultTimeout{60000};
    // Long enough for any answer on a slow line; the idle timeout ends a stall long before.
    static constexpr std::chrono::milliseconds defaultDeadline{10 * 60 * 1000};
    // The slowest an upload may go on average and still finish: 256 kbit/s. A 75 MB capture gets
    // 40 minutes on top of the deadline; one that stops moving still ends at the idle timeout.
    static constexpr qint64 uploadFloorBytesPerSecond = 32 * 1024;

    static SyncURLSession& shared();

    // A request to the address with the session's policies set.
    static QNetworkRequest request(const QUrl& url);

    // Sends the request with the body (none for GET) and waits for the whole answer within the
    // limits. An answer with an HTTP status is returned whatever the status; a failed transfer,
    // a timeout, a body past its limit or one that could not be written throws
    // SyncTransferError. Main thread only.
    QCoro::Task<Answer> send(QNetworkRequest request, QByteArray verb, std::unique_ptr<QIODevice> body,
                             Limits limits);
    // With the limits of a JSON answer.
    QCoro::Task<Answer> send(QNetworkRequest request, QByteArray verb,
                             std::unique_ptr<QIODevice> body = nullptr);

    QNetworkAccessManager& network() const { return *m_network; }

    // The deadline of an exchange whose request has a body of that many bytes.
    static std::chrono::milliseconds exchangeDeadline(std::chrono::milliseconds deadline, qint64 bodyBytes);

    // Each returns the previous value.
    std::chrono::milliseconds setTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds setDeadline(std::chrono::milliseconds deadline);
    Transport setTransport(Transport transport);

private:
    SyncURLSession();

    QNetworkAccessManager* m_network;
    std::chrono::milliseconds m_timeout = defaultTimeout;
    std::chrono::milliseconds m_deadline = defaultDeadline;
    Transport m_transport;
};
