#include "VeldaneAccount/SessionRevocation.h"

#include "VeldaneAccount/Internal/DateFormats.h"
#include "VeldaneAccount/StoredSession.h"
#include "VeldaneAccount/VeldaneAccountDataStorage.h"

std::optional<QDateTime> SessionRevocation::revokedAt(VeldaneAccountDataStorage& storage)
{
    const std::optional<QByteArray> stored = storage.getData(key());
    if (!stored) {
        return std::nullopt;
    }
    // A damaged mark still says the user signed out: every session stored so far stays out.
    return DateFormats::parseInternetDateTime(QString::fromUtf8(*stored), DateFormats::Fraction::required)
        .value_or(QDateTime::currentDateTimeUtc());
}

bool SessionRevocation::covers(VeldaneAccountDataStorage& storage, const StoredSession& session)
{
    const std::optional<QDateTime> signedOutAt = revokedAt(storage);
    return signedOutAt && session.issuedAt() <= *signedOutAt;
}

bool SessionRevocation::mark(VeldaneAccountDataStorage& storage, const QDateTime& signedOutAt)
{
    try {
        storage.setData(DateFormats::formatInternetDateTime(signedOutAt).toUtf8(), key());
        return true;
    } catch (...) {
        return false;
    }
}

void SessionRevocation::clear(VeldaneAccountDataStorage& storage)
{
    storage.deleteData(key());
}
