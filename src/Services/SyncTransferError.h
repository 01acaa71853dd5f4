#pragma once

#include "Utilities/AppError.h"

#include <QNetworkReply>

// A product API request that got no usable answer: the connection failed, was cut, timed out, was
// cancelled or could not be made secure, or the answer was too long for its kind or could not be
// written where it was going.
class SyncTransferError final : public AppError {
public:
    enum class Kind { offline, cancelled, insecure, other };

    // code: Qt's reason; message: Qt's text for it.
    SyncTransferError(QNetworkReply::NetworkError code, QString message)
        : m_code(code)
        , m_message(std::move(message))
    {
    }
    // No progress for the request's timeout. Qt reports an abort for it as a cancel, so the
    // session tags its own timeouts with this.
    static SyncTransferError timedOut();
    // The answer was longer than its kind may be; nothing of it was kept.
    static SyncTransferError tooLarge();
    // The answer could not be written to its file.
    static SyncTransferError notWritten(const QString& reason);

    QNetworkReply::NetworkError code() const { return m_code; }
    bool isTimeout() const { return m_timedOut; }
    bool isTooLarge() const { return m_tooLarge; }
    Kind kind() const;
    QString description() const override { return m_message; }

private:
    QNetworkReply::NetworkError m_code;
    QString m_message;
    bool m_timedOut = false;
    bool m_tooLarge = false;
};
