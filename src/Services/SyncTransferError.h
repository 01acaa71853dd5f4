#pragma once

#include "Utilities/AppError.h"

#include <QNetworkReply>

// A product API request that got no answer: the connection failed, was cut, timed out, was
// cancelled or could not be made secure.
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

    QNetworkReply::NetworkError code() const { return m_code; }
    bool isTimeout() const { return m_timedOut; }
    Kind kind() const;
    QString description() const override { return m_message; }

private:
    QNetworkReply::NetworkError m_code;
    QString m_message;
    bool m_timedOut = false;
};
