/*
 * Lets one process of the user own a lock file and a local socket in one folder while later starts
 * hand it lines of text. claim takes the lock, clears a leftover socket file and listens. Each
 * accepted connection reads lines until an empty line, acknowledges them and emits
 * messagesReceived. send packs messages into payloads and delivers each through sendPayload, which
 * waits for the acknowledgement. release closes the server before it unlocks, and the destructor
 * calls it.
 */
#include "Platform/LocalInstanceChannel.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

namespace {

const QByteArray acknowledgement = QByteArrayLiteral("ok\n");
// An empty line ends what a sender has to say.
const QByteArray endOfMessages = QByteArrayLiteral("\n\n");

// The socket lives in a folder only its owner can enter, but a socket handed to us some other
// way must not let another account steer the app.
bool peerIsSameUser(qintptr descriptor) {
    // Asks the kernel for the uid of the process at the other end. A negative descriptor or a
    // failing getsockopt counts as a stranger. Both the listening side and the sending side apply
    // this check.
    struct ucred credentials = {};
    socklen_t length = sizeof credentials;
    if (descriptor < 0 ||
        ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return false;
    }
    return credentials.uid == ::geteuid();
}

// Empty lines are refused because an empty line ends a connection's messages, and a newline would
// split one message into two.
bool isValidMessage(const QString& message) {
    return !message.isEmpty() && !message.contains(QLatin1Char('\n')) &&
           message.toUtf8().size() <= LocalInstanceChannel::maxMessageBytes;
}

} // namespace

LocalInstanceChannel::LocalInstanceChannel(QString directory, int timeoutMilliseconds, QObject* parent)
    : InstanceChannel(parent)
    , m_directory(std::move(directory))
    , m_timeoutMilliseconds(timeoutMilliseconds) {}

LocalInstanceChannel::~LocalInstanceChannel() {
    release();
}

QString LocalInstanceChannel::defaultDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

QString LocalInstanceChannel::socketPath() const {
    return m_directory + QStringLiteral("/quillshot.sock");
}

// Calling it again while the lock is already held just reports success.
bool LocalInstanceChannel::claim() {
    if (m_lock) {
        return true;
    }
    QDir().mkpath(m_directory);
    auto lock = std::make_unique<QLockFile>(m_directory + QStringLiteral("/quillshot.lock"));
    // Only a dead owner makes the lock stale, never its age: an instance may run for weeks.
    lock->setStaleLockTime(0);
    // A zero timeout means the call never waits. LockFailedError means a live instance already
    // holds the lock, so only other errors are worth a warning.
    if (!lock->tryLock(0)) {
        if (lock->error() != QLockFile::LockFailedError) {
            qWarning().noquote() << "instance channel: cannot create the lock in" << m_directory;
        }
        return false;
    }
    m_lock = std::move(lock);

    // Holding the lock, any socket file is a leftover of an instance that died.
    QLocalServer::removeServer(socketPath());
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // Connections beyond the eight waiting to be accepted are not queued.
    m_server->setMaxPendingConnections(8);
    if (!m_server->listen(socketPath())) {
        // Still the one instance (we hold the lock); later starts just cannot reach us.
        qWarning().noquote() << "instance channel: cannot listen:" << m_server->errorString();
        return true;
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, &LocalInstanceChannel::acceptConnections);
    return true;
}

// The server and its socket file go before the lock. If the lock were freed first, a new owner
// could create its socket and this call would then delete it.
void LocalInstanceChannel::release() {
    if (m_server) {
        m_server->close();
        m_server.reset();
        QLocalServer::removeServer(socketPath());
    }
    if (m_lock) {
        m_lock->unlock();
        m_lock.reset();
    }
}

// Takes every pending connection, not just one, since several may be waiting when the signal
// arrives.
void LocalInstanceChannel::acceptConnections() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (!peerIsSameUser(socket->socketDescriptor())) {
            qWarning().noquote() << "instance channel: refused a peer of another user";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A peer that connects and never finishes must not hold a connection open for ever.
        QTimer::singleShot(m_timeoutMilliseconds, socket, [socket] { socket->abort(); });
        // Holds the bytes of this connection across readyRead calls; each lambda copy keeps it
        // alive as long as the connection is.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] { readFrom(socket, buffer); });
        // Data may already be waiting before readyRead is connected.
        readFrom(socket, buffer);
    }
}

void LocalInstanceChannel::readFrom(QLocalSocket* socket, const std::shared_ptr<QByteArray>& buffer) {
    // Once the socket is aborted or disconnecting, later readyRead calls do nothing.
    if (socket->state() != QLocalSocket::ConnectedState) {
        return;
    }
    // Reading at most one byte past the bound keeps the buffer at no more than 16385 bytes. That
    // is enough to tell that a sender went over without storing what follows.
    buffer->append(socket->read(maxConnectionBytes + 1 - buffer->size()));
    // A lone "\n" (a send with no messages) has no "\n\n" to find, so a leading newline already
    // counts as the end.
    const qsizetype end = buffer->startsWith('\n') ? 0 : buffer->indexOf(endOfMessages);
    if (end < 0) {
        if (buffer->size() > maxConnectionBytes) {
            qWarning().noquote() << "instance channel: dropped an oversized message";
            socket->abort();
        }
        return;
    }
    QStringList messages;
    // For "a\nb\n\n" the end is at 3, left(3) is "a\nb", and splitting gives "a" and "b". Anything
    // after the end is discarded by the clear below.
    const QList<QByteArray> lines = end == 0 ? QList<QByteArray>{} : buffer->left(end).split('\n');
    for (const QByteArray& line : lines) {
        auto decode = QStringDecoder(QStringDecoder::Utf8);
        const QString message = decode(line);
        // One bad line drops the whole connection without an acknowledgement, so the sender's send
        // returns false.
        if (decode.hasError() || !isValidMessage(message)) {
            qWarning().noquote() << "instance channel: dropped a malformed message";
            socket->abort();
            return;
        }
        messages.append(message);
    }
    buffer->clear();
    socket->write(acknowledgement);
    socket->flush();
    socket->disconnectFromServer();
    if (!messages.isEmpty()) {
        Q_EMIT messagesReceived(messages);
    }
}

bool LocalInstanceChannel::send(const QStringList& messages) {
    // Whole lines, as many as fit one connection's bound.
    QList<QByteArray> payloads{QByteArray()};
    for (const QString& message : messages) {
        if (!isValidMessage(message)) {
            return false;
        }
        const QByteArray line = message.toUtf8() + '\n';
        // Counting the two bytes of the terminator keeps each payload plus its final newline
        // within maxConnectionBytes. The next line then starts a new payload and therefore a new
        // connection.
        if (payloads.last().size() + line.size() + endOfMessages.size() > maxConnectionBytes) {
            payloads.append(QByteArray());
        }
        payloads.last().append(line);
    }
    for (QByteArray& payload : payloads) {
        payload.append('\n');
        // Stops at the first payload that is not acknowledged. Earlier payloads may already have
        // been delivered.
        if (!sendPayload(payload)) {
            return false;
        }
    }
    return true;
}

bool LocalInstanceChannel::sendPayload(const QByteArray& payload) {
    // One deadline covers connecting, writing and waiting for the answer together.
    const QDeadlineTimer deadline(m_timeoutMilliseconds);
    QLocalSocket socket;
    // The running instance takes its lock a moment before it listens: keep trying until then.
    while (true) {
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
            break;
        }
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(50);
    }
    if (!peerIsSameUser(socket.socketDescriptor())) {
        qWarning().noquote() << "instance channel: the running instance belongs to another user";
        return false;
    }
    socket.write(payload);
    if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) {
        return false;
    }
    QByteArray answer;
    // Reads no more than the three bytes of the acknowledgement. It stops at a newline, at the
    // deadline, or when nothing more arrives.
    while (!answer.contains('\n') && !deadline.hasExpired()) {
        if (!socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())) &&
            socket.bytesAvailable() == 0) {
            break;
        }
        answer.append(socket.read(acknowledgement.size() - answer.size()));
    }
    return answer == acknowledgement;
}
