#include "VeldaneAccount/SessionRevocation.h"

#include "VeldaneAccount/Internal/DateFormats.h"
#include "VeldaneAccount/StoredSession.h"
#include "VeldaneAccount/VeldaneAccountDataStorage.h"

#include <QMutex>

namespace {

// The mark is read, compared and written as one step, whoever marks: every keeper of the process
// shares the one file.
QMutex& markLock()
{
    static QMutex lock;
    return lock;
}

} // namespace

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
    const QMutexLocker locker(&markLock());
    if (const std::optional<QDateTime> marked = revokedAt(storage); marked && *marked >= signedOutAt) {
        return true;
    }
    try {
        storage.setData(DateFormats::formatInternetDateTime(signedOutAt).toUtf8(), key());
        return true;
    } catch (...) {
        return false;
    }
}

void SessionRevocation::clear(VeldaneAccountDataStorage& storage)
{
    const QMutexLocker locker(&markLock());
    storage.deleteData(key());
}
