#pragma once

#include "Platform/InstanceChannel.h"

#include <QByteArray>

#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

// The instance channel as a local socket in the user's runtime folder ($XDG_RUNTIME_DIR). A lock
// file beside it decides who runs: the lock of a process that died is taken over, so a crash
// never blocks the next start. Only peers of the same user are heard, and what a peer may send
// is bounded.
class LocalInstanceChannel final : public InstanceChannel {
    Q_OBJECT
public:
    // Everything one connection may carry: messages (a line each, at most maxMessageBytes) and
    // the empty line that ends them.
    static constexpr qsizetype maxConnectionBytes = 16384;
    // How long a sender waits for the running instance, and how long the running instance
    // waits for a connected peer to finish.
    static constexpr int defaultTimeoutMilliseconds = 5000;

    explicit LocalInstanceChannel(QString directory = defaultDirectory(),
                                  int timeoutMilliseconds = defaultTimeoutMilliseconds,
                                  QObject* parent = nullptr);
    ~LocalInstanceChannel() override;

    bool claim() override;
    bool send(const QStringList& messages) override;
    void release() override;

    QString socketPath() const;
    // $XDG_RUNTIME_DIR, or Qt's private fallback folder when the session has none.
    static QString defaultDirectory();

private:
    bool sendPayload(const QByteArray& payload);
    void acceptConnections();
    void readFrom(QLocalSocket* socket, const std::shared_ptr<QByteArray>& buffer);

    QString m_directory;
    int m_timeoutMilliseconds;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLocalServer> m_server;
};
