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

class QNetworkAccessManager;
class QNetworkReply;

// The one network access of every product API request, made on first use and kept for the life
// of the process. Nothing is cached, redirects are not followed (an authenticated request goes
// only where it was addressed), and a request without progress for the timeout is given up and
// reported as timed out. Lives on the main thread; send() runs there.
class SyncURLSession final : public QObject {
    Q_OBJECT
public:
    struct Answer {
        // None when the answer was not an HTTP response.
        std::optional<int> status;
        QByteArray body;
    };

    // What puts a prepared request on the wire; tests replace it to get answers Qt's HTTP stack
    // never gives.
    using Transport =
        std::function<QNetworkReply*(QNetworkAccessManager& network, const QNetworkRequest& request,
                                     const QByteArray& verb, QIODevice* body)>;

    static constexpr std::chrono::milliseconds defaultTimeout{60000};

    static SyncURLSession& shared();

    // A request to the address with the session's policies set.
    static QNetworkRequest request(const QUrl& url);

    // Sends the request with the body (none for GET) and waits for the whole answer. An answer
    // with an HTTP status is returned whatever the status; a failed transfer throws
    // SyncTransferError. A timeout given here replaces the session's for this request. Main
    // thread only.
    QCoro::Task<Answer> send(QNetworkRequest request, QByteArray verb,
                             std::unique_ptr<QIODevice> body = nullptr,
                             std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    QNetworkAccessManager& network() const { return *m_network; }

    // Each returns the previous value.
    std::chrono::milliseconds setTimeout(std::chrono::milliseconds timeout);
    Transport setTransport(Transport transport);

private:
    SyncURLSession();

    QNetworkAccessManager* m_network;
    std::chrono::milliseconds m_timeout = defaultTimeout;
    Transport m_transport;
};
