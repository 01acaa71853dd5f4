/*
 * Builds the errors the session raises for its own endings (timeout, oversize answer, failed
 * write) and sorts Qt's error codes into the kinds callers branch on.
 */
#include "Services/SyncTransferError.h"

SyncTransferError SyncTransferError::timedOut()
{
    SyncTransferError error(QNetworkReply::TimeoutError, QStringLiteral("The request timed out."));
    // isTimeout reads this flag, not the code: an error built from Qt's TimeoutError alone reports
    // false.
    error.m_timedOut = true;
    return error;
}

SyncTransferError SyncTransferError::tooLarge()
{
    SyncTransferError error(QNetworkReply::UnknownContentError,
                            QStringLiteral("The server's answer was too large."));
    // Its code is UnknownContentError, so kind() gives other, not offline.
    error.m_tooLarge = true;
    return error;
}

SyncTransferError SyncTransferError::notWritten(const QString& reason)
{
    return SyncTransferError(QNetworkReply::UnknownContentError,
                             QStringLiteral("The download could not be saved: ") + reason);
}

SyncTransferError::Kind SyncTransferError::kind() const
{
    // Connection, lookup, proxy and timeout failures read as offline; a cancel and a failed TLS
    // handshake have kinds of their own; any other code is other.
    switch (m_code) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return Kind::offline;
    case QNetworkReply::OperationCanceledError:
        return Kind::cancelled;
    case QNetworkReply::SslHandshakeFailedError:
        return Kind::insecure;
    default:
        return Kind::other;
    }
}
